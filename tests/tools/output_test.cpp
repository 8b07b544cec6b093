// Every program that writes a file writes it through one output path: a device, a FIFO, "-" and
// /dev/stdout are written directly and never replaced, a link is written where it points (a
// dangling one too), the input is never written, a full disk fails with its reason and leaves
// what was there, and a kill leaves no temporary file behind.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frontend/run_program.h"
#include "frontend/test_songs.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file's bytes as a failure shows them: short ones whole, long ones by size and hash.
std::string shown(const std::string& bytes) {
  if (bytes.size() <= 64) return bytes;
  return "<" + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes)) + ">";
}

// What a folder holds: every name with its kind, and the bytes of each regular file.
std::map<std::string, std::string> folder_contents(const std::string& dir) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      contents[name] = "<link " + fs::read_symlink(entry.path()).string() + ">";
    } else if (entry.is_fifo()) {
      contents[name] = "<fifo>";
    } else if (entry.is_directory()) {
      contents[name] = "<folder>";
    } else {
      contents[name] = shown(read_file(entry.path().string()));
    }
  }
  return contents;
}

// A device as the system knows it: its kind and its numbers.
struct DeviceNode {
  mode_t type = 0;
  dev_t numbers = 0;
  bool operator==(const DeviceNode&) const = default;
};
DeviceNode device_node(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  return {static_cast<mode_t>(st.st_mode & S_IFMT), st.st_rdev};
}

// Half a second of one channel: a sine note on row 0 and another on row 8.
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

// A program that writes SONG to OUT, as its user names them.
struct Writer {
  const char* name;
  std::function<ProgramRun(const std::string& song, const std::string& out)> run;
  // What a whole output starts with, and how long its header is (the part a stream writes its own way).
  const char* magic;
  size_t header_bytes;
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

ProgramRun play_to_wav(const std::string& song, const std::string& out) {
  ProgramRun run;
  run.program = binary_path("tonvek-play");
  run.args = {"--quiet", "--output", "wav:" + out, song};
  run.unset_env = {"ULTRASND", "TONVEK_GUS_PORT", "TONVEK_GUS_DRAM", "TONVEK_AUDIO"};
  return run;
}

const Writer WRITERS[] = {
    {"tonvek-render", [](const std::string& song, const std::string& out) { return render_run({"--format", "wav", song, out}); },
     "RIFF", 44},
    {"tonvek-convert",
     [](const std::string& song, const std::string& out) {
       ProgramRun run;
       run.program = binary_path("tonvek-convert");
       run.args = {"--quiet", song, out};
       return run;
     },
     "UN", 0},
    {"tonvek-play", play_to_wav, "RIFF", 44},
};

class OutputPath : public testing::TestWithParam<Writer> {
 protected:
  void SetUp() override {
    std::string name = GetParam().name;
    dir_ = make_temp_dir("output-" + name);
    write_small_song(path("song.uni"));
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  ProgramRun run_in_dir(const std::string& out) const {
    ProgramRun run = GetParam().run(path("song.uni"), out);
    run.working_dir = dir_;
    return run;
  }

  std::string dir_;
};

// Each target in turn: the program's exit, what reached the target, and that nothing else changed.
TEST_P(OutputPath, EveryKindOfTargetIsWrittenDirectlyOrRefusedAndNothingElseChanges) {
  const Writer& writer = GetParam();
  const ProgramResult reference = run_program(run_in_dir(path("reference.out")));
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  const std::string whole = read_file(path("reference.out"));
  ASSERT_EQ(whole.compare(0, std::strlen(writer.magic), writer.magic), 0);
  ASSERT_GT(whole.size(), writer.header_bytes + 100);
  fs::remove(path("reference.out"));
  const std::string body = whole.substr(writer.header_bytes);
  // What a target received is the output: the same bytes after a header a stream may write its way.
  auto expect_the_output = [&](const std::string& received) {
    ASSERT_GE(received.size(), writer.header_bytes);
    EXPECT_EQ(received.compare(0, std::strlen(writer.magic), writer.magic), 0);
    EXPECT_EQ(shown(received.substr(writer.header_bytes)), shown(body));
  };

  ASSERT_EQ(mkfifo(path("fifo.out").c_str(), 0644), 0);
  fs::create_symlink("song.uni", path("to-the-song.out"));
  fs::create_symlink("made-through-the-link.out", path("dangling.out"));
  const DeviceNode null_device = device_node("/dev/null");
  const DeviceNode full_device = device_node("/dev/full");
  ASSERT_EQ(null_device.type, S_IFCHR);
  ASSERT_EQ(full_device.type, S_IFCHR);
  const std::string song_bytes = read_file(path("song.uni"));

  struct Case {
    std::string out;
    int exit_code;
    std::string message;  // on standard error, with the program's name before it; empty: none
  } cases[] = {
      {"-", 0, ""},
      {"/dev/stdout", 0, ""},
      {"/dev/null", 0, ""},
      {"fifo.out", 0, ""},
      {"dangling.out", 0, ""},
      {"to-the-song.out", 1, "to-the-song.out: is "},
      {"song.uni", 1, "song.uni: is "},
      {"/dev/full", 1, "/dev/full: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const auto before = folder_contents(dir_);
    std::string heard;
    std::thread reader;
    if (c.out == "fifo.out") reader = std::thread([&] { heard = read_file(path("fifo.out")); });
    const ProgramResult result = run_program(run_in_dir(c.out));
    if (reader.joinable()) reader.join();
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    if (c.exit_code != 0) {
      EXPECT_NE(result.err.find(std::string(writer.name) + ": " + c.message), std::string::npos) << result.err;
    }
    auto after = folder_contents(dir_);
    if (c.out == "-" || c.out == "/dev/stdout") expect_the_output(result.out);
    if (c.out == "fifo.out") expect_the_output(heard);
    if (c.out == "dangling.out") {
      // The link stays a link; the file it names is made.
      ASSERT_TRUE(after.count("made-through-the-link.out"));
      EXPECT_EQ(after["made-through-the-link.out"], shown(whole));
      after.erase("made-through-the-link.out");
      fs::remove(path("made-through-the-link.out"));
    }
    EXPECT_EQ(after, before) << "only the target may change";
    EXPECT_EQ(read_file(path("song.uni")), song_bytes);
    EXPECT_EQ(device_node("/dev/null"), null_device);
    EXPECT_EQ(device_node("/dev/full"), full_device);
  }
}

// A kill gives no chance to clean up: the file being written has no name until it is complete.
TEST(OutputPathKill, AKilledRenderLeavesNoTemporaryFile) {
  const std::string dir = make_temp_dir("output-kill");
  ProgramRun run = render_run({"--seconds", "1800", source_path("data/testmod.uni"), dir + "/out.flac"});
  run.signal_number = SIGKILL;
  run.signal_delay_seconds = 0.3;
  const ProgramResult result = run_program(run);
  ASSERT_EQ(result.exit_code, 128 + SIGKILL) << "the render ended before the kill; " << result.err;
  EXPECT_TRUE(folder_contents(dir).empty()) << "no file, hidden or not";
}

// A disk of its own for this test: a small tmpfs at dir, in a mount namespace of this process
// only (nothing outside it sees the mount). Empty when it is mounted, else why it could not be.
std::string mount_small_disk(const std::string& dir) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of our own: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("the mounts cannot be made private: ") + std::strerror(errno);
  }
  if (mount("tonvek-test", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
    return std::string("no tmpfs may be mounted: ") + std::strerror(errno);
  }
  return "";
}

// Fills the disk that path is on, leaving spare_bytes free (in whole pages).
void fill_disk(const std::string& path, size_t spare_bytes) {
  const std::string spare = path + ".spare";
  { std::ofstream(spare, std::ios::binary) << std::string(spare_bytes, 's'); }
  std::ofstream filler(path, std::ios::binary);
  const std::string page(4096, 'f');
  while (filler.write(page.data(), page.size())) filler.flush();
  filler.close();
  fs::remove(spare);
}

TEST_P(OutputPath, AFullDiskFailsWithItsReasonOnceAndKeepsTheFileThatWasThere) {
  const Writer& writer = GetParam();
  const std::string disk = path("disk");
  fs::create_directory(disk);
  const std::string why = mount_small_disk(disk);
  if (!why.empty()) GTEST_SKIP() << "a full disk needs a small tmpfs of its own, and " << why;
  { std::ofstream(disk + "/kept.out", std::ios::binary) << "a file worth keeping"; }
  // Room for a header, not for the output.
  fill_disk(disk + "/filler", 4096);

  for (const std::string out : {"kept.out", "new.out"}) {
    SCOPED_TRACE(out);
    const auto before = folder_contents(disk);
    // The bundled song: more than the disk holds in every encoding.
    ProgramRun run = GetParam().run(source_path("data/testmod.uni"), disk + "/" + out);
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    const std::string failed = std::string(writer.name) + ": the audio output failed";
    size_t said = 0;
    for (size_t at = result.err.find(failed); at != std::string::npos; at = result.err.find(failed, at + 1)) ++said;
    // The recording opens (its header fits) and fails as it plays: said once, not again at the end.
    const bool records = writer.name == std::string("tonvek-play");
    EXPECT_EQ(said, records ? 1u : 0u) << result.err;
    auto after = folder_contents(disk);
    auto expected = before;
    if (records) {
      // A recording is written in place as it plays: the target holds what fitted, as a WAV.
      ASSERT_TRUE(after.count(out));
      EXPECT_EQ(after[out].substr(0, 4), "RIFF");
      expected[out] = after[out];
    }
    EXPECT_EQ(after, expected) << "nothing but the target changed";
  }
  umount2(disk.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, OutputPath, testing::ValuesIn(WRITERS),
                         [](const testing::TestParamInfo<Writer>& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
