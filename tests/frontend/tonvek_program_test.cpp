// The tonvek and tonvek-render programs from the outside: output bytes, exit codes, files.
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frontend/audio_analysis.h"
#include "frontend/run_program.h"
#include "frontend/test_songs.h"
#include "shell/program.h"
#include "support/hostile_songs.h"

namespace {

const std::string BANNER = BANNER_TEXT;
const std::string ERROR_PREFIX = "\x07Tonvek error: ";
const std::string LOADING = "Loading testmod.uni..\r\n";
const std::string PLAYING = "Playing module - press any key to quit\r\n";

ProgramRun tonvek_in(const std::string& dir) {
  ProgramRun run;
  run.program = binary_path("tonvek");
  run.working_dir = dir;
  run.set_env = {{"TONVEK_AUDIO", "null"}, {"ULTRASND", "220,1,1,5,5"}};
  run.unset_env = {"TONVEK_GUS_PORT", "TONVEK_GUS_DRAM"};
  return run;
}

void copy_bundled_song(const std::string& dir) {
  std::filesystem::copy_file(source_path("data/testmod.uni"), dir + "/testmod.uni",
                             std::filesystem::copy_options::overwrite_existing);
}

TEST(TonvekProgram, FailuresEndWithTheSystemsErrorLineAndExitZero) {
  struct Case {
    const char* name;
    const char* ultrasnd;  // null: unset
    const char* song;      // bytes of testmod.uni; null: no file
    const char* gus_dram;  // null: the default card
    std::string expected;
  } cases[] = {
      {"no ultrasnd", nullptr, nullptr, nullptr,
       BANNER + ERROR_PREFIX + "You don't have any of the supported sound-devices"},
      {"four numbers", "220,1,1,5", nullptr, nullptr,
       BANNER + ERROR_PREFIX + "Couldn't detect gus, please check env. string"},
      {"wrong port", "240,1,1,5,5", nullptr, nullptr,
       BANNER + ERROR_PREFIX + "Couldn't detect gus, please check env. string"},
      {"no card memory", "220,1,1,5,5", nullptr, "0",
       BANNER + ERROR_PREFIX + "Couldn't detect gus, please check env. string"},
      {"no song", "220,1,1,5,5", nullptr, nullptr, BANNER + LOADING + ERROR_PREFIX + "Error opening file"},
      {"not a song", "220,1,1,5,5", "MThd this is no UNI file", nullptr,
       BANNER + LOADING + ERROR_PREFIX + "Unknown module format."},
      // The other programs name the format; the system's own keeps its text.
      {"a format we know of", "220,1,1,5,5", "MMD0 an OctaMED song", nullptr,
       BANNER + LOADING + ERROR_PREFIX + "Unknown module format."},
      {"short header", "220,1,1,5,5", "UN04 short", nullptr, BANNER + LOADING + ERROR_PREFIX + "Error loading header"},
  };
  for (const Case& c : cases) {
    const std::string dir = make_temp_dir("failure");
    ProgramRun run = tonvek_in(dir);
    if (c.ultrasnd) {
      run.set_env["ULTRASND"] = c.ultrasnd;
    } else {
      run.set_env.erase("ULTRASND");
      run.unset_env.push_back("ULTRASND");
    }
    if (c.gus_dram) run.set_env["TONVEK_GUS_DRAM"] = c.gus_dram;
    if (c.song) std::ofstream(dir + "/testmod.uni", std::ios::binary) << c.song;
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_EQ(result.out, c.expected) << c.name << "\nstderr: " << result.err;
  }
}

// Players built on the system reduce a song larger than the card; the system's own program
// refuses it as the system did, with its fixed line alone.
TEST(TonvekProgram, ASongLargerThanTheCardIsRefusedAsTheSystemRefusedIt) {
  const std::string dir = make_temp_dir("larger-than-card");
  SongBuilder song(1);
  const uint16_t instrument = song.add_instrument("long");
  SampleSpec spec;
  spec.flags = SAMPLE_SIGNED | SAMPLE_16BIT;
  song.add_sample(instrument, spec, std::vector<int16_t>(200000, 1000));
  song.add_pattern(16);
  song.cell(0, 0, 0).note(48).instrument(0);
  song.orders({0});
  write_song(song, dir + "/testmod.uni");
  ProgramRun run = tonvek_in(dir);
  run.set_env["TONVEK_GUS_DRAM"] = "256";
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, BANNER + LOADING + ERROR_PREFIX + "Sample too big, out of memory") << result.err;
  ProgramRun info = render_run({"testmod.uni", "out.wav"});
  info.working_dir = dir;
  info.set_env["TONVEK_GUS_DRAM"] = "256";
  EXPECT_EQ(run_program(info).exit_code, 0) << "tonvek-render plays it reduced";
}

// A FIFO without a writer would hold open() for ever; a folder is no song either.
TEST(TonvekProgram, ASongThatIsNoRegularFileIsAnOpeningError) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    const std::string dir = make_temp_dir("no-regular-song");
    if (fifo) {
      ASSERT_EQ(mkfifo((dir + "/testmod.uni").c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(dir + "/testmod.uni");
    }
    ProgramRun run = tonvek_in(dir);
    run.signal_number = SIGKILL;  // ends a hang as a failure
    run.signal_delay_seconds = 20;
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, BANNER + LOADING + ERROR_PREFIX + "Error opening file");
  }
}

TEST(TonvekProgram, PlaysInRealTimeToAWavFileUntilAKeyArrivesOnAPipe) {
  const std::string dir = make_temp_dir("realtime");
  copy_bundled_song(dir);
  ProgramRun run = tonvek_in(dir);
  run.set_env["TONVEK_AUDIO"] = "wav:" + dir + "/out.wav";
  run.input = "q";
  run.input_delay_seconds = 1.5;
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, BANNER + LOADING + PLAYING) << result.err;
  std::string problem;
  const Wav wav = read_wav(dir + "/out.wav", &problem);
  ASSERT_EQ(wav.rate_hz, 44100u) << problem;
  // Real time: the file holds about as much as the wall clock let pass before the key.
  EXPECT_GT(wav.seconds(), 0.8);
  EXPECT_LT(wav.seconds(), 4.0);
  EXPECT_GT(rms(wav.left, 44100, 0, wav.seconds()) + rms(wav.right, 44100, 0, wav.seconds()), 100);
}

TEST(TonvekProgram, ATerminatingSignalLeavesACompleteWavFile) {
  const std::string dir = make_temp_dir("sigterm");
  copy_bundled_song(dir);
  // From a terminal the key wait's own handler comes first: it restores the terminal and must
  // hand the signal on to the one that completes the file and ends the program.
  for (bool terminal : {false, true}) {
    for (int signal_number : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(terminal ? "terminal, " : "pipe, ") + strsignal(signal_number));
      std::filesystem::remove(dir + "/out.wav");
      ProgramRun run = tonvek_in(dir);
      run.set_env["TONVEK_AUDIO"] = "wav:" + dir + "/out.wav";
      run.input_delay_seconds = 30;  // no key: the signal ends the run
      run.input = "q";
      run.stdin_on_terminal = terminal;
      run.signal_number = signal_number;
      run.signal_delay_seconds = 1.2;
      const ProgramResult result = run_program(run);
      EXPECT_EQ(result.exit_code, 128 + signal_number);
      EXPECT_EQ(result.out, BANNER + LOADING + PLAYING);
      if (terminal) {
        EXPECT_EQ(result.stdin_lflag_after & (ICANON | ECHO), unsigned{ICANON | ECHO});
      }
      std::string problem;
      const Wav wav = read_wav(dir + "/out.wav", &problem);
      EXPECT_EQ(wav.rate_hz, 44100u) << problem;
      EXPECT_GT(wav.seconds(), 0.5);
    }
  }
}

TEST(TonvekProgram, EndOfInputCountsAsAKey) {
  const std::string dir = make_temp_dir("eof");
  copy_bundled_song(dir);
  const ProgramResult result = run_program(tonvek_in(dir));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, BANNER + LOADING + PLAYING);
}

TEST(TonvekProgram, BadPlatformSettingsAreRefusedOnStandardError) {
  struct Case {
    const char* variable;
    const char* value;
  } cases[] = {{"TONVEK_AUDIO", "speaker"}, {"TONVEK_GUS_PORT", "22O"}, {"TONVEK_GUS_DRAM", "640"}};
  for (const Case& c : cases) {
    const std::string dir = make_temp_dir("settings");
    ProgramRun run = tonvek_in(dir);
    run.set_env[c.variable] = c.value;
    const ProgramResult result = run_program(run);
    EXPECT_NE(result.exit_code, 0) << c.variable;
    EXPECT_EQ(result.out, "") << c.variable;
    EXPECT_NE(result.err.find(c.variable), std::string::npos) << result.err;
  }
}

TEST(RenderProgram, PlatformSettingsHelpAndVersion) {
  const std::string dir = make_temp_dir("render-args");
  // The card's settings are the platform's: refused with the variable named, by this program.
  for (const auto& [variable, value] : {std::pair{"TONVEK_GUS_PORT", "22O"}, std::pair{"TONVEK_GUS_DRAM", "640"}}) {
    ProgramRun run;
    run.program = binary_path("tonvek-render");
    run.args = {source_path("data/testmod.uni"), dir + "/out.wav"};
    run.unset_env = {"ULTRASND"};
    run.set_env = {{variable, value}};
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 1) << variable;
    EXPECT_EQ(result.err.rfind(std::string("tonvek-render: ") + variable + "=\"" + value + "\"", 0), 0u) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.wav")) << "a failed render leaves no file";
  for (const char* flag : {"--help", "--version"}) {
    ProgramRun run;
    run.program = binary_path("tonvek-render");
    run.args = {flag};
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("tonvek-render"), std::string::npos);
  }
}

TEST(RenderProgram, ATerminatingSignalLeavesACompleteWavFile) {
  const std::string dir = make_temp_dir("render-signal");
  ProgramRun run = render_run({"--seconds", "1800", source_path("data/testmod.uni"), dir + "/out.wav"});
  run.signal_number = SIGTERM;
  run.signal_delay_seconds = 0.3;
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 128 + SIGTERM) << "the render ended early";
  std::string problem;
  const Wav wav = read_wav(dir + "/out.wav", &problem);
  EXPECT_EQ(wav.rate_hz, 44100u) << problem;
  EXPECT_GT(wav.seconds(), 1.0);
  // What was rendered is kept in place; no temporary file stays beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.wav"});
}

// Started under nohup (SIGHUP ignored) or in the background by a script (SIGINT ignored), a render
// outlives its terminal and Ctrl-C: the WAV-finishing handlers leave an ignored signal ignored.
TEST(RenderProgram, AnIgnoredSignalLetsTheRenderFinish) {
  const std::string dir = make_temp_dir("render-nohup");
  constexpr int SECONDS = 300;  // long enough to be rendering when the signal comes
  for (int signal_number : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    ProgramRun run =
        render_run({"--seconds", std::to_string(SECONDS), source_path("data/testmod.uni"), dir + "/out.wav"});
    run.ignored_signals = {signal_number};
    run.signal_number = signal_number;
    run.signal_delay_seconds = 0.2;
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string problem;
    const Wav wav = read_wav(dir + "/out.wav", &problem);
    EXPECT_EQ(wav.rate_hz, 44100u) << problem;
    EXPECT_EQ(wav.left.size(), size_t{SECONDS} * 44100);
    std::filesystem::remove(dir + "/out.wav");
  }
}

// 83,000 small blocks from 1.7 MB of file: the memory budget refuses the song before the machine
// feels it, and the program says so.
TEST(RenderProgram, ASongOfManySmallBlocksIsRefusedWithinTheMemoryBudget) {
  const std::string dir = make_temp_dir("render-many-blocks");
  const std::vector<uint8_t> song = test_support::many_small_blocks_uni();
  std::ofstream(dir + "/song.uni", std::ios::binary).write(reinterpret_cast<const char*>(song.data()), song.size());
  const ProgramResult result = run_program(render_run({dir + "/song.uni", dir + "/out.wav"}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "tonvek-render: " + dir + "/song.uni: Error allocating structure\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/out.wav"));
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizers' shadow memory comes on top; the bound holds for the program as shipped.
  EXPECT_LT(result.max_resident_kib, 64 * 1024);
#endif
}

TEST(RenderProgram, TraceHasOneLinePerVoicePerTick) {
  const std::string dir = make_temp_dir("trace");
  ProgramRun run = render_run({"--seconds", "2", "--trace", dir + "/trace.csv", source_path("data/testmod.uni"), dir + "/out.wav"});
  ASSERT_EQ(run_program(run).exit_code, 0);
  std::ifstream in(dir + "/trace.csv");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "tick,voice,kick,handle,start,frequency,volume,panning");
  std::map<long, int> voices_per_tick;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    long tick = -1;
    char comma = 0;
    fields >> tick >> comma;
    ++voices_per_tick[tick];
  }
  // About 2 s at the song's tempo (at least 40 ticks), every tick with the same number of voices.
  ASSERT_GT(voices_per_tick.size(), 40u);
  const int channels = voices_per_tick.begin()->second;
  EXPECT_GE(channels, 4);
  for (const auto& [tick, count] : voices_per_tick) EXPECT_EQ(count, channels) << "tick " << tick;
}

TEST(RenderProgram, TraceShowsEachNoteStartBeforeTheDriverTakesIt) {
  const std::string dir = make_temp_dir("trace-kicks");
  SongBuilder song(2);
  song.speed(6).tempo(125);
  add_sine_instrument(song);
  const uint16_t p = song.add_pattern(16);
  for (uint16_t row : {0, 4, 8}) song.cell(p, row, 0).note(48).instrument(0);
  song.orders({0});
  write_song(song, dir + "/song.uni");
  ProgramRun run = render_run({"--trace", dir + "/trace.csv", dir + "/song.uni", dir + "/out.wav"});
  ASSERT_EQ(run_program(run).exit_code, 0);
  std::ifstream in(dir + "/trace.csv");
  std::string line;
  std::getline(in, line);
  std::vector<std::pair<long, long>> kicks;  // (tick, voice)
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    long tick = -1, voice = -1, kick = -1;
    char comma = 0;
    fields >> tick >> comma >> voice >> comma >> kick;
    if (kick != 0) kicks.emplace_back(tick, voice);
  }
  // The driver's tick clears the flag: a trace taken after it would show no note starting.
  ASSERT_EQ(kicks.size(), 3u);
  for (size_t i = 0; i < kicks.size(); ++i) {
    EXPECT_EQ(kicks[i].second, 0);
    if (i > 0) {
      EXPECT_EQ(kicks[i].first - kicks[i - 1].first, 4 * 6) << "note " << i;
    }
  }
}

TEST(RenderProgram, WithoutSecondsTheSongPlaysOnceAndOneSecondFollowsItsEnd) {
  const std::string dir = make_temp_dir("render-length");
  double seconds[2] = {};
  const uint16_t rows[2] = {16, 32};
  for (int i = 0; i < 2; ++i) {
    SongBuilder song(1);
    song.speed(6).tempo(125);
    add_sine_instrument(song);
    const uint16_t p = song.add_pattern(rows[i]);
    song.cell(p, 0, 0).note(48).instrument(0);
    song.orders({0});
    write_song(song, dir + "/song.uni");
    ProgramRun run = render_run({dir + "/song.uni", dir + "/out.wav"});
    ASSERT_EQ(run_program(run).exit_code, 0);
    std::string problem;
    seconds[i] = read_wav(dir + "/out.wav", &problem).seconds();
    ASSERT_TRUE(problem.empty()) << problem;
  }
  // Once through (no looping): the pattern's ticks plus the start-up and the one-second tail.
  const double tick_seconds = 23863.0 / 1193181;
  EXPECT_GT(seconds[0], 1.0 + 16 * 6 * tick_seconds);
  EXPECT_LT(seconds[0], 1.0 + 16 * 6 * tick_seconds + 0.2);
  // The end is where the last row ends, not where the renderer noticed it (a slice of 23 ms
  // later); each interrupt adds the few ticks it takes to reload the PIT.
  EXPECT_NEAR(seconds[1] - seconds[0], 16 * 6 * tick_seconds, 0.001);
}

TEST(RenderProgram, ProgressOnlyOnATerminalAndCompleteAtTheEnd) {
  const std::string dir = make_temp_dir("render-progress");
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    ProgramRun run = render_run({"--seconds", "2.3", source_path("data/testmod.uni"), dir + "/out.wav"});
    run.stderr_on_terminal = terminal;
    const ProgramResult result = run_program(run);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    if (!terminal) {
      EXPECT_EQ(result.err, "");
      continue;
    }
    // The last line shows the whole length with a full bar, not the last half second reported.
    const std::string last = result.err.substr(result.err.rfind('\r', result.err.size() - 3) + 1);
    EXPECT_EQ(last, "[##############################]     2.3 s\r\n");
  }
}

}  // namespace
