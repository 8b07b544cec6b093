// tonvek-play from the outside: arguments, the line per file without a terminal, --info, and on a
// pseudo-terminal the screen, the keys, every way out, Ctrl-Z and fg, and what was heard.
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/audio_analysis.h"
#include "frontend/run_program.h"
#include "frontend/terminal_session.h"
#include "frontend/test_songs.h"
#include "host/engine.h"
#include "loader/track.h"
#include "support/capture_sink.h"

namespace {

constexpr const char* LEAVE_SCREEN = "\x1b[?1049l";
constexpr const char* ENTER_SCREEN = "\x1b[?1049h";
constexpr const char* RIGHT = "\x1b[C";
constexpr const char* LEFT = "\x1b[D";
constexpr unsigned LINE_MODE = ICANON | ECHO;

ProgramRun play_run(const std::vector<std::string>& args) {
  ProgramRun run;
  run.program = binary_path("tonvek-play");
  run.args = args;
  run.set_env = {{"TONVEK_AUDIO", "null"}};
  run.unset_env = {"ULTRASND", "TONVEK_GUS_PORT", "TONVEK_GUS_DRAM"};
  return run;
}

// Positions long enough (7.7 s each at speed 6) that only a key moves the song on; a note per
// channel at the start of each.
std::string positions_song(const std::string& dir, uint8_t channels = 2) {
  SongBuilder song(channels);
  song.speed(6).tempo(125).title("Positions");
  const uint16_t ins = add_sine_instrument(song);
  for (uint16_t p = 0; p < 4; ++p) {
    song.add_pattern(64);
    for (uint8_t c = 0; c < channels; ++c) {
      song.cell(p, 0, c).note(static_cast<uint8_t>(36 + 12 * (c % 3) + p)).instrument(static_cast<uint8_t>(ins));
    }
  }
  song.orders({0, 1, 2, 3});
  const std::string path = dir + "/positions.uni";
  write_song(song, path);
  return path;
}

// Two held tones an octave apart, rows of 60 ms: channel 1 at 261 Hz, channel 2 at 523 Hz.
std::string two_tones(const std::string& dir, uint16_t rows, const std::string& name = "tones.uni") {
  SongBuilder song(2);
  song.speed(3).tempo(125).title("Two tones");
  const uint16_t ins = add_sine_instrument(song);
  const uint16_t p = song.add_pattern(rows);
  song.cell(p, 0, 0).note(48).instrument(static_cast<uint8_t>(ins));
  song.cell(p, 0, 1).note(60).instrument(static_cast<uint8_t>(ins));
  song.orders({0});
  const std::string path = dir + "/" + name;
  write_song(song, path);
  return path;
}

std::string broken_song(const std::string& dir) {
  const std::string path = dir + "/broken.uni";
  std::ofstream(path, std::ios::binary) << "MThd this is no song";
  return path;
}

// The newest status line on the screen (drawn in reverse video) after from; empty when none.
std::string last_status(const std::string& output, size_t from = 0) {
  const size_t start = output.rfind("\x1b[7m");
  if (start == std::string::npos || start < from) return "";
  const size_t end = output.find("\x1b[0m", start);
  if (end == std::string::npos) return "";
  return output.substr(start + 4, end - start - 4);
}

// Reads until the newest status line holds text; that line, or empty after the timeout.
std::string wait_status(TerminalSession& session, const std::string& text, double timeout_seconds = 10) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const std::string status = last_status(session.output());
    if (status.find(text) != std::string::npos) return status;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout_seconds) return "";
    session.read_for(0.02);
  }
}

// The song played as tonvek-play plays it, on the engine offline: the same slices, the same end.
std::vector<int16_t> offline_play(const std::string& path) {
  std::vector<int16_t> frames;
  test_support::CaptureSink sink(&frames);
  host::Engine engine(audio::CardSettings{}, sink, audio::Pacing::offline);
  host::SongOptions options;
  options.measure = true;
  std::string error;
  EXPECT_TRUE(engine.open_song(path, options, &error)) << error;
  uint64_t end = 0;
  for (int i = 0; i < 10000 && !engine.end_seen(&end); ++i) engine.run_slice();
  engine.close_song();
  EXPECT_TRUE(engine.finish_output());
  return frames;
}

std::vector<int16_t> interleaved(const Wav& wav) {
  std::vector<int16_t> frames;
  for (size_t i = 0; i < wav.left.size(); ++i) {
    frames.push_back(wav.left[i]);
    frames.push_back(wav.right[i]);
  }
  return frames;
}

// ---- Without a terminal ----

TEST(PlayProgram, ArgumentErrorsSayWhatIsWrongThenTheUsage) {
  const std::string usage =
      "usage: tonvek-play [--loop] [--start POS] [--info] [--output SINK] [--quiet]\n"
      "                   [--card-exact] [--stereo N] [--amiga-pitch] FILE...\n";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "no file to play"},
      {{"--start", "x", "a.uni"}, "--start: 'x' is not a position (0 to 255)"},
      {{"--start=256", "a.uni"}, "--start: '256' is not a position (0 to 255)"},
      {{"--start=-1", "a.uni"}, "--start: '-1' is not a position (0 to 255)"},
      {{"a.uni", "--start"}, "--start needs a position"},
      {{"--output", "speaker", "a.uni"}, "--output: 'speaker' is not a sink (alsa, alsa:DEVICE, wav:PATH or null)"},
      {{"--loop=yes", "a.uni"}, "--loop takes no value"},
      {{"--card-exact=yes", "a.uni"}, "--card-exact takes no value"},
      {{"--bogus", "a.uni"}, "unknown option '--bogus'"},
      {{"--stereo", "150", "a.uni"}, "--stereo: '150' is not a percentage from 0 to 100"},
      {{"a.uni", "--stereo"}, "--stereo needs a value"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = run_program(play_run(c.args));
    EXPECT_EQ(result.exit_code, 2) << c.error;
    EXPECT_EQ(result.err, "tonvek-play: " + c.error + "\n" + usage);
    EXPECT_EQ(result.out, "");
  }
  for (const char* flag : {"--help", "--version"}) {
    const ProgramResult result = run_program(play_run({flag}));
    EXPECT_EQ(result.exit_code, 0) << flag;
    EXPECT_EQ(result.out.rfind(flag == std::string("--help") ? usage : "tonvek-play 2.03\n", 0), 0u) << result.out;
  }
}

TEST(PlayProgram, WithoutATerminalEachFileGetsALineAndTheBrokenOnesAreNamed) {
  const std::string dir = make_temp_dir("play-files");
  const std::string good = two_tones(dir, 24);  // 1.44 s
  const std::string broken = broken_song(dir);
  ProgramRun run = play_run({broken, dir + "/missing.uni", good, "--output", "wav:" + dir + "/out.wav"});
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = run_program(run);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tonvek-play: " + broken + ": Unknown module format.\n" + "tonvek-play: " + dir +
                            "/missing.uni: Error opening file\n" + "Playing " + good +
                            ": Two tones (UNI, 2 channels, 0:01)\n");
  // The good one played to its end, in real time.
  std::string problem;
  const Wav wav = read_wav(dir + "/out.wav", &problem);
  ASSERT_EQ(wav.rate_hz, 44100u) << problem;
  EXPECT_GT(wav.seconds(), 1.44);  // the rows; then the start-up and the load, each a fraction
  EXPECT_LT(wav.seconds(), 1.8);
  EXPECT_GT(took, 1.3);
  EXPECT_GT(rms(wav.left, 44100, 0.2, 1.4) + rms(wav.right, 44100, 0.2, 1.4), 1000);

  // A start past a song's order list fails that song.
  const ProgramResult past = run_program(play_run({"--start", "1", good}));
  EXPECT_EQ(past.exit_code, 1);
  EXPECT_EQ(past.err, "tonvek-play: " + good + ": --start 1 is past the order list (1 positions)\n");
}

TEST(PlayProgram, WithoutATerminalASignalEndsThePlayingAndLeavesTheWavComplete) {
  const std::string dir = make_temp_dir("play-signal");
  const std::string broken = broken_song(dir);
  const std::string song = positions_song(dir);
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    ProgramRun run = play_run({broken, song, "--output", "wav:" + dir + "/out.wav"});
    run.signal_number = signal_number;
    run.signal_delay_seconds = 1.0;
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 128 + signal_number);
    EXPECT_EQ(result.err, "tonvek-play: " + broken + ": Unknown module format.\n" + "Playing " + song +
                              ": Positions (UNI, 2 channels, 0:30)\n");
    std::string problem;
    const Wav wav = read_wav(dir + "/out.wav", &problem);
    EXPECT_EQ(wav.rate_hz, 44100u) << problem;
    EXPECT_GT(wav.seconds(), 0.5);
  }
}

TEST(PlayProgram, InfoPrintsEachSongAndItsLoadReportAndPlaysNothing) {
  const std::string dir = make_temp_dir("play-info");
  const std::string tones = two_tones(dir, 24);
  // 27 rows of 2.42 s: a song of over a minute, measured without being played.
  SongBuilder slow(1);
  slow.speed(31).tempo(32).title("Slow");
  slow.add_pattern(27);
  slow.orders({0});
  write_song(slow, dir + "/slow.uni");
  // Two positions of 3.84 s, the second jumping back to the first: 7.7 s to the loop point.
  SongBuilder looping(1);
  looping.speed(3).tempo(125);
  looping.add_pattern(64);
  looping.add_pattern(64);
  looping.cell(1, 63, 0).effect(EFFECT_POSITION_JUMP, 0);
  looping.orders({0, 1});
  write_song(looping, dir + "/looping.uni");
  const std::string broken = broken_song(dir);

  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result =
      run_program(play_run({"--info", tones, broken, dir + "/slow.uni", dir + "/looping.uni"}));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "tonvek-play: " + broken + ": Unknown module format.\n");
  EXPECT_EQ(result.out, tones + "\n"
                        "  title:       Two tones\n"
                        "  format:      UNI\n"
                        "  channels:    2\n"
                        "  instruments: 1\n"
                        "  positions:   1\n"
                        "  length:      0:01 (the order list plays through)\n"
                        "  load report: nothing dropped or mended\n"
                        "\n" +
                            dir + "/slow.uni\n"
                                  "  title:       Slow\n"
                                  "  format:      UNI\n"
                                  "  channels:    1\n"
                                  "  instruments: 0\n"
                                  "  positions:   1\n"
                                  "  length:      1:05 (the order list plays through)\n"
                                  "  load report: nothing dropped or mended\n"
                                  "\n" +
                            dir + "/looping.uni\n"
                                  "  title:       (untitled)\n"
                                  "  format:      UNI\n"
                                  "  channels:    1\n"
                                  "  instruments: 0\n"
                                  "  positions:   2\n"
                                  "  length:      0:07 (to where it loops back)\n"
                                  "  load report: nothing dropped or mended\n");
}

// ---- On a terminal ----

TEST(PlayScreen, KeysMoveThePositionPauseLoopMuteAndQuit) {
  const std::string dir = make_temp_dir("play-keys");
  TerminalSession session(play_run({positions_song(dir), two_tones(dir, 200)}));
  ASSERT_NE(wait_status(session, "pos 00/04"), "") << session.output();
  EXPECT_TRUE(session.wait_for("(1 of 2)"));
  EXPECT_TRUE(session.wait_for("Positions"));
  EXPECT_TRUE(session.wait_for("UNI, 2 channels, 1 instruments, 4 positions"));
  EXPECT_EQ(session.lflag() & LINE_MODE, 0u);
  struct Step {
    std::string keys;
    std::string position;
  } steps[] = {{RIGHT, "pos 01/04"}, {"f", "pos 02/04"}, {LEFT, "pos 01/04"}, {"b", "pos 00/04"}};
  for (const Step& step : steps) {
    session.type(step.keys);
    EXPECT_NE(wait_status(session, step.position, 3), "") << step.position;
  }

  // Paused, the song holds its place: a redraw for the loop change shows the same time and row.
  session.type(" ");
  const std::string paused = wait_status(session, "PAUSED");
  ASSERT_NE(paused, "");
  EXPECT_NE(paused.find("loop off"), std::string::npos);
  session.read_for(0.6);
  session.type("l");
  std::string held = wait_status(session, "loop on");
  ASSERT_NE(held, "");
  held.replace(held.find("loop on"), 7, "loop off");
  EXPECT_EQ(held, paused);
  session.type(" ");
  EXPECT_NE(wait_status(session, "PLAYING"), "");

  const size_t before_mute = session.output().size();
  session.type("2");
  EXPECT_TRUE(session.wait_for("  2  C-4  01  muted", before_mute)) << session.output().substr(before_mute);
  session.type("?");
  EXPECT_TRUE(session.wait_for("Keys:", before_mute));
  EXPECT_TRUE(session.wait_for("Left, b       previous position", before_mute));

  // The next file and back: each starts afresh.
  const size_t before_next = session.output().size();
  session.type("n");
  EXPECT_TRUE(session.wait_for("(2 of 2)", before_next));
  EXPECT_TRUE(session.wait_for("Two tones", before_next));
  EXPECT_NE(wait_status(session, "pos 00/01"), "");
  session.type("p");
  EXPECT_TRUE(session.wait_for("(1 of 2)", before_next));
  const std::string again = wait_status(session, "pos 00/04");
  EXPECT_NE(again.find("loop off"), std::string::npos) << again;
  EXPECT_EQ(session.output().find("muted", session.output().rfind("(1 of 2)")), std::string::npos);

  session.type("q");
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.lflag() & LINE_MODE, LINE_MODE);
  EXPECT_GT(session.output().rfind(LEAVE_SCREEN), session.output().rfind("\x1b[7m"));
}

TEST(PlayScreen, StartAndLoopShowFromTheFirstStatusLine) {
  const std::string dir = make_temp_dir("play-start");
  const std::string song = positions_song(dir);
  {
    TerminalSession session(play_run({"--start", "2", song}));
    ASSERT_NE(wait_status(session, "PLAYING"), "") << session.output();
    const size_t first = session.output().find("\x1b[7m");
    const std::string status = last_status(session.output().substr(0, session.output().find("\x1b[0m", first) + 4));
    EXPECT_NE(status.find("pos 02/04"), std::string::npos) << status;
    EXPECT_NE(status.find("loop off"), std::string::npos) << status;
    session.type("q");
    EXPECT_EQ(session.wait_exit(), 0);
  }
  // Looping, a short song plays on past its end until q.
  TerminalSession session(play_run({"--loop", two_tones(dir, 8)}));
  ASSERT_NE(wait_status(session, "loop on"), "") << session.output();
  EXPECT_NE(wait_status(session, "0:01/0:00"), "");
  session.type("q");
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST(PlayScreen, FitsTheTerminalAndDrawsAfreshAfterAResize) {
  const std::string dir = make_temp_dir("play-size");
  TerminalSession session(play_run({positions_song(dir, 8)}), 60, 10);
  const std::string narrow = wait_status(session, "pos 00/04");
  ASSERT_NE(narrow, "") << session.output();
  EXPECT_LT(narrow.size(), 60u);
  EXPECT_EQ(narrow.find("speed"), std::string::npos) << narrow;  // the first field to give way
  EXPECT_NE(narrow.find("loop off"), std::string::npos) << narrow;
  EXPECT_TRUE(session.wait_for("card: 14 voices active, output 44100 Hz"));
  EXPECT_TRUE(session.wait_for("and 5 more channels"));  // after the blank lines gave way

  const size_t before = session.output().size();
  session.resize(130, 40);
  EXPECT_TRUE(session.wait_for("\x1b[2J", before));
  EXPECT_NE(wait_status(session, "speed 6  bpm 125  loop off"), "");
  EXPECT_TRUE(session.wait_for("  8  ", before));  // every channel has its line now
  EXPECT_EQ(session.output().find("more channels", before), std::string::npos);
  session.type("\x1b");  // Esc quits too
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.lflag() & LINE_MODE, LINE_MODE);
}

TEST(PlayScreen, EveryWayOutPutsTheTerminalBack) {
  const std::string dir = make_temp_dir("play-ways-out");
  const std::string song = positions_song(dir);
  const std::string short_song = two_tones(dir, 12);
  const std::string broken = broken_song(dir);
  struct Case {
    const char* name;
    int signal_number;  // 0: none
    const char* keys;   // null: none
    int exit_code;      // 1 at the least: a file failed
  } cases[] = {
      {"q", 0, "q", 1},
      {"the end of the files", 0, nullptr, 1},
      {"Ctrl-C", 0, "\x03", 128 + SIGINT},
      {"SIGTERM", SIGTERM, nullptr, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, nullptr, 128 + SIGHUP},
      {"a fatal error", SIGABRT, nullptr, 128 + SIGABRT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool to_the_end = !c.signal_number && !c.keys;
    TerminalSession session(play_run({broken, to_the_end ? short_song : song}));
    ASSERT_NE(wait_status(session, "PLAYING"), "") << session.output();
    if (c.keys) session.type(c.keys);
    if (c.signal_number) session.signal(c.signal_number);
    EXPECT_EQ(session.wait_exit(), c.exit_code);
    EXPECT_EQ(session.lflag() & LINE_MODE, LINE_MODE);
    const std::string& out = session.output();
    const size_t left = out.rfind(LEAVE_SCREEN);
    EXPECT_GT(left, out.rfind("\x1b[7m"));
    // The broken file was named on the screen, and on standard error once the screen had gone,
    // unless the program crashed.
    const std::string line = "tonvek-play: " + broken + ": Unknown module format.";
    EXPECT_EQ(out.find(line, left) != std::string::npos, c.signal_number != SIGABRT) << out.substr(left);
  }
}

TEST(PlayScreen, BackInTheForegroundOneKeyStillActsForBothPrograms) {
  const std::string dir = make_temp_dir("play-stop");
  const std::string song = positions_song(dir);
  std::ofstream(dir + "/testmod.uni", std::ios::binary) << std::ifstream(source_path("data/testmod.uni"), std::ios::binary).rdbuf();
  ProgramRun tonvek;
  tonvek.program = binary_path("tonvek");
  tonvek.working_dir = dir;
  tonvek.set_env = {{"TONVEK_AUDIO", "null"}, {"ULTRASND", "220,1,1,5,5"}};
  tonvek.unset_env = {"TONVEK_GUS_PORT", "TONVEK_GUS_DRAM"};
  struct Program {
    const char* name;
    ProgramRun run;
    const char* ready;   // shown once it waits for keys
    const char* key;     // one key, no Enter
    const char* answer;  // what the key brings on the screen; null: it ends the program
  } programs[] = {
      {"tonvek-play", play_run({song}), "pos 00/04", RIGHT, "pos 01/04"},
      {"tonvek", tonvek, "press any key to quit", "x", nullptr},
  };
  for (const Program& p : programs) {
    // Ctrl-Z then fg (a continue), or a start in the background then fg (no signal at all).
    for (bool stopped : {true, false}) {
      SCOPED_TRACE(std::string(p.name) + (stopped ? ", Ctrl-Z and fg" : ", from the background"));
      TerminalSession session(p.run, 100, 30, stopped ? StartIn::foreground : StartIn::background);
      size_t back = 0;
      if (stopped) {
        ASSERT_TRUE(session.wait_for(p.ready)) << session.output();
        session.read_for(0.2);
        session.type("\x1a");
        // The program handed the terminal back before it stopped.
        EXPECT_TRUE(session.wait_for("[stopped: line mode]"));
        back = session.output().find("[stopped");
        ASSERT_TRUE(session.wait_for("[continued]", back));
      } else {
        ASSERT_TRUE(session.wait_for("[foreground]"));
        back = session.output().find("[foreground]");
        EXPECT_EQ(session.output().find(ENTER_SCREEN), std::string::npos) << "no screen in the background";
      }
      if (p.answer) {
        EXPECT_TRUE(session.wait_for(ENTER_SCREEN, back));  // the screen drawn afresh
      }
      session.read_for(0.2);
      EXPECT_EQ(session.lflag() & LINE_MODE, 0u);
      session.type(p.key);
      if (p.answer) {
        EXPECT_NE(wait_status(session, p.answer, 3), "");
        session.type("\x1a");  // the way out of the screen works from here as well
        EXPECT_TRUE(session.wait_for("[stopped: line mode]", back + 1));
        EXPECT_LT(session.output().find(ENTER_SCREEN, back), session.output().rfind(LEAVE_SCREEN));
        ASSERT_TRUE(session.wait_for("[continued]", session.output().rfind("[stopped")));
        session.type("q");
      }
      EXPECT_EQ(session.wait_exit(5), 0);
      EXPECT_EQ(session.lflag() & LINE_MODE, LINE_MODE);
    }
  }
}

// ---- What was heard ----

TEST(PlayAudio, TheRealTimeOutputWithTheScreenAndAPauseIsTheOfflinePlay) {
  const std::string dir = make_temp_dir("play-offline");
  const std::string song = two_tones(dir, 25);  // 1.5 s
  const std::string out = dir + "/out.wav";
  TerminalSession session(play_run({song, "--output", "wav:" + out}));
  ASSERT_NE(wait_status(session, "PLAYING"), "") << session.output();
  session.type(" ");
  ASSERT_NE(wait_status(session, "PAUSED"), "");
  session.read_for(0.5);
  session.type(" ");
  EXPECT_EQ(session.wait_exit(), 0);
  std::string problem;
  const Wav wav = read_wav(out, &problem);
  ASSERT_EQ(wav.rate_hz, 44100u) << problem;
  // The paused half second added nothing, and the song went on exactly where it stopped.
  const std::vector<int16_t> offline = offline_play(song);
  EXPECT_GT(offline.size(), 2u * 44100);
  EXPECT_EQ(interleaved(wav), offline);
}

TEST(PlayAudio, AMutedChannelIsSilentInTheMix) {
  const std::string dir = make_temp_dir("play-mute");
  const std::string song = two_tones(dir, 42);  // 2.5 s
  struct Case {
    const char* keys;
    double pitch_hz;  // of what is left; 0: nothing is
  } cases[] = {{"1", 14318184.0 / 856 / 32}, {"12", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string out = dir + "/out.wav";
    TerminalSession session(play_run({song, "--output", "wav:" + out}));
    ASSERT_NE(wait_status(session, "PLAYING"), "") << session.output();
    session.type(c.keys);
    EXPECT_TRUE(session.wait_for("muted"));
    EXPECT_EQ(session.wait_exit(), 0);
    std::string problem;
    const Wav wav = read_wav(out, &problem);
    ASSERT_EQ(wav.rate_hz, 44100u) << problem;
    ASSERT_GT(wav.seconds(), 2.4);
    // Well after the keys: the muted channel is gone from the mix.
    const double from = 1.0, to = wav.seconds() - 0.1;
    if (c.pitch_hz > 0) {
      EXPECT_NEAR(pitch_hz(wav, from, to) / c.pitch_hz, 1.0, 0.01);
      EXPECT_GT(rms(wav.left, 44100, from, to) + rms(wav.right, 44100, from, to), 1000);
    } else {
      EXPECT_EQ(rms(wav.left, 44100, from, to) + rms(wav.right, 44100, from, to), 0);
    }
  }
}

}  // namespace
