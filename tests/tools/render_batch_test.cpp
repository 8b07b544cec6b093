// tonvek-render SONG... -o DIR: every song into the folder at once, each the bytes its own render
// gives; a song that fails is named and the others are still rendered.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/run_program.h"
#include "support/mod_writer.h"
#include "support/packer_writer.h"
#include "support/s3m_writer.h"
#include "support/xm_writer.h"

namespace {

// A file that is not there reads as an empty string; the failure test relies on this to see that a
// refused song left no output.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class RenderBatch : public testing::Test {
 protected:
  // The order matters, because the tests pick songs by index: 0 is the bundled song, 1 and 2 are
  // MODs, 3 is the S3M, and 4 and 5 are the XMs. The expected message about the twin needs
  // effects.xm at index 4.
  void SetUp() override {
    dir_ = make_temp_dir("render-batch");
    songs_ = {source_path("data/testmod.uni")};
    for (auto& [name, bytes] : test_support::mod_seed_songs()) {
      // The bundled song is already in the list, so this lets in the first two MODs and passes
      // over the rest.
      if (songs_.size() < 3) {
        write_file(dir_ + "/" + name, bytes);
        songs_.push_back(dir_ + "/" + name);
      }
    }
    // The writer puts its whole set of songs into the folder, of which one joins the list. FAIL
    // returns from SetUp at once.
    if (!test_support::s3m_write_fuzz_seeds(dir_)) FAIL() << "cannot write the S3M songs";
    songs_.push_back(dir_ + "/s3m-effects.s3m");
    for (auto& [name, bytes] : test_support::xm_seed_songs()) {
      if (name == "effects.xm" || name == "adpcm-stereo.xm") {
        write_file(dir_ + "/" + name, bytes);
        songs_.push_back(dir_ + "/" + name);
      }
    }
  }
  // "/tmp/a/effects.xm" gives "effects". Without a slash, npos + 1 wraps to 0 and the whole name
  // is kept; without a dot, substr up to npos keeps it whole too.
  static std::string stem(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.rfind('.'));
  }
  // The song rendered alone to a file of its own.
  std::string alone(const std::string& song, const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    // The prefix keeps these files apart from the songs. The caller passes no --format, so the
    // .flac ending alone has to lead to the same encoding as the batch's explicit option.
    const std::string out = dir_ + "/alone-" + stem(song) + ".flac";
    args.push_back(song);
    args.push_back(out);
    const ProgramResult r = run_program(render_run(args));
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns a string.
    EXPECT_EQ(r.exit_code, 0) << song << ": " << r.err;
    return read_file(out);
  }

  std::string dir_;
  std::vector<std::string> songs_;
};

TEST_F(RenderBatch, EverySongOfEveryFormatIsTheSameBytesAsRenderedAlone) {
  // One bundled song, two MODs, one S3M and two XMs; a seed that was renamed or dropped stops the
  // test here, before a wrong index is used.
  ASSERT_EQ(songs_.size(), 6u);
  const std::vector<std::string> options = {"--seconds", "2", "--format", "flac"};
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--jobs", "4"});
  args.insert(args.end(), songs_.begin(), songs_.end());
  args.insert(args.end(), {"-o", dir_ + "/out"});
  const ProgramResult r = run_program(render_run(args));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string& song : songs_) {
    SCOPED_TRACE(song);
    const std::string together = read_file(dir_ + "/out/" + stem(song) + ".flac");
    // Two unreadable files would both be empty and compare equal, so the size is checked first.
    EXPECT_GT(together.size(), 1000u);
    // The comparison is made outside the macro's own printing, so a mismatch does not dump two
    // whole FLAC files into the log.
    EXPECT_TRUE(together == alone(song, {"--seconds", "2"}));
  }
}

TEST_F(RenderBatch, FailuresAreNamedAndTheOtherSongsStillRender) {
  const std::string missing = dir_ + "/missing.mod";
  const std::string junk = dir_ + "/junk.xm";
  write_file(junk, {'n', 'o', ' ', 's', 'o', 'n', 'g'});
  // A second song named as the first would write the same output: it is refused.
  const std::string twin_dir = make_temp_dir("render-batch-twin");
  write_file(twin_dir + "/effects.xm", test_support::xm_seed_songs()[1].second);
  // The songs that fail stand between good ones, and songs_[1] comes after them all, so a batch
  // that stopped at its first failure would miss it. The twin follows songs_[4], which therefore
  // holds the name first.
  const ProgramResult r = run_program(render_run(
      {"--seconds", "1", songs_[0], missing, junk, songs_[4], twin_dir + "/effects.xm", songs_[1], "-o", dir_ + "/out"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("tonvek-render: " + missing + ": No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tonvek-render: " + junk + ": Unknown module format."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tonvek-render: " + twin_dir + "/effects.xm: would be written to " + dir_ +
                       "/out/effects.wav as " + songs_[4] + " is"),
            std::string::npos)
      << r.err;
  // 44 bytes is a plain WAV header, so anything longer holds sound as well.
  for (const std::string& song : {songs_[0], songs_[4], songs_[1]}) {
    EXPECT_GT(read_file(dir_ + "/out/" + stem(song) + ".wav").size(), 44u) << song;
  }
  EXPECT_EQ(read_file(dir_ + "/out/junk.wav"), "");
  EXPECT_EQ(read_file(dir_ + "/out/missing.wav"), "");
}

TEST_F(RenderBatch, ArgumentsThatDoNotFitABatchAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{"-o", "out"}, "tonvek-render: no song to render into 'out'\n"},
      {{"--trace", "t.csv", "a.mod", "-o", "out"},
       "tonvek-render: --trace: a trace is written for one song; give SONG OUT instead of -o\n"},
      {{"--jobs", "2", "a.mod", "a.wav"}, "tonvek-render: --jobs: songs are rendered at once only into a folder (-o DIR)\n"},
      {{"--jobs", "0", "a.mod", "-o", "out"}, "tonvek-render: --jobs: '0' is not a number of songs at once (1 to 256)\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = run_program(render_run(c.args));
    EXPECT_EQ(r.exit_code, 2);
    // Only the first line is compared, with its line break. If there is no line break, npos + 1
    // wraps to 0, the text is empty and the check fails.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.problem);
  }
  write_file(dir_ + "/file", {'x'});
  // These arguments do fit a batch; it is the file standing where the folder should be that is
  // refused, hence exit code 1 and no usage text after the message.
  const ProgramResult r = run_program(render_run({songs_[0], "-o", dir_ + "/file"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tonvek-render: " + dir_ + "/file: is not a folder\n");
}

}  // namespace

TEST_F(RenderBatch, AZipsMemberIsNamedAfterTheMember) {
  const std::string song = read_file(songs_[1]);
  // The part after the colon in "songs.zip:tune.mod" picks the member, and the output must be
  // tune.wav, not songs.wav.
  write_file(dir_ + "/songs.zip", test_support::zip_pack({{"tune.mod", {song.begin(), song.end()}}}));
  const ProgramResult r =
      run_program(render_run({"--seconds", "1", dir_ + "/songs.zip:tune.mod", "-o", dir_ + "/out"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(read_file(dir_ + "/out/tune.wav").size(), 1000u);
}
