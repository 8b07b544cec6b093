// A MOD rendered on the emulated card gives the same bytes as its UNI conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/services.h"
#include "frontend/run_program.h"
#include "host/offline_render.h"
#include "support/capture_sink.h"
#include "host/sink.h"
#include "loader/formats.h"
#include "loader/pipeline.h"
#include "loader/uni_convert.h"
#include "support/mod_writer.h"

namespace {

using test_support::CaptureSink;

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<int16_t> render(const std::string& path) {
  RenderOptions options;
  options.song_path = path;
  options.frames = 3 * audio::OUTPUT_RATE_HZ;
  std::vector<int16_t> frames;
  // The sink writes into frames through a pointer, so frames is declared first and outlives the
  // render. A failure is reported without stopping the test, and whatever was captured is
  // returned.
  const std::string failure =
      render_song(options, [&](std::string*) { return std::make_unique<CaptureSink>(&frames); }).error;
  EXPECT_EQ(failure, "") << path;
  return frames;
}

TEST(ModRender, ConvertedSongRendersTheSameBytes) {
  test_support::ModSong song;
  song.signature = "M.K.";
  song.samples = {{"saw", test_support::mod_wave(4000, 5), 0x03, 60, 500, 1000, -1, false},
                  {"packed", test_support::mod_wave(3000, 11), 0x0D, 40, 0, 1, -1, true}};
  song.orders = {0, 0};
  song.restart = 0;
  song.add_pattern();
  song.cell(0, 0, 0, "C-2 01 000").cell(0, 0, 1, "G-2 02 8C0").cell(0, 4, 2, "E-2 01 A02");
  // At the usual 0.12 s a row, row 16 comes after 1.92 s, so all the cells set here play within
  // the three seconds rendered.
  song.cell(0, 8, 3, "C-3 02 447").cell(0, 12, 1, "A-1 02 000").cell(0, 16, 0, "--- 00 F03");
  const std::vector<uint8_t> mod = test_support::mod_write(song);
  const std::string dir = make_temp_dir("mod-render");
  write_file(dir + "/song.mod", mod);

  loader_register_all_formats();
  // The handle is opened on the vector's own memory, so mod stays alive and unchanged until
  // file_close.
  const int16_t h = file_open_memory(mod.data(), static_cast<uint32_t>(mod.size()));
  std::vector<uint8_t> image;
  ASSERT_TRUE(uni_convert_handle(h, &image));
  file_close(h);
  write_file(dir + "/song.uni", image);

  const std::vector<int16_t> original = render(dir + "/song.mod");
  const std::vector<int16_t> converted = render(dir + "/song.uni");
  // Three seconds of two samples a frame. Checking one size is enough, since the vector comparison
  // below also fails on unequal lengths, and it rules out two empty renders passing as equal.
  ASSERT_EQ(original.size(), 3u * 2 * audio::OUTPUT_RATE_HZ);
  EXPECT_TRUE(original == converted);
  int loud = 0;
  // Each sample beyond 1000 either way adds one; two silent renders would also be equal.
  for (int16_t v : original) loud += v > 1000 || v < -1000;
  EXPECT_GT(loud, 10000);  // the song sounds
}

}  // namespace
