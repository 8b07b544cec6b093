/*
 * Checks loading of packed songs by building a small MOD in memory, wrapping it in a packing and
 * loading the result. The fixture first loads the plain song and keeps its samples, and the
 * round-trip test compares each packed load with them. Other tests damage the streams, set a tight
 * memory budget, make allocations fail, nest packings, or pick a zip member through a path on
 * disk. The last two need no song: they hand bytes laid out by hand straight to unpack_image and
 * unpack_identify.
 */
#include "loader/unpack.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "support/byte_writer.h"
#include "support/load_fixture.h"
#include "support/mod_writer.h"
#include "support/packer_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::load_bytes;
using test_support::recording;
using namespace test_support;

// These are compared whole with last_error. Here HEADER goes with damaged data and too deep
// nesting, MEMORY with the budget, UNKNOWN with a zip that holds no song.
constexpr const char* HEADER = "Error loading header";
constexpr const char* MEMORY = "Error allocating structure";
constexpr const char* UNKNOWN = "Unknown module format.";

// Every byte value in a sample, so that the packers' codes meet all their widths and escapes.
std::vector<int8_t> every_byte_wave() {
  std::vector<int8_t> wave;
  // The mask keeps the low byte of the sum: i = 10 gives 700 + 3 = 703 = 2BFh, so BFh, stored as
  // -65. The largest sum is about 3.4 million, well within int.
  for (int i = 0; i < 700; ++i) wave.push_back(static_cast<int8_t>((i * i * 7 + i / 3) & 0xFF));
  return wave;
}

// The title is the one part that varies, so a test can tell by it which of two songs was loaded.
Bytes song_titled(const std::string& title) {
  ModSong song;
  song.title = title;
  song.samples = {{"saw", mod_wave(900, 7), 0, 48, 100, 200, -1, false}, {"noise", every_byte_wave(), 0, 64, 0, 1, -1, false}};
  song.orders = {0};
  song.add_pattern();
  song.cell(0, 0, 0, "C-2 01 000").cell(0, 1, 1, "E-2 02 C20");
  return mod_write(song);
}

// Makes a block with a single sub-block, so `from` and `size` name one unbroken run of the
// unpacked data.
MmcmpBlock block(MmcmpKind kind, uint32_t from, uint32_t size, bool delta = false, uint8_t width = 7) {
  MmcmpBlock b;
  b.kind = kind;
  b.delta = delta;
  b.initial_width = width;
  b.sub_blocks = {{from, size}};
  return b;
}

std::string report_lines() {
  std::string all;
  const LoadReport& r = load_report();
  // The newline after each entry keeps a searched text from matching across two neighbouring
  // entries.
  for (uint16_t i = 0; i < r.entry_count; ++i) all += std::string(r.entries[i].text) + "\n";
  return all;
}

std::string count_text(size_t n) {
  char text[16];
  // The expected number goes through the report's own formatter, so the tests don't depend on how
  // counts are written.
  report_count_text(static_cast<uint32_t>(n), text, sizeof text);
  return text;
}

// Holds the plain song and the samples its load gave to the driver, the reference for the packed
// loads.
class Unpack : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    loader_register_all_formats();
    plain_ = song_titled("packed");
    // The driver has to be in place before the load, because the reference samples are read from
    // what it recorded.
    install_recording_driver();
    Module* m = load_bytes(plain_);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    for (const SampleLoad& l : recording.loads) plain_samples_.push_back(l.data);
    module_free(m);
  }
  // Refused with the fixed text and a detail holding `detail`, leaving no block, no sample and
  // no reserved memory behind.
  void expect_refused(const Bytes& file, const char* fixed, const std::string& detail) {
    // Taken before the load, so the last check compares like with like even when the caller
    // already holds memory.
    const uint64_t bytes_before = mem_bytes_in_use();
    install_recording_driver();
    Module* m = load_bytes(file);
    EXPECT_EQ(m, nullptr);
    // The check above lets the run go on, so a module loaded against expectation is released here
    // and doesn't also show up as a leak.
    module_free(m);
    // A failing ASSERT leaves just this helper: the leak checks below are skipped, but the calling
    // test carries on with its next case.
    ASSERT_NE(error_state().last_error, nullptr);
    EXPECT_STREQ(error_state().last_error, fixed);
    EXPECT_NE(std::string(error_detail()).find(detail), std::string::npos) << error_detail();
    EXPECT_EQ(blocks_leaked(), 0u);
    EXPECT_EQ(mem_bytes_in_use(), bytes_before);
  }

  Bytes plain_;
  std::vector<std::vector<uint8_t>> plain_samples_;
};

TEST_F(Unpack, EveryPackingGivesTheSongItHolds) {
  const uint32_t size = static_cast<uint32_t>(plain_.size());
  // Rounds down to an even count, since a 16-bit block holds whole 16-bit values: 1003 / 2 = 501
  // becomes 500, and the stored tail takes the other 503 bytes.
  const uint32_t half = size / 2 & ~1u;
  MmcmpBlock ends_in_place = block(MmcmpKind::PACKED_8BIT, 0, size);
  ends_in_place.end_after = size;  // the end code right where the block is full
  MmcmpBlock odd_tail = block(MmcmpKind::STORED, half, size - half);
  // Four offset widths, one per mode, from the lowest to the highest value the loader accepts (9
  // to 15).
  const uint8_t wide_offsets[4] = {9, 11, 13, 15};
  struct Case {
    const char* name;
    Bytes file;
    const char* packing;
  };
  // The packing text is checked three times per case: as the report's packing, inside its
  // "unpacked from" line and in the format text. The MMCMP rows vary kind, delta and starting
  // width; a low start such as 0 makes the stream widen its codes before larger values fit.
  const Case cases[] = {
      {"gzip", gzip_pack(plain_), "gzip"},
      {"bzip2", bzip2_pack(plain_), "bzip2"},
      {"xz", xz_pack(plain_), "xz"},
      {"zip, the first song after a text", zip_pack({{"info.txt", {'h', 'i'}}, {"a.mod", plain_}}), "zip"},
      {"MMCMP stored", mmcmp_pack(plain_, {block(MmcmpKind::STORED, 0, size)}), "MMCMP"},
      {"MMCMP 8-bit", mmcmp_pack(plain_), "MMCMP"},
      {"MMCMP 8-bit from width 0", mmcmp_pack(plain_, {block(MmcmpKind::PACKED_8BIT, 0, size, false, 0)}), "MMCMP"},
      {"MMCMP 8-bit delta", mmcmp_pack(plain_, {block(MmcmpKind::PACKED_8BIT, 0, size, true, 3)}), "MMCMP"},
      {"MMCMP 8-bit with its end code", mmcmp_pack(plain_, {ends_in_place}), "MMCMP"},
      {"MMCMP 16-bit delta and a stored tail",
       mmcmp_pack(plain_, {block(MmcmpKind::PACKED_16BIT, 0, half, true, 15), odd_tail}), "MMCMP"},
      {"MMCMP 16-bit plain from width 2",
       mmcmp_pack(plain_, {block(MmcmpKind::PACKED_16BIT, 0, half, false, 2), odd_tail}), "MMCMP"},
      {"PowerPacker", powerpacker_pack(plain_), "PowerPacker"},
      {"PowerPacker, wide offsets", powerpacker_pack(plain_, wide_offsets), "PowerPacker"},
      {"ProTracker 3.6 IFF", protracker_iff_pack(plain_), "ProTracker 3.6 IFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed anew for each case, because the comparison needs recording.loads to hold this
    // load's samples alone.
    install_recording_driver();
    Module* m = load_bytes(c.file);
    ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
    EXPECT_STREQ(m->title, "packed");
    std::vector<std::vector<uint8_t>> samples;
    for (const SampleLoad& l : recording.loads) samples.push_back(l.data);
    EXPECT_EQ(samples, plain_samples_);
    EXPECT_STREQ(load_report().packing, c.packing);
    EXPECT_NE(report_lines().find(std::string("unpacked from ") + c.packing + ", " + count_text(size) + " bytes"),
              std::string::npos)
        << report_lines();
    char format[2 * REPORT_TEXT_SIZE];
    report_format_text(load_report(), format, sizeof format);
    EXPECT_EQ(std::string(format), std::string("MOD in ") + c.packing);
    // Must come before the leak count, as a module still loaded holds blocks of its own.
    module_free(m);
    EXPECT_EQ(blocks_leaked(), 0u);
  }
}

TEST_F(Unpack, DamagedStreamsAreRefusedWithWhatWasWrong) {
  // Works on a copy. `keep` must be below the file's size: resize would otherwise pad with zeros,
  // and nothing would be cut.
  auto cut = [](Bytes b, size_t keep) {
    b.resize(keep);
    return b;
  };
  auto flipped = [](Bytes b, size_t at) {
    // XOR with a nonzero value changes each byte it touches, whatever it held. The second
    // condition stops at the end of the data.
    for (size_t i = at; i < at + 8 && i < b.size(); ++i) b[i] ^= 0x5A;
    return b;
  };
  const Bytes gz = gzip_pack(plain_);
  const Bytes zip = zip_pack({{"a.mod", plain_}});
  const Bytes mmcmp = mmcmp_pack(plain_);
  Bytes sub_block_outside = mmcmp_pack(plain_, {block(MmcmpKind::STORED, 0, 4)});
  // 24 bytes of header, 4 of block table and 20 of block header put the sub-block's position at
  // 48. Its size stays 4, so it ends 4 bytes past the unpacked size.
  put32(sub_block_outside, 24 + 4 + 20, static_cast<uint32_t>(plain_.size()));  // its position: the end
  Bytes narrow_table = mmcmp;
  // Offset 44 is the block's table size; with 16 entries the song's larger values find no
  // translation.
  put16(narrow_table, 24 + 4 + 16, 16);  // values past 15 have no byte
  const Bytes pp = powerpacker_pack(plain_);
  // Keeps the 4 identifying bytes and the 4 offset widths, then the last 6 bytes: 2 of stream and
  // the 4-byte trailer. The length of 14 is even, so the odd-length check doesn't refuse it first.
  Bytes pp_short(pp.begin(), pp.begin() + 8);
  pp_short.insert(pp_short.end(), pp.end() - 6, pp.end());
  Bytes pp_narrow = pp;
  // The widths start at byte 4, so byte 5 belongs to mode 1; 8 is just under the lowest width
  // accepted.
  pp_narrow[5] = 8;
  const Bytes iff = protracker_iff_pack(plain_);
  struct Case {
    const char* name;
    Bytes file;
    std::string detail;
  };
  // Each detail is searched for as a substring, so a row can stop before numbers that depend on
  // the packer. Cutting MMCMP to 26 bytes leaves the header whole but splits the table, which
  // needs bytes 24 to 27.
  const Case cases[] = {
      {"gzip cut short", cut(gz, gz.size() / 2), "gzip data damaged: the data ends before the stream does"},
      {"gzip scrambled", flipped(gz, gz.size() / 2), "gzip data damaged"},
      {"bzip2 cut short", cut(bzip2_pack(plain_), 200), "bzip2 data damaged: the data ends before the stream does"},
      {"xz cut short", cut(xz_pack(plain_), 300), "xz data damaged: the data ends before the stream does"},
      {"zip scrambled", flipped(zip, 60), "zip data damaged"},
      {"zip cut short", cut(zip, zip.size() / 2), "zip data damaged"},
      {"MMCMP cut in its bit stream", cut(mmcmp, mmcmp.size() - 40), "MMCMP data damaged: block 0: the bit stream ends"},
      {"MMCMP sub-block outside the file", sub_block_outside, "MMCMP data damaged: block 0: sub-block 0 ends past the unpacked size"},
      {"MMCMP value past its table", narrow_table, "beyond the translation table"},
      {"MMCMP block table past the end", cut(mmcmp, 26), "MMCMP data damaged: block table at 24 for 1 blocks"},
      {"PowerPacker stream cut", pp_short, "PowerPacker data damaged: the stream ends with"},
      {"PowerPacker odd length", cut(pp, pp.size() - 1), "PowerPacker data damaged: file of"},
      {"PowerPacker offset width 8", pp_narrow, "PowerPacker data damaged: mode 1 offset width 8 (9 to 15)"},
      {"IFF without the song", protracker_iff_pack(plain_, false), "ProTracker 3.6 IFF data damaged: no PTDT chunk holds the song"},
      {"IFF cut in the song", cut(iff, iff.size() / 2), "ProTracker 3.6 IFF data damaged: the PTDT chunk of " + std::to_string(plain_.size()) + " bytes ends past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.file, HEADER, c.detail);
  }
}

TEST_F(Unpack, BombsAreRefusedAtTheMemoryBudget) {
  // 8 MiB of zeros pack very small, so the packed file fits the budget and it is the unpacking
  // that runs over.
  const Bytes zeros(8u << 20, 0);
  Bytes mmcmp_claim = mmcmp_pack(plain_);
  // Offset 14 holds the unpacked size. Here the header claims 100 MiB while the data behind it is
  // still the small song.
  put32(mmcmp_claim, 14, 100u << 20);
  Bytes pp_claim = powerpacker_pack(plain_);
  // The high byte of the 24-bit unpacked size at the end of the file.
  pp_claim[pp_claim.size() - 4] = 0xFF;  // 16 MiB
  const Bytes files[] = {gzip_pack(zeros), bzip2_pack(zeros), xz_pack(zeros), zip_pack({{"big.mod", zeros}}),
                         mmcmp_claim, pp_claim};
  const char* names[] = {"gzip", "bzip2", "xz", "zip", "MMCMP", "PowerPacker"};
  // Set relative to what is in use now, which leaves 2 MiB for each load that follows.
  mem_set_budget(mem_bytes_in_use() + (2u << 20));
  // The two arrays run in parallel, so a new file needs its name at the same index.
  for (size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(names[i]);
    expect_refused(files[i], MEMORY, std::string(names[i]) + " data unpacks past ");
  }
  Bytes noise(3u << 20);
  // The start value must not be 0, or xorshift would yield zeros for good.
  uint32_t state = 2463534242u;  // xorshift: bytes no packer can shrink
  for (uint8_t& byte : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state >> 24);
  }
  // Noise doesn't shrink, so the gzip file itself is about 3 MiB and is refused for its own size,
  // with a different detail from the bombs above.
  expect_refused(gzip_pack(noise), MEMORY, "a packed file of ");
  // What the same budget holds loads.
  install_recording_driver();
  Module* m = load_bytes(gzip_pack(plain_));
  EXPECT_NE(m, nullptr) << error_detail();
  module_free(m);
}

// The unpacked image gives its memory back however the load ends.
TEST_F(Unpack, MemoryFailuresDuringAPackedLoadLeaveNothing) {
  const uint64_t before = mem_bytes_in_use();
  // Two layers, so the sweep covers an unpacked image that is itself unpacked again. The count
  // above 0 shows that failures really did make loads fail.
  EXPECT_GT(sweep_allocation_failures(zip_pack({{"a.mod", mmcmp_pack(plain_)}})).refused, 0u);
  EXPECT_EQ(mem_bytes_in_use(), before);
}

TEST_F(Unpack, PackingsInsidePackingsAreUnpackedInTurn) {
  install_recording_driver();
  Module* m = load_bytes(zip_pack({{"song.mmcmp", mmcmp_pack(plain_)}}));
  ASSERT_NE(m, nullptr) << error_detail();
  // The innermost packing is named first, while the report keeps a line for each layer.
  EXPECT_STREQ(load_report().packing, "MMCMP in zip");
  EXPECT_NE(report_lines().find("unpacked from zip, "), std::string::npos) << report_lines();
  EXPECT_NE(report_lines().find("unpacked from MMCMP, " + count_text(plain_.size()) + " bytes"), std::string::npos);
  module_free(m);
  // Four layers, one more than the loader accepts; the detail names the packing it met at the
  // fourth.
  expect_refused(gzip_pack(gzip_pack(gzip_pack(gzip_pack(plain_)))), HEADER, "packed more than 3 times over (gzip inside)");
}

TEST_F(Unpack, ZipWithoutASongIsUnknownAndNamesWhatItHolds) {
  expect_refused(zip_pack({{"readme.txt", {'h', 'i'}}, {"notes.txt", {'n', 'o'}}}), UNKNOWN,
                 "the zip holds no song (2 files: readme.txt, notes.txt)");
  // An archive with no members starts with its end record, PK 5 6, and is still taken for a zip.
  // The list of names is then left out along with its colon.
  expect_refused(zip_pack({}), UNKNOWN, "the zip holds no song (0 files)");
}

TEST_F(Unpack, ArchiveColonNamePicksTheMember) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/tonvek-unpack-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp has already created the file; it is filled by name below, so the descriptor isn't
  // needed.
  close(fd);
  ASSERT_TRUE(write_bytes_file(path, zip_pack({{"first.mod", song_titled("first")}, {"dir/second.mod", song_titled("second")}})));
  const std::string archive = path;
  struct Case {
    std::string path;
    const char* title;  // null: refused
    const char* detail;
  };
  // A bare archive path gives its first song. After the colon the member's full name is needed:
  // "second.mod" without its directory is refused. When the archive itself can't be opened, the
  // detail must be exactly empty.
  const Case cases[] = {
      {archive, "first", ""},
      {archive + ":dir/second.mod", "second", ""},
      {archive + ":first.mod", "first", ""},
      {archive + ":second.mod", nullptr, "the zip holds no file named 'second.mod'"},
      {archive + "-gone:first.mod", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    install_recording_driver();
    Module* m = module_load_file(c.path.c_str());
    if (c.title) {
      ASSERT_NE(m, nullptr) << error_detail();
      EXPECT_STREQ(m->title, c.title);
    } else {
      EXPECT_EQ(m, nullptr);
      EXPECT_STREQ(error_state().last_error, "Error opening file");
      EXPECT_STREQ(error_detail(), c.detail);
    }
    module_free(m);
  }
  // After the last load, the loader's state must not still point at a member name.
  EXPECT_EQ(loader_state().archive_member, nullptr);
  unlink(path);
}

// Worked by hand: MMCMP's bits go LSB first, and the values pass the translation table.
TEST(UnpackImage, MmcmpPlacesItsSubBlocksAndTranslatesItsValues) {
  // Header, table of one entry, block header and two sub-blocks of 8 bytes make 64, so the block's
  // data starts right there.
  Bytes stored(24 + 4 + 20 + 16, 0);
  put_text(stored, 0, "ziRCONia", 8);
  put16(stored, 8, 14);
  put16(stored, 12, 1);
  put32(stored, 14, 12);
  // The table's position, 24; its one entry then gives the block's position, 28.
  put32(stored, 18, 24);
  put32(stored, 24, 28);
  put32(stored, 28, 4);          // block: 4 bytes unpacked
  put16(stored, 28 + 12, 2);     // in two sub-blocks
  put32(stored, 48, 10);         // position 10, 2 bytes
  put32(stored, 52, 2);
  put32(stored, 56, 0);          // position 0, 2 bytes
  put32(stored, 60, 2);
  // The data is used in the order the sub-blocks are listed, not by position: AB goes to 10 and CD
  // to 0. Bytes 2 to 9 belong to no sub-block and stay 0.
  stored.insert(stored.end(), {'A', 'B', 'C', 'D'});
  Bytes out;
  ASSERT_TRUE(unpack_image(Packing::MMCMP, stored, nullptr, nullptr, 1000, &out)) << error_detail();
  EXPECT_EQ(out, (Bytes{'C', 'D', 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'B'}));

  // One 8-bit block at width 7 (8-bit codes): 41h, 42h, then the end code: FFh names width 7,
  // escape 7 and the end bit 1, so the last 2 bytes stay 0. The table turns 41h into 'a'.
  Bytes packed = stored;
  // Drops the second sub-block and the stored data but keeps the header, the table and the block's
  // unpacked size of 4.
  packed.resize(48 + 8);
  put16(packed, 28 + 12, 1);
  put16(packed, 28 + 14, 1);     // packed
  put16(packed, 28 + 16, 0x43);  // table of 43h bytes
  put16(packed, 28 + 18, 7);
  put32(packed, 48, 0);
  put32(packed, 52, 4);
  put32(packed, 14, 4);
  // The table sits between the sub-blocks and the bit stream. It needs 43h entries because the
  // largest value used is 42h, which becomes 62h, 'b'.
  for (uint8_t i = 0; i < 0x43; ++i) packed.push_back(i ^ 0x20);
  // 41h, 42h and FFh are full 8-bit codes. Read from the low end, 0Fh then gives the three bits
  // 111, which are the 7, and a 1 for the end.
  packed.insert(packed.end(), {0x41, 0x42, 0xFF, 0x0F});
  // `out` still holds the 12 bytes of the first image, so the comparison also shows that the call
  // replaces them.
  ASSERT_TRUE(unpack_image(Packing::MMCMP, packed, nullptr, nullptr, 1000, &out)) << error_detail();
  EXPECT_EQ(out, (Bytes{'a', 'b', 0, 0}));
}

TEST(UnpackImage, PackingsAreFoundByTheirFirstBytes) {
  struct Case {
    Bytes head;
    Packing packing;
  };
  // Near misses stand beside the real heads. For FORM files the type at byte 8 decides, since
  // bytes 4 to 7 are a length. The 7-byte MMCMP head checks that a file shorter than the mark
  // isn't matched on a part of it.
  const Case cases[] = {
      {{0x1F, 0x8B, 0x08, 0}, Packing::GZIP},
      {{0x1F, 0x8B, 0x07, 0}, Packing::NONE},  // no deflate: no gzip we read
      {{'B', 'Z', 'h', '9'}, Packing::BZIP2},
      {{'B', 'Z', 'h', '0'}, Packing::NONE},
      {{0xFD, '7', 'z', 'X', 'Z', 0}, Packing::XZ},
      {{'P', 'K', 3, 4}, Packing::ZIP},
      {{'P', 'K', 5, 6}, Packing::ZIP},
      {{'z', 'i', 'R', 'C', 'O', 'N', 'i', 'a'}, Packing::MMCMP},
      {{'z', 'i', 'R', 'C', 'O', 'N', 'i'}, Packing::NONE},
      {{'P', 'P', '2', '0'}, Packing::POWERPACKER},
      {{'F', 'O', 'R', 'M', 0, 0, 9, 0, 'M', 'O', 'D', 'L'}, Packing::PROTRACKER_IFF},
      {{'F', 'O', 'R', 'M', 0, 0, 9, 0, 'A', 'I', 'F', 'F'}, Packing::NONE},
      {{'M', '.', 'K', '.'}, Packing::NONE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpack_identify(c.head.data(), static_cast<uint32_t>(c.head.size())), c.packing)
        << std::string(c.head.begin(), c.head.end());
  }
}

}  // namespace
