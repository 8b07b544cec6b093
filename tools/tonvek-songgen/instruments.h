// The instrument set of the bundled song: synthesized samples, their storage formats, note maps
// and envelopes. Owns: the numbering of instruments and the notes at which each drum sits.
// Called by: the composition (composition.cpp) before it writes any pattern.
#pragma once

#include <cstdint>

#include "loader/song_builder.h"

// Instrument numbers, in the order they are added.
enum InstrumentNumber : uint8_t { INS_KIT, INS_HATS, INS_BASS, INS_LEAD, INS_PAD, INS_CHIP, INS_BELL };

// Notes of the drum instruments (note 48 is C4); each sits in its own range of the note map.
inline constexpr uint8_t NOTE_KICK = 36;
inline constexpr uint8_t NOTE_SNARE = 38;
inline constexpr uint8_t NOTE_TOM_LOW = 41;
inline constexpr uint8_t NOTE_TOM_MID = 43;
inline constexpr uint8_t NOTE_TOM_HIGH = 47;
inline constexpr uint8_t NOTE_HAT_CLOSED = 48;
inline constexpr uint8_t NOTE_HAT_OPEN = 54;

// Adds every instrument with its samples to the song, numbered as above.
void add_instruments(SongBuilder& song);
