#include "host/wav_sink.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using audio::WavSink;

// Gives an empty vector when the file cannot be opened, which the size check in
// expect_complete_header then reports.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The top byte is cast before the shift because it would otherwise be a signed int, and a value of
// 80h or more would reach the sign bit. The caller makes sure that at + 3 lies inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Every field of the header of a 16-bit stereo 44100 Hz file, and its sizes against the file's.
void expect_complete_header(const std::vector<uint8_t>& b, uint32_t data_bytes) {
  // Stops the helper before it indexes a file that is too short. It returns from the helper only;
  // the calling test goes on.
  ASSERT_EQ(b.size(), 44u + data_bytes);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(le32(b, 4), 36 + data_bytes);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32(b, 16), 16u);
  const std::vector<uint8_t> fmt(b.begin() + 20, b.begin() + 36);
  const std::vector<uint8_t> pcm_stereo_44100_16 = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
  EXPECT_EQ(fmt, pcm_stereo_44100_16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(le32(b, 40), data_bytes);
}

class WavSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("tonvek-wav-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "out.wav").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(WavSinkTest, HeaderFollowsTheDataWithinASecondAndIsExactAtTheEnd) {
  std::string error;
  auto sink = WavSink::open(path_, &error);
  ASSERT_TRUE(sink) << error;
  expect_complete_header(file_bytes(path_), 0);
  std::vector<int16_t> expected_data;
  struct Step {
    size_t frames;
    uint32_t header_frames;  // what the header says afterwards
  } steps[] = {
      {1, 0}, {1000, 0},         // less than a second: the header waits
      {44100, 45101},            // a second more: written
      {37, 45101}, {44062, 45101},  // 44099 frames more: one short of a second
      {1, 89201},                   // now a second
  };
  for (const Step& step : steps) {
    std::vector<int16_t> batch(2 * step.frames);
    // The values run on from batch to batch, because expected_data grows only after the write. A
    // batch that is lost, repeated or misplaced therefore shows up as a mismatch.
    for (size_t i = 0; i < batch.size(); ++i) batch[i] = static_cast<int16_t>(-300 + 17 * (expected_data.size() + i));
    ASSERT_TRUE(sink->write(batch.data(), step.frames));
    expected_data.insert(expected_data.end(), batch.begin(), batch.end());
    // Read back while the sink is still open: always a valid WAV, its sizes at most a second behind.
    const std::vector<uint8_t> b = file_bytes(path_);
    ASSERT_EQ(b.size(), 44 + 2 * expected_data.size());
    // The helper wants header and length to agree exactly, so it gets only the part the header
    // already counts. After the second step the file holds 1001 frames but the header says 0, and
    // just the first 44 bytes are passed.
    expect_complete_header(std::vector<uint8_t>(b.begin(), b.begin() + 44 + step.header_frames * 4),
                           step.header_frames * 4);
    for (size_t i = 0; i < expected_data.size(); ++i) {
      ASSERT_EQ(static_cast<int16_t>(b[44 + 2 * i] | b[45 + 2 * i] << 8), expected_data[i]) << i;
    }
  }
  EXPECT_EQ(sink->frames_written(), 89201u);
  EXPECT_TRUE(sink->finish());
  expect_complete_header(file_bytes(path_), 89201 * 4);
  EXPECT_FALSE(sink->write(expected_data.data(), 1));
  expect_complete_header(file_bytes(path_), 89201 * 4);
}

TEST_F(WavSinkTest, SignalTimeFinalizeCutsATornFrameAndFixesTheSizes) {
  std::string error;
  auto sink = WavSink::open(path_, &error);
  ASSERT_TRUE(sink) << error;
  const std::vector<int16_t> frames(2 * 10, 1234);
  ASSERT_TRUE(sink->write(frames.data(), 10));
  // As if a signal came in the middle of a write: three bytes of a frame are on disk, the
  // header still counts only the ten whole frames, then five more frames.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const uint8_t bytes[23] = {};
  // 23 bytes are five whole frames and three bytes over. They bypass the sink, whose own count
  // stays at 10 frames, so the expected 40 + 20 data bytes can only come from the file's real
  // length.
  ASSERT_EQ(::write(fd, bytes, sizeof bytes), 23);
  ::close(fd);
  audio::wav_finalize_for_signal();
  expect_complete_header(file_bytes(path_), 40 + 20);
}

// The child leaves through _exit on every path, so it never returns into the test framework or
// removes the folder the parent still has to read.
TEST_F(WavSinkTest, SigtermDuringWritesLeavesACompleteFile) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction sa = {};
    sa.sa_handler = [](int) {
      audio::wav_finalize_for_signal();
      _exit(0);
    };
    // Installed before the sink creates the file: once the parent sees the file, SIGTERM can no
    // longer end the child by its default action.
    sigaction(SIGTERM, &sa, nullptr);
    std::string error;
    auto sink = WavSink::open(path_, &error);
    if (!sink) _exit(3);
    std::vector<int16_t> frames(2 * 333);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(i);
    for (;;) sink->write(frames.data(), 333);
  }
  // Wait until the child has written something, then stop it.
  for (int i = 0; i < 2000 && (!std::filesystem::exists(path_) || std::filesystem::file_size(path_) < 100000); ++i)
    usleep(1000);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  // False if the signal itself killed the child, which would mean that the handler did not run to
  // its end.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<uint8_t> b = file_bytes(path_);
  ASSERT_GT(b.size(), 44u);
  EXPECT_EQ((b.size() - 44) % 4, 0u);
  expect_complete_header(b, static_cast<uint32_t>(b.size() - 44));
}

// Each step in the child that goes wrong has its own exit code from 2 to 7, so the status the
// parent prints names the step that failed.
TEST_F(WavSinkTest, AWriteCutShortByAFullDiskLeavesAFileThatAgreesWithItsHeader) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file size limit stands in for a full disk: the second write gets only 6 of its bytes down.
    signal(SIGXFSZ, SIG_IGN);
    if (!std::freopen("/dev/null", "w", stderr)) _exit(2);  // the sink's own line about it
    // 44 + 400 + 6 = 450 bytes: the header, the first 100 frames and a frame and a half of the
    // second write. The parent expects 444 bytes in the end, so those 6 must be taken back.
    const rlimit limit{44 + 4 * 100 + 6, 44 + 4 * 100 + 6};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    std::string error;
    auto sink = WavSink::open(path_, &error);
    if (!sink) _exit(4);
    const std::vector<int16_t> frames(2 * 100, 500);
    if (!sink->write(frames.data(), 100)) _exit(5);
    if (sink->write(frames.data(), 100)) _exit(6);
    if (sink->finish()) _exit(7);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  expect_complete_header(file_bytes(path_), 4 * 100);
}

TEST_F(WavSinkTest, RefusesAPathThatCannotBeCreated) {
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {(dir_ / "no-such-dir" / "out.wav").string(), "missing folder"},
      {dir_.string(), "a folder"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(WavSink::open(c.path, &error), nullptr) << c.why;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
}

// Both runs use the same path, so the second also shows that opening an existing file replaces its
// contents.
TEST_F(WavSinkTest, SameFramesGiveSameBytes) {
  const std::vector<int16_t> frames = {1, -1, 32767, -32768, 256, 255};
  std::vector<uint8_t> first;
  for (int run = 0; run < 2; ++run) {
    std::string error;
    auto sink = WavSink::open(path_, &error);
    ASSERT_TRUE(sink) << error;
    ASSERT_TRUE(sink->write(frames.data(), 3));
    ASSERT_TRUE(sink->finish());
    if (run == 0) first = file_bytes(path_);
  }
  const std::vector<uint8_t> b = file_bytes(path_);
  EXPECT_EQ(b, first);
  const std::vector<uint8_t> data(b.begin() + 44, b.end());
  // Samples are stored low byte first: 256 becomes 0, 1 and -32768 becomes 0, 80h.
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0x80, 0, 1, 0xFF, 0}));
}

}  // namespace

namespace {

// A 16-bit file written as a stream that can seek back: the stream's sizes until the end, then
// the real ones, as libsndfile's own WAV files have them.
TEST_F(WavSinkTest, AStreamOnAFileGetsItsRealSizesAtTheEnd) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string error;
  auto sink = audio::WavStreamSink::open(fd, audio::WavFormat{}, &error, true);
  ASSERT_TRUE(sink) << error;
  std::vector<int16_t> frames(2 * 1001);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(7 * i - 5000);
  ASSERT_TRUE(sink->write(frames.data(), 1000));
  ASSERT_TRUE(sink->write(frames.data() + 2000, 1));
  EXPECT_EQ(le32(file_bytes(path_), 40), audio::WAV_STREAM_DATA_BYTES);
  EXPECT_TRUE(sink->finish());
  const std::vector<uint8_t> b = file_bytes(path_);
  expect_complete_header(b, 1001 * 4);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(static_cast<int16_t>(b[44 + 2 * i] | b[45 + 2 * i] << 8), frames[i]) << i;
  }
  ::close(fd);
}

}  // namespace
