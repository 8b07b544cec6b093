// Walking a song without sound: where a row starts, whether the song has come back to a row it
// already played, a dry run that gives a song's length in emulated time, the songs an order list
// holds, and a silent run of the player to a point in a song's time.
// Owns: nothing global; a RowHistory is a plain value (it allocates: foreground only).
// Called by: the playback engine (song length, the once-through end), tools and tests.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "driver/driver.h"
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
  JOINS_EARLIER,    // a subsong after the first came to a row an earlier one plays: from there it is that one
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
// The song time a dry run found, from the song's first tick to the tick that found the end.
uint64_t dry_run_song_ticks(const DryRun& run);

// What walks have played: the order positions, and the rows as position x 65536 + row.
struct PlayedRows {
  std::bitset<MAX_ORDERS> positions;
  std::set<uint32_t> rows;
};
// visited, when given, gets every row that played. A row that earlier holds ends the walk there
// (SongEnd::JOINS_EARLIER).
DryRun song_dry_run(Module* module, uint64_t limit_pit_ticks, uint16_t start_position = 0,
                    PlayedRows* visited = nullptr, const PlayedRows* earlier = nullptr);

// One of the songs an order list holds: where it starts, and its length once through from there.
struct Subsong {
  uint16_t start_position;
  DryRun length;
};

// The songs the order list holds, as the peers find them: the first starts at position 0; each
// next one at the first position that none of those before it reaches (a part of the list behind
// a jump or an end marker). Always at least one. Each is measured with song_dry_run from a fresh
// player, up to where it ends, loops, or comes to a row an earlier one plays (as openmpt counts
// them); the player, its settings and the voice table are put back as they were.
std::vector<Subsong> song_subsongs(Module* module, uint64_t limit_pit_ticks);

// Where a voice's sample would be if the card had played it, in whole samples and the fraction
// of one counted in PIT ticks (1/PIT_INPUT_HZ of a sample each), moving forward.
struct VoicePlace {
  bool sounding = false;
  uint32_t position = 0;
  uint64_t fraction = 0;
};

struct SilentRun {
  uint64_t song_ticks;  // the song time of the tick that comes next, from the first tick
  bool ended;           // once through, the song ended (or came back to a row it played) before the target
};

// Plays the player on from a fresh start (player_start done, no tick yet) without the driver or
// the card: every tick that begins before target_song_ticks of song time, each lasting its tempo's
// period, as the dry run counts. The voice table is left as those ticks left it, its start
// requests taken as the driver would; places follows each voice's sample meanwhile. Once through
// (the player's loop_song 0), it stops at the song's end or where it comes back to a played row.
SilentRun song_run_silently(uint64_t target_song_ticks, VoicePlace places[MAX_VOICES]);
