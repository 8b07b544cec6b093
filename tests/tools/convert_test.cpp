// tonvek-convert as a user runs it: what it writes plays the same, and every refusal says why.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "frontend/run_program.h"

namespace {

// Reads the raw bytes. A file that cannot be opened comes back as an empty string, so comparing
// two files says something only once the runs that wrote them are known to have succeeded.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProgramRun convert_run(const std::vector<std::string>& args) {
  ProgramRun run;
  run.program = binary_path("tonvek-convert");
  run.args = args;
  return run;
}

TEST(Convert, TheBundledSongConvertedRendersAndTracesTheSame) {
  const std::string dir = make_temp_dir("convert");
  const ProgramResult converted = run_program(convert_run({source_path("data/testmod.uni"), dir + "/song.uni"}));
  ASSERT_EQ(converted.exit_code, 0) << converted.err;
  EXPECT_NE(converted.err.find("testmod.uni: UNI"), std::string::npos) << converted.err;
  for (const std::string& song : {source_path("data/testmod.uni"), dir + "/song.uni"}) {
    // The tag keeps the two runs' WAV and CSV apart, so both pairs are still there to compare
    // after the loop.
    const std::string tag = song == dir + "/song.uni" ? "converted" : "original";
    ProgramRun render = render_run({"--seconds", "4", "--trace", dir + "/" + tag + ".csv", song, dir + "/" + tag + ".wav"});
    ASSERT_EQ(run_program(render).exit_code, 0) << tag;
  }
  EXPECT_EQ(file_bytes(dir + "/original.wav"), file_bytes(dir + "/converted.wav"));
  EXPECT_EQ(file_bytes(dir + "/original.csv"), file_bytes(dir + "/converted.csv"));
}

TEST(Convert, RefusalsSayWhatIsWrongAndLeaveFilesAlone) {
  const std::string dir = make_temp_dir("convert-refusals");
  const std::string song = dir + "/song.uni";
  const std::string junk = dir + "/junk.bin";
  const std::string kept = dir + "/kept.uni";
  std::ofstream(song, std::ios::binary) << file_bytes(source_path("data/testmod.uni"));
  std::ofstream(junk, std::ios::binary) << std::string(2000, 'x');
  std::ofstream(kept, std::ios::binary) << "precious";
  // Exit code 2 goes with a command line that makes no sense, and the usage follows its message;
  // exit code 1 goes with files that cannot be read or written as asked.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {{}, 2, "tonvek-convert: a song and an output file are needed\nusage:"},
      {{song, kept, "third"}, 2, "tonvek-convert: too many files\nusage:"},
      {{"--bogus", song, kept}, 2, "tonvek-convert: unknown option '--bogus'\nusage:"},
      {{song, song}, 1, "tonvek-convert: " + song + ": is the input; name another output\n"},
      {{dir + "/missing.mod", kept}, 1, "tonvek-convert: " + dir + "/missing.mod: No such file or directory\n"},
      {{dir, kept}, 1, "tonvek-convert: " + dir + ": is a directory\n"},
      {{song, dir}, 1, "tonvek-convert: " + dir + ": is a directory\n"},
      {{junk, kept}, 1, "tonvek-convert: " + junk + ": Unknown module format.\n"},
      {{song, dir + "/no/such/folder/out.uni"}, 1, "tonvek-convert: " + dir + "/no/such/folder/out.uni: No such file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The refusals of an unusable input (the missing file, the folder, the junk) run with --quiet,
    // which must not silence an error. The exit code is tested first because the case without
    // arguments has no args[0] to look at.
    if (c.exit_code == 1 && c.args[0] != song) args.insert(args.begin(), "--quiet");
    const ProgramResult r = run_program(convert_run(args));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // A substring is enough: the usage text follows some messages, and the last one stops before
    // the end of the system's reason.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Five cases name kept.uni as their output and one names the song as both input and output, so a
  // program that opened its output too early would show here.
  EXPECT_EQ(file_bytes(kept), "precious");
  EXPECT_EQ(file_bytes(song), file_bytes(source_path("data/testmod.uni")));
}

}  // namespace
