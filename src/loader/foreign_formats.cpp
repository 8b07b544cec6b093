/*
 * Puts a name to a file by comparing bytes at fixed offsets with a table of known signatures. The
 * lookup walks the table from the top, fetches each entry's bytes through loader_peek and returns
 * the label of the first entry that matches. Nothing is kept between calls, and the labels are
 * string literals, so a caller may hold on to one and must not free it.
 */
#include "loader/foreign_formats.h"

#include <cstdint>
#include <cstring>

#include "loader/file_reader.h"

namespace {

struct Signature {
  uint32_t offset;
  const char* bytes;
  // Written out rather than measured, since a signature may hold a zero byte: strlen would see
  // only 3 of the 4 bytes of "THX\0".
  uint32_t size;
  const char* format;
};

// Only signatures no format we read can carry at the same place: the table is asked after every
// loader has said no.
const Signature SIGNATURES[] = {
    {0, "MMD0", 4, "OctaMED"},
    {0, "MMD1", 4, "OctaMED"},
    {0, "MMD2", 4, "OctaMED"},
    {0, "MMD3", 4, "OctaMED"},
    {0, "MED\x04", 4, "MED"},
    {0, "OKTASONG", 8, "Oktalyzer"},
    {0, "DBM0", 4, "DigiBooster Pro"},
    {0, "DIGI Booster module", 19, "DigiBooster"},
    {0, "SymM", 4, "Symphonie"},
    {0, "THX\0", 4, "AHX"},
    {0, "THX\1", 4, "AHX"},
    {0, "HVL\0", 4, "HivelyTracker"},
    {0, "FC14", 4, "Future Composer 1.4"},
    {0, "SMOD", 4, "Future Composer 1.3"},
    {60, "SONG", 4, "SoundFX"},
    {124, "SO31", 4, "SoundFX 2"},
    {0, "MT20", 4, "MadTracker 2"},
    {0, "PSM ", 4, "Epic MegaGames MASI (PSM)"},
    {0, "PSM\xFE", 4, "Epic MegaGames MASI (old PSM)"},
    {0, "MO3", 3, "MO3"},
    {0, "DMDL", 4, "Digitrakker (MDL)"},
    {60, "IM10", 4, "Imago Orpheus"},
    {60, "SCRM", 4, "Scream Tracker Music Interface Kit (STX)"},
    {0, "Extreme", 7, "Extreme's Tracker (AMS)"},
    {0, "AMShdr\x1A", 7, "Velvet Studio (AMS)"},
    {0, "DDMF", 4, "X-Tracker (DMF)"},
    {0, "GTK", 3, "Graoumf Tracker"},
    {0, "GT2", 3, "Graoumf Tracker 2"},
    {0, "AN COOL", 7, "TCB Tracker"},
    {0, "AON4", 4, "Art Of Noise"},
    {0, "AON8", 4, "Art Of Noise"},
    {0, "STP3", 4, "Soundtracker Pro II"},
    {0, "FTMN", 4, "Face The Music"},
    {0, "D.T.", 4, "Digital Tracker (DTM)"},
    {0, "Liquid Module:", 14, "Liquid Tracker"},
    {0, "MUSE\xDE\xAD", 6, "Galaxy Sound System (J2B)"},
    {0, "\xC1\x83\x2A\x9E", 4, "Unreal package (UMX)"},
    {0, "\x02\x01\x13\x13\x14\x12\x01\x0B", 8, "Digital Symphony"},
};

// Bounds the lookup's buffer. The longest entry takes 19 bytes; one above 24 would be passed over
// without a sign.
constexpr uint32_t LONGEST_SIGNATURE = 24;

}  // namespace

const char* foreign_format_name() {
  for (const Signature& s : SIGNATURES) {
    uint8_t seen[LONGEST_SIGNATURE];
    // The size test comes first to keep the peek inside seen; a failed peek only moves on to the
    // next entry.
    if (s.size <= sizeof seen && loader_peek(s.offset, seen, s.size) && std::memcmp(seen, s.bytes, s.size) == 0) {
      return s.format;
    }
  }
  return nullptr;
}
