// tonvek-render from the outside: what it says about bad arguments and songs, where its output
// goes (and what it never touches), and the encodings it writes, read back with libsndfile.
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/audio_analysis.h"
#include "frontend/run_program.h"
#include "frontend/test_songs.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every name in the folder with the bytes of each regular file ("<link>", "<fifo>" for others).
std::map<std::string, std::string> folder_contents(const std::string& dir) {
  // A map sorts by name, so two snapshots compare equal whatever order the directory iterator
  // returns the entries in.
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Links are tested first because is_directory and read_file would follow them and report the
    // target instead. The FIFO test has to come before read_file too, since opening a FIFO for
    // reading waits for a writer.
    if (entry.is_symlink()) {
      contents[name] = "<link " + fs::read_symlink(entry.path()).string() + ">";
    } else if (entry.is_fifo()) {
      contents[name] = "<fifo>";
    } else if (entry.is_directory()) {
      contents[name] = "<folder>";
    } else {
      contents[name] = read_file(entry.path().string());
    }
  }
  return contents;
}

// Reads four bytes, lowest first; at + 3 must lie inside the string. The casts to uint8_t stop a
// negative char from spreading its sign bits, and the top byte is widened before its shift so that
// it can't run into the sign of an int. Bytes 00 F0 FF 7F give 0x7FFFF000.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// A short song: one channel, a sine note on row 0 and another on row 8, once through in about 0.4 s.
void write_small_song(const std::string& path) {
  SongBuilder song(1);
  song.speed(3).tempo(125);
  add_sine_instrument(song);
  const uint16_t p = song.add_pattern(16);
  song.cell(p, 0, 0).note(48).instrument(0);
  song.cell(p, 8, 0).note(55);
  song.orders({0});
  write_song(song, path);
}

// Runs the tool inside dir, so the tests can pass short relative names and match messages that
// repeat them exactly.
ProgramRun render_in(const std::string& dir, const std::vector<std::string>& args) {
  ProgramRun run = render_run(args);
  run.working_dir = dir;
  return run;
}

// The usage as --help prints it first: every line up to the description.
std::string usage_line() {
  // The + 1 keeps the newline that ends the usage. If "\nRenders" is not found, npos + 1 wraps to
  // 0 and the result is empty, which the caller's check for the "usage: tonvek-render " prefix
  // catches.
  ProgramRun run = render_run({"--help"});
  const std::string out = run_program(run).out;
  return out.substr(0, out.find("\nRenders") + 1);
}

// Each test works in a folder named after itself that starts with song.uni as its one entry, so
// the entry counts in the tests include that file.
class RenderTool : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir(std::string("render-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    write_small_song(dir_ + "/song.uni");
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(RenderTool, ArgumentErrorsSayWhatIsWrongThenTheUsageLine) {
  const std::string usage = usage_line();
  ASSERT_EQ(usage.rfind("usage: tonvek-render ", 0), 0u) << usage;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "the song and the output are missing"},
      {{"song.uni"}, "the output is missing"},
      {{"song.uni", "a.wav", "b.wav"}, "'b.wav': one song and one output only; several songs go into a folder (-o DIR)"},
      {{"--bogus", "song.uni", "a.wav"}, "'--bogus' is not an option"},
      {{"song.uni", "a.wav", "--seconds"}, "--seconds needs a value"},
      {{"--stereo", "101", "song.uni", "a.wav"}, "--stereo: '101' is not a percentage from 0 to 100"},
      {{"--seconds", "abc", "song.uni", "a.wav"}, "--seconds: 'abc' is not a number of seconds (more than 0, at most 604800)"},
      {{"--seconds", "-1", "song.uni", "a.wav"}, "--seconds: '-1' is not a number of seconds (more than 0, at most 604800)"},
      {{"--seconds", "0", "song.uni", "a.wav"}, "--seconds: '0' is not a number of seconds (more than 0, at most 604800)"},
      {{"--seconds", "604801", "song.uni", "a.wav"}, "--seconds: '604801' is not a number of seconds (more than 0, at most 604800)"},
      // Half a frame and less rounds to none: refused, never taken for "once through".
      {{"--seconds", "1e-9", "song.uni", "a.wav"}, "--seconds: '1e-9' is shorter than one frame at 44100 Hz"},
      {{"--seconds", "0.00001", "--rate", "8000", "song.uni", "a.wav"}, "--seconds: '0.00001' is shorter than one frame at 8000 Hz"},
      {{"--max-seconds", "0", "song.uni", "a.wav"}, "--max-seconds: '0' is not a whole number of seconds (1 to 604800)"},
      {{"--max-seconds", "1.5", "song.uni", "a.wav"}, "--max-seconds: '1.5' is not a whole number of seconds (1 to 604800)"},
      {{"--max-seconds", "604801", "song.uni", "a.wav"}, "--max-seconds: '604801' is not a whole number of seconds (1 to 604800)"},
      {{"--format", "aiff", "song.uni", "a.wav"}, "--format: 'aiff' is not a format (wav, flac, ogg, opus, mp3)"},
      {{"song.uni", "a.aiff"}, "a.aiff: cannot tell the format from '.aiff'; give --format (wav, flac, ogg, opus, mp3)"},
      {{"--rate", "44.1k", "song.uni", "a.wav"}, "--rate: '44.1k' is not a rate in Hz (8000 to 192000)"},
      {{"--rate", "7999", "song.uni", "a.wav"}, "--rate: '7999' is not a rate in Hz (8000 to 192000)"},
      {{"--rate", "44100", "song.uni", "a.opus"}, "--rate: Opus takes 8000, 12000, 16000, 24000 or 48000 Hz"},
      {{"--float", "song.uni", "a.flac"}, "--float: FLAC has no float samples; WAV has"},
      {{"--float", "--format", "ogg", "song.uni", "a.wav"}, "--float: Ogg Vorbis has no float samples; WAV has"},
      {{"--trace", "a.wav", "song.uni", "a.wav"}, "--trace: 'a.wav' is the output too"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = run_program(render_in(dir_, c.args));
    EXPECT_EQ(result.exit_code, 2) << c.message;
    EXPECT_EQ(result.err, "tonvek-render: " + c.message + "\n" + usage);
  }
  EXPECT_EQ(folder_contents(dir_).size(), 1u) << "an argument error creates nothing";
}

TEST_F(RenderTool, LoadErrorsNameTheSongAndTheReason) {
  const std::string song = read_file(path("song.uni"));
  write_file(path("junk.uni"), "these bytes are no song of any kind");
  write_file(path("cut.uni"), song.substr(0, 300));
  fs::create_directory(path("folder.uni"));
  ASSERT_EQ(mkfifo(path("fifo.uni").c_str(), 0644), 0);
  struct Case {
    std::string song;
    std::string reason;
  } cases[] = {
      {"missing.uni", "No such file or directory"},
      {"folder.uni", "is a directory"},
      {"fifo.uni", "is not a regular file"},  // at once: no wait for a writer
      {"junk.uni", "Unknown module format."},
      {"cut.uni", "Error loading header: header: 300 bytes at offset 4 pass the file's end at 300"},
  };
  const auto before = folder_contents(dir_);
  for (const Case& c : cases) {
    const ProgramResult result = run_program(render_in(dir_, {c.song, "out.wav"}));
    EXPECT_EQ(result.exit_code, 1) << c.song;
    EXPECT_EQ(result.err, "tonvek-render: " + c.song + ": " + c.reason + "\n");
  }
  EXPECT_EQ(folder_contents(dir_), before) << "a song that does not load leaves nothing behind";
}

// Every way an output can be refused or fail: the program says which file and why, and the
// folder is exactly as it was (nothing replaced, no temporary file, nothing new).
TEST_F(RenderTool, RefusedOrFailedOutputsLeaveEveryFileAsItWas) {
  const std::string CUT_HEADER = "Error loading header: header: 300 bytes at offset 4 pass the file's end at 300";
  write_file(path("old.wav"), "a recording worth keeping");
  write_file(path("old.csv"), "a trace worth keeping");
  write_file(path("broken.uni"), read_file(path("song.uni")).substr(0, 300));
  fs::create_symlink("song.uni", path("link.wav"));
  fs::create_directory(path("folder"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--format", "wav", "song.uni", "song.uni"}, "song.uni: is the input; name another output"},
      {{"song.uni", "link.wav"}, "link.wav: is the input; name another output"},
      {{"--trace", "song.uni", "song.uni", "new.wav"}, "song.uni: is the song or the output; name another trace"},
      {{"broken.uni", "old.wav"}, "broken.uni: " + CUT_HEADER},
      {{"--trace", "old.csv", "broken.uni", "new.wav"}, "broken.uni: " + CUT_HEADER},
      {{"--trace", "old.csv", "song.uni", "no-such-folder/out.wav"}, "no-such-folder/out.wav: No such file or directory"},
      {{"song.uni", "no-such-folder/out.wav"}, "no-such-folder/out.wav: No such file or directory"},
      {{"--trace", "no-such-folder/t.csv", "song.uni", "old.wav"}, "no-such-folder/t.csv: No such file or directory"},
      {{"--no-clobber", "song.uni", "old.wav"}, "old.wav: already exists (--no-clobber keeps it)"},
      {{"--no-clobber", "--trace", "old.csv", "song.uni", "new.wav"}, "old.csv: already exists (--no-clobber keeps it)"},
      {{"song.uni", "folder"}, "folder: is a directory"},
      {{"--format", "flac", "song.uni", "-"}, "-: FLAC cannot be written as a stream; name a file"},
      // A device that takes nothing: the stream's header, then the encoder, then the trace fail.
      {{"song.uni", "/dev/full"}, "/dev/full: No space left on device"},
      {{"--format", "ogg", "song.uni", "/dev/full"},
       "cannot write the Ogg Vorbis file: No space left on device\ntonvek-render: /dev/full: could not be written"},
      {{"--trace", "/dev/full", "song.uni", "new.wav"},
       "cannot write the trace: No space left on device\ntonvek-render: /dev/full: could not be written"},
  };
  const auto before = folder_contents(dir_);
  for (const Case& c : cases) {
    const ProgramResult result = run_program(render_in(dir_, c.args));
    EXPECT_EQ(result.exit_code, 1) << c.message;
    EXPECT_EQ(result.err, "tonvek-render: " + c.message + "\n");
    EXPECT_EQ(folder_contents(dir_), before) << c.message;
  }
}

TEST_F(RenderTool, AnExistingOutputIsReplacedWholeKeepingItsModeAndLinksAreFollowed) {
  write_file(path("old.wav"), "a recording worth keeping, but not under this name");
  // Under the usual umask a new file gets 0644, so 0640 shows whether the mode was carried over to
  // the replacement.
  ASSERT_EQ(chmod(path("old.wav").c_str(), 0640), 0);
  fs::create_directory(path("real"));
  write_file(path("real/target.wav"), "replaced through the link");
  fs::create_symlink("real/target.wav", path("link.wav"));
  // Shows that --no-clobber lets a name through that does not exist yet. The result is also the
  // reference that the three renders below must equal.
  const ProgramResult result = run_program(render_in(dir_, {"--no-clobber", "--seconds", "1", "song.uni", "fresh.wav"}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const std::string name : {"old.wav", "link.wav", "new.wav"}) {
    ASSERT_EQ(run_program(render_in(dir_, {"--seconds", "1", "song.uni", name})).exit_code, 0) << name;
  }
  const std::string fresh = read_file(path("fresh.wav"));
  // A 44-byte header and 44100 frames of two 16-bit samples, 176444 bytes in all. Fixing the size
  // here keeps the comparisons below from passing on empty or short files.
  ASSERT_EQ(fresh.size(), 44u + 44100 * 4);
  EXPECT_EQ(read_file(path("old.wav")), fresh);
  EXPECT_EQ(fs::status(path("old.wav")).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_TRUE(fs::is_symlink(path("link.wav")));
  EXPECT_EQ(read_file(path("real/target.wav")), fresh);
  EXPECT_EQ(read_file(path("new.wav")), fresh);
  const auto contents = folder_contents(dir_);
  EXPECT_EQ(contents.size(), 6u) << "song, fresh, old, new, the link and its folder; no temporary file";
}

// The samples are interleaved, so the vector holds frames times channels values: one second of
// stereo at 44100 Hz is 88200 floats.
struct SoundFile {
  SF_INFO info{};
  std::vector<float> samples;  // libsndfile's normalised floats: int16 / 32768
};

// Uses EXPECT because ASSERT can't be used in a function that returns a value. If the file does
// not open, the failure is recorded and an empty sound comes back, whose zero frames fail the
// callers' checks too. With no handle to ask, sf_strerror(nullptr) gives the reason for the failed
// open.
SoundFile read_sound(const std::string& path) {
  SoundFile sound;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &sound.info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!f) return sound;
  sound.samples.resize(static_cast<size_t>(sound.info.frames * sound.info.channels));
  EXPECT_EQ(sf_readf_float(f, sound.samples.data(), sound.info.frames), sound.info.frames);
  sf_close(f);
  return sound;
}

TEST_F(RenderTool, StandardOutputIsAWavStreamThatSoxReads) {
  ProgramRun sox;
  sox.program = "/usr/bin/sox";
  // Sox reads a WAV from its standard input, writes no audio (-n) and prints the figures of its
  // stat effect on standard error, which is why the checks below look in read.err.
  sox.args = {"-t", "wav", "-", "-n", "stat"};
  ASSERT_TRUE(fs::exists(sox.program)) << "sox is missing (scripts/setup.sh installs it)";
  for (const std::string out : {"-", "/dev/stdout"}) {
    for (const bool float_samples : {false, true}) {
      SCOPED_TRACE(out + (float_samples ? " float" : ""));
      std::vector<std::string> args = {"--seconds", "1", "song.uni"};
      if (float_samples) args.insert(args.begin(), "--float");
      // The output name goes last so that args.back() can be swapped for the stream's name; the
      // file and the stream then come from otherwise equal command lines.
      args.push_back("file.wav");
      ASSERT_EQ(run_program(render_in(dir_, args)).exit_code, 0);
      args.back() = out;
      const ProgramResult result = run_program(render_in(dir_, args));
      ASSERT_EQ(result.exit_code, 0) << result.err;
      const std::string& stream = result.out;
      // The header as for a stream of unknown length (the size sox writes), then the frames.
      const size_t header = float_samples ? 58 : 44;
      // A frame takes 4 bytes as 16-bit stereo and 8 as float stereo, so one second gives 176444
      // or 352858 bytes with the header.
      ASSERT_EQ(stream.size(), header + 44100 * (float_samples ? 8 : 4));
      EXPECT_EQ(stream.substr(0, 4), "RIFF");
      // The data size is the last field of the header, hence header - 4. A pipe can't be rewound
      // to fill in the real length, so a fixed large size stands there.
      EXPECT_EQ(le32(stream, header - 4), 0x7FFFF000u);
      // The RIFF size leaves out its own first 8 bytes but counts the rest of the header:
      // 0x7FFFF000 + 36 for 16-bit samples, + 50 for float.
      EXPECT_EQ(le32(stream, 4), 0x7FFFF000u + header - 8);
      write_file(path("stream.wav"), stream);
      const SoundFile from_stream = read_sound(path("stream.wav"));
      const SoundFile from_file = read_sound(path("file.wav"));
      // The reader has to settle for the frames that are present, although the header announces
      // far more.
      EXPECT_EQ(from_stream.info.frames, 44100);
      EXPECT_EQ(from_stream.info.format, from_file.info.format);
      EXPECT_EQ(from_stream.samples, from_file.samples);
      sox.input = stream;
      const ProgramResult read = run_program(sox);
      EXPECT_EQ(read.exit_code, 0) << read.err;
      // Sox counts the samples of both channels, so 44100 stereo frames are 88200.
      EXPECT_NE(read.err.find("Samples read:             88200"), std::string::npos) << read.err;
      EXPECT_EQ(read.err.find("WARN"), std::string::npos) << read.err;
    }
  }
  EXPECT_TRUE(fs::is_symlink("/dev/stdout")) << "written through, never replaced";
}

TEST_F(RenderTool, AFifoAndADeviceAreWrittenDirectlyAndStayWhatTheyWere) {
  // The standard output of an equal render supplies the bytes expected from the FIFO, since both
  // are written as streams.
  const ProgramResult piped = run_program(render_in(dir_, {"--seconds", "1", "song.uni", "-"}));
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  ASSERT_EQ(mkfifo(path("fifo.wav").c_str(), 0644), 0);
  std::string heard;
  // The reader needs its own thread: opening a FIFO for writing waits until someone opens it for
  // reading, so reading after run_program returned would hang both sides. Joining before heard is
  // compared makes sure the reader has seen the end of the stream.
  std::thread reader([&] { heard = read_file(path("fifo.wav")); });
  const ProgramResult result = run_program(render_in(dir_, {"--seconds", "1", "song.uni", "fifo.wav"}));
  reader.join();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(heard, piped.out);
  EXPECT_TRUE(fs::is_fifo(path("fifo.wav")));
  EXPECT_EQ(run_program(render_in(dir_, {"--seconds", "1", "song.uni", "/dev/null"})).exit_code, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(folder_contents(dir_).size(), 2u) << "the song and the FIFO, nothing else";
}

// Ctrl-C, a hangup or a kill ends a render early: what was rendered is completed (here the FLAC
// encoder's own header) and renamed into place, then the program ends as the signal would.
TEST_F(RenderTool, ASignalEndsTheRenderEarlyAndKeepsWhatWasRendered) {
  for (const int signal_number : {SIGINT, SIGHUP}) {
    // 1800 seconds is the longest length the tool accepts, which keeps the render busy when the
    // signal arrives after 0.3 s. The second signal's render replaces the first one's out.flac, so
    // the folder holds two entries in both rounds.
    ProgramRun run = render_in(dir_, {"--seconds", "1800", source_path("data/testmod.uni"), "out.flac"});
    run.signal_number = signal_number;
    run.signal_delay_seconds = 0.3;
    const ProgramResult result = run_program(run);
    // The shell's convention for a program ended by a signal: 130 for SIGINT (2) and 129 for
    // SIGHUP (1).
    EXPECT_EQ(result.exit_code, 128 + signal_number) << result.err;
    const SoundFile sound = read_sound(path("out.flac"));
    // More than one second of sound shows that finished work was kept; fewer frames than the full
    // 1800 seconds shows that the render did stop early.
    EXPECT_GT(sound.info.frames, 44100);
    EXPECT_LT(sound.info.frames, 1800 * 44100);
    EXPECT_EQ(folder_contents(dir_).size(), 2u) << "the song and the render; no temporary file";
  }
}

// Under nohup the hangup was ignored before the program started, and stays ignored.
TEST_F(RenderTool, AHangupIgnoredByTheCallerStaysIgnored) {
  // nohup is the program that gets started and the renderer is its first argument. nohup replaces
  // itself with that command, so the signal reaches the renderer in the same process.
  ProgramRun run = render_in(dir_, {binary_path("tonvek-render"), "--seconds", "300", "song.uni", "out.wav"});
  run.program = "/usr/bin/nohup";
  run.signal_number = SIGHUP;
  run.signal_delay_seconds = 0.1;
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The full 13230000 frames show that the hangup did not cut the render short. The song is far
  // shorter than that, so --seconds sets the length even past the song's end.
  EXPECT_EQ(read_wav(path("out.wav")).left.size(), 300u * 44100);
}

// Two renders to one output at the same time: each writes its own temporary file and renames it
// whole, so the output is one of the two renders, never a splice of both.
TEST_F(RenderTool, TwoRendersToOneOutputAtOnceLeaveOneWholeRender) {
  const std::string song = source_path("data/testmod.uni");
  // One second apart, so the renders overlap for nearly their whole run and yet differ in size:
  // 42336044 bytes against 42159644. A file mixed from both would equal neither.
  const std::vector<std::string> lengths = {"240", "239"};
  std::vector<std::string> alone;
  for (const std::string& seconds : lengths) {
    ASSERT_EQ(run_program(render_in(dir_, {"--seconds", seconds, song, "alone.wav"})).exit_code, 0);
    alone.push_back(read_file(path("alone.wav")));
  }
  // Removed so that the count below comes to exactly two entries, the fixture's song and out.wav.
  fs::remove(path("alone.wav"));
  // In the first round out.wav does not exist yet; in the second the two renders also compete to
  // replace an existing file.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> renders;
    int codes[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      // i is captured by value because the loop changes it while the threads run. Each thread
      // writes its own element of codes, which is read only after both joins.
      renders.emplace_back([&, i] { codes[i] = run_program(render_in(dir_, {"--seconds", lengths[i], song, "out.wav"})).exit_code; });
    }
    for (std::thread& t : renders) t.join();
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    const std::string out = read_file(path("out.wav"));
    EXPECT_TRUE(out == alone[0] || out == alone[1]) << "round " << round << ": " << out.size() << " bytes";
    EXPECT_EQ(folder_contents(dir_).size(), 2u) << "no temporary file left";
  }
}

// ---- Encodings, read back with libsndfile.

TEST_F(RenderTool, EachEncodingReadsBackWithItsLengthRateAndChannels) {
  const std::string song = source_path("data/testmod.uni");
  // Besides the plain extensions, the rows cover an upper-case one, a --format given for a name
  // that tells nothing (flac.bin), and Opus without --rate, which comes out at 48000 Hz because it
  // does not take 44100.
  struct Case {
    std::vector<std::string> args;  // before SONG OUT
    std::string out;
    int major_format;
    int subtype;
    int rate_hz;
    bool repeatable;  // the same bytes every time
  } cases[] = {
      {{}, "out.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 44100, true},
      {{"--float"}, "float.wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT, 44100, true},
      {{"--rate", "48000"}, "48k.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 48000, true},
      {{}, "out.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 44100, true},
      {{"--format", "flac"}, "flac.bin", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 44100, true},
      {{}, "OUT.OGG", SF_FORMAT_OGG, SF_FORMAT_VORBIS, 44100, true},
      {{}, "out.opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, 48000, true},
      // LAME 3.100 reads memory it never wrote while encoding (valgrind shows it), so its bytes
      // differ from run to run; the sound's length, rate and channels do not.
      {{}, "out.mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 44100, false},
  };
  const double seconds = 3;
  std::map<std::string, SoundFile> read;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--seconds", "3", song, c.out});
    const ProgramResult first = run_program(render_in(dir_, args));
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // Read before the second run, which writes to the same name.
    const std::string bytes = read_file(path(c.out));
    ASSERT_EQ(run_program(render_in(dir_, args)).exit_code, 0);
    if (c.repeatable) {
      EXPECT_EQ(read_file(path(c.out)), bytes) << "a second render differs";
    }
    const SoundFile sound = read_sound(path(c.out));
    // libsndfile packs the container and the sample encoding into one integer, so each is masked
    // out and compared alone. Ogg needs both checks: Vorbis and Opus share the container.
    EXPECT_EQ(sound.info.format & SF_FORMAT_TYPEMASK, c.major_format);
    EXPECT_EQ(sound.info.format & SF_FORMAT_SUBMASK, c.subtype);
    EXPECT_EQ(sound.info.samplerate, c.rate_hz);
    EXPECT_EQ(sound.info.channels, 2);
    // 132300 frames at 44100 Hz and 144000 at 48000 Hz. The count is exact for the lossy formats
    // too, so padding added by an encoder must not show up as extra sound.
    EXPECT_EQ(sound.info.frames, static_cast<sf_count_t>(seconds * c.rate_hz));
    read[c.out] = sound;
  }
  // Lossless: FLAC and float WAV hold exactly the WAV's samples.
  EXPECT_EQ(read["out.flac"].samples, read["out.wav"].samples);
  // Exact equality works on these floats because a 16-bit value divided by 32768 fits a float
  // without rounding.
  EXPECT_EQ(read["flac.bin"].samples, read["out.wav"].samples);
  EXPECT_EQ(read["float.wav"].samples, read["out.wav"].samples);
  // Lossy: the same music, not silence (a level within a few per cent of the WAV's).
  auto level = [](const std::vector<float>& s) {
    // The root mean square of the samples. It does not depend on how many there are, so the Opus
    // file at 48000 Hz can be held against the WAV at 44100 Hz, where comparing sample by sample
    // could not work.
    double sum = 0;
    for (float v : s) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(s.size()));
  };
  const double wav_level = level(read["out.wav"].samples);
  // A nearly silent reference would make the ratios below meaningless, so the test stops here in
  // that case.
  ASSERT_GT(wav_level, 0.01);
  for (const char* lossy : {"OUT.OGG", "out.opus", "out.mp3"}) EXPECT_NEAR(level(read[lossy].samples) / wav_level, 1.0, 0.05) << lossy;
}

TEST_F(RenderTool, ARateChangesTheNumberOfFramesNotThePitch) {
  std::map<std::string, double> pitch;
  for (const std::string rate : {"44100", "48000", "22050"}) {
    const std::string out = "tone" + rate + ".wav";
    ASSERT_EQ(run_program(render_in(dir_, {"--rate", rate, "--seconds", "0.35", "song.uni", out})).exit_code, 0);
    const Wav wav = read_wav(path(out));
    ASSERT_EQ(wav.rate_hz, std::stoul(rate));
    // 0.35 s is 15435 frames at 44100 Hz and 16800 at 48000 Hz.
    EXPECT_EQ(wav.left.size(), static_cast<size_t>(std::lround(0.35 * std::stod(rate))));
    // Measured inside the first note. A tick lasts 2.5 / 125 = 0.02 s and a row has 3 ticks, so
    // the second note, on row 8, would start at 0.48 s, after the end of this render.
    pitch[rate] = pitch_hz(wav, 0.1, 0.3);
  }
  ASSERT_GT(pitch["44100"], 200);
  // Writing unchanged samples under another rate would shift the pitch by 48000 / 44100, about
  // 1.088, far outside this tolerance of 0.05 per cent.
  EXPECT_NEAR(pitch["48000"] / pitch["44100"], 1.0, 0.0005);
  EXPECT_NEAR(pitch["22050"] / pitch["44100"], 1.0, 0.0005);
}

// The load time before the song's first tick is not written: the first note sounds within two
// ticks of the file's start (the player decodes row 0 on its second tick), where it used to
// follow a third of a second of silence.
TEST_F(RenderTool, TheFileStartsWithTheSongsFirstTick) {
  ASSERT_EQ(run_program(render_in(dir_, {"--seconds", "1", "song.uni", "out.wav"})).exit_code, 0);
  const Wav wav = read_wav(path("out.wav"));
  ASSERT_EQ(wav.left.size(), 44100u) << "--seconds counts from the first tick";
  const std::vector<double> starts = onsets(wav, 2000, 200);
  ASSERT_FALSE(starts.empty());
  EXPECT_LT(starts[0], 0.065);
  // At tempo 125 a tick is 0.02 s, so a note decoded on the second tick can't sound much before
  // that. The lower bound of 0.015 s catches a start that has been cut off, the upper one silence
  // left in front.
  EXPECT_GT(starts[0], 0.015);
}

// The card has no centre pan (its position 8 is 0.58 dB louder on the right), so --stereo 0 is
// made mono after it: both sides equal, frame by frame, on a song that pans hard left and right.
// Any other width keeps the card's own stereo.
TEST_F(RenderTool, StereoZeroIsExactlyMono) {
  SongBuilder song(2);
  song.speed(3).tempo(125).channel_pan(0, 0).channel_pan(1, 255);
  const uint16_t ins = add_sine_instrument(song);
  const uint16_t p = song.add_pattern(16);
  song.cell(p, 0, 0).note(48).instrument(static_cast<uint8_t>(ins));
  song.cell(p, 4, 1).note(55).instrument(static_cast<uint8_t>(ins));
  song.orders({0});
  write_song(song, path("panned.uni"));
  struct Case {
    const char* percent;
    bool mono;
  } cases[] = {{"0", true}, {"1", false}, {"50", false}, {"100", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    ASSERT_EQ(run_program(render_in(dir_, {"--stereo", c.percent, "panned.uni", "out.wav"})).exit_code, 0);
    const Wav wav = read_wav(path("out.wav"));
    ASSERT_GT(wav.left.size(), 44100u / 2);
    ASSERT_GT(rms(wav.left, 44100, 0.1, 0.9), 500);
    EXPECT_EQ(wav.left == wav.right, c.mono);
  }
}

// Every option's text starts in one column, its continuation lines too, within 80 columns.
TEST(ProgramHelp, EveryOptionsTextStartsInOneColumn) {
  for (const char* program : {"tonvek-render", "tonvek-play", "tonvek-convert"}) {
    SCOPED_TRACE(program);
    ProgramRun run = render_run({"--help"});
    run.program = binary_path(program);
    const ProgramResult result = run_program(run);
    ASSERT_EQ(result.exit_code, 0);
    std::set<size_t> columns;
    std::istringstream lines(result.out);
    size_t options = 0;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 80u) << line;
      if (line.rfind("  --", 0) == 0) {
        const size_t gap = line.find("  ", 2);
        if (gap == std::string::npos) continue;  // "--help, --version" has no text
        columns.insert(line.find_first_not_of(' ', gap));
        ++options;
      } else if (line.rfind("     ", 0) == 0 && options > 0) {
        columns.insert(line.find_first_not_of(' '));
      }
    }
    EXPECT_GT(options, 2u);
    EXPECT_EQ(columns.size(), 1u) << result.out;
  }
}

}  // namespace

namespace {

// One channel, speed 31 at 32 BPM (2.42 s a row), positions of one pattern of the given rows: no
// row is played twice, so the song ends where its order list does.
void write_slow_song(const std::string& path, uint16_t rows, uint8_t positions, uint8_t speed = 31) {
  SongBuilder song(1);
  song.speed(speed).tempo(32);
  add_sine_instrument(song);
  const uint16_t p = song.add_pattern(rows);
  song.cell(p, 0, 0).note(48).instrument(0);
  song.orders(std::vector<uint8_t>(positions, 0));
  write_song(song, path);
}

double wav_seconds(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return -1;
  sf_close(file);
  return static_cast<double>(info.frames) / info.samplerate;
}

TEST(RenderCap, ASongThatEndsIsRenderedToItsEndHoweverLong) {
  const std::string dir = make_temp_dir("render-long");
  // 47 x 64 rows: 2:01:25 and the start-up's two ticks, then the second that follows the end.
  write_slow_song(dir + "/long.uni", 64, 47);
  const double song_seconds = 47 * 64 * 31 * 2.5 / 32 + 2 * 2.5 / 32;
  const ProgramResult result = run_program(render_run({"--rate", "8000", dir + "/long.uni", dir + "/long.wav"}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err.find("no end found"), std::string::npos) << result.err;
  // Within a second over two hours: the card's and the PIT's clocks drift apart by a few parts in
  // 100,000; a cap would stop it at 1800 s.
  EXPECT_NEAR(wav_seconds(dir + "/long.wav"), song_seconds + 1, 1.0);
  fs::remove(dir + "/long.wav");
}

TEST(RenderCap, ASongWithNoEndFoundStopsAtMaxSecondsAndSaysSo) {
  const std::string dir = make_temp_dir("render-cap");
  // 256 positions of 32 rows at speed 255: about 45 hours, past the day the end is looked for.
  write_slow_song(dir + "/endless.uni", 32, 255, 255);
  struct Case {
    std::vector<std::string> max_seconds;
    double seconds;
    const char* said;
  } cases[] = {
      {{"--max-seconds", "3"}, 3, "no end found; the render stopped after 3 seconds (--max-seconds sets how long)"},
      {{"--max-seconds", "120"}, 120, "no end found; the render stopped after 2 minutes (--max-seconds sets how long)"},
      {{}, 1800, "no end found; the render stopped after 30 minutes (--max-seconds sets how long)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.max_seconds;
    for (const std::string& a : {std::string("--rate"), std::string("8000"), dir + "/endless.uni", dir + "/out.wav"}) {
      args.push_back(a);
    }
    const ProgramResult result = run_program(render_run(args));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find(std::string("endless.uni: ") + c.said), std::string::npos) << result.err;
    EXPECT_DOUBLE_EQ(wav_seconds(dir + "/out.wav"), c.seconds) << c.said;
  }
  fs::remove(dir + "/out.wav");
}

}  // namespace

namespace {

// The renderer holds only what waits to be written: a long render takes no more memory than a
// short one (a minute of output would be 10 MB).
TEST(RenderMemory, ALongRenderTakesNoMoreMemoryThanAShortOne) {
  const std::string dir = make_temp_dir("render-memory");
  write_small_song(dir + "/song.uni");
  uint64_t resident[2] = {};
  // The longer render produces about 21 MB of samples. Holding them in memory would go far beyond
  // the 2048 KiB of slack allowed below, while ordinary variation between runs fits in it.
  const char* seconds[2] = {"2", "120"};
  for (int i = 0; i < 2; ++i) {
    const ProgramResult r = run_program(render_run({"--seconds", seconds[i], dir + "/song.uni", dir + "/out.wav"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    resident[i] = r.max_resident_kib;
  }
  // A reading of zero would mean that memory was not measured, and the comparison below would then
  // prove nothing.
  ASSERT_GT(resident[0], 0u);
  EXPECT_LT(resident[1], resident[0] + 2048) << resident[0] << " KiB for 2 s, " << resident[1] << " KiB for 120 s";
}

}  // namespace
