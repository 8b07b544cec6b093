#include "player/song_walk.h"

#include "player/player.h"
#include "player/player_state.h"
#include "timer/timer.h"

namespace {
constexpr uint8_t START_BPM = 125;  // the slot's rate before the first tick sets the song's

// FNV-1a over every channel's loop start and count: a song repeats itself only where all of them
// are as they were (64 bits: two different states meet by chance about never).
uint64_t channel_loops_of(const PlayerState& p) {
  const Module* m = p.song.player_module;
  if (!m || !(m->module_flags & MODULE_CHANNEL_LOOPS)) return 0;
  constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;
  constexpr uint64_t FNV_PRIME = 1099511628211ull;
  uint64_t h = FNV_OFFSET;
  for (const ChannelState& ch : p.channel_table) {
    for (const uint16_t v : {ch.loop_row, ch.loop_count}) {
      h = (h ^ (v & 0xFF)) * FNV_PRIME;
      h = (h ^ (v >> 8)) * FNV_PRIME;
    }
  }
  return h;
}

}  // namespace

bool player_row_started(RowMark* mark) {
  const PlayerState& p = player_state();
  const SongState& s = p.song;
  if (s.row_tick != 0 || s.startup_delay != 0) return false;
  *mark = RowMark{s.song_position,   s.row,         s.loop_row, s.loop_count, s.pattern_delay,
                  s.position_step,   s.break_row,   channel_loops_of(p)};
  return true;
}

bool RowHistory::seen_before(const RowMark& m) {
  const std::array<uint16_t, 7> key = {static_cast<uint16_t>(m.position), m.row, m.loop_row, m.loop_count,
                                       m.pattern_delay, m.position_step, m.break_row};
  return !seen_.insert({key, m.channel_loops}).second;
}

DryRun song_dry_run(Module* module, uint64_t limit_pit_ticks, uint16_t start_position) {
  player_start(module);
  // As playback moves there: the start-up ticks first, then the position.
  if (start_position) player_set_position(start_position);
  const uint16_t saved_loop = player_settings().loop_song;
  player_settings().loop_song = 0;
  DryRun run{static_cast<uint64_t>(timer_bpm_period(START_BPM)), 0, SongEnd::CAPPED};
  RowHistory history;
  RowMark mark{};
  while (run.pit_ticks <= limit_pit_ticks) {
    player_tick();
    ++run.player_ticks;
    if (player_at_end()) {
      run.end = SongEnd::ORDER_LIST_DONE;
      break;
    }
    if (player_row_started(&mark) && history.seen_before(mark)) {
      run.end = SongEnd::LOOPED;
      break;
    }
    run.pit_ticks += static_cast<uint64_t>(timer_bpm_period(player_settings().tempo));
  }
  player_settings().loop_song = saved_loop;
  return run;
}
