// The C interface an embedder uses: what it renders against the renderer tonvek-render runs on,
// any number of songs at once, the controls, and a code and a message for every failure.
#include "tonvek/tonvek.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "frontend/run_program.h"
#include "frontend/test_songs.h"
#include "host/offline_render.h"
#include "support/capture_sink.h"
#include "support/mod_writer.h"
#include "support/xm_writer.h"

namespace {

// Renders with the interface in pieces of `piece` frames until it says the song is over.
std::vector<int16_t> render_all(tonvek_song* song, size_t piece) {
  std::vector<int16_t> all;
  std::vector<int16_t> buffer(2 * piece);
  size_t frames = 0;
  while (tonvek_render_int16(song, buffer.data(), piece, &frames) == TONVEK_OK && frames > 0) {
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * frames));
  }
  return all;
}

std::string bundled() { return source_path("data/testmod.uni"); }

class CInterface : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ULTRASND");
    dir_ = make_temp_dir("c-interface");
  }
  void TearDown() override { tonvek_close(song_); }

  std::string dir_;
  tonvek_song* song_ = nullptr;
};

TEST_F(CInterface, RendersTheSameFramesAsTheRendererOfTonvekRender) {
  for (uint32_t rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    tonvek_settings settings;
    tonvek_default_settings(&settings);
    settings.rate_hz = rate;
    ASSERT_EQ(tonvek_open_file(bundled().c_str(), &settings, &song_), TONVEK_OK) << tonvek_error_message();
    EXPECT_STREQ(tonvek_error_message(), "");
    tonvek_info info;
    ASSERT_EQ(tonvek_get_info(song_, &info), TONVEK_OK);
    EXPECT_STREQ(info.title, "Glass Harbour");
    EXPECT_STREQ(info.format, "UNI");
    EXPECT_EQ(info.channel_count, 8);
    EXPECT_EQ(info.rate_hz, rate);
    EXPECT_GT(info.order_count, 4);
    // An odd piece size: the frames do not depend on how they are asked for.
    const std::vector<int16_t> through_interface = render_all(song_, 1000);
    tonvek_status status;
    ASSERT_EQ(tonvek_get_status(song_, &status), TONVEK_OK);
    EXPECT_TRUE(status.ended);
    EXPECT_EQ(status.frames, through_interface.size() / 2);
    EXPECT_NEAR(status.seconds, static_cast<double>(status.frames) / rate, 1e-9);
    tonvek_close(song_);
    song_ = nullptr;

    RenderOptions options;
    options.song_path = bundled();
    options.output_rate_hz = rate;
    std::vector<int16_t> expected;
    ASSERT_EQ(render_song(options, [&](std::string*) { return std::make_unique<test_support::CaptureSink>(&expected); }).error, "");
    ASSERT_GT(expected.size(), 2u * 60 * rate);
    EXPECT_TRUE(through_interface == expected);
  }
}

TEST_F(CInterface, FloatSamplesAreTheSixteenBitOnesOver32768AndMemoryPlaysAsTheFile) {
  std::ifstream in(bundled(), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  constexpr size_t FRAMES = 20000;
  std::vector<int16_t> from_file(2 * FRAMES);
  std::vector<float> as_float(2 * FRAMES);
  size_t n = 0;
  ASSERT_EQ(tonvek_open_file(bundled().c_str(), nullptr, &song_), TONVEK_OK);
  ASSERT_EQ(tonvek_render_int16(song_, from_file.data(), FRAMES, &n), TONVEK_OK);
  ASSERT_EQ(n, FRAMES);
  tonvek_close(song_);
  ASSERT_EQ(tonvek_open_memory(bytes.data(), bytes.size(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  ASSERT_EQ(tonvek_render_float(song_, as_float.data(), FRAMES, &n), TONVEK_OK);
  ASSERT_EQ(n, FRAMES);
  int differences = 0;
  for (size_t i = 0; i < as_float.size(); ++i) differences += as_float[i] != from_file[i] / 32768.0f;
  EXPECT_EQ(differences, 0);
  int sounding = 0;
  for (int16_t s : from_file) sounding += s != 0;
  EXPECT_GT(sounding, 1000);
}

// Three songs open at once, rendered a piece each in turn: each gives what it gives alone.
TEST_F(CInterface, ThreeSongsOpenAtOnceRenderInTurnAsEachAlone) {
  const std::vector<uint8_t> mod = test_support::mod_seed_songs()[0].second;
  const std::vector<uint8_t> xm = test_support::xm_seed_songs()[1].second;
  auto open_each = [&](tonvek_song* songs[3]) {
    ASSERT_EQ(tonvek_open_file(bundled().c_str(), nullptr, &songs[0]), TONVEK_OK) << tonvek_error_message();
    ASSERT_EQ(tonvek_open_memory(mod.data(), mod.size(), nullptr, &songs[1]), TONVEK_OK) << tonvek_error_message();
    ASSERT_EQ(tonvek_open_memory(xm.data(), xm.size(), nullptr, &songs[2]), TONVEK_OK) << tonvek_error_message();
  };
  constexpr size_t PIECE = 999;
  constexpr int PIECES = 100;
  std::vector<int16_t> alone[3];
  for (int i = 0; i < 3; ++i) {
    tonvek_song* songs[3] = {};
    open_each(songs);
    for (int j = 0; j < 3; ++j) {
      if (j != i) tonvek_close(songs[j]);
    }
    alone[i].resize(2 * PIECE * PIECES);
    size_t n = 0;
    ASSERT_EQ(tonvek_render_int16(songs[i], alone[i].data(), PIECE * PIECES, &n), TONVEK_OK);
    ASSERT_EQ(n, PIECE * PIECES);
    tonvek_close(songs[i]);
  }
  tonvek_song* songs[3] = {};
  open_each(songs);
  std::vector<int16_t> in_turn[3];
  for (int piece = 0; piece < PIECES; ++piece) {
    for (int i = 0; i < 3; ++i) {
      int16_t buffer[2 * PIECE];
      size_t n = 0;
      ASSERT_EQ(tonvek_render_int16(songs[i], buffer, PIECE, &n), TONVEK_OK);
      ASSERT_EQ(n, PIECE);
      in_turn[i].insert(in_turn[i].end(), buffer, buffer + 2 * n);
    }
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(in_turn[i] == alone[i]) << i;
    tonvek_close(songs[i]);
  }
  EXPECT_FALSE(alone[0] == alone[1] || alone[1] == alone[2]);
}

// The message is the calling thread's: a failure on another thread leaves it as it was.
TEST_F(CInterface, TheErrorMessageIsKeptPerThread) {
  tonvek_song* none = nullptr;
  EXPECT_EQ(tonvek_open_file((dir_ + "/missing.mod").c_str(), nullptr, &none), TONVEK_ERROR_FILE);
  const std::string mine = tonvek_error_message();
  EXPECT_NE(mine.find("missing.mod"), std::string::npos) << mine;
  std::string theirs;
  std::thread other([&] {
    theirs = tonvek_error_message();
    tonvek_song* song = nullptr;
    EXPECT_EQ(tonvek_open_file(bundled().c_str(), nullptr, &song), TONVEK_OK);
    tonvek_close(song);
    EXPECT_EQ(tonvek_get_info(nullptr, nullptr), TONVEK_ERROR_ARGUMENT);
  });
  other.join();
  EXPECT_EQ(theirs, "");
  EXPECT_EQ(tonvek_error_message(), mine);
}

TEST_F(CInterface, EveryFailureHasACodeAndAMessageAndLeavesNothingOpen) {
  const std::string junk = "no song is this";
  const std::string missing = dir_ + "/missing.uni";
  std::ifstream bundled_file(bundled(), std::ios::binary);
  const std::string cut_song = std::string(std::istreambuf_iterator<char>(bundled_file), {}).substr(0, 100);
  tonvek_settings slow;
  tonvek_default_settings(&slow);
  slow.rate_hz = 100;
  struct Case {
    const char* what;
    tonvek_result expected;
    std::string message;
    tonvek_result (*open)(const Case& c, tonvek_song** song);
    std::string path;
    const tonvek_settings* settings;
  } cases[] = {
      {"missing file", TONVEK_ERROR_FILE, missing + ": No such file or directory",
       [](const Case& c, tonvek_song** s) { return tonvek_open_file(c.path.c_str(), c.settings, s); }, missing, nullptr},
      {"folder", TONVEK_ERROR_FILE, dir_ + ": is a directory",
       [](const Case& c, tonvek_song** s) { return tonvek_open_file(c.path.c_str(), c.settings, s); }, dir_, nullptr},
      {"junk in memory", TONVEK_ERROR_LOAD, "song in memory: Unknown module format.",
       [](const Case& c, tonvek_song** s) { return tonvek_open_memory(c.path.data(), c.path.size(), c.settings, s); },
       junk, nullptr},
      // A refusal carries what the loader saw after the system's own text.
      {"cut song in memory", TONVEK_ERROR_LOAD,
       "song in memory: Error loading header: header: 300 bytes at offset 4 pass the file's end at 100",
       [](const Case& c, tonvek_song** s) { return tonvek_open_memory(c.path.data(), c.path.size(), c.settings, s); },
       cut_song, nullptr},
      {"null path", TONVEK_ERROR_ARGUMENT, "no path given (path is null)",
       [](const Case& c, tonvek_song** s) { return tonvek_open_file(nullptr, c.settings, s); }, "", nullptr},
      {"null data", TONVEK_ERROR_ARGUMENT, "no song data given (data is null)",
       [](const Case& c, tonvek_song** s) { return tonvek_open_memory(nullptr, 10, c.settings, s); }, "", nullptr},
      {"rate", TONVEK_ERROR_ARGUMENT, "rate 100 Hz is outside 8000 to 192000 Hz",
       [](const Case& c, tonvek_song** s) { return tonvek_open_file(c.path.c_str(), c.settings, s); }, bundled(), &slow},
  };
  for (const Case& c : cases) {
    tonvek_song* song = reinterpret_cast<tonvek_song*>(&song);
    EXPECT_EQ(c.open(c, &song), c.expected) << c.what;
    EXPECT_EQ(song, nullptr) << c.what;
    EXPECT_EQ(tonvek_error_message(), c.message) << c.what;
  }
  // The card answers elsewhere than the user's ULTRASND says: the device, not the song, failed.
  setenv("ULTRASND", "240,1,1,5,5", 1);
  EXPECT_EQ(tonvek_open_file(bundled().c_str(), nullptr, &song_), TONVEK_ERROR_DEVICE);
  EXPECT_EQ(tonvek_error_message(), bundled() + ": Couldn't detect gus, please check env. string");
  unsetenv("ULTRASND");
  // Nothing stayed open through any of them.
  ASSERT_EQ(tonvek_open_file(bundled().c_str(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  size_t n = 0;
  int16_t frame[2];
  EXPECT_EQ(tonvek_render_int16(nullptr, frame, 1, &n), TONVEK_ERROR_ARGUMENT);
  EXPECT_EQ(tonvek_set_position(song_, 1000), TONVEK_ERROR_ARGUMENT);
  EXPECT_NE(std::string(tonvek_error_message()).find("past the order list"), std::string::npos);
  char line[64];
  EXPECT_EQ(tonvek_get_report_line(song_, 1000, line, sizeof line), TONVEK_ERROR_ARGUMENT);
  EXPECT_STREQ(tonvek_result_text(TONVEK_ERROR_BUSY), "a song is already open");
  tonvek_close(nullptr);
}

TEST_F(CInterface, PositionAndLoopingControlThePlay) {
  // Four positions of 8 rows at speed 3: about 1.5 s once through.
  SongBuilder builder(1);
  builder.speed(3).tempo(125);
  const uint16_t ins = add_sine_instrument(builder);
  for (int p = 0; p < 4; ++p) {
    builder.add_pattern(8);
    builder.cell(static_cast<uint16_t>(p), 0, 0).note(static_cast<uint8_t>(48 + p)).instrument(ins);
  }
  builder.orders({0, 1, 2, 3});
  const std::string path = dir_ + "/four.uni";
  write_song(builder, path);

  ASSERT_EQ(tonvek_open_file(path.c_str(), nullptr, &song_), TONVEK_OK);
  const size_t once = render_all(song_, 4096).size() / 2;
  const double tick = 2.5 / 125;
  EXPECT_NEAR(static_cast<double>(once) / 44100, 4 * 8 * 3 * tick + 1.0, 0.1);
  tonvek_close(song_);

  // Looping: the song goes on past where it ended; a position set is where it plays next.
  ASSERT_EQ(tonvek_open_file(path.c_str(), nullptr, &song_), TONVEK_OK);
  ASSERT_EQ(tonvek_set_looping(song_, 1), TONVEK_OK);
  std::vector<int16_t> buffer(2 * 4096);
  size_t n = 0;
  size_t total = 0;
  while (total < 3 * once && tonvek_render_int16(song_, buffer.data(), 4096, &n) == TONVEK_OK && n > 0) total += n;
  EXPECT_GE(total, 3 * once);
  tonvek_status status;
  ASSERT_EQ(tonvek_get_status(song_, &status), TONVEK_OK);
  EXPECT_TRUE(status.looping);
  EXPECT_FALSE(status.ended);
  ASSERT_EQ(tonvek_set_position(song_, 2), TONVEK_OK);
  ASSERT_EQ(tonvek_render_int16(song_, buffer.data(), 441, &n), TONVEK_OK);
  ASSERT_EQ(tonvek_get_status(song_, &status), TONVEK_OK);
  EXPECT_EQ(status.position, 2);
  // Once through from here: position 2 and 3 play, then the song ends (one second later).
  ASSERT_EQ(tonvek_set_looping(song_, 0), TONVEK_OK);
  const size_t rest = render_all(song_, 4096).size() / 2;
  EXPECT_NEAR(static_cast<double>(rest) / 44100, 2 * 8 * 3 * tick + 1.0, 0.1);
  ASSERT_EQ(tonvek_get_status(song_, &status), TONVEK_OK);
  EXPECT_TRUE(status.ended);
}

}  // namespace
