/* Renders a song to a raw file with Tonvek's C interface: interleaved 16-bit stereo frames in the
 * host's byte order, once through the song (one second follows its end).
 *
 *   render_raw SONG OUT.raw [RATE [SUBSONG [SEEK_SECONDS [GAIN_DB]]]]
 *
 * It lists the song's subsongs with their lengths on standard error; with SUBSONG, SEEK_SECONDS
 * or GAIN_DB it renders that subsong, from that point, that much louder or softer: the bytes that
 * tonvek-render --subsong N --seek S --gain DB writes.
 *
 * Build: cc render_raw.c $(pkg-config --cflags --libs tonvek) -o render_raw
 * or with CMake: find_package(Tonvek) and link Tonvek::tonvek, or Tonvek::tonvek_static to link the
 * library in (see CMakeLists.txt here). */
#include <stdio.h>
#include <stdlib.h>

#include <tonvek/tonvek.h>

enum { FRAMES_PER_CALL = 4096 };

int main(int argc, char** argv) {
  if (argc < 3 || argc > 7) {
    fprintf(stderr, "usage: render_raw SONG OUT.raw [RATE [SUBSONG [SEEK_SECONDS [GAIN_DB]]]]\n");
    return 2;
  }
  tonvek_settings settings;
  tonvek_default_settings(&settings);
  if (argc >= 4) settings.rate_hz = (uint32_t)strtoul(argv[3], NULL, 10);
  const uint16_t subsong = argc >= 5 ? (uint16_t)strtoul(argv[4], NULL, 10) : 0;
  const double seek = argc >= 6 ? strtod(argv[5], NULL) : 0;
  const double gain = argc >= 7 ? strtod(argv[6], NULL) : 0;

  tonvek_song* song = NULL;
  if (tonvek_open_file(argv[1], &settings, &song) != TONVEK_OK) {
    fprintf(stderr, "render_raw: %s\n", tonvek_error_message());
    return 1;
  }
  tonvek_info info;
  tonvek_get_info(song, &info);
  fprintf(stderr, "%s: \"%s\" (%s, %u channels) at %u Hz\n", argv[1], info.title, info.format,
          (unsigned)info.channel_count, (unsigned)info.rate_hz);

  uint16_t subsongs = 0;
  tonvek_get_subsong_count(song, &subsongs);
  for (uint16_t i = 0; i < subsongs; ++i) {
    double seconds = 0;
    uint16_t start = 0;
    tonvek_get_subsong(song, i, &seconds, &start, NULL);
    fprintf(stderr, "  subsong %u: from position %u, %.3f s once through\n", (unsigned)i, (unsigned)start, seconds);
  }
  if ((subsong != 0 && tonvek_select_subsong(song, subsong) != TONVEK_OK) ||
      (seek != 0 && tonvek_seek_seconds(song, seek) != TONVEK_OK) ||
      (gain != 0 && tonvek_set_gain(song, gain) != TONVEK_OK)) {
    fprintf(stderr, "render_raw: %s\n", tonvek_error_message());
    tonvek_close(song);
    return 2;
  }

  FILE* out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    tonvek_close(song);
    return 1;
  }
  static int16_t buffer[2 * FRAMES_PER_CALL];
  size_t frames = 0;
  int failed = 0;
  while (!failed && tonvek_render_int16(song, buffer, FRAMES_PER_CALL, &frames) == TONVEK_OK && frames > 0) {
    failed = fwrite(buffer, 2 * sizeof buffer[0], frames, out) != frames;
  }
  tonvek_status status;
  tonvek_get_status(song, &status);
  fprintf(stderr, "%.2f s written\n", status.seconds);
  tonvek_close(song);
  if (fclose(out) != 0 || failed) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}
