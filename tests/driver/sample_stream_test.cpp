#include "driver/sample_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/driver.h"
#include "base/services.h"

namespace {

// Opens the bytes as a file, streams count output bytes through the conversion in the given reads.
struct StreamRun {
  std::vector<uint8_t> out;
  int32_t file_position;
};

StreamRun run_stream(const std::vector<uint8_t>& file, uint16_t source, uint16_t target,
                     const std::vector<uint32_t>& reads) {
  const int16_t h = file_open_memory(file.data(), static_cast<uint32_t>(file.size()));
  sample_stream_open(h, source, target);
  StreamRun run{{}, 0};
  for (uint32_t count : reads) {
    std::vector<uint8_t> piece(count, 0xEE);
    sample_stream_read(piece.data(), count);
    run.out.insert(run.out.end(), piece.begin(), piece.end());
  }
  run.file_position = file_seek(h, 0, FILE_SEEK_CURRENT);
  file_close(h);
  return run;
}

TEST(SampleStream, Conversions) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint16_t source, target;
    std::vector<uint32_t> reads;
    std::vector<uint8_t> out;  // 0xEE: bytes the stream leaves alone
    int32_t position;
  };
  const uint16_t S = SAMPLE_SIGNED, W = SAMPLE_16BIT, D = SAMPLE_DELTA;
  const Case cases[] = {
      {"unsigned to signed", {0x00, 0x80, 0xFF}, 0, S, {3}, {0x80, 0x00, 0x7F}, 3},
      {"signed to unsigned", {0x80, 0x00, 0x7F}, S, 0, {3}, {0x00, 0x80, 0xFF}, 3},
      {"signed stays signed", {0x80, 0x01}, S, S, {2}, {0x80, 0x01}, 2},
      {"deltas add up", {10, 5, 0xFD}, S | D, S, {3}, {10, 15, 12}, 3},
      {"deltas carry across reads", {10, 5, 0xFD, 4}, S | D, S, {3, 1}, {10, 15, 12, 16}, 4},
      {"deltas wrap in 8 bits", {0x7F, 0x02}, S | D, S, {2}, {0x7F, 0x81}, 2},
      {"delta then sign change", {0x10, 0x10}, D, S, {2}, {0x90, 0xA0}, 2},
      {"8 to 16: byte in the high half", {0x7F, 0x80}, S, S | W, {4}, {0x00, 0x7F, 0x00, 0x80}, 2},
      {"16 to 8: the high byte", {0x34, 0x12, 0xCD, 0xAB}, S | W, S, {2}, {0x12, 0xAB}, 4},
      {"16-bit unsigned to signed", {0x00, 0x80, 0xFF, 0xFF}, W, S | W, {4}, {0x00, 0x00, 0xFF, 0x7F}, 4},
      {"16-bit deltas wrap", {0xFF, 0x7F, 0x02, 0x00}, S | W | D, S | W, {4}, {0xFF, 0x7F, 0x01, 0x80}, 4},
      {"odd count to 16 bits drops the half", {1, 2, 3, 4, 5, 6}, S | W, S | W, {5}, {1, 2, 3, 4, 0xEE}, 4},
      {"count 0 reads and writes nothing", {1, 2}, S, S, {0}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamRun run = run_stream(c.file, c.source, c.target, c.reads);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.file_position, c.position);
  }
}

TEST(SampleStream, OpeningAgainRestartsTheDeltaSum) {
  const std::vector<uint8_t> file = {10, 5};
  const int16_t h = file_open_memory(file.data(), 2);
  uint8_t out[2] = {};
  sample_stream_open(h, SAMPLE_SIGNED | SAMPLE_DELTA, SAMPLE_SIGNED);
  sample_stream_read(out, 1);
  sample_stream_open(h, SAMPLE_SIGNED | SAMPLE_DELTA, SAMPLE_SIGNED);
  sample_stream_read(out + 1, 1);
  file_close(h);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 5);
}

// 3000 samples of an 8-bit file go in reads of 1024, 1024 and 952 samples. The file holds only
// 2500, so the third read gets 452 and converts the rest of its 952 from what the staging buffer
// kept of the second chunk: its 16-bit values b x 256 seen as bytes (0, b, 0, b, ...).
TEST(SampleStream, ReadsInChunksOf1024Samples) {
  std::vector<uint8_t> file(2500);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 3);
  const StreamRun run = run_stream(file, SAMPLE_SIGNED, SAMPLE_SIGNED, {3000});
  ASSERT_EQ(run.out.size(), 3000u);
  EXPECT_EQ(run.file_position, 2500);
  for (size_t i = 0; i < 2500; ++i) ASSERT_EQ(run.out[i], file[i]) << i;
  for (size_t i = 452; i < 952; ++i) {
    const uint8_t kept = (i % 2 == 1) ? file[1024 + (i - 1) / 2] : 0;
    ASSERT_EQ(run.out[2048 + i], kept) << i;
  }
}

TEST(SampleStream, FullFileOf3000SamplesComesThroughWhole) {
  std::vector<uint8_t> file(3000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 13);
  const StreamRun run = run_stream(file, 0, SAMPLE_SIGNED, {1000, 2000});
  ASSERT_EQ(run.out.size(), 3000u);
  for (size_t i = 0; i < file.size(); ++i) ASSERT_EQ(run.out[i], static_cast<uint8_t>(file[i] ^ 0x80)) << i;
  EXPECT_EQ(run.file_position, 3000);
}

// ModPlug 4-bit ADPCM: 16 signed deltas, then two nibbles a byte, low nibble first.
const std::vector<uint8_t> ADPCM_TABLE = {0, 1, 2, 4, 8, 16, 32, 64, 0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80};

std::vector<uint8_t> adpcm_file(const std::vector<uint8_t>& nibble_bytes) {
  std::vector<uint8_t> file = ADPCM_TABLE;
  file.insert(file.end(), nibble_bytes.begin(), nibble_bytes.end());
  return file;
}

// What the stream must give: each nibble adds its table entry to an 8-bit sum.
std::vector<uint8_t> adpcm_reference(const std::vector<uint8_t>& file, size_t samples) {
  std::vector<uint8_t> out;
  uint8_t value = 0;
  for (size_t i = 0; i < samples; ++i) {
    const size_t at = ADPCM_TABLE.size() + i / 2;
    const uint8_t byte = at < file.size() ? file[at] : 0;
    value = static_cast<uint8_t>(value + file[(i % 2 ? byte >> 4 : byte) & 15]);
    out.push_back(value);
  }
  return out;
}

TEST(SampleStream, AdpcmDecodes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> nibbles;
    uint16_t target;
    std::vector<uint32_t> reads;
    std::vector<uint8_t> out;
    int32_t position;
  };
  const uint16_t S = SAMPLE_SIGNED;
  const Case cases[] = {
      // 0x21: +1 then +2; 0x8F: -128 then -1
      {"low nibble first", {0x21, 0x8F}, S, {4}, {0x01, 0x03, 0x83, 0x82}, 18},
      {"an odd count reads the byte of its last low nibble", {0x21, 0x8F}, S, {3}, {0x01, 0x03, 0x83}, 18},
      {"a read may end between the nibbles of a byte", {0x21, 0x8F}, S, {1, 2, 1}, {0x01, 0x03, 0x83, 0x82}, 18},
      {"one sample at a time", {0x21, 0x8F}, S, {1, 1, 1, 1}, {0x01, 0x03, 0x83, 0x82}, 18},
      {"the sum wraps in 8 bits", {0x77, 0x11}, S, {4}, {0x40, 0x80, 0x81, 0x82}, 18},
      {"to unsigned", {0x21}, 0, {2}, {0x81, 0x83}, 17},
      // table entry 0 is 0: missing bytes leave the value where it was
      {"past the end of the file nibbles are 0", {0x21}, S, {4}, {0x01, 0x03, 0x03, 0x03}, 17},
      {"count 0 reads not even the table", {0x21}, S, {0}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamRun run = run_stream(adpcm_file(c.nibbles), S | SAMPLE_ADPCM4, c.target, c.reads);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.file_position, c.position);
  }
}

// 3001 samples in pieces of odd sizes that straddle the 1024-sample staging chunk, against the
// same data in one read and the reference decoding.
TEST(SampleStream, AdpcmInPiecesAcrossTheStagingChunk) {
  std::vector<uint8_t> nibbles(1501);
  for (size_t i = 0; i < nibbles.size(); ++i) nibbles[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  const std::vector<uint8_t> file = adpcm_file(nibbles);
  const std::vector<uint8_t> expected = adpcm_reference(file, 3001);
  const StreamRun whole = run_stream(file, SAMPLE_SIGNED | SAMPLE_ADPCM4, SAMPLE_SIGNED, {3001});
  const StreamRun pieces = run_stream(file, SAMPLE_SIGNED | SAMPLE_ADPCM4, SAMPLE_SIGNED, {1023, 1, 1025, 3, 949});
  EXPECT_EQ(whole.out, expected);
  EXPECT_EQ(pieces.out, expected);
  EXPECT_EQ(whole.file_position, 16 + 1501);
  EXPECT_EQ(pieces.file_position, 16 + 1501);
}

TEST(SampleStream, OpeningAgainRestartsTheAdpcmDecoder) {
  const std::vector<uint8_t> file = adpcm_file({0x21, 0x43});
  const int16_t h = file_open_memory(file.data(), static_cast<uint32_t>(file.size()));
  uint8_t out[2] = {};
  sample_stream_open(h, SAMPLE_SIGNED | SAMPLE_ADPCM4, SAMPLE_SIGNED);
  sample_stream_read(out, 1);  // leaves the high nibble of 0x21 pending
  file_seek(h, 0, FILE_SEEK_START);
  sample_stream_open(h, SAMPLE_SIGNED | SAMPLE_ADPCM4, SAMPLE_SIGNED);
  sample_stream_read(out + 1, 1);  // table again, then the low nibble of 0x21 from a sum of 0
  file_close(h);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
}

}  // namespace

// Impulse Tracker packing, one block of 8-bit values worked by hand: width 9 (the block's start)
// codes the deltas 10, 10, -5 (0xFB), -20 (0xEC); 0x103 has the top bit set and switches to
// width (0x103 + 1) & 0xFF = 4, where 3 and -2 (0xE) follow; 8 (the lowest 4-bit value) and 3
// bits 6 switch to width 6 + 1 = 7, which is not below 4, so 8; then 100. Taken LSB first:
//   10:9 10:9 251:9 236:9 0x103:9 3:4 14:4 8:4 6:3 100:8 = 0A 14 EC 63 37 70 1C 4D 06
// 2.14 plays the sums of the deltas, 2.15 the sums of those sums.
TEST(SampleStream, ItPackedBlocksUnpack) {
  const std::vector<uint8_t> block = {9, 0, 0x0A, 0x14, 0xEC, 0x63, 0x37, 0x70, 0x1C, 0x4D, 0x06};
  const auto s8 = [](int v) { return static_cast<uint8_t>(static_cast<int8_t>(v)); };
  const std::vector<uint8_t> sums = {s8(10), s8(20), s8(15), s8(-5), s8(-2), s8(-4), s8(96)};
  const std::vector<uint8_t> sums_of_sums = {s8(10), s8(30), s8(45), s8(40), s8(38), s8(34), s8(130)};
  const uint16_t packed = SAMPLE_IT_PACKED | SAMPLE_SIGNED;
  EXPECT_EQ(run_stream(block, packed, SAMPLE_SIGNED, {7}).out, sums);
  EXPECT_EQ(run_stream(block, packed, SAMPLE_SIGNED, {3, 1, 3}).out, sums) << "reads of any size give the same values";
  EXPECT_EQ(run_stream(block, packed | SAMPLE_IT_DOUBLE_DELTA, SAMPLE_SIGNED, {7}).out, sums_of_sums);
  // Unsigned targets get the same values with the sign bit turned.
  std::vector<uint8_t> unsigned_sums = sums;
  for (uint8_t& v : unsigned_sums) v ^= 0x80;
  EXPECT_EQ(run_stream(block, packed, 0, {7}).out, unsigned_sums);

  // 16-bit: width 17; 1000 then -1000 (0xFC18), 17 bits each: E8 03 30 F8 01.
  const std::vector<uint8_t> wide = {5, 0, 0xE8, 0x03, 0x30, 0xF8, 0x01};
  EXPECT_EQ(run_stream(wide, packed | SAMPLE_16BIT, SAMPLE_SIGNED | SAMPLE_16BIT, {4}).out,
            (std::vector<uint8_t>{0xE8, 0x03, 0x00, 0x00}));

  // Width 0 (0x1FF + 1 & 0xFF) is no width: the block is silent from there; a block that ends
  // early reads zero bits, and a missing block gives silence rather than old data.
  const std::vector<uint8_t> broken = {3, 0, 0x0A, 0xFE, 0x03};
  EXPECT_EQ(run_stream(broken, packed, SAMPLE_SIGNED, {3}).out, (std::vector<uint8_t>{10, 0, 0}));
  const std::vector<uint8_t> short_block = {2, 0, 0x0A, 0x14};
  EXPECT_EQ(run_stream(short_block, packed, SAMPLE_SIGNED, {3}).out, (std::vector<uint8_t>{10, 20, 20}));
  EXPECT_EQ(run_stream({}, packed, SAMPLE_SIGNED, {2}).out, (std::vector<uint8_t>{0, 0}));
}
