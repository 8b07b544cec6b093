// Track sharing: a loader hands each finished track to its pool, which stores it in the module's
// track table, or frees it and gives the index of an equal track already kept.
// Owns: the pool's digests (one block, from open to close); the tracks belong to loader_module.
// Called by: format loaders while they build tracks (loader_module.tracks allocated).
#pragma once

#include <cstdint>

#include "loader/module.h"

struct TrackPool {
  uint32_t* digests = nullptr;  // one per kept track; null: the pool keeps without sharing
  uint16_t used = 0;            // tracks kept, from index first on
};

// A pool that shares equal tracks, for up to capacity tracks; 1, or 0 with last_error.
uint16_t track_pool_open_shared(TrackPool& pool, uint32_t capacity);
// Frees the digests; the kept tracks stay in the module.
void track_pool_close(TrackPool& pool);
// Keeps a finished track (null: the builder failed, 0 with its error), or frees it for an equal
// one already kept when the pool shares; its index in *index. A full track table refuses the load.
uint16_t track_pool_keep(TrackPool& pool, Track track, uint16_t* index);
