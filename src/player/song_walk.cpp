#include "player/song_walk.h"

#include <algorithm>
#include <iterator>

#include "machine/machine.h"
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

// The sample a voice plays moves on for one tick of period_ticks at its frequency; a sample
// without a loop stops at its end, a loop wraps (a ping-pong loop is folded onto its forward
// half: the card is told positions, not directions).
void advance_voice(VoicePlace& place, const VoiceState& voice, uint64_t period_ticks) {
  if (!place.sounding) return;
  const uint64_t units = place.fraction + uint64_t{voice.frequency} * period_ticks;
  uint64_t position = place.position + units / machine::PIT_INPUT_HZ;
  place.fraction = units % machine::PIT_INPUT_HZ;
  const bool loops = (voice.sample_flags & SAMPLE_LOOP) && voice.loop_end > voice.loop_start;
  if (loops && position >= voice.loop_end) {
    const uint64_t span = voice.loop_end - voice.loop_start;
    const bool pingpong = voice.sample_flags & SAMPLE_PINGPONG;
    const uint64_t into = (position - voice.loop_start) % (pingpong ? 2 * span : span);
    position = voice.loop_start + (into < span ? into : 2 * span - 1 - into);
  } else if (!loops && position >= voice.length) {
    place = VoicePlace{};
    return;
  }
  place.position = static_cast<uint32_t>(position);
}

// The player, its settings and the voice table as a walk found them, put back when it is done.
class PlayerSnapshot {
 public:
  PlayerSnapshot() : state_(player_state()), settings_(player_settings()) {
    std::copy(driver_state().voices, driver_state().voices + MAX_VOICES, voices_);
  }
  void restore() const {
    player_state() = state_;
    player_settings() = settings_;
    std::copy(std::begin(voices_), std::end(voices_), driver_state().voices);
  }

 private:
  PlayerState state_;
  PlayerSettings settings_;
  VoiceState voices_[MAX_VOICES];
};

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

DryRun song_dry_run(Module* module, uint64_t limit_pit_ticks, uint16_t start_position, PlayedRows* visited,
                    const PlayedRows* earlier) {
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
    if (player_row_started(&mark)) {
      if (history.seen_before(mark)) {
        run.end = SongEnd::LOOPED;
        break;
      }
      // The row that plays, before its own effects moved the song on.
      const SongState& s = player_song();
      const int16_t position = s.decoded_position;
      const uint32_t row = static_cast<uint32_t>(static_cast<uint16_t>(position)) << 16 | s.decoded_row;
      if (earlier && earlier->rows.count(row)) {
        run.end = SongEnd::JOINS_EARLIER;
        break;
      }
      if (visited && position >= 0 && position < MAX_ORDERS) {
        visited->positions.set(static_cast<size_t>(position));
        visited->rows.insert(row);
      }
    }
    run.pit_ticks += static_cast<uint64_t>(timer_bpm_period(player_settings().tempo));
  }
  player_settings().loop_song = saved_loop;
  return run;
}

uint64_t dry_run_song_ticks(const DryRun& run) {
  const uint64_t before_first = static_cast<uint64_t>(timer_bpm_period(START_BPM));
  return run.pit_ticks > before_first ? run.pit_ticks - before_first : 0;
}

std::vector<Subsong> song_subsongs(Module* module, uint64_t limit_pit_ticks) {
  const PlayerSnapshot before;
  const uint16_t orders = module && module->order_count < MAX_ORDERS ? module->order_count : MAX_ORDERS;
  std::vector<Subsong> subsongs;
  PlayedRows earlier;
  uint16_t start = 0;
  do {
    before.restore();
    PlayedRows reached;
    subsongs.push_back(Subsong{start, song_dry_run(module, limit_pit_ticks, start, &reached, &earlier)});
    earlier.positions |= reached.positions;
    earlier.positions.set(start);
    earlier.rows.merge(reached.rows);
    while (start < orders && earlier.positions.test(start)) ++start;
  } while (start < orders);
  before.restore();
  return subsongs;
}

SilentRun song_run_silently(uint64_t target_song_ticks, VoicePlace places[MAX_VOICES]) {
  const bool once_through = player_settings().loop_song == 0;
  DriverState& d = driver_state();
  RowHistory history;
  RowMark mark{};
  SilentRun run{0, false};
  while (run.song_ticks < target_song_ticks) {
    player_tick();
    if (once_through && (player_at_end() || (player_row_started(&mark) && history.seen_before(mark)))) {
      run.ended = true;
      break;
    }
    const uint64_t period = static_cast<uint64_t>(timer_bpm_period(player_settings().tempo));
    for (uint8_t v = 0; v < d.voice_count && v < MAX_VOICES; ++v) {
      VoiceState& voice = d.voices[v];
      if (voice.kick) {
        voice.kick = 0;
        places[v] = VoicePlace{true, voice.start_position, 0};
      }
      advance_voice(places[v], voice, period);
    }
    run.song_ticks += period;
  }
  return run;
}
