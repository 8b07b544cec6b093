// Packed song files: gzip, bzip2, xz and zip through their libraries, the trackers' own packers
// MMCMP and PowerPacker, and ProTracker 3.6's IFF wrapping, each found by its first bytes, never by
// the file's name.
// Owns: nothing global; an image is unpacked whole into the caller's buffer, never past a limit.
// Called by: the load pipeline, once per load, before a loader is looked for.
#pragma once

#include <cstdint>
#include <vector>

// PROTRACKER_IFF: ProTracker 3.6's IFF file, whose PTDT chunk holds a MOD.
enum class Packing : uint8_t { NONE, GZIP, BZIP2, XZ, ZIP, MMCMP, POWERPACKER, PROTRACKER_IFF };

// Bytes unpack_identify looks at.
inline constexpr uint32_t UNPACK_MAGIC_SIZE = 12;

// What the user calls the packing: "gzip", "MMCMP", ...
const char* unpack_name(Packing packing);
// The packing the first bytes announce (NONE for anything else, also for too few bytes).
Packing unpack_identify(const uint8_t* head, uint32_t size);

// Answers whether an archive member is worth loading (a song, or a packed one).
using UnpackMemberTest = bool (*)(const uint8_t* data, uint32_t size);

// Unpacks a whole packed image into *out. A zip gives the member named member, or without a name
// the first one is_song takes. More than limit bytes is refused as a bomb. True, or false with
// last_error and a detail naming what was wrong.
bool unpack_image(Packing packing, const std::vector<uint8_t>& packed, const char* member, UnpackMemberTest is_song,
                  uint64_t limit, std::vector<uint8_t>* out);

// More than limit bytes unpacked: "Error allocating structure", naming the limit. Always false.
bool unpack_refuse_bomb(const char* packing, uint64_t unpacked, uint64_t limit);
