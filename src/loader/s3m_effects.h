// S3M commands onto the model's effects, with ST3's effect memory resolved at load time.
// Shared by the loaders of Scream Tracker 3's effects: s3m_loader.cpp and gdm_loader.cpp walk the
// song in order-list order and ask here what each cell's command and volume byte become.
#pragma once

#include <cstdint>

// What holds for every command of one song.
struct S3mSongTraits {
  bool fast_slides;        // D slides on tick 0 too (flag 64, or ST3.00)
  bool st2_vibrato;        // H depth doubled (flag 1)
  bool offset_memory;      // O00 repeats the last offset (not in ST3.01 and older)
  const uint8_t* jumps;    // 256 entries: file order index -> kept position for Bxx
  bool later_tracker;      // not saved by ST3: M, N, W and Y play as Impulse Tracker plays them
  bool reporting;          // drops go into the load report (off while a pattern is walked again)
};

// One channel's ST3 memory as the walk has left it.
struct S3mChannelMemory {
  uint8_t last_info;      // the last non-zero info of any command: D E F I J K L Q R S read it
  uint8_t vibrato_speed;  // H and U, each nibble kept while a later one is 0
  uint8_t vibrato_depth;
  uint8_t last_offset;    // the last non-zero O parameter: what O00 repeats
  uint8_t note_offset;    // the O parameter the channel's last note started at; 0 its beginning
};

struct S3mTranslation {
  bool written;        // effect and parameter hold the model's effect
  uint8_t effect;
  uint8_t parameter;
  bool swallows_note;  // SD0: the row's note never sounds
};

// The model's form of command (1..26 = A..Z, 0 none) with info; feeds and reads the memory.
S3mTranslation s3m_translate_command(uint8_t command, uint8_t info, S3mChannelMemory& memory,
                                     const S3mSongTraits& traits);
// The volume column byte as an effect (set volume, or the panning later trackers store there).
S3mTranslation s3m_translate_volume(uint8_t volume, const S3mSongTraits& traits);
