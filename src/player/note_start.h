// A note's start beyond the voice: which envelopes begin anew and which carry on from the note
// before, and the instrument's pitch-pan separation and random variation of volume and panning.
// Owns: nothing but the steps; the random generator's state is the song state's.
// Called by: the player's output stage, on the tick a voice starts its note.
#pragma once

#include "player/player_state.h"

// Starts the note's envelopes; those its instrument carries go on where the note before had them
// when that was a note of the same instrument still sounding (not cut, not faded out).
void note_start_envelopes(ChannelState& ch, const Instrument* previous, bool previous_sounds);
// The note's pan offset from its pitch-pan separation and random pan, and its volume varied at
// random; nothing for an instrument without them.
void note_start_variation(ChannelState& ch);
