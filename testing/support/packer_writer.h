// Packed copies of files for tests and fuzz seeds: gzip, bzip2, xz and zip through their
// libraries, and MMCMP, PowerPacker PP20 and ProTracker 3.6's IFF through writers of our own, written from the formats'
// rules independently of the decoders they test.
// Owns: nothing global. Used by: the unpacking tests and tonvek-fuzz-seeds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using PackedBytes = std::vector<uint8_t>;

PackedBytes gzip_pack(const PackedBytes& data);
PackedBytes bzip2_pack(const PackedBytes& data);
PackedBytes xz_pack(const PackedBytes& data);

struct ZipMember {
  std::string name;
  PackedBytes data;
};
// A deflated zip of the members in order.
PackedBytes zip_pack(const std::vector<ZipMember>& members);

enum class MmcmpKind : uint8_t { STORED, PACKED_8BIT, PACKED_16BIT };

struct MmcmpSubBlock {
  uint32_t position;
  uint32_t size;
};

struct MmcmpBlock {
  MmcmpKind kind = MmcmpKind::STORED;
  bool delta = false;
  uint8_t initial_width = 7;
  // The ranges of the unpacked file the block fills, in the order it fills them.
  std::vector<MmcmpSubBlock> sub_blocks;
  // Values written before the end-of-block code (8-bit: bytes, 16-bit: samples); the rest of the
  // block stays zero. Past the block's size: no end code at all.
  uint32_t end_after = UINT32_MAX;
};

// The data as MMCMP blocks; without blocks given, one 8-bit packed block over the whole file.
PackedBytes mmcmp_pack(const PackedBytes& data, std::vector<MmcmpBlock> blocks = {});

// The data as PP20 with the given offset widths of match modes 0..3.
PackedBytes powerpacker_pack(const PackedBytes& data, const uint8_t (&efficiency)[4] = {9, 10, 11, 11});

// The data as the PTDT chunk of a ProTracker 3.6 IFF file, a comment chunk after it; with_song
// false leaves the PTDT chunk out.
PackedBytes protracker_iff_pack(const PackedBytes& data, bool with_song = true);

// Small packed songs of each kind, by file name: the fuzz seeds.
std::vector<std::pair<std::string, PackedBytes>> packed_seed_songs(const PackedBytes& song);

}  // namespace test_support
