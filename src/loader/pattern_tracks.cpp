/*
 * Lays out one track per pattern and channel, then fills them a pattern at a time. The allocation
 * must come first, because the build step stores finished tracks in the table it made.
 */
#include "loader/pattern_tracks.h"

#include "loader/loader_state.h"
#include "loader/pipeline.h"
#include "loader/track.h"

uint16_t loader_alloc_pattern_tracks(uint16_t rows) {
  Module& m = loader_state().loader_module;
  m.track_count = static_cast<uint16_t>(m.pattern_count * m.channel_count);
  if (!loader_alloc_patterns() || !loader_alloc_tracks()) return 0;
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    m.pattern_rows[p] = rows;
    for (uint8_t c = 0; c < m.channel_count; ++c) {
      const uint32_t slot = static_cast<uint32_t>(p) * m.channel_count + c;
      m.pattern_tracks[slot] = static_cast<uint16_t>(slot);
    }
  }
  return 1;
}

uint16_t loader_build_pattern_tracks(uint16_t pattern, uint16_t rows, uint16_t (*put_row)(uint16_t row, uint8_t channel)) {
  Module& m = loader_state().loader_module;
  for (uint8_t c = 0; c < m.channel_count; ++c) {
    // One track is built at a time, so put_row gets all rows of a channel before the next channel
    // starts.
    track_reset();
    for (uint16_t row = 0; row < rows; ++row) {
      if (!put_row(row, c)) return 0;
    }
    const uint32_t index = static_cast<uint32_t>(pattern) * m.channel_count + c;
    m.tracks[index] = track_finish();
    if (!m.tracks[index]) return 0;
  }
  return 1;
}
