// Card voices beyond the channels: new-note actions, duplicate checks and the notes they keep
// sounding on voices of their own, and the key-off and fade rules those notes follow.
// Owns: the hand-over of a channel's note and the background voices' records (the player's state).
// Called by: the player's output stage (sequencer.cpp), row decoding and the effects (key-offs).
#pragma once

#include <cstdint>

#include "player/player_state.h"

// Settles, before the channel's new note starts, what becomes of the note it still sounds: cut
// where it sounds (the only way with no voice to spare), or handed to another voice to go on
// with its instrument's new-note action while the channel moves to a free voice (else to its
// quietest background one). The new instrument's duplicate check acts on the channel's notes first.
// With more channels than voices, a channel without a voice takes a free one, else the one whose
// note is heard least (lowest voice volume, then furthest faded; a background note before a
// channel's on a level): losing it changes what sounds the least, as the quietest note gives way
// on IT's own card driver.
void voices_hand_over(uint8_t channel, ChannelState& ch);
// With more channels than voices: a channel whose note has ended (faded out, its sample without a
// loop played through) gives its voice back, so that nothing silent holds one.
void voices_release_ended(ChannelState& ch);
// The channel's sample started again on its voice from the start position, the note going on.
void voices_sample_restarted(ChannelState& ch);
// Whether the channel's sample has stopped: cut, stopped, or without a loop (nor a sustain loop
// still held) played through.
bool voices_sample_stopped(const ChannelState& ch);
// Whether the channel's note has ended: faded out, stopped, or its sample without a loop (nor a
// sustain loop still held) played through.
bool voices_note_ended(const ChannelState& ch);
// Remembers what the channel's voice sounds this tick, for a hand-over on a later one.
void voices_remember(ChannelState& ch, uint16_t period, uint8_t level);
// The background voice's next tick starts from its note's settings; false when it has ended
// (faded out, or its sample without a loop played through), and then the voice is free and silent.
bool voices_background_continues(BackgroundVoice& background);
// EFFECT_NOTE_ACTION on the channel; on a row whose note starts this tick it waits for that start
// (voices_note_started), as the tracker applies it to the note already triggered.
void voices_note_command(uint8_t channel, ChannelState& ch, uint8_t command);
// After the channel's note started: its action from its instrument, and a command that waited.
void voices_note_started(uint8_t channel, ChannelState& ch);
// Releases the note's key, as the song's tracker did: its envelopes go on past their sustain, and
// the fade begins where the module's rule says (without a volume envelope to end it, the volume
// goes to 0 where every released note fades).
void voices_key_off(ChannelState& ch);
// Whether this tick's fade runs on the note: a new-note fade, a released key, or under
// TRACKER_SELECTIVE_FADE a volume envelope that has ended (at 0 it ends the note at once).
bool voices_fades(ChannelState& ch);
