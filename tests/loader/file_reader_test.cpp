#include "loader/file_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "loader/loader_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file of `size` bytes counting 0, 1, 2, ... (mod 256), opened as the file being loaded.
class FileReaderTest : public testing::Test {
 protected:
  void open(uint32_t size) {
    bytes_.resize(size);
    for (uint32_t i = 0; i < size; ++i) bytes_[i] = static_cast<uint8_t>(i);
    handle_ = file_open_memory(bytes_.data(), size);
    loader_state().loader_file = handle_;
    error_clear();
  }
  void TearDown() override {
    if (handle_ >= 0) file_close(handle_);
    mem_fail_allocation_after(0);
  }

  Bytes bytes_;
  int16_t handle_ = -1;
};

TEST_F(FileReaderTest, ReadsStayInsideTheFileAndAShortfallMovesNothing) {
  open(100);
  FileReader in = FileReader::of_loader_file();
  EXPECT_EQ(in.length(), 100u);
  uint8_t out[8] = {};
  ASSERT_TRUE(in.read_at(96, out, 4));
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{96, 97, 98, 99}));
  EXPECT_EQ(in.position(), 100u);
  EXPECT_EQ(in.left(), 0u);

  ASSERT_TRUE(in.seek(90));
  EXPECT_FALSE(in.read(out, 11)) << "one byte past the end";
  EXPECT_EQ(in.position(), 90u);
  EXPECT_FALSE(in.read_at(0x100000000ull, out, 1)) << "offsets past 32 bits do not wrap";
  EXPECT_FALSE(in.seek(101));
  EXPECT_EQ(in.position(), 90u);
  EXPECT_TRUE(in.holds(100, 0));
  EXPECT_FALSE(in.holds(101, 0));

  // A record struct, read whole from the position.
  struct Pair {
    uint8_t first;
    uint8_t second;
  };
  static_assert(sizeof(Pair) == 2);
  Pair pair{};
  ASSERT_TRUE(in.seek(98));
  ASSERT_TRUE(in.read_record(&pair));
  EXPECT_EQ(pair.first, 98);
  EXPECT_EQ(pair.second, 99);
  EXPECT_FALSE(in.read_record(&pair)) << "at the end";

  // A record whose last fields a short file lacks: what is there, the rest zero.
  uint8_t record[8];
  std::fill(std::begin(record), std::end(record), 0xEE);
  EXPECT_EQ(in.read_some_at(97, record, sizeof record), 3u);
  EXPECT_EQ(Bytes(record, record + 8), (Bytes{97, 98, 99, 0, 0, 0, 0, 0}));
}

TEST_F(FileReaderTest, BulkReadsCrossTheFileLayersBlockSize) {
  open(70000);
  FileReader in = FileReader::of_loader_file();
  std::vector<uint8_t> all(70000);
  ASSERT_TRUE(in.read_at(0, all.data(), 70000));
  EXPECT_EQ(all, bytes_);
}

TEST_F(FileReaderTest, NeedRefusesWithTheFixedTextAndWhatWasRead) {
  open(100);
  FileReader in = FileReader::of_loader_file();
  uint8_t out[40];
  EXPECT_EQ(in.need_at(80, out, 40, ERROR_LOADING_PATTERN, "pattern 3"), 0);
  // The fixed text itself, byte for byte and the very pointer: the system's program prints it.
  EXPECT_EQ(error_state().last_error, error_text[ERROR_LOADING_PATTERN]);
  EXPECT_STREQ(error_detail(), "pattern 3: 40 bytes at offset 80 pass the file's end at 100");
  char line[ERROR_DESCRIPTION_SIZE];
  error_describe(line, sizeof line);
  EXPECT_STREQ(line, "Error loading pattern: pattern 3: 40 bytes at offset 80 pass the file's end at 100");

  // A later failure with only a fixed text carries no stale detail.
  error_state().last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
  EXPECT_STREQ(error_detail(), "");
  error_describe(line, sizeof line);
  EXPECT_STREQ(line, "Error allocating structure");
  error_clear();
  error_describe(line, sizeof line);
  EXPECT_STREQ(line, "");
}

TEST_F(FileReaderTest, ByteStreamGivesARunInBlocksAndEndsWithItOrTheFile) {
  open(10000);
  FileReader in = FileReader::of_loader_file();
  ByteStream run(in, 100, 5000);
  uint32_t count = 0;
  uint8_t byte = 0;
  bool in_order = true;
  while (run.next(&byte)) in_order = in_order && byte == static_cast<uint8_t>(100 + count++);
  EXPECT_EQ(count, 5000u);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(run.empty());
  EXPECT_EQ(run.next_or_zero(), 0);

  ByteStream tail(in, 9990, 5000);
  count = 0;
  while (tail.next(&byte)) ++count;
  EXPECT_EQ(count, 10u) << "the run stops at the file's end";
}

TEST(FileNumbers, LittleAndBigEndian) {
  const uint8_t b[4] = {0x12, 0x34, 0x56, 0x89};
  EXPECT_EQ(le16(b), 0x3412);
  EXPECT_EQ(be16(b), 0x1234);
  EXPECT_EQ(le32(b), 0x89563412u);
  EXPECT_EQ(be32(b), 0x12345689u);
}

TEST(LoaderText, FieldsAreTrimmedAndOnlyALostTextWithContentRefuses) {
  const uint8_t field[8] = {'s', 'a', 0x01, 'w', ' ', 0, 0xFF, ' '};
  char* text = nullptr;
  ASSERT_TRUE(loader_copy_text(&text, field, sizeof field));
  EXPECT_STREQ(text, "sa w");
  mem_free(text);
  EXPECT_EQ(loader_text_length(field, sizeof field), 5);

  error_clear();
  mem_fail_allocation_after(1);
  EXPECT_FALSE(loader_copy_text(&text, field, sizeof field));
  EXPECT_STREQ(error_state().last_error, "Error allocating structure");
  const uint8_t blank[4] = {' ', 0, 0xFF, 0};
  mem_fail_allocation_after(1);
  EXPECT_TRUE(loader_copy_text(&text, blank, sizeof blank)) << "a blank field needs no memory";
  EXPECT_EQ(text, nullptr);
  mem_fail_allocation_after(0);
}

}  // namespace
