// Walking a song without sound: where a row starts, whether the song has come back to a row it
// already played, and a dry run that gives a song's length in emulated time.
// Owns: nothing global; a RowHistory is a plain value (it allocates: foreground only).
// Called by: the playback engine (song length, the once-through end), tools and tests.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <utility>

#include "loader/module.h"

// The song's place as the first tick of a row left it (its effects may have moved position and
// row already), with every field that decides which row comes next.
struct RowMark {
  int16_t position;
  uint16_t row;
  uint16_t loop_row;
  uint16_t loop_count;
  uint16_t pattern_delay;
  uint16_t position_step;
  uint16_t break_row;
  // Every channel's own pattern loop (MODULE_CHANNEL_LOOPS), folded into one number: 0 without.
  uint64_t channel_loops;
};

// True when the last player tick decoded or repeated a row (its first tick); mark: where.
bool player_row_started(RowMark* mark);

// The rows a song has played, each with its loop state.
class RowHistory {
 public:
  // True when the song played this row in this loop state before: from here it repeats itself.
  bool seen_before(const RowMark& mark);
  void clear() { seen_.clear(); }

 private:
  std::set<std::pair<std::array<uint16_t, 7>, uint64_t>> seen_;
};

enum class SongEnd : uint8_t {
  ORDER_LIST_DONE,  // the last position played to its end, or a jump past the order list
  LOOPED,           // it came back to a row already played, in the same loop state
  CAPPED,           // neither within the limit
};

struct DryRun {
  uint64_t pit_ticks;     // from the slot's start to the tick that found the end
  uint32_t player_ticks;  // player ticks run
  SongEnd end;
};

// Plays the module on the player alone (no driver tick, no card), from start_position with the
// player's own start, each tick lasting the period the timer slot would have at the player's
// tempo, until the song ends, loops or passes limit_pit_ticks. Run it before playback starts:
// it leaves the player on the module at the end and writes the voice table.
DryRun song_dry_run(Module* module, uint64_t limit_pit_ticks, uint16_t start_position = 0);
