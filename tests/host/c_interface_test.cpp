// The C interface an embedder uses: what it renders against the renderer tonvek-render runs on,
// any number of songs at once, the controls, and a code and a message for every failure.
#include "tonvek/tonvek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "frontend/audio_analysis.h"
#include "frontend/run_program.h"
#include "frontend/test_songs.h"
#include "host/offline_render.h"
#include "support/capture_sink.h"
#include "support/it_writer.h"
#include "support/mod_writer.h"
#include "support/packer_writer.h"
#include "support/s3m_writer.h"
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
  // Clean restarts by default, at two rates; the card's own restarts when asked.
  struct Case {
    uint32_t rate;
    uint8_t card_exact;
  } cases[] = {{44100, 0}, {48000, 0}, {44100, 1}};
  std::vector<int16_t> clean_at_44100;
  for (const Case& c : cases) {
    const uint32_t rate = c.rate;
    SCOPED_TRACE(testing::Message() << rate << " Hz, card_exact " << int{c.card_exact});
    tonvek_settings settings;
    tonvek_default_settings(&settings);
    EXPECT_EQ(settings.card_exact, 0);
    settings.rate_hz = rate;
    settings.card_exact = c.card_exact;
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
    options.song.card_exact = c.card_exact != 0;
    std::vector<int16_t> expected;
    ASSERT_EQ(render_song(options, [&](std::string*) { return std::make_unique<test_support::CaptureSink>(&expected); }).error, "");
    ASSERT_GT(expected.size(), 2u * 60 * rate);
    EXPECT_TRUE(through_interface == expected);
    if (rate == 44100 && !c.card_exact) clean_at_44100 = through_interface;
    if (c.card_exact) {
      EXPECT_FALSE(through_interface == clean_at_44100) << "the setting reaches the driver";
    }
  }
}

// Stereo 0 is exactly mono through the interface too, at the card's rate and a resampled one.
TEST_F(CInterface, StereoZeroGivesEqualSides) {
  for (uint32_t rate : {44100u, 22050u}) {
    SCOPED_TRACE(rate);
    tonvek_settings settings;
    tonvek_default_settings(&settings);
    settings.rate_hz = rate;
    settings.stereo_percent = 0;
    ASSERT_EQ(tonvek_open_file(bundled().c_str(), &settings, &song_), TONVEK_OK) << tonvek_error_message();
    std::vector<int16_t> frames(2 * 4 * rate);
    size_t n = 0;
    ASSERT_EQ(tonvek_render_int16(song_, frames.data(), frames.size() / 2, &n), TONVEK_OK);
    ASSERT_EQ(n, frames.size() / 2);
    size_t unequal = 0;
    int peak = 0;
    for (size_t i = 0; i < frames.size(); i += 2) {
      if (frames[i] != frames[i + 1]) ++unequal;
      peak = std::max(peak, std::abs(int{frames[i]}));
    }
    EXPECT_EQ(unequal, 0u);
    EXPECT_GT(peak, 1000);
    tonvek_close(song_);
    song_ = nullptr;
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

// A packed song plays as the song itself, named with its packing, from memory and as ARCHIVE:NAME.
TEST_F(CInterface, APackedSongPlaysAsItselfAndSaysHowItCame) {
  const std::vector<uint8_t> mod = test_support::mod_seed_songs()[0].second;
  constexpr size_t FRAMES = 30000;
  auto frames_of = [&](tonvek_song* song) {
    std::vector<int16_t> out(2 * FRAMES);
    size_t n = 0;
    EXPECT_EQ(tonvek_render_int16(song, out.data(), FRAMES, &n), TONVEK_OK);
    EXPECT_EQ(n, FRAMES);
    return out;
  };
  ASSERT_EQ(tonvek_open_memory(mod.data(), mod.size(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  const std::vector<int16_t> plain = frames_of(song_);
  tonvek_close(song_);
  song_ = nullptr;

  const std::vector<uint8_t> gz = test_support::gzip_pack(mod);
  ASSERT_EQ(tonvek_open_memory(gz.data(), gz.size(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  tonvek_info info;
  ASSERT_EQ(tonvek_get_info(song_, &info), TONVEK_OK);
  EXPECT_STREQ(info.format, "MOD in gzip");
  char line[128];
  ASSERT_GE(info.report_count, 1);
  ASSERT_EQ(tonvek_get_report_line(song_, 0, line, sizeof line), TONVEK_OK);
  std::string without_commas = line;
  without_commas.erase(std::remove(without_commas.begin(), without_commas.end(), ','), without_commas.end());
  EXPECT_EQ(without_commas, "unpacked from gzip " + std::to_string(mod.size()) + " bytes") << line;
  EXPECT_TRUE(frames_of(song_) == plain);
  tonvek_close(song_);
  song_ = nullptr;

  const std::string zip = dir_ + "/songs.zip";
  const std::vector<uint8_t> archive = test_support::zip_pack({{"a.mod", test_support::mod_seed_songs()[1].second}, {"b.mod", mod}});
  std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  ASSERT_EQ(tonvek_open_file((zip + ":b.mod").c_str(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  ASSERT_EQ(tonvek_get_info(song_, &info), TONVEK_OK);
  EXPECT_STREQ(info.format, "MOD in zip");
  EXPECT_TRUE(frames_of(song_) == plain);
}

TEST_F(CInterface, AFormatWeDoNotPlayIsNamed) {
  std::vector<uint8_t> okt(2048, 0);
  std::memcpy(okt.data(), "OKTASONG", 8);
  EXPECT_NE(tonvek_open_memory(okt.data(), okt.size(), nullptr, &song_), TONVEK_OK);
  EXPECT_NE(std::string(tonvek_error_message()).find("not a format Tonvek plays (Oktalyzer)"), std::string::npos)
      << tonvek_error_message();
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

// Every entry point, given what a careless or hostile caller gives: a code and a message every
// time, nothing thrown, nothing written through a pointer that cannot hold it.
TEST_F(CInterface, EveryEntryPointRefusesBadArgumentsWithACodeAndAMessage) {
  ASSERT_EQ(tonvek_open_file(bundled().c_str(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  // Memory that holds no song: zeros where an open song keeps its mark.
  alignas(std::max_align_t) unsigned char zeros[256] = {};
  tonvek_song* never = reinterpret_cast<tonvek_song*>(zeros);
  tonvek_song* unopened = nullptr;
  int16_t frames16[4] = {};
  float frames32[4] = {};
  size_t n = 99;
  char text[8];
  tonvek_info info;
  tonvek_status status;
  // Counts whose buffer no address space holds (2^40 frames could be; it is the caller's to give).
  const size_t huge[] = {SIZE_MAX, SIZE_MAX / 2 + 1, static_cast<size_t>(PTRDIFF_MAX) / 4 + 1};
  struct Case {
    const char* what;
    std::function<tonvek_result()> call;
    tonvek_result expected;
    const char* message_part;
  };
  std::vector<Case> cases = {
      {"open: no song pointer", [&] { return tonvek_open_file(bundled().c_str(), nullptr, nullptr); },
       TONVEK_ERROR_ARGUMENT, "song is null"},
      {"open memory: zero bytes", [&] { return tonvek_open_memory(zeros, 0, nullptr, &unopened); }, TONVEK_ERROR_LOAD,
       "song in memory"},
      {"info: null song", [&] { return tonvek_get_info(nullptr, &info); }, TONVEK_ERROR_ARGUMENT, "song is null"},
      {"info: never a song", [&] { return tonvek_get_info(never, &info); }, TONVEK_ERROR_ARGUMENT, "not an open song"},
      {"info: null info", [&] { return tonvek_get_info(song_, nullptr); }, TONVEK_ERROR_ARGUMENT, "info is null"},
      {"report: never a song", [&] { return tonvek_get_report_line(never, 0, text, sizeof text); },
       TONVEK_ERROR_ARGUMENT, "not an open song"},
      {"report: size 0", [&] { return tonvek_get_report_line(song_, 0, text, 0); }, TONVEK_ERROR_ARGUMENT, "size is 0"},
      {"report: past the last line", [&] { return tonvek_get_report_line(song_, 65535, text, sizeof text); },
       TONVEK_ERROR_ARGUMENT, "lines"},
      {"status: null song", [&] { return tonvek_get_status(nullptr, &status); }, TONVEK_ERROR_ARGUMENT, "song is null"},
      {"status: never a song", [&] { return tonvek_get_status(never, &status); }, TONVEK_ERROR_ARGUMENT,
       "not an open song"},
      {"status: null status", [&] { return tonvek_get_status(song_, nullptr); }, TONVEK_ERROR_ARGUMENT,
       "status is null"},
      {"position: never a song", [&] { return tonvek_set_position(never, 0); }, TONVEK_ERROR_ARGUMENT,
       "not an open song"},
      {"position: past the order list", [&] { return tonvek_set_position(song_, 65535); }, TONVEK_ERROR_ARGUMENT,
       "past the order list"},
      {"looping: null song", [&] { return tonvek_set_looping(nullptr, 1); }, TONVEK_ERROR_ARGUMENT, "song is null"},
      {"looping: never a song", [&] { return tonvek_set_looping(never, 1); }, TONVEK_ERROR_ARGUMENT,
       "not an open song"},
      {"render: never a song", [&] { return tonvek_render_int16(never, frames16, 1, &n); }, TONVEK_ERROR_ARGUMENT,
       "not an open song"},
      {"render: null buffer", [&] { return tonvek_render_int16(song_, nullptr, 1, &n); }, TONVEK_ERROR_ARGUMENT,
       "buffer or frames_written is null"},
      {"render float: null count", [&] { return tonvek_render_float(song_, frames32, 1, nullptr); },
       TONVEK_ERROR_ARGUMENT, "buffer or frames_written is null"},
  };
  for (size_t frames : huge) {
    cases.push_back({"render: a count no buffer holds", [&n, &frames16, frames, this] {
                       return tonvek_render_int16(song_, frames16, frames, &n);
                     },
                     TONVEK_ERROR_ARGUMENT, "more frames than any buffer in memory holds"});
    cases.push_back({"render float: a count no buffer holds", [&n, &frames32, frames, this] {
                       return tonvek_render_float(song_, frames32, frames, &n);
                     },
                     TONVEK_ERROR_ARGUMENT, "more frames than any buffer in memory holds"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    n = 99;
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_NE(std::string(tonvek_error_message()).find(c.message_part), std::string::npos) << tonvek_error_message();
  }
  EXPECT_EQ(n, 0u) << "a refused render says it wrote nothing";
  // Zero frames is a request like any other; the song is still open and plays after all of it.
  EXPECT_EQ(tonvek_render_float(song_, frames32, 0, &n), TONVEK_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(tonvek_render_int16(song_, frames16, 2, &n), TONVEK_OK);
  EXPECT_EQ(n, 2u);
  // Closing what is not a song changes nothing and says so.
  tonvek_close(never);
  EXPECT_NE(std::string(tonvek_error_message()).find("not an open song"), std::string::npos);
  tonvek_close(nullptr);
}

// A float render asked for far more than the song holds takes no memory in proportion to the
// count, and fills only what the song gives.
TEST_F(CInterface, AFloatRenderOfTheWholeSongInOneCallTakesAPieceAtATime) {
  tonvek_settings settings;
  tonvek_default_settings(&settings);
  ASSERT_EQ(tonvek_open_file(bundled().c_str(), &settings, &song_), TONVEK_OK) << tonvek_error_message();
  std::vector<float> all(2 * 44100 * 100);
  size_t n = 0;
  ASSERT_EQ(tonvek_render_float(song_, all.data(), all.size() / 2, &n), TONVEK_OK);
  EXPECT_GT(n, 44100u * 60);  // the bundled song lasts over a minute
  EXPECT_LT(n, all.size() / 2);
  tonvek_close(song_);
  song_ = nullptr;
  std::vector<int16_t> again(2 * n);
  ASSERT_EQ(tonvek_open_file(bundled().c_str(), &settings, &song_), TONVEK_OK);
  size_t m = 0;
  ASSERT_EQ(tonvek_render_int16(song_, again.data(), n, &m), TONVEK_OK);
  ASSERT_EQ(m, n);
  int differences = 0;
  for (size_t i = 0; i < 2 * n; ++i) differences += all[i] != again[i] / 32768.0f;
  EXPECT_EQ(differences, 0);
}

TEST_F(CInterface, EveryFailureHasACodeAndAMessageAndLeavesNothingOpen) {
  const std::string junk = "no song is this";
  const std::string missing = dir_ + "/missing.uni";
  std::ifstream bundled_file(bundled(), std::ios::binary);
  const std::string cut_song = std::string(std::istreambuf_iterator<char>(bundled_file), {}).substr(0, 100);
  tonvek_settings slow;
  tonvek_default_settings(&slow);
  slow.rate_hz = 100;
  tonvek_settings too_wide;
  tonvek_default_settings(&too_wide);
  too_wide.stereo_percent = 255;
  tonvek_settings past_the_end;  // the bundled song has 10 positions
  tonvek_default_settings(&past_the_end);
  past_the_end.start_position = 10;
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
      {"stereo", TONVEK_ERROR_ARGUMENT, "stereo_percent 255 is above 100",
       [](const Case& c, tonvek_song** s) { return tonvek_open_file(c.path.c_str(), c.settings, s); }, bundled(), &too_wide},
      {"start position", TONVEK_ERROR_ARGUMENT, "start_position 10 is past the order list (10 positions)",
       [](const Case& c, tonvek_song** s) { return tonvek_open_file(c.path.c_str(), c.settings, s); }, bundled(),
       &past_the_end},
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

// One channel, positions of one pattern of the given rows at the given speed and 32 BPM
// (2.5 s / 32 a tick): no row is played twice.
std::string write_slow_song(const std::string& path, uint16_t rows, uint8_t positions, uint8_t speed) {
  SongBuilder builder(1);
  builder.speed(speed).tempo(32);
  const uint16_t ins = add_sine_instrument(builder);
  builder.add_pattern(rows);
  builder.cell(0, 0, 0).note(48).instrument(ins);
  builder.orders(std::vector<uint8_t>(positions, 0));
  write_song(builder, path);
  return path;
}

TEST_F(CInterface, RenderingSaysWhyItStoppedTheEndOrTheCap) {
  const double tick = 2.5 / 32;
  struct Case {
    const char* what;
    std::string path;
    uint32_t max_seconds;
    double seconds;  // rendered in all
    tonvek_result last_result;
    int stopped;
  } cases[] = {
      {"a song that ends before the cap", write_slow_song(dir_ + "/short.uni", 8, 2, 3), 60,
       2 * 8 * 3 * tick + 1, TONVEK_OK, TONVEK_STOPPED_END},
      {"a song that ends after the cap is played to its end", write_slow_song(dir_ + "/long.uni", 16, 4, 8), 2,
       4 * 16 * 8 * tick + 1, TONVEK_OK, TONVEK_STOPPED_END},
      // About 45 hours: past the day the end is looked for, so it has no end found.
      {"a song with no end found", write_slow_song(dir_ + "/endless.uni", 32, 255, 255), 2, 2.0,
       TONVEK_STOPPED_AT_CAP, TONVEK_STOPPED_CAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tonvek_settings settings;
    tonvek_default_settings(&settings);
    EXPECT_EQ(settings.max_seconds, 1800u);
    settings.max_seconds = c.max_seconds;
    ASSERT_EQ(tonvek_open_file(c.path.c_str(), &settings, &song_), TONVEK_OK) << tonvek_error_message();
    std::vector<int16_t> buffer(2 * 4096);
    size_t n = 0;
    tonvek_status status;
    ASSERT_EQ(tonvek_render_int16(song_, buffer.data(), 4096, &n), TONVEK_OK);
    ASSERT_EQ(tonvek_get_status(song_, &status), TONVEK_OK);
    EXPECT_EQ(status.stopped, TONVEK_NOT_STOPPED);
    size_t total = n;
    tonvek_result result = TONVEK_OK;
    while ((result = tonvek_render_int16(song_, buffer.data(), 4096, &n)) == TONVEK_OK && n > 0) total += n;
    EXPECT_EQ(result, c.last_result) << tonvek_error_message();
    EXPECT_STREQ(tonvek_error_message(),
                 result == TONVEK_OK ? "" : "no end found; rendering stopped after 2 seconds (max_seconds)");
    EXPECT_EQ(n, 0u);
    // The start-up's two ticks pass at the slot's first rate, not the song's.
    EXPECT_NEAR(static_cast<double>(total) / 44100, c.seconds, 0.1);
    ASSERT_EQ(tonvek_get_status(song_, &status), TONVEK_OK);
    EXPECT_EQ(status.stopped, c.stopped);
    if (c.stopped == TONVEK_STOPPED_CAP) {
      EXPECT_DOUBLE_EQ(status.seconds, 2.0);
      // It stays stopped, and says so again.
      EXPECT_EQ(tonvek_render_int16(song_, buffer.data(), 4096, &n), TONVEK_STOPPED_AT_CAP);
      EXPECT_EQ(n, 0u);
    }
    tonvek_close(song_);
    song_ = nullptr;
  }
  // Settings written field by field before max_seconds existed leave it 0: the default cap.
  tonvek_settings old_style;
  std::memset(&old_style, 0, sizeof old_style);
  old_style.rate_hz = 44100;
  old_style.stereo_percent = 100;
  ASSERT_EQ(tonvek_open_file((dir_ + "/short.uni").c_str(), &old_style, &song_), TONVEK_OK) << tonvek_error_message();
}

// ---- Names, the message and the channels ----

std::string text_of(tonvek_result (*get)(const tonvek_song*, uint16_t, char*, size_t, size_t*),
                    const tonvek_song* song, uint16_t index) {
  char text[128];
  size_t length = 0;
  EXPECT_EQ(get(song, index, text, sizeof text, &length), TONVEK_OK) << tonvek_error_message();
  EXPECT_EQ(length, std::string(text).size());
  return text;
}

std::string sample_name(const tonvek_song* song, uint16_t instrument, uint16_t sample) {
  char text[128];
  EXPECT_EQ(tonvek_get_sample_name(song, instrument, sample, text, sizeof text, nullptr), TONVEK_OK)
      << tonvek_error_message();
  return text;
}

// Names and the message as the file holds them, for each format's way of keeping them: a UNI song
// names instruments and samples and has a message, a MOD names its samples (which are its
// instruments) and has none. The message's length comes without a buffer, and a short one is cut.
TEST_F(CInterface, NamesAndTheMessageComeAsTheFileHoldsThem) {
  SongBuilder uni(1);
  uni.comment("Greetings to everyone at the party");
  const uint16_t piano = uni.add_instrument("Grand piano");
  SampleSpec low;
  low.name = "piano-c2";
  SampleSpec high;
  high.name = "piano-c5";
  uni.add_sample(piano, low, std::vector<int16_t>(64, 1000));
  uni.add_sample(piano, high, std::vector<int16_t>(64, 1000));
  uni.add_instrument();  // nameless, without samples
  uni.add_pattern(4);
  uni.orders({0});
  const std::string uni_path = dir_ + "/named.uni";
  write_song(uni, uni_path);

  ASSERT_EQ(tonvek_open_file(uni_path.c_str(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  size_t length = 0;
  ASSERT_EQ(tonvek_get_message(song_, nullptr, 0, &length), TONVEK_OK);
  EXPECT_EQ(length, 34u);
  char cut[10];
  ASSERT_EQ(tonvek_get_message(song_, cut, sizeof cut, nullptr), TONVEK_OK);
  EXPECT_STREQ(cut, "Greetings");
  EXPECT_EQ(text_of(tonvek_get_instrument_name, song_, 0), "Grand piano");
  EXPECT_EQ(text_of(tonvek_get_instrument_name, song_, 1), "");
  uint16_t count = 99;
  ASSERT_EQ(tonvek_get_sample_count(song_, 0, &count), TONVEK_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(sample_name(song_, 0, 0), "piano-c2");
  EXPECT_EQ(sample_name(song_, 0, 1), "piano-c5");
  ASSERT_EQ(tonvek_get_sample_count(song_, 1, &count), TONVEK_OK);
  EXPECT_EQ(count, 0);
  tonvek_close(song_);
  song_ = nullptr;

  test_support::ModSong mod;
  mod.title = "Named";
  mod.samples.push_back({"bassdrum", std::vector<int8_t>(200, 50)});
  mod.samples.push_back({"", std::vector<int8_t>(200, 50)});
  mod.samples.push_back({"  by someone  ", std::vector<int8_t>(200, 50)});
  mod.add_pattern();
  mod.orders = {0};
  const std::vector<uint8_t> bytes = test_support::mod_write(mod);
  ASSERT_EQ(tonvek_open_memory(bytes.data(), bytes.size(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  ASSERT_EQ(tonvek_get_message(song_, nullptr, 0, &length), TONVEK_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(text_of(tonvek_get_instrument_name, song_, 0), "bassdrum");
  EXPECT_EQ(text_of(tonvek_get_instrument_name, song_, 1), "");
  EXPECT_EQ(text_of(tonvek_get_instrument_name, song_, 2), "  by someone");
  EXPECT_EQ(sample_name(song_, 0, 0), "");

  // Past the song's instruments and samples, or nowhere to write: refused, with the count.
  tonvek_info info;
  ASSERT_EQ(tonvek_get_info(song_, &info), TONVEK_OK);
  char text[16];
  EXPECT_EQ(tonvek_get_instrument_name(song_, info.instrument_count, text, sizeof text, nullptr),
            TONVEK_ERROR_ARGUMENT);
  EXPECT_NE(std::string(tonvek_error_message()).find(std::to_string(info.instrument_count) + " instruments"),
            std::string::npos)
      << tonvek_error_message();
  EXPECT_EQ(tonvek_get_sample_name(song_, 0, 1, text, sizeof text, nullptr), TONVEK_ERROR_ARGUMENT);
  EXPECT_STREQ(tonvek_error_message(), "sample 1 is past instrument 0's 1 samples");
  EXPECT_EQ(tonvek_get_message(song_, nullptr, 4, nullptr), TONVEK_ERROR_ARGUMENT);
  EXPECT_EQ(tonvek_get_sample_count(song_, 0, nullptr), TONVEK_ERROR_ARGUMENT);
  EXPECT_EQ(tonvek_get_message(nullptr, text, sizeof text, nullptr), TONVEK_ERROR_ARGUMENT);
}

// The loudest of a channel's frames in a one-channel song's render, in dB of full scale.
double loudest_db(const std::vector<int16_t>& frames) {
  int most = 0;
  for (int16_t s : frames) most = std::max(most, std::abs(int{s}));
  return most > 0 ? 20 * std::log10(most / 32768.0) : TONVEK_SILENT_DB;
}

// A channel's state is what its last tick left, and its level is what was heard of it since the
// last call: a tone's level is the render's own peak (rounded up a little), a drum falls silent
// after it ends while its volume setting stays, and a muted channel is silent.
TEST_F(CInterface, AChannelsLevelIsWhatWasHeardOfItSinceTheLastCall) {
  SongBuilder builder(2);
  builder.speed(3).tempo(125);
  const uint16_t tone = add_sine_instrument(builder);
  const uint16_t drum = builder.add_instrument("drum");
  SampleSpec hit;
  builder.add_sample(drum, hit, std::vector<int16_t>(800, 12000));
  builder.add_pattern(64);
  builder.cell(0, 0, 0).note(48).instrument(static_cast<uint8_t>(tone));
  builder.cell(0, 0, 1).note(50).instrument(static_cast<uint8_t>(drum));
  builder.orders({0});
  const std::string path = dir_ + "/levels.uni";
  write_song(builder, path);

  ASSERT_EQ(tonvek_open_file(path.c_str(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  ASSERT_EQ(tonvek_set_channel_muted(song_, 1, 1), TONVEK_OK);  // the tone alone first
  std::vector<int16_t> buffer(2 * 4410);
  size_t frames = 0;
  tonvek_channel state;
  for (int piece = 0; piece < 3; ++piece) {
    ASSERT_EQ(tonvek_render_int16(song_, buffer.data(), 4410, &frames), TONVEK_OK);
    ASSERT_EQ(tonvek_get_channel(song_, 0, &state), TONVEK_OK) << tonvek_error_message();
    if (piece == 0) continue;  // the first piece starts before the first note
    const double heard = loudest_db(buffer);
    EXPECT_GT(heard, -40);
    EXPECT_GE(state.level_db, heard - 0.01);
    EXPECT_LE(state.level_db, heard + 0.5);
    EXPECT_EQ(state.note, 48);
    EXPECT_EQ(state.instrument, tone + 1);
    EXPECT_GT(state.volume, 0);
    EXPECT_FALSE(state.muted);
  }
  ASSERT_EQ(tonvek_get_channel(song_, 1, &state), TONVEK_OK);
  EXPECT_TRUE(state.muted);
  EXPECT_EQ(state.level_db, TONVEK_SILENT_DB);
  EXPECT_EQ(tonvek_get_channel(song_, 2, &state), TONVEK_ERROR_ARGUMENT);
  EXPECT_STREQ(tonvek_error_message(), "channel 2 is past the song's 2 channels");
  EXPECT_EQ(tonvek_set_channel_muted(song_, 2, 1), TONVEK_ERROR_ARGUMENT);
  EXPECT_EQ(tonvek_get_channel(song_, 0, nullptr), TONVEK_ERROR_ARGUMENT);
  tonvek_close(song_);
  song_ = nullptr;

  // The drum alone: loud while it plays (800 samples at C-4, about a tenth of a second), then
  // silent though the channel keeps its volume setting.
  ASSERT_EQ(tonvek_open_file(path.c_str(), nullptr, &song_), TONVEK_OK);
  ASSERT_EQ(tonvek_set_channel_muted(song_, 0, 1), TONVEK_OK);
  ASSERT_EQ(tonvek_render_int16(song_, buffer.data(), 4410, &frames), TONVEK_OK);
  ASSERT_EQ(tonvek_get_channel(song_, 1, &state), TONVEK_OK);
  EXPECT_GT(state.level_db, -20);
  EXPECT_GE(state.level_db, loudest_db(buffer) - 0.01);
  for (int piece = 0; piece < 3; ++piece) {
    ASSERT_EQ(tonvek_render_int16(song_, buffer.data(), 4410, &frames), TONVEK_OK);
    ASSERT_EQ(tonvek_get_channel(song_, 1, &state), TONVEK_OK);
  }
  EXPECT_EQ(loudest_db(buffer), TONVEK_SILENT_DB);
  EXPECT_EQ(state.level_db, TONVEK_SILENT_DB);
  EXPECT_GT(state.volume, 0);
  EXPECT_EQ(state.note, 50);
}

// A 64-channel song's channel 50 mutes as any channel does, and channel 10 is heard on.
TEST_F(CInterface, ChannelFiftyOfASixtyFourChannelSongMutes) {
  test_support::ItSong it;
  std::vector<int16_t> square(64);
  for (size_t i = 0; i < square.size(); ++i) square[i] = static_cast<int16_t>((i & 8) ? 12000 : -12000);
  test_support::ItSample looped = test_support::it_sample(square);
  looped.flags |= 16;  // loop
  looped.loop_end = 64;
  it.samples = {looped};
  it.patterns.resize(1);
  it.patterns[0].add({0, 10, 60, 1}).add({0, 50, 67, 1}).add({0, 63, -1, 0, 32});
  const std::vector<uint8_t> bytes = test_support::it_write(it).bytes;
  ASSERT_EQ(tonvek_open_memory(bytes.data(), bytes.size(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  tonvek_info info;
  ASSERT_EQ(tonvek_get_info(song_, &info), TONVEK_OK);
  EXPECT_EQ(info.channel_count, 64);
  std::vector<int16_t> buffer(2 * 4410);
  size_t frames = 0;
  tonvek_channel state;
  const auto render_pieces = [&](int n) {
    for (int piece = 0; piece < n; ++piece) ASSERT_EQ(tonvek_render_int16(song_, buffer.data(), 4410, &frames), TONVEK_OK);
  };
  render_pieces(2);
  ASSERT_EQ(tonvek_get_channel(song_, 50, &state), TONVEK_OK) << tonvek_error_message();
  EXPECT_EQ(state.note, 55) << "G-5";
  EXPECT_GT(state.level_db, -40);
  EXPECT_FALSE(state.muted);
  ASSERT_EQ(tonvek_set_channel_muted(song_, 50, 1), TONVEK_OK) << tonvek_error_message();
  render_pieces(1);
  ASSERT_EQ(tonvek_get_channel(song_, 50, &state), TONVEK_OK);  // takes what was heard before the mute
  ASSERT_EQ(tonvek_get_channel(song_, 10, &state), TONVEK_OK);
  render_pieces(1);
  ASSERT_EQ(tonvek_get_channel(song_, 50, &state), TONVEK_OK);
  EXPECT_TRUE(state.muted);
  EXPECT_EQ(state.level_db, TONVEK_SILENT_DB);
  ASSERT_EQ(tonvek_get_channel(song_, 10, &state), TONVEK_OK);
  EXPECT_FALSE(state.muted);
  EXPECT_GT(state.level_db, -40) << "the other channel is heard on";
  EXPECT_EQ(tonvek_get_channel(song_, 64, &state), TONVEK_ERROR_ARGUMENT);
  EXPECT_STREQ(tonvek_error_message(), "channel 64 is past the song's 64 channels");
}

}  // namespace

namespace {

// Two tunes in one order list, as a game keeps them: position 0 plays one pattern over and over
// (B00 on its last row); positions 1 and 2 are the second tune, to the end of the list. A looped
// sine sounds on channel 0 from the first row of each pattern.
std::vector<uint8_t> two_tunes_xm() {
  using namespace test_support;
  XmSong song;
  song.channels = 2;
  song.orders = {0, 1, 2};
  XmSample sine;
  for (int i = 0; i < 32; ++i) sine.data.push_back(static_cast<int>(100 * std::sin(i * 2 * M_PI / 32)));
  sine.loop = 1;
  sine.loop_start = 0;
  sine.loop_length = 32;
  XmInstrument instrument;
  instrument.samples = {sine};
  song.instruments = {instrument};
  XmPattern first{16, {XmNote{0, 0, 49, 1}, XmNote{15, 1, 0, 0, 0, 0x0B, 0}}};
  XmPattern second{32, {XmNote{0, 0, 61, 1}}};
  XmPattern third{32, {XmNote{0, 0, 56, 1}}};
  song.patterns = {first, second, third};
  return xm_write(song);
}

// The PIT's ticks per player tick at 125 bpm, and how many ticks the player runs before its rows.
constexpr double PIT_HZ = 1193181;
constexpr double TICK_SECONDS = 23863 / PIT_HZ;
constexpr int STARTUP_TICKS = 2;

}  // namespace

TEST_F(CInterface, ListsTheSubsongsWithTheirLengthsAndStartsTheOneSelected) {
  const std::vector<uint8_t> xm = two_tunes_xm();
  ASSERT_EQ(tonvek_open_memory(xm.data(), xm.size(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  uint16_t count = 0;
  ASSERT_EQ(tonvek_get_subsong_count(song_, &count), TONVEK_OK);
  ASSERT_EQ(count, 2);
  struct Expected {
    uint16_t start;
    int ticks;  // start-up, then 6 ticks a row, until the tick that finds the end
  } expected[] = {
      {0, STARTUP_TICKS + 16 * 6},  // back at its first row: it loops
      {1, STARTUP_TICKS + 64 * 6},  // the end of the order list
  };
  for (uint16_t i = 0; i < count; ++i) {
    double seconds = 0;
    uint16_t start = 99;
    int found = 0;
    ASSERT_EQ(tonvek_get_subsong(song_, i, &seconds, &start, &found), TONVEK_OK);
    EXPECT_EQ(start, expected[i].start) << i;
    EXPECT_EQ(found, 1) << i;
    EXPECT_NEAR(seconds, expected[i].ticks * TICK_SECONDS, 1e-6) << i;
  }
  EXPECT_EQ(tonvek_get_subsong(song_, 2, nullptr, nullptr, nullptr), TONVEK_ERROR_ARGUMENT);
  EXPECT_NE(std::string(tonvek_error_message()).find("the song has 2"), std::string::npos) << tonvek_error_message();
  EXPECT_EQ(tonvek_select_subsong(song_, 2), TONVEK_ERROR_ARGUMENT);

  ASSERT_EQ(tonvek_select_subsong(song_, 1), TONVEK_OK);
  uint16_t current = 0;
  ASSERT_EQ(tonvek_get_current_subsong(song_, &current), TONVEK_OK);
  EXPECT_EQ(current, 1);
  const std::vector<int16_t> frames = render_all(song_, 4096);
  tonvek_status status;
  ASSERT_EQ(tonvek_get_status(song_, &status), TONVEK_OK);
  EXPECT_EQ(status.stopped, TONVEK_STOPPED_END);
  EXPECT_EQ(status.position, 3);  // past the list's end, where it ended: not back in the first tune
  // The second tune once through and the second after it, from its first tick (within a tick).
  EXPECT_NEAR(static_cast<double>(frames.size() / 2) / 44100, expected[1].ticks * TICK_SECONDS + 1, TICK_SECONDS);
}

TEST_F(CInterface, ASeekLandsOnTheTickTheDryRunGivesAndTheSoundGoesOn) {
  const std::vector<uint8_t> xm = two_tunes_xm();
  ASSERT_EQ(tonvek_open_memory(xm.data(), xm.size(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  ASSERT_EQ(tonvek_select_subsong(song_, 1), TONVEK_OK);
  ASSERT_EQ(tonvek_seek_seconds(song_, 3.0), TONVEK_OK) << tonvek_error_message();
  // The first tick at or after 3 s: 23863 x 151 PIT ticks. Rows start after the start-up ticks.
  const int tick = 151;
  double seconds = 0;
  ASSERT_EQ(tonvek_get_position_seconds(song_, &seconds), TONVEK_OK);
  EXPECT_NEAR(seconds, tick * TICK_SECONDS, 1e-6);
  tonvek_status status;
  ASSERT_EQ(tonvek_get_status(song_, &status), TONVEK_OK);
  EXPECT_EQ(status.position, 1);
  EXPECT_EQ(status.row, (tick - STARTUP_TICKS) / 6);
  std::vector<int16_t> piece(2 * 441);
  size_t n = 0;
  ASSERT_EQ(tonvek_render_int16(song_, piece.data(), 441, &n), TONVEK_OK);
  // The sine started on row 0 still sounds, from where it would be, with no gap.
  int quiet_frames = 0;
  for (size_t i = 0; i < 2 * n; i += 2) quiet_frames += piece[i] == 0 && piece[i + 1] == 0;
  EXPECT_LT(quiet_frames, 20);
  ASSERT_EQ(tonvek_get_position_seconds(song_, &seconds), TONVEK_OK);
  EXPECT_NEAR(seconds, tick * TICK_SECONDS + 0.01, 1e-6);
  // Once through, the rest of the tune and the second after it.
  const std::vector<int16_t> rest = render_all(song_, 4096);
  EXPECT_NEAR(static_cast<double>(rest.size() / 2 + n) / 44100, (STARTUP_TICKS + 64 * 6 - tick) * TICK_SECONDS + 1,
              TICK_SECONDS);

  EXPECT_EQ(tonvek_seek_seconds(song_, 8.0), TONVEK_ERROR_ARGUMENT);
  EXPECT_NE(std::string(tonvek_error_message()).find("past the end"), std::string::npos) << tonvek_error_message();
  EXPECT_EQ(tonvek_seek_seconds(song_, -1), TONVEK_ERROR_ARGUMENT);
  // Looping, a point past the end is that far into the loop.
  ASSERT_EQ(tonvek_set_looping(song_, 1), TONVEK_OK);
  EXPECT_EQ(tonvek_seek_seconds(song_, 8.0), TONVEK_OK) << tonvek_error_message();
}

TEST_F(CInterface, TheGainScalesTheCardsOutputAndClipsAtSixteenBits) {
  const auto render_at = [&](double db) {
    tonvek_song* song = nullptr;
    EXPECT_EQ(tonvek_open_file(bundled().c_str(), nullptr, &song), TONVEK_OK);
    EXPECT_EQ(tonvek_seek_seconds(song, 20), TONVEK_OK);
    if (db != 0) {
      EXPECT_EQ(tonvek_set_gain(song, db), TONVEK_OK);
    }
    double shown = 99;
    EXPECT_EQ(tonvek_get_gain(song, &shown), TONVEK_OK);
    EXPECT_EQ(shown, db);
    std::vector<int16_t> frames(2 * 44100);
    size_t n = 0;
    EXPECT_EQ(tonvek_render_int16(song, frames.data(), 44100, &n), TONVEK_OK);
    tonvek_close(song);
    return frames;
  };
  const std::vector<int16_t> plain = render_at(0);
  const std::vector<int16_t> lower = render_at(-6);
  const std::vector<int16_t> louder = render_at(20);
  double plain_power = 0;
  double lower_power = 0;
  size_t clipped = 0;
  size_t wrong_clip = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    plain_power += static_cast<double>(plain[i]) * plain[i];
    lower_power += static_cast<double>(lower[i]) * lower[i];
    if (std::abs(plain[i] * 10) > 32767) {
      ++clipped;
      wrong_clip += louder[i] != (plain[i] > 0 ? 32767 : -32768);
    }
  }
  ASSERT_GT(plain_power, 0);
  EXPECT_NEAR(10 * std::log10(lower_power / plain_power), -6.0, 0.05);
  EXPECT_GT(clipped, 1000u);
  EXPECT_EQ(wrong_clip, 0u);

  ASSERT_EQ(tonvek_open_file(bundled().c_str(), nullptr, &song_), TONVEK_OK);
  EXPECT_EQ(tonvek_set_gain(song_, 21), TONVEK_ERROR_ARGUMENT);
  EXPECT_EQ(tonvek_set_gain(song_, -61), TONVEK_ERROR_ARGUMENT);
  EXPECT_EQ(tonvek_set_gain(nullptr, 0), TONVEK_ERROR_ARGUMENT);
}

// What an embedder gets for a subsong, a seek and a gain is what tonvek-render writes for them.
TEST_F(CInterface, SubsongSeekAndGainGiveTheBytesOfTonvekRender) {
  const std::vector<uint8_t> xm = two_tunes_xm();
  const std::string path = dir_ + "/song.xm";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(xm.data()), static_cast<std::streamsize>(xm.size()));
  ASSERT_EQ(tonvek_open_file(path.c_str(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  ASSERT_EQ(tonvek_select_subsong(song_, 1), TONVEK_OK);
  ASSERT_EQ(tonvek_seek_seconds(song_, 3), TONVEK_OK);
  ASSERT_EQ(tonvek_set_gain(song_, -6), TONVEK_OK);
  const std::vector<int16_t> through_interface = render_all(song_, 1000);

  const std::string out = dir_ + "/out.wav";
  const ProgramResult result = run_program(render_run({"--subsong", "1", "--seek", "3", "--gain", "-6", path, out}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Wav wav = read_wav(out);
  ASSERT_EQ(wav.left.size() * 2, through_interface.size());
  size_t differences = 0;
  for (size_t i = 0; i < wav.left.size(); ++i) {
    differences += wav.left[i] != through_interface[2 * i] || wav.right[i] != through_interface[2 * i + 1];
  }
  EXPECT_EQ(differences, 0u);
}

namespace {

// A song of 1,329 KB of 16-bit samples, for a card of 1,024 KB.
std::vector<uint8_t> song_larger_than_the_card() {
  test_support::S3mSong song(1);
  std::vector<int16_t> wave(340000);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<int16_t>(i % 64 * 500 - 16000);
  song.instruments = {test_support::s3m_sample(wave, true), test_support::s3m_sample(wave, true)};
  song.patterns.resize(1);
  song.patterns[0].add({0, 0, test_support::s3m_note(4, 0), 1});
  return test_support::s3m_write(song).bytes;
}

}  // namespace

TEST_F(CInterface, ASongLargerThanTheCardIsReducedOrWithNoReduceRefused) {
  const std::vector<uint8_t> big = song_larger_than_the_card();
  ASSERT_EQ(tonvek_open_memory(big.data(), big.size(), nullptr, &song_), TONVEK_OK) << tonvek_error_message();
  tonvek_info info{};
  ASSERT_EQ(tonvek_get_info(song_, &info), TONVEK_OK);
  ASSERT_EQ(info.report_count, 1);
  char line[256];
  ASSERT_EQ(tonvek_get_report_line(song_, 0, line, sizeof line), TONVEK_OK);
  EXPECT_STREQ(line, "samples reduced from 1,329 KB to fit 1,024 KB of card memory: 16-bit samples played as 8-bit");
  tonvek_close(song_);
  song_ = nullptr;

  tonvek_settings settings;
  tonvek_default_settings(&settings);
  EXPECT_EQ(settings.no_reduce, 0);
  settings.no_reduce = 1;
  tonvek_song* refused = nullptr;
  EXPECT_EQ(tonvek_open_memory(big.data(), big.size(), &settings, &refused), TONVEK_ERROR_LOAD);
  EXPECT_EQ(refused, nullptr);
  EXPECT_NE(std::string(tonvek_error_message())
                .find("Sample too big, out of memory: the song's samples need 1,329 KB of card memory; the card has "
                      "1,024 KB"),
            std::string::npos)
      << tonvek_error_message();
}
