// The bundled song itself: its form, chords, melodies and drum parts, written as data.
// Owns: the music. Sounds come from instruments.cpp, the token syntax from score.h.
// Called by: the generator's main.
#pragma once

#include <cstdint>

#include "loader/song_builder.h"

inline constexpr uint8_t SONG_CHANNELS = 8;

// Adds the instruments, patterns and order list of the song to an empty builder of
// SONG_CHANNELS channels. Throws score::ScoreError if the song's own text is malformed.
void compose(SongBuilder& song);
