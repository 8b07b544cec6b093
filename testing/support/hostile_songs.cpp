/*
 * Builds, in memory, a valid UNI file image that forces a loader into a great number of tiny
 * allocations. The header is laid down as zeros and patched field by field; everything after it is
 * appended in file order: texts, instruments with their samples, the pattern tables, then the
 * tracks. The counts put in the header must match what is appended later, since nothing ties the
 * two together.
 */
#include "support/hostile_songs.h"

#include "loader/uni_format.h"

namespace test_support {

namespace {

// Rounded down, so a table of this many Track entries still fits in MEM_BLOCK_LIMIT bytes.
constexpr uint16_t MAX_TRACKS = MEM_BLOCK_LIMIT / sizeof(Track);
constexpr uint8_t SAMPLES_PER_INSTRUMENT = 255;
constexpr uint16_t C4_RATE_HZ = 8363;
constexpr uint8_t FULL_VOLUME = 64;

void put8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put_zeros(std::vector<uint8_t>& b, uint32_t count) { b.resize(b.size() + count, 0); }

// A one-letter name: a block of two bytes.
void put_short_name(std::vector<uint8_t>& b, char letter) {
  put16(b, 1);
  put8(b, static_cast<uint8_t>(letter));
}

// Overwrites two bytes already present in b, low byte first. It neither grows b nor checks at, so
// at + 1 must be below b.size().
void put_field16(std::vector<uint8_t>& b, uint32_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

std::vector<uint8_t> many_small_blocks_uni(uint16_t instruments) {
  std::vector<uint8_t> b(uni::FIRST_TEXT_OFFSET, 0);
  for (uint32_t i = 0; i < uni::MAGIC_SIZE; ++i) b[i] = uni::MAGIC[i];
  const uint32_t header = uni::MAGIC_SIZE;
  b[header + uni::HDR_CHANNEL_COUNT] = 1;
  put_field16(b, header + uni::HDR_ORDER_COUNT, 1);
  put_field16(b, header + uni::HDR_PATTERN_COUNT, 1);
  put_field16(b, header + uni::HDR_TRACK_COUNT, MAX_TRACKS);
  put_field16(b, header + uni::HDR_INSTRUMENT_COUNT, instruments);
  b[header + uni::HDR_INITIAL_SPEED] = 6;
  b[header + uni::HDR_INITIAL_TEMPO] = 125;
  for (int text = 0; text < 3; ++text) put16(b, 0);  // no title, format name or comment

  for (uint16_t i = 0; i < instruments; ++i) {
    // An offset rather than a pointer, because the appends that follow may reallocate b.
    const uint32_t record = static_cast<uint32_t>(b.size());
    put_zeros(b, uni::INSTRUMENT_SIZE);  // every note takes sample 0, envelopes off
    b[record + uni::INS_SAMPLE_COUNT] = SAMPLES_PER_INSTRUMENT;
    put_short_name(b, 'i');
    for (uint8_t s = 0; s < SAMPLES_PER_INSTRUMENT; ++s) {
      const uint32_t sample = static_cast<uint32_t>(b.size());
      put_zeros(b, uni::SAMPLE_SIZE);  // length 0: no data
      put_field16(b, sample + uni::SMP_BASE_RATE, C4_RATE_HZ);
      b[sample + uni::SMP_VOLUME] = FULL_VOLUME;
      b[sample + uni::SMP_PANNING] = SAMPLE_DEFAULT_PANNING;
      put_short_name(b, 's');
    }
  }
  put16(b, DEFAULT_PATTERN_ROWS);  // pattern_rows
  put16(b, 0);                     // pattern_tracks: the one pattern plays track 0
  // The pattern uses track 0 alone, but the header announces MAX_TRACKS tracks, so that many must
  // follow.
  for (uint16_t t = 0; t < MAX_TRACKS; ++t) {
    put16(b, 1);  // a track of one byte: its ending 0
    put8(b, 0);
  }
  return b;
}

}  // namespace test_support
