/*
 * Stores finished tracks in the module's track table and gives equal ones a single index. A hash
 * per kept track narrows the search and a byte comparison decides. The pool takes ownership of the
 * track on each call, so a caller must neither free it nor use it afterwards.
 */
#include "loader/track_pool.h"

#include "base/services.h"
#include "loader/file_reader.h"
#include "loader/loader_state.h"
#include "loader/pipeline.h"
#include "loader/track.h"

namespace {

uint32_t digest(const uint8_t* bytes, uint16_t length) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (uint16_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

}  // namespace

uint16_t track_pool_open_shared(TrackPool& pool, uint32_t capacity) {
  pool.digests = static_cast<uint32_t*>(loader_alloc_zeroed(capacity, sizeof(uint32_t)));
  return pool.digests ? 1 : 0;
}

void track_pool_close(TrackPool& pool) {
  mem_free(pool.digests);
  pool.digests = nullptr;
}

uint16_t track_pool_keep(TrackPool& pool, Track track, uint16_t* index) {
  if (!track) return 0;
  Module& m = loader_state().loader_module;
  const uint16_t length = track_length(track);
  const uint32_t d = pool.digests ? digest(track, length) : 0;
  for (uint16_t t = 0; pool.digests && t < pool.used; ++t) {
    // Digests share their track's index, so a differing hash rejects a candidate before it is
    // measured.
    if (pool.digests[t] == d && track_length(m.tracks[t]) == length && mem_compare(m.tracks[t], track, length) == 0) {
      mem_free(track);
      *index = t;
      return 1;
    }
  }
  // Checked after the search, so a full table still accepts a duplicate.
  if (pool.used >= m.track_count) {
    mem_free(track);
    return loader_refuse(ERROR_LOADING_PATTERN, "more than %u tracks (one block of track references)", m.track_count);
  }
  m.tracks[pool.used] = track;
  if (pool.digests) pool.digests[pool.used] = d;
  *index = pool.used++;
  return 1;
}
