// Songs whose samples exceed the card's memory, through the programs: reduced and reported, at
// their own pitch, or refused with both sizes when asked.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/audio_analysis.h"
#include "frontend/run_program.h"
#include "support/it_writer.h"
#include "support/s3m_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace test_support;

constexpr double PI = 3.14159265358979323846;
constexpr uint32_t C4_RATE_HZ = 8363;  // an S3M sample's C-4 plays at its C2SPD
constexpr double CARD_RATE_HZ = 44100;  // the card's output rate with 14 voices or fewer

// The tone a wave of period samples gives at C-4 with its data kept at 1 / 2^halvings of the
// rate: the card steps through its data in 1/512 of a sample a frame, so the rate it plays is the
// nearest multiple of 44100 / 512 Hz (some 86 Hz, so a halved sample's rate errs by up to 1 %).
double card_pitch_hz(double period, uint8_t halvings) {
  const uint32_t data_rate = (C4_RATE_HZ + (halvings ? 1u << (halvings - 1) : 0)) >> halvings;
  const double step_hz = CARD_RATE_HZ / 512;
  return std::round(data_rate / step_hz) * step_hz / (period / (1 << halvings));
}

std::vector<int16_t> sine(size_t n, double period) {
  std::vector<int16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * PI * i / period)));
  return w;
}

// Each wave an instrument, the first played at C-4 on the first row for the whole song.
Bytes s3m_of(const std::vector<std::vector<int16_t>>& waves, bool sixteen_bit) {
  S3mSong song(1);
  for (const auto& w : waves) song.instruments.push_back(s3m_sample(w, sixteen_bit));
  song.patterns.resize(1);
  song.patterns[0].add({0, 0, s3m_note(4, 0), 1});
  return s3m_write(song).bytes;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

ProgramRun play_info(const std::string& song) {
  ProgramRun run;
  run.program = binary_path("tonvek-play");
  run.args = {"--info", song};
  run.set_env = {{"TONVEK_AUDIO", "null"}};
  run.unset_env = {"ULTRASND", "TONVEK_GUS_PORT", "TONVEK_GUS_DRAM"};
  return run;
}

struct Oversized {
  const char* name;
  Bytes file;
  const char* reduction;  // the load report's line
  const char* need;       // the refusal's sizes with --no-reduce
  double period;          // of the first wave, in samples
  uint8_t halvings;       // of the first wave's rate
};

std::vector<Oversized> oversized_songs() {
  // 1.3 MB: two 16-bit samples of 680 KB, or one 8-bit sample the card can hold only halved.
  const double period_16 = 40, period_8 = 25;
  return {
      {"wide.s3m", s3m_of({sine(340000, period_16), sine(340000, 31)}, true),
       "samples reduced from 1,329 KB to fit 1,024 KB of card memory: 16-bit samples played as 8-bit",
       "the song's samples need 1,329 KB of card memory; the card has 1,024 KB", period_16, 0},
      {"long.s3m", s3m_of({sine(1300000, period_8)}, false),
       "samples reduced from 1,270 KB to fit 1,024 KB of card memory: the longest halved in rate",
       "the song's samples need 1,270 KB of card memory; the card has 1,024 KB", period_8, 1},
  };
}

TEST(CardMemory, ASongLargerThanTheCardPlaysReducedAtItsOwnPitch) {
  const std::string dir = make_temp_dir("card-memory");
  for (const Oversized& c : oversized_songs()) {
    SCOPED_TRACE(c.name);
    write_file(dir + "/" + c.name, c.file);
    ProgramRun info = play_info(c.name);
    info.working_dir = dir;
    const ProgramResult shown = run_program(info);
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.out.find(std::string("  load report:\n    ") + c.reduction + "\n"), std::string::npos) << shown.out;

    ProgramRun render = render_run({"--seconds", "2", c.name, "out.wav"});
    render.working_dir = dir;
    const ProgramResult rendered = run_program(render);
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
    const Wav wav = read_wav(dir + "/out.wav");
    // Played without its rate corrected, a halved sample would be an octave high.
    EXPECT_NEAR(pitch_hz(wav, 0.5, 1.5), card_pitch_hz(c.period, c.halvings), 0.1);
  }
}

TEST(CardMemory, SixteenBitSamplesKeptWideGoBelowTheBankBoundaries) {
  // 540 KB for a 512 KB card: narrowing the longer 16-bit sample is enough by size, but the other
  // one, 120 KB, cannot cross the card's 256 KB bank boundary. Loaded in file order it would leave
  // a gap below the boundary too small for the 200 KB after it, and both would have to be 8-bit.
  const std::string dir = make_temp_dir("card-memory-banks");
  S3mSong song(1);
  song.instruments = {s3m_sample(sine(100 * 1024, 30)), s3m_sample(sine(61 * 1024, 40), true),
                      s3m_sample(sine(60 * 1024, 50), true), s3m_sample(sine(200 * 1024, 60))};
  song.patterns.resize(1);
  song.patterns[0].add({0, 0, s3m_note(4, 0), 3});
  write_file(dir + "/banks.s3m", s3m_write(song).bytes);
  ProgramRun info = play_info("banks.s3m");
  info.working_dir = dir;
  info.set_env["TONVEK_GUS_DRAM"] = "512";
  const ProgramResult shown = run_program(info);
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("samples reduced from 543 KB to fit 512 KB of card memory: the longest 16-bit sample played "
                           "as 8-bit\n"),
            std::string::npos)
      << shown.out;
}

TEST(CardMemory, NoReduceRefusesWithBothSizes) {
  const std::string dir = make_temp_dir("card-memory-refused");
  std::vector<Oversized> songs = oversized_songs();
  ItSong it;
  it.samples.assign(2, it_sample(std::vector<int16_t>(700000, 1000)));
  it.patterns.emplace_back();
  it.patterns[0].add({0, 0, 60, 1});
  songs.push_back({"big.it", it_write(it).bytes, "", "the song's samples need 1,368 KB of card memory; the card has 1,024 KB", 0, 0});
  for (const Oversized& c : songs) {
    SCOPED_TRACE(c.name);
    write_file(dir + "/" + c.name, c.file);
    ProgramRun render = render_run({"--no-reduce", c.name, "out.wav"});
    render.working_dir = dir;
    const ProgramResult refused = run_program(render);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "tonvek-render: " + std::string(c.name) + ": Sample too big, out of memory: " + c.need + "\n");
    ProgramRun play = play_info(c.name);
    play.args = {"--no-reduce", "--quiet", c.name};
    play.working_dir = dir;
    const ProgramResult not_played = run_program(play);
    EXPECT_EQ(not_played.exit_code, 1);
    EXPECT_NE(not_played.err.find(std::string(c.name) + ": Sample too big, out of memory: " + c.need),
              std::string::npos)
        << not_played.err;
  }
}

}  // namespace
