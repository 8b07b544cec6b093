/* Tells about a song with Tonvek's C interface: its message, its instruments and samples by name,
 * then, once through the song, each channel's level every second, with the channels given muted.
 *
 *   song_info SONG [CHANNEL...]      channels counted from 1
 *
 * Build: cc song_info.c $(pkg-config --cflags --libs tonvek) -o song_info */
#include <stdio.h>
#include <stdlib.h>

#include <tonvek/tonvek.h>

enum { FRAMES_PER_CALL = 44100 };

static void print_names(tonvek_song* song, uint16_t instruments) {
  char name[128];
  for (uint16_t i = 0; i < instruments; ++i) {
    uint16_t samples = 0;
    tonvek_get_instrument_name(song, i, name, sizeof name, NULL);
    tonvek_get_sample_count(song, i, &samples);
    printf("instrument %u: %s\n", (unsigned)i + 1, name);
    for (uint16_t s = 0; s < samples; ++s) {
      tonvek_get_sample_name(song, i, s, name, sizeof name, NULL);
      if (name[0]) printf("  sample %u: %s\n", (unsigned)s + 1, name);
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: song_info SONG [CHANNEL...]\n");
    return 2;
  }
  tonvek_song* song = NULL;
  if (tonvek_open_file(argv[1], NULL, &song) != TONVEK_OK) {
    fprintf(stderr, "song_info: %s\n", tonvek_error_message());
    return 1;
  }
  tonvek_info info;
  tonvek_get_info(song, &info);
  printf("title: %s\n", info.title);

  /* The message may be long: its length first, then room for it. */
  size_t length = 0;
  tonvek_get_message(song, NULL, 0, &length);
  char* message = malloc(length + 1);
  if (message && tonvek_get_message(song, message, length + 1, NULL) == TONVEK_OK && length > 0) {
    printf("message: %s\n", message);
  }
  free(message);
  print_names(song, info.instrument_count);

  for (int i = 2; i < argc; ++i) {
    const long channel = strtol(argv[i], NULL, 10);
    if (tonvek_set_channel_muted(song, (uint16_t)(channel - 1), 1) != TONVEK_OK) {
      fprintf(stderr, "song_info: %s\n", tonvek_error_message());
      tonvek_close(song);
      return 2;
    }
  }
  static int16_t buffer[2 * FRAMES_PER_CALL];
  size_t frames = 0;
  unsigned second = 0;
  while (tonvek_render_int16(song, buffer, FRAMES_PER_CALL, &frames) == TONVEK_OK && frames > 0) {
    printf("%3u s:", ++second);
    for (uint16_t c = 0; c < info.channel_count; ++c) {
      tonvek_channel state;
      tonvek_get_channel(song, c, &state);
      if (state.muted) {
        printf("  muted");
      } else if (state.level_db <= TONVEK_SILENT_DB) {
        printf("      -");
      } else {
        printf(" %6.1f", state.level_db);
      }
    }
    printf("\n");
  }
  tonvek_close(song);
  return 0;
}
