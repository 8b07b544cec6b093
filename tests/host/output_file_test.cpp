#include "host/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A growing file keeps blocks reserved past its end while it is written; once committed it holds
// exactly what was written, and no more of the disk than its length needs.
TEST(OutputFile, AFileGrownInPiecesEndsAtItsLengthOnDisk) {
  char folder[] = "/tmp/tonvek-output-file-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/out.bin";
  struct Case {
    size_t pieces;
    size_t piece_bytes;
  };
  // Within the first reserved step, and across several (with write-back started on the way).
  for (const Case& c : {Case{3, 1000}, Case{41, 300'001}}) {
    SCOPED_TRACE(c.pieces * c.piece_bytes);
    host::OutputFile out(path, false);
    std::string error;
    ASSERT_TRUE(out.open(&error)) << error;
    std::vector<uint8_t> written;
    for (size_t piece = 0; piece < c.pieces; ++piece) {
      std::vector<uint8_t> bytes(c.piece_bytes);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + piece);
      ASSERT_EQ(write(out.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      written.insert(written.end(), bytes.begin(), bytes.end());
      out.grown();
    }
    ASSERT_TRUE(out.commit(&error)) << error;

    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(read == written) << read.size() << " bytes read of " << written.size();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Whole file-system blocks, at most 64 KB of them past the end; a 4 MB reservation left behind shows.
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, written.size() + 65536);
  }
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
