// tonvek-play from the outside: arguments, the line per file without a terminal, --info, and on a
// pseudo-terminal the screen, the keys, every way out, Ctrl-Z and fg, and what was heard.
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/audio_analysis.h"
#include "frontend/run_program.h"
#include "frontend/screen_model.h"
#include "frontend/terminal_session.h"
#include "frontend/test_songs.h"
#include "host/engine.h"
#include "loader/track.h"
#include "support/byte_writer.h"
#include "support/capture_sink.h"
#include "support/it_writer.h"
#include "support/packer_writer.h"

namespace {

// Private mode 1049 switches a terminal to its alternate screen (h) and back (l). The tests find
// these sequences in the captured output to tell what was written before, during and after the
// screen.
constexpr const char* LEAVE_SCREEN = "\x1b[?1049l";
constexpr const char* ENTER_SCREEN = "\x1b[?1049h";
// What a terminal sends for the cursor keys: three bytes for one key press.
constexpr const char* RIGHT = "\x1b[C";
constexpr const char* LEFT = "\x1b[D";
// Both bits are off while a program reads single keys without echo, and both must be on again once
// it has exited or stopped.
constexpr unsigned LINE_MODE = ICANON | ECHO;

// Removes the card settings a developer may have in the environment and picks the null sink, so
// runs don't depend on the machine. Tests that examine the sound add --output with a WAV path.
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
  // A row lasts 6 * 2.5 / 125 = 0.12 seconds, so 64 rows take 7.68 and the four positions 30.72,
  // which the program shows as 0:30.
  SongBuilder song(channels);
  song.speed(6).tempo(125).title("Positions");
  const uint16_t ins = add_sine_instrument(song);
  for (uint16_t p = 0; p < 4; ++p) {
    song.add_pattern(64);
    for (uint8_t c = 0; c < channels; ++c) {
      // c % 3 keeps many channels within three octaves, and p raises the note a semitone per
      // position. Channel 2 in pattern 0 gets 36 + 12 = 48, the C-4 that the mute check looks for.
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
  // 3 * 2.5 / 125 = 0.06 seconds a row, so callers choose the length by the row count: 24 rows
  // make 1.44 seconds.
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
  // The file opens and can be read, but its first bytes are no module tag, so the failure is the
  // format message and not the one for a missing file.
  std::ofstream(path, std::ios::binary) << "MThd this is no song";
  return path;
}

// The newest status line on the screen (drawn in reverse video) after from; empty when none.
std::string last_status(const std::string& output, size_t from = 0) {
  // Searches from the end, so older status lines still in the captured output don't count.
  const size_t start = output.rfind("\x1b[7m");
  if (start == std::string::npos || start < from) return "";
  const size_t end = output.find("\x1b[0m", start);
  // A line whose closing sequence hasn't arrived yet counts as none; wait_status then reads on
  // instead of judging half a line.
  if (end == std::string::npos) return "";
  // Both escape sequences are 4 bytes long; the result is the bare text between them.
  return output.substr(start + 4, end - start - 4);
}

// Reads until the newest status line holds text; that line, or empty after the timeout.
std::string wait_status(TerminalSession& session, const std::string& text, double timeout_seconds = 10) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const std::string status = last_status(session.output());
    // Looks at what was already captured before reading more, so a status that arrived earlier and
    // is still the newest matches at once. One that has been overwritten doesn't.
    if (status.find(text) != std::string::npos) return status;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout_seconds) return "";
    // Reads in slices of 20 ms, which also sets how far the timeout can be overrun.
    session.read_for(0.02);
  }
}

// The song played as tonvek-play plays it, on the engine offline: the same slices, the same end.
std::vector<int16_t> offline_play(const std::string& path) {
  // The sink writes here through a pointer, so the vector is declared first and outlives both sink
  // and engine.
  std::vector<int16_t> frames;
  test_support::CaptureSink sink(&frames);
  host::Engine engine(audio::CardSettings{}, sink, audio::Pacing::offline);
  host::SongOptions options;
  options.measure = true;
  std::string error;
  EXPECT_TRUE(engine.open_song(path, options, &error)) << error;
  uint64_t end = 0;
  // The limit on slices keeps a song whose end isn't seen from hanging the test. The value of end
  // isn't used, just the fact that it was reached.
  for (int i = 0; i < 10000 && !engine.end_seen(&end); ++i) engine.run_slice();
  engine.close_song();
  // The output is finished after the song is closed and before the frames are handed back, so the
  // comparison gets the complete play.
  EXPECT_TRUE(engine.finish_output());
  return frames;
}

// The file names --info printed, in order (the lines that are not indented).
std::vector<std::string> info_files(const std::string& out) {
  std::vector<std::string> files;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ') files.push_back(line);
  }
  return files;
}

// The lines of an output that start with text.
std::vector<std::string> lines_starting(const std::string& out, const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(text, 0) == 0) found.push_back(line);
  }
  return found;
}

// What the terminal shows after the session's output so far.
ScreenModel screen_of(const TerminalSession& session, unsigned columns, unsigned rows) {
  ScreenModel screen(columns, rows);
  screen.feed(session.output());
  return screen;
}

// Reads until a row of the second screen starts with text; that row, or empty after the timeout.
std::string wait_row(TerminalSession& session, const std::string& text, unsigned columns, unsigned rows,
                     double timeout_seconds = 5) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (const std::string& row : screen_of(session, columns, rows).second_rows()) {
      if (row.rfind(text, 0) == 0) return row;
    }
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout_seconds) return "";
    session.read_for(0.02);
  }
}

// Left before right for each frame, the order the captured frames are compared in. Expects right
// to be at least as long as left.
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
      "usage: tonvek-play [--loop] [--start POS | --subsong N] [--seek S]\n"
      "                   [--end-time S] [--gain DB] [--info] [--max-seconds S]\n"
      "                   [--output SINK] [--quiet] [--mute LIST] [--solo LIST]\n"
      "                   [--shuffle] [--seed N]\n"
      "                   [--repeat N | --loop-all] [--playlist FILE]\n"
      "                   [--card-exact] [--no-reduce] [--stereo N] [--amiga-pitch]\n"
      "                   FILE...\n";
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
      {{"--max-seconds", "0", "a.uni"}, "--max-seconds: '0' is not a whole number of seconds (1 to 604800)"},
      {{"--max-seconds=9x", "a.uni"}, "--max-seconds: '9x' is not a whole number of seconds (1 to 604800)"},
      {{"a.uni", "--max-seconds"}, "--max-seconds needs a value"},
      {{"--mute", "0", "a.uni"}, "--mute: '0' is not a list of channels (1 to 64, as 2,5-8)"},
      {{"--mute=65", "a.uni"}, "--mute: '65' is not a list of channels (1 to 64, as 2,5-8)"},
      {{"--solo", "5-2", "a.uni"}, "--solo: '5-2' is not a list of channels (1 to 64, as 2,5-8)"},
      {{"--solo", "1,,2", "a.uni"}, "--solo: '1,,2' is not a list of channels (1 to 64, as 2,5-8)"},
      {{"a.uni", "--mute"}, "--mute needs a list of channels"},
      {{"--repeat", "0", "a.uni"}, "--repeat: '0' is not a count from 1 to 1000000 (--loop-all plays on until you quit)"},
      {{"--repeat=x", "a.uni"}, "--repeat: 'x' is not a count from 1 to 1000000 (--loop-all plays on until you quit)"},
      {{"--seed", "-3", "a.uni"}, "--seed: '-3' is not a whole number from 0"},
      {{"--seed", "18446744073709551616", "a.uni"}, "--seed: '18446744073709551616' is not a whole number from 0"},
      {{"--shuffle=1", "a.uni"}, "--shuffle takes no value"},
      {{"a.uni", "--playlist"}, "--playlist needs a file"},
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
    EXPECT_EQ(result.out.rfind(flag == std::string("--help") ? usage : "tonvek-play 2.05\n", 0), 0u) << result.out;
  }
}

TEST(PlayProgram, WithoutATerminalEachFileGetsALineAndTheBrokenOnesAreNamed) {
  const std::string dir = make_temp_dir("play-files");
  const std::string good = two_tones(dir, 24);  // 1.44 s
  const std::string broken = broken_song(dir);
  // The two bad files come first, so the good one is heard only if the program goes on after a
  // failure.
  ProgramRun run = play_run({broken, dir + "/missing.uni", good, "--output", "wav:" + dir + "/out.wav"});
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = run_program(run);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // One failed file is enough for status 1, even though the last one played to its end.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tonvek-play: " + broken + ": Unknown module format.\n" + "tonvek-play: " + dir +
                            "/missing.uni: Error opening file\n" + "Playing " + good +
                            ": Two tones (UNI, 2 channels, 0:01)\n");
  // The good one played to its end, in real time.
  std::string problem;
  const Wav wav = read_wav(dir + "/out.wav", &problem);
  // Stops here on an unreadable file, since the length and loudness checks below would be
  // meaningless.
  ASSERT_EQ(wav.rate_hz, 44100u) << problem;
  EXPECT_GT(wav.seconds(), 1.44);  // the rows; then the start-up and the load, each a fraction
  EXPECT_LT(wav.seconds(), 1.8);
  // A WAV could be written much faster than it sounds; the wall clock shows that playing was
  // paced. The bound is a little under 1.44 seconds to leave slack.
  EXPECT_GT(took, 1.3);
  // Both sides are added because the tones may be panned to either. The window leaves out the
  // start-up and the very end.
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
    // One second into a song of 30, so the program is surely still playing when the signal comes.
    run.signal_delay_seconds = 1.0;
    const ProgramResult result = run_program(run);
    // 128 plus the signal number: 143 for SIGTERM and 130 for SIGINT. It takes precedence over the
    // 1 that the broken file would give.
    EXPECT_EQ(result.exit_code, 128 + signal_number);
    EXPECT_EQ(result.err, "tonvek-play: " + broken + ": Unknown module format.\n" + "Playing " + song +
                              ": Positions (UNI, 2 channels, 0:30)\n");
    std::string problem;
    const Wav wav = read_wav(dir + "/out.wav", &problem);
    // The rate can be read back after the signal, so the header was written. The length check then
    // shows that the sound before the signal was kept, with room for a slow start.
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
                        "     1  sine\n"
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

// --info names a packed song's format with its packing and says what was unpacked; a format we
// know of but do not play is named on the error line.
TEST(TonvekPlay, InfoNamesThePackingAndTheFormatsWeDoNotPlay) {
  const std::string dir = make_temp_dir("play-packed");
  SongBuilder song(1);
  song.title("Packed");
  song.add_pattern(16);
  song.orders({0});
  write_song(song, dir + "/plain.uni");
  std::ifstream in(dir + "/plain.uni", std::ios::binary);
  const std::vector<uint8_t> plain{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_TRUE(test_support::write_bytes_file(dir + "/packed", test_support::xz_pack(plain)));
  std::vector<uint8_t> med(2048, 0);
  std::memcpy(med.data(), "MMD1", 4);
  ASSERT_TRUE(test_support::write_bytes_file(dir + "/song.med", med));
  const ProgramResult result = run_program(play_run({"--info", dir + "/packed", dir + "/song.med"}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "tonvek-play: " + dir + "/song.med: not a format Tonvek plays (OctaMED)\n");
  EXPECT_NE(result.out.find("  format:      UNI in xz\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  load report:\n    unpacked from xz, " + std::to_string(plain.size()) + " bytes\n"),
            std::string::npos)
      << result.out;
}

// The length --info gives a song past the old 30 minutes, and one whose end the dry run does not
// find: the cap it would stop at, with a +.
TEST(PlayProgram, InfoGivesALongSongItsLengthAndOneWithNoEndFoundTheCap) {
  const std::string dir = make_temp_dir("play-info-long");
  // 47 positions of 64 rows at 2.42 s: two hours.
  SongBuilder two_hours(1);
  two_hours.speed(31).tempo(32);
  two_hours.add_pattern(64);
  two_hours.orders(std::vector<uint8_t>(47, 0));
  write_song(two_hours, dir + "/two-hours.uni");
  // 255 positions of 32 rows at 19.9 s: about 45 hours, past the day the end is looked for.
  SongBuilder endless(1);
  endless.speed(255).tempo(32);
  endless.add_pattern(32);
  endless.orders(std::vector<uint8_t>(255, 0));
  write_song(endless, dir + "/endless.uni");
  struct Case {
    std::vector<std::string> args;
    const char* length;
  } cases[] = {
      {{dir + "/two-hours.uni"}, "  length:      121:25 (the order list plays through)\n"},
      {{dir + "/endless.uni"}, "  length:      30:00+ (no end found: once through it stops there)\n"},
      {{"--max-seconds", "90", dir + "/endless.uni"}, "  length:      1:30+ (no end found: once through it stops there)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = run_program(play_run(args));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(c.length), std::string::npos) << result.out;
  }
  // Played once through in real time, the song with no end found stops at the cap.
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult played =
      run_program(play_run({"--quiet", "--output", "null", "--max-seconds", "1", dir + "/endless.uni"}));
  EXPECT_EQ(played.exit_code, 0) << played.err;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
}

// Standard output is buffered: without a flush before each error line, every error of a run came
// before every song's information on one stream.
TEST(PlayProgram, InfoAndItsErrorsComeInOrderOnOneStream) {
  const std::string dir = make_temp_dir("play-info-order");
  const std::string tones = two_tones(dir, 8);
  const std::string broken = broken_song(dir);
  ProgramRun run = play_run({"-c", "exec \"$0\" --info \"$1\" \"$2\" \"$1\" 2>&1", binary_path("tonvek-play"), tones, broken});
  run.program = "/bin/sh";
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 1);
  const std::vector<std::string> heads = info_files(result.out);
  EXPECT_EQ(heads, (std::vector<std::string>{tones, "tonvek-play: " + broken + ": Unknown module format.", tones}))
      << result.out;
}

// A playlist gives its entries in order (comments, blank lines and CR LF ends skipped, relative
// paths from its own folder, nested playlists and folders opened too); a folder its files sorted
// by path, sub-folders included, hidden names and playlists left out. What cannot be read is
// named at its turn.
TEST(PlayProgram, PlaylistsAndFoldersOpenIntoTheirSongsInOrder) {
  const std::string dir = make_temp_dir("play-lists");
  namespace fs = std::filesystem;
  fs::create_directories(dir + "/album/disc 2");
  fs::create_directories(dir + "/album/.cache");
  fs::create_directories(dir + "/lists");
  for (const char* name : {"album/b.uni", "album/a.uni", "album/disc 2/c.uni", "album/.hidden.uni",
                           "album/.cache/d.uni", "single.uni"}) {
    two_tones(dir, 4, name);
  }
  std::ofstream(dir + "/album/album.m3u") << "a.uni\n";
  std::ofstream(dir + "/lists/inner.m3u") << "# the folder, from here\n../album\n";
  std::ofstream(dir + "/lists/main.m3u") << "#EXTM3U\r\n"
                                            "../single.uni\r\n"
                                            "\r\n"
                                            "   # an indented comment\n"
                                         << dir + "/album/b.uni\n"
                                         << "inner.m3u\n"
                                            "../missing.uni\n"
                                            "missing.m3u\n";
  std::ofstream(dir + "/songs.txt") << "single.uni\n";
  const ProgramResult result =
      run_program(play_run({"--info", dir + "/lists/main.m3u", "--playlist", dir + "/songs.txt", dir + "/album"}));
  EXPECT_EQ(result.exit_code, 1);
  const std::string lists = dir + "/lists/";
  EXPECT_EQ(info_files(result.out),
            (std::vector<std::string>{lists + "../single.uni", dir + "/album/b.uni", lists + "../album/a.uni",
                                      lists + "../album/b.uni", lists + "../album/disc 2/c.uni",
                                      dir + "/single.uni", dir + "/album/a.uni", dir + "/album/b.uni",
                                      dir + "/album/disc 2/c.uni"}))
      << result.out;
  EXPECT_EQ(result.err, "tonvek-play: " + lists + "../missing.uni: Error opening file\n"
                        "tonvek-play: " + lists + "missing.m3u: the playlist cannot be read (No such file or directory)\n");

  // Nothing to play in a playlist or a folder is said, as for a file that does not load.
  fs::create_directories(dir + "/empty");
  std::ofstream(dir + "/comments.m3u") << "# only a comment\n\n";
  const ProgramResult empty = run_program(play_run({"--info", dir + "/empty", dir + "/comments.m3u"}));
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, "tonvek-play: " + dir + "/empty: the folder holds no files to play\n"
                       "tonvek-play: " + dir + "/comments.m3u: the playlist names no files\n");

  // A playlist that names itself stops at a depth, with a message, instead of running forever.
  std::ofstream(dir + "/self.m3u") << "self.m3u\n../single.uni\n";
  const ProgramResult self = run_program(play_run({"--info", dir + "/self.m3u"}));
  EXPECT_EQ(self.exit_code, 1);
  EXPECT_NE(self.err.find("self.m3u: playlists nested more than 8 deep"), std::string::npos) << self.err;
}

// A shuffle is an order of all the files; one seed gives one order on every run, and the seeds
// give different orders.
TEST(PlayProgram, AShuffleIsEveryFileOnceInAnOrderItsSeedDecides) {
  const std::string dir = make_temp_dir("play-shuffle");
  std::vector<std::string> songs;
  for (int i = 0; i < 6; ++i) songs.push_back(two_tones(dir, 4, "song" + std::to_string(i) + ".uni"));
  const std::set<std::string> all(songs.begin(), songs.end());
  const auto order = [&](std::vector<std::string> options) {
    options.insert(options.end(), songs.begin(), songs.end());
    const ProgramResult result = run_program(play_run(options));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return info_files(result.out);
  };
  std::set<std::vector<std::string>> orders;
  for (const char* seed : {"1", "2", "3", "4"}) {
    const std::vector<std::string> shuffled = order({"--info", "--shuffle", "--seed", seed});
    EXPECT_EQ(std::set<std::string>(shuffled.begin(), shuffled.end()), all);
    EXPECT_EQ(shuffled.size(), songs.size());
    EXPECT_EQ(order({"--info", "--shuffle", "--seed", seed}), shuffled) << "seed " << seed;
    orders.insert(shuffled);
  }
  EXPECT_GT(orders.size(), 2u);
  const std::vector<std::string> unseeded = order({"--info", "--shuffle"});
  EXPECT_EQ(std::set<std::string>(unseeded.begin(), unseeded.end()), all);
  EXPECT_EQ(order({"--info"}), songs);
}

// --repeat plays the list that many times, each pass of a shuffle in an order of its own;
// --loop-all over files that all fail ends instead of trying them for ever.
TEST(PlayProgram, RepeatPlaysTheWholeListAgain) {
  const std::string dir = make_temp_dir("play-repeat");
  const std::string a = two_tones(dir, 2, "a.uni");
  const std::string b = two_tones(dir, 2, "b.uni");
  const std::string c = two_tones(dir, 2, "c.uni");
  const auto played = [](const ProgramResult& result) {
    std::vector<std::string> files;
    for (const std::string& line : lines_starting(result.err, "Playing ")) files.push_back(line.substr(8, line.find(':') - 8));
    return files;
  };
  const ProgramResult twice = run_program(play_run({"--repeat", "2", a, b}));
  EXPECT_EQ(twice.exit_code, 0) << twice.err;
  EXPECT_EQ(played(twice), (std::vector<std::string>{a, b, a, b}));

  const ProgramResult shuffled = run_program(play_run({"--repeat", "4", "--shuffle", "--seed", "5", a, b, c}));
  const std::vector<std::string> files = played(shuffled);
  ASSERT_EQ(files.size(), 12u) << shuffled.err;
  std::set<std::vector<std::string>> passes;
  for (size_t pass = 0; pass < 4; ++pass) {
    const std::vector<std::string> order(files.begin() + 3 * pass, files.begin() + 3 * pass + 3);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), (std::set<std::string>{a, b, c}));
    passes.insert(order);
  }
  EXPECT_GT(passes.size(), 1u);

  const std::string broken = broken_song(dir);
  ProgramRun forever = play_run({"--loop-all", broken, dir + "/missing.uni"});
  const ProgramResult none = run_program(forever);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(lines_starting(none.err, "tonvek-play: ").size(), 2u) << none.err;
}

// Without a sound device the audio goes nowhere: said at once on standard error, before the
// first song plays, and on the screen, naming the way to hear it in a file.
TEST(PlayProgram, WithoutASoundDeviceItSaysSoAtOnceAndNamesAFile) {
  const std::string dir = make_temp_dir("play-no-device");
  const std::string song = two_tones(dir, 4);
  ProgramRun run = play_run({song});
  run.set_env = {{"ALSA_CONFIG_PATH", dir + "/no-such-alsa.conf"}};
  run.unset_env.push_back("TONVEK_AUDIO");
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 0);
  const size_t notice = result.err.find("the audio is discarded");
  ASSERT_NE(notice, std::string::npos) << result.err;
  EXPECT_LT(notice, result.err.find("Playing " + song));
  EXPECT_LT(result.err.find("--output wav:FILE"), result.err.find('\n'));

  ProgramRun looped = run;
  looped.args = {"--loop", song};
  TerminalSession session(looped);
  EXPECT_NE(wait_row(session, "  No sound device: the audio is discarded. To hear it: --output wav:FILE", 100, 30), "")
      << session.output();
  session.type("q");
  EXPECT_EQ(session.wait_exit(), 0);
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
  EXPECT_TRUE(session.wait_for("  2  C-4  01  vol 00  muted", before_mute)) << session.output().substr(before_mute);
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

// A looped tone on channel 1 and, on channel 2, one drum hit at the start that lasts a fifth of a
// second; then the drum's channel keeps its volume setting but plays nothing. Named, with a message.
std::string drum_song(const std::string& dir) {
  SongBuilder song(2);
  song.speed(3).tempo(125).title("Drum").comment("Made to watch the meters: the kick ends, the tone goes on.");
  const uint16_t tone = add_sine_instrument(song);
  const uint16_t kick = song.add_instrument("kick");
  SampleSpec spec;
  spec.name = "kick.smp";
  std::vector<int16_t> hit(1600);
  for (size_t i = 0; i < hit.size(); ++i) {
    hit[i] = static_cast<int16_t>(std::lround(20000 * std::exp(-double(i) / 400) * std::sin(double(i) * 0.05)));
  }
  song.add_sample(kick, spec, hit);
  song.add_pattern(64);
  song.cell(0, 0, 0).note(48).instrument(static_cast<uint8_t>(tone));
  song.cell(0, 0, 1).note(48).instrument(static_cast<uint8_t>(kick));
  song.orders({0});
  const std::string path = dir + "/drum.uni";
  write_song(song, path);
  return path;
}

// The meters show what each voice played since the last draw: the tone's level, and silence once
// the drum has ended though its volume setting stays. i and t put the names and the message over
// the channels, and take them away again.
TEST(PlayScreen, MetersFallToSilenceWhenADrumEndsAndPagesShowNamesAndMessage) {
  const std::string dir = make_temp_dir("play-meters");
  TerminalSession session(play_run({"--loop", drum_song(dir)}));
  ASSERT_NE(wait_status(session, "pos 00/01"), "") << session.output();
  const std::string tone = wait_row(session, ">  1  C-4  01  vol 63  ", 100, 30);
  ASSERT_NE(tone, "") << session.output();
  EXPECT_NE(tone.find(" dB |#"), std::string::npos) << tone;
  const std::string drum = wait_row(session, "   2  C-4  02  vol 63    silent |  ", 100, 30);
  EXPECT_NE(drum, "") << session.output();

  session.type("i");
  EXPECT_NE(wait_row(session, "Instruments and samples:", 100, 30), "") << session.output();
  EXPECT_NE(wait_row(session, "     1  sine", 100, 30), "");
  EXPECT_NE(wait_row(session, "     2  kick  (kick.smp)", 100, 30), "");
  session.type("t");
  EXPECT_NE(wait_row(session, "Message:", 100, 30), "");
  EXPECT_NE(wait_row(session, "  Made to watch the meters: the kick ends, the tone goes on.", 100, 30), "");
  session.type("t");
  EXPECT_NE(wait_row(session, ">  1  C-4  01  vol 63  ", 100, 30), "");
  EXPECT_EQ(wait_row(session, "Message:", 100, 30, 0.3), "");
  session.type("q");
  EXPECT_EQ(session.wait_exit(), 0);
}

// Keys that arrive in one read each act: four presses move four positions. The channel cursor
// reaches every channel, past the tenth and past the terminal's last row, for mute, solo and
// unmute all.
TEST(PlayScreen, KeysThatComeTogetherEachCountAndAnyChannelMutes) {
  const std::string dir = make_temp_dir("play-many-keys");
  constexpr unsigned COLUMNS = 100, ROWS = 16;
  TerminalSession session(play_run({positions_song(dir, 14)}), COLUMNS, ROWS);
  ASSERT_NE(wait_status(session, "pos 00/04"), "") << session.output();
  session.type("fff");
  EXPECT_NE(wait_status(session, "pos 03/04", 3), "");
  session.type(std::string(LEFT) + LEFT);
  EXPECT_NE(wait_status(session, "pos 01/04", 3), "");

  const auto down = [](int times) {
    std::string keys;
    for (int i = 0; i < times; ++i) keys += "\x1b[B";
    return keys;
  };
  session.type(down(11) + "m");
  EXPECT_NE(wait_row(session, "> 12  ", COLUMNS, ROWS).find("muted"), std::string::npos) << session.output();
  const auto muted_rows = [&] {
    session.read_for(0.3);
    std::set<int> muted;
    for (const std::string& row : screen_of(session, COLUMNS, ROWS).second_rows()) {
      if (row.size() > 4 && (row[0] == ' ' || row[0] == '>') && row.find("muted") != std::string::npos) {
        muted.insert(std::stoi(row.substr(1, 3)));
      }
    }
    return muted;
  };
  EXPECT_EQ(muted_rows(), (std::set<int>{12}));
  // Solo on 13: every channel but 13 muted. In view: 5 to 13 (16 rows: the header without its
  // blank lines, 9 channels, the line about the rest, the hint).
  session.type("js");
  EXPECT_NE(wait_row(session, "> 13  ", COLUMNS, ROWS), "");
  EXPECT_EQ(muted_rows(), (std::set<int>{5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_TRUE(session.wait_for("and 5 more channels (Up/Down)"));
  session.type("s");
  EXPECT_EQ(muted_rows(), (std::set<int>{}));
  session.type("kmjm");
  EXPECT_EQ(muted_rows(), (std::set<int>{12, 13}));
  session.type("u");
  EXPECT_EQ(muted_rows(), (std::set<int>{}));
  session.type("q");
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST(PlayScreen, StartAndLoopShowFromTheFirstStatusLine) {
  const std::string dir = make_temp_dir("play-start");
  const std::string song = positions_song(dir);
  {
    TerminalSession session(play_run({"--start", "2", song}));
    ASSERT_NE(wait_status(session, "PLAYING"), "") << session.output();
    const size_t first = session.output().find("\x1b[7m");
    // Cuts the output right after the first status line, with 4 bytes for its closing sequence, so
    // last_status returns the first line and not the newest. A later line could be right even if
    // the first was wrong.
    const std::string status = last_status(session.output().substr(0, session.output().find("\x1b[0m", first) + 4));
    EXPECT_NE(status.find("pos 02/04"), std::string::npos) << status;
    EXPECT_NE(status.find("loop off"), std::string::npos) << status;
    session.type("q");
    EXPECT_EQ(session.wait_exit(), 0);
  }
  // Looping, a short song plays on past its end until q.
  TerminalSession session(play_run({"--loop", two_tones(dir, 8)}));
  ASSERT_NE(wait_status(session, "loop on"), "") << session.output();
  // Eight rows last 0.48 seconds, so the length shows as 0:00. An elapsed time of 0:01 means the
  // song has gone round at least twice and the time keeps counting.
  EXPECT_NE(wait_status(session, "0:01/0:00"), "");
  session.type("q");
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST(PlayScreen, FitsTheTerminalAndDrawsAfreshAfterAResize) {
  const std::string dir = make_temp_dir("play-size");
  // 60 columns by 10 rows, too small for the full status line and for eight channel lines.
  TerminalSession session(play_run({positions_song(dir, 8)}), 60, 10);
  const std::string narrow = wait_status(session, "pos 00/04");
  ASSERT_NE(narrow, "") << session.output();
  EXPECT_LT(narrow.size(), 60u);
  EXPECT_EQ(narrow.find("speed"), std::string::npos) << narrow;  // the first field to give way
  EXPECT_NE(narrow.find("loop off"), std::string::npos) << narrow;
  EXPECT_TRUE(session.wait_for("card: 14 voices active, output 44100 Hz"));
  // Three of the eight channels still have a line; the rest are summed up in this one.
  EXPECT_TRUE(session.wait_for("and 5 more channels"));  // after the blank lines gave way

  const size_t before = session.output().size();
  session.resize(130, 40);
  // The sequence that clears the whole screen: after a resize nothing of the old layout may be
  // left behind.
  EXPECT_TRUE(session.wait_for("\x1b[2J", before));
  EXPECT_NE(wait_status(session, "speed 6  bpm 125  loop off"), "");
  EXPECT_TRUE(session.wait_for("  8  ", before));  // every channel has its line now
  // Starts at before, since the small screen did show this text.
  EXPECT_EQ(session.output().find("more channels", before), std::string::npos);
  // Esc is also the first byte of the arrow keys' sequences, so this checks that one arriving
  // alone is taken as a key.
  session.type("\x1b");  // Esc quits too
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.lflag() & LINE_MODE, LINE_MODE);
}

TEST(PlayScreen, EveryWayOutPutsTheTerminalBack) {
  const std::string dir = make_temp_dir("play-ways-out");
  const std::string song = positions_song(dir);
  const std::string short_song = two_tones(dir, 12);
  const std::string broken = broken_song(dir);
  // The broken file runs first in each case, so even an ordinary way out gives 1. Signals give 128
  // plus their number. Ctrl-C is typed into the terminal as byte 3, unlike the others, which are
  // sent to the program.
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
    // Just the case that waits for the end plays the short song, 12 rows or 0.72 seconds. The
    // others get the 30 second one, so it can't finish before the key or signal.
    const bool to_the_end = !c.signal_number && !c.keys;
    TerminalSession session(play_run({broken, to_the_end ? short_song : song}));
    // The way out is taken while the screen is up, as otherwise there would be nothing to put
    // back.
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
    // Searching from the point where the screen was left skips the copy shown on it. The
    // comparison works both ways: after SIGABRT the line must be absent, in the other cases
    // present.
    EXPECT_EQ(out.find(line, left) != std::string::npos, c.signal_number != SIGABRT) << out.substr(left);
  }
}

// The shell's screen after each way out holds what it held (the command line), the stand-in
// shell's own lines about the stop, the program's lines for standard error and the prompt at
// the start of a line: nothing of the player's screen. Ctrl-Z comes three times, at moments
// that fall in and between draws.
TEST(PlayScreen, NothingOfTheScreenReachesTheShellOnAnyWayOut) {
  const std::string dir = make_temp_dir("play-shell-screen");
  const std::string song = positions_song(dir, 8);
  const std::string short_song = two_tones(dir, 80);  // 4.8 s
  const std::string broken = broken_song(dir);
  const std::string broken_line = "tonvek-play: " + broken + ": Unknown module format.";
  constexpr unsigned COLUMNS = 160, ROWS = 30;
  struct Case {
    const char* name;
    int signal_number;  // 0: none
    const char* keys;   // null: none, the files play to their end
    int stops;          // Ctrl-Z and fg, before the way out
    int exit_code;
  } cases[] = {
      {"q", 0, "q", 0, 1},
      {"the end of the files", 0, nullptr, 0, 1},
      {"Ctrl-C", 0, "\x03", 0, 128 + SIGINT},
      {"SIGTERM", SIGTERM, nullptr, 0, 128 + SIGTERM},
      {"SIGHUP", SIGHUP, nullptr, 0, 128 + SIGHUP},
      {"Ctrl-Z and fg, then q", 0, "q", 3, 1},
      {"Ctrl-Z and fg, then the end", 0, nullptr, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool to_the_end = !c.signal_number && !c.keys;
    TerminalSession session(play_run({broken, to_the_end ? short_song : song}), COLUMNS, ROWS);
    ASSERT_NE(wait_status(session, "PLAYING"), "") << session.output();
    std::vector<std::string> shell_lines = {"$ run the program"};
    for (int stop = 0; stop < c.stops; ++stop) {
      session.read_for(0.2 + 0.037 * stop);
      const size_t from = session.output().size();
      session.type("\x1a");
      ASSERT_TRUE(session.wait_for("[continued]", from)) << session.output().substr(from);
      // While it is stopped the shell's screen is in view, with only the shell's text on it.
      const size_t continued = session.output().find("[continued]", from);
      ScreenModel at_stop(COLUMNS, ROWS);
      at_stop.feed(session.output().substr(0, continued));
      shell_lines.push_back("[stopped: line mode]");
      EXPECT_FALSE(at_stop.on_second_screen());
      EXPECT_EQ(at_stop.main_text(), shell_lines);
      ASSERT_TRUE(session.wait_for(ENTER_SCREEN, continued));
      shell_lines.push_back("[continued]");
    }
    if (c.keys) session.type(c.keys);
    if (c.signal_number) session.signal(c.signal_number);
    EXPECT_EQ(session.wait_exit(), c.exit_code);
    const ScreenModel after = screen_of(session, COLUMNS, ROWS);
    EXPECT_FALSE(after.on_second_screen());
    shell_lines.push_back(broken_line);
    shell_lines.push_back("$");
    EXPECT_EQ(after.main_text(), shell_lines);
    // The prompt stands at the start of its own line.
    EXPECT_EQ(after.main_rows()[after.cursor_row()], "$");
    EXPECT_EQ(after.cursor_column(), 2u);
  }
}

TEST(PlayScreen, BackInTheForegroundOneKeyStillActsForBothPrograms) {
  const std::string dir = make_temp_dir("play-stop");
  const std::string song = positions_song(dir);
  // The second program runs in this directory with no file argument, so the bundled song is copied
  // there.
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
    // Also picks the path through the loop: a program with an answer is stopped a second time and
    // then quits by q, while one without ends on its first key.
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
      // The point in the output where the program is in the foreground again; later searches start
      // here so that the first screen isn't taken for the new one.
      size_t back = 0;
      if (stopped) {
        ASSERT_TRUE(session.wait_for(p.ready)) << session.output();
        session.read_for(0.2);
        // Ctrl-Z, typed into the terminal as byte 26.
        session.type("\x1a");
        // The program handed the terminal back before it stopped.
        EXPECT_TRUE(session.wait_for("[stopped: line mode]"));
        back = session.output().find("[stopped");
        ASSERT_TRUE(session.wait_for("[continued]", back));
      } else {
        ASSERT_TRUE(session.wait_for("[foreground]"));
        back = session.output().find("[foreground]");
        // Nothing may have been drawn up to now: a program in the background that took over the
        // screen would disturb whatever has the foreground.
        EXPECT_EQ(session.output().find(ENTER_SCREEN), std::string::npos) << "no screen in the background";
      }
      if (p.answer) {
        EXPECT_TRUE(session.wait_for(ENTER_SCREEN, back));  // the screen drawn afresh
      }
      session.read_for(0.2);
      // The terminal was in line mode while the program was stopped or in the background, so it
      // has to switch modes again itself.
      EXPECT_EQ(session.lflag() & LINE_MODE, 0u);
      // Sent without Enter: in line mode the terminal would hold the key back and the program
      // would not see it.
      session.type(p.key);
      if (p.answer) {
        EXPECT_NE(wait_status(session, p.answer, 3), "");
        session.type("\x1a");  // the way out of the screen works from here as well
        // back is where the first stop message begins, so the search starts one byte later to find
        // the second.
        EXPECT_TRUE(session.wait_for("[stopped: line mode]", back + 1));
        EXPECT_LT(session.output().find(ENTER_SCREEN, back), session.output().rfind(LEAVE_SCREEN));
        // Starts at the newest stop message; the earlier continue message would otherwise match at
        // once and q might be typed too soon.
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
  // Waits for the pause to show, so the half second below is really spent paused.
  ASSERT_NE(wait_status(session, "PAUSED"), "");
  session.read_for(0.5);
  session.type(" ");
  EXPECT_EQ(session.wait_exit(), 0);
  std::string problem;
  const Wav wav = read_wav(out, &problem);
  ASSERT_EQ(wav.rate_hz, 44100u) << problem;
  // The paused half second added nothing, and the song went on exactly where it stopped.
  const std::vector<int16_t> offline = offline_play(song);
  // Two values per frame, so this asks for more than one second of sound; two empty recordings
  // would be equal too.
  EXPECT_GT(offline.size(), 2u * 44100);
  // Sample for sample: a single frame lost, repeated or added by the pause or the screen fails.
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
    // The song has 42 * 0.06 = 2.52 seconds of rows; muting must not shorten it.
    ASSERT_GT(wav.seconds(), 2.4);
    // Well after the keys: the muted channel is gone from the mix.
    const double from = 1.0, to = wav.seconds() - 0.1;
    if (c.pitch_hz > 0) {
      // Within 1 percent, about 5 Hz. If channel 1's tone an octave below were measured instead,
      // the ratio would be near 0.5.
      EXPECT_NEAR(pitch_hz(wav, from, to) / c.pitch_hz, 1.0, 0.01);
      EXPECT_GT(rms(wav.left, 44100, from, to) + rms(wav.right, 44100, from, to), 1000);
    } else {
      // Exactly zero: a muted channel adds nothing at all, not even a faint remainder.
      EXPECT_EQ(rms(wav.left, 44100, from, to) + rms(wav.right, 44100, from, to), 0);
    }
  }
}

// --mute and --solo apply to every song from its first tick: what is left of the mix is the
// other channel's tone, or nothing.
TEST(PlayAudio, MuteAndSoloFromTheCommandLine) {
  const std::string dir = make_temp_dir("play-mute-options");
  const std::string song = two_tones(dir, 20);  // 1.2 s
  const double channel_two_hz = 14318184.0 / 856 / 32;
  struct Case {
    std::vector<std::string> options;
    double pitch_hz;  // of what is left; 0: nothing is
  } cases[] = {
      {{"--mute", "1"}, channel_two_hz},
      {{"--solo", "1"}, channel_two_hz / 2},
      {{"--solo", "2-3"}, channel_two_hz},
      {{"--mute", "1,2"}, 0},
      {{"--solo", "1", "--mute", "1"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    const std::string out = dir + "/out.wav";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--output", "wav:" + out, song});
    const ProgramResult result = run_program(play_run(args));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string problem;
    const Wav wav = read_wav(out, &problem);
    ASSERT_GT(wav.seconds(), 1.1) << problem;
    const double from = 0.1, to = 1.1;
    if (c.pitch_hz > 0) {
      EXPECT_NEAR(pitch_hz(wav, from, to) / c.pitch_hz, 1.0, 0.01);
      EXPECT_GT(rms(wav.left, 44100, from, to) + rms(wav.right, 44100, from, to), 1000);
    } else {
      EXPECT_EQ(rms(wav.left, 44100, 0, wav.seconds()) + rms(wav.right, 44100, 0, wav.seconds()), 0);
    }
  }
}

// Past the card's 32 voices the channel numbers go on: of a 64-channel IT, --mute 51 leaves channel
// 11's tone and --solo 51 channel 51's, a fifth above it (together they would read as neither).
TEST(PlayAudio, MuteAndSoloReachChannelsPastThirtyTwo) {
  const std::string dir = make_temp_dir("play-mute-wide");
  test_support::ItSong it;
  it.speed = 3;
  std::vector<int16_t> sine(32);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * i / 32));
  test_support::ItSample looped = test_support::it_sample(sine);
  looped.flags |= 16;  // loop
  looped.loop_end = 32;
  it.samples = {looped};
  it.patterns.resize(1);
  it.patterns[0].rows = 20;  // 1.2 s
  it.patterns[0].add({0, 10, 60, 1}).add({0, 50, 67, 1}).add({0, 63, -1, 0, 64});
  const std::string song = dir + "/wide.it";
  const std::vector<uint8_t> bytes = test_support::it_write(it).bytes;
  std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const double c5_hz = 8363.0 / 32;
  for (const auto& [option, pitch] : {std::pair{"--mute", c5_hz}, std::pair{"--solo", c5_hz * std::pow(2.0, 7 / 12.0)}}) {
    SCOPED_TRACE(option);
    const std::string out = dir + "/out.wav";
    const ProgramResult result = run_program(play_run({option, "51", "--output", "wav:" + out, song}));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string problem;
    const Wav wav = read_wav(out, &problem);
    ASSERT_GT(wav.seconds(), 1.1) << problem;
    EXPECT_NEAR(pitch_hz(wav, 0.1, 1.1) / pitch, 1.0, 0.01);
    EXPECT_GT(rms(wav.left, 44100, 0.1, 1.1) + rms(wav.right, 44100, 0.1, 1.1), 1000);
  }
}

}  // namespace
