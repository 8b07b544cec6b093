#include "host/engine.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/error.h"
#include "base/services.h"
#include "host/card_source.h"
#include "loader/formats.h"
#include "machine/gus_card.h"
#include "machine/pc.h"
#include "player/player.h"
#include "player/player_state.h"
#include "shell/playback.h"
#include "shell/program.h"
#include "shell/system.h"

namespace host {

struct Engine::PlayerStart {
  PlayerState state;
  PlayerSettings settings;
};

namespace {

constexpr const char* ULTRASND_NAME = "ULTRASND";
constexpr long PAUSED_SLICE_NS = 20 * 1000 * 1000;
// Emulated time run at a time while an offline render waits for the first tick, and how long at
// most (the first tick comes one period of 20 ms after the slot starts).
constexpr uint64_t FIRST_TICK_STEP_TICKS = machine::PIT_INPUT_HZ / 1000;
constexpr uint64_t FIRST_TICK_WAIT_TICKS = machine::PIT_INPUT_HZ;

void copy_text(char* out, const char* text) {
  std::snprintf(out, STATUS_TEXT_SIZE, "%s", text ? text : "");
}

// The dry runs play the song on the player alone; the player and the voice table are put back as
// the set-up left them, so the song starts exactly as it would have without them.
DryRun measure_from(Module* module, const SongOptions& options) {
  const PlayerState start_state = player_state();
  const PlayerSettings start_settings = player_settings();
  VoiceState* voices = driver_state().voices;
  VoiceState start_voices[MAX_VOICES];
  std::copy(voices, voices + MAX_VOICES, start_voices);
  const DryRun run = song_dry_run(module, options.measure_limit_ticks, options.start_position);
  player_state() = start_state;
  player_settings() = start_settings;
  std::copy(std::begin(start_voices), std::end(start_voices), voices);
  return run;
}

// The emulated PC, built while the engine's system is current, so that it becomes that system's
// machine.
std::unique_ptr<machine::Pc> make_pc(System& system) {
  SystemScope scope(system.parts);
  return std::make_unique<machine::Pc>();
}

}  // namespace

Engine::Engine(const audio::CardSettings& card, audio::AudioSink& sink, audio::Pacing pacing,
               uint32_t output_rate_hz)
    : card_settings_(card),
      system_(std::make_unique<System>()),
      pc_(make_pc(*system_)),
      card_(std::make_unique<machine::GusCard>(pc_->machine(), card.base_port, card.dram_kb)),
      source_(std::make_unique<audio::CardSource>(*card_)),
      pump_(*source_, sink, output_rate_hz),
      pacer_(pump_, pacing) {}

Engine::~Engine() {
  SystemScope scope(system_->parts);
  close_song();
  card_.reset();
  pc_.reset();
}

int Engine::run_program() {
  SystemScope scope(system_->parts);
  pc_->machine().set_time_pacer(&pacer_);
  // The system's own program restarts notes as its driver always did, whatever a song played
  // on this engine before asked for.
  driver_state().clean_restarts = false;
  const int code = program_main();
  pc_->machine().set_time_pacer(nullptr);
  pump_.pump_to(pc_->machine().now());
  return code;
}

bool Engine::open_song(const std::string& path, const SongOptions& options, std::string* error) {
  SystemScope scope(system_->parts);
  return start_song(path.c_str(), nullptr, 0, options, error);
}

bool Engine::open_song_memory(const uint8_t* data, uint32_t size, const SongOptions& options, std::string* error) {
  SystemScope scope(system_->parts);
  return start_song(nullptr, data, size, options, error);
}

bool Engine::start_song(const char* path, const uint8_t* data, uint32_t size, const SongOptions& options,
                        std::string* error) {
  if (song_open_) {
    *error = "a song is already open";
    return false;
  }
  // The card answers where its jumpers say; a song played here finds it there unless the user's
  // own "ULTRASND" says otherwise. The system's own program reads only the user's.
  char ultrasnd[32];
  std::snprintf(ultrasnd, sizeof ultrasnd, "%X,1,1,5,5", card_settings_.base_port);
  env_set_fallback(ULTRASND_NAME, ultrasnd);
  loader_state().load_options = options.load;
  source_->set_mono(options.load.stereo_percent == 0);
  driver_state().clean_restarts = !options.card_exact;
  loader_register_all_formats();
  PlaybackOptions playback;
  playback.song_path = path;
  playback.song_data = data;
  playback.song_size = size;
  playback.announce = false;
  playback.loop_song = options.loop ? 1 : 0;
  error_clear();
  const PlaybackStage stage = playback_begin(playback);
  device_failed_ = stage == PlaybackStage::TIMER_INSTALLED;
  report_ = load_report();
  loader_state().load_options = LoadOptions{};
  if (stage != PlaybackStage::PLAYING) {
    playback_end(stage);
    env_set_fallback(ULTRASND_NAME, nullptr);
    char reason[ERROR_DESCRIPTION_SIZE];
    error_describe(reason, sizeof reason);
    *error = reason[0] ? reason : "the song did not start";
    return false;
  }
  playback_stage_ = static_cast<uint8_t>(stage);
  measured_ = options.measure;
  Module* song = playback_state().song;
  subsongs_.clear();
  subsong_ = 0;
  start_position_ = options.start_position;
  if (measured_) {
    subsongs_ = song_subsongs(song, options.measure_limit_ticks);
    length_ = options.start_position ? measure_from(song, options) : subsongs_.front().length;
  }
  player_start_ = std::make_unique<PlayerStart>(PlayerStart{player_state(), player_settings()});
  output_from_first_tick_ = options.output_from_first_tick;
  clock_started_ = false;
  clock_next_ticks_ = 0;
  silent_until_kick_mask_ = 0;
  join_end_ticks_ = 0;
  song_open_ = true;
  paused_ = false;
  loop_ = options.loop;
  output_waits_for_first_tick_ = options.output_from_first_tick;
  muted_mask_ = 0;
  watch_ = TickWatch{};
  rows_.clear();
  status_ = EngineStatus{};
  for (uint8_t v = 0; v < MAX_VOICES; ++v) card_->take_voice_peak(v);  // the song's levels start from silence
  copy_text(status_.title, song->title);
  status_.order_count = song->order_count;
  status_.channel_count = player_settings().player_channels;
  if (options.start_position) player_set_position(options.start_position);
  playback_state().play_tick_observer = TickObserver{on_tick, this};
  // The load time passes here, unheard. The slot's first period is one tick at 125 bpm.
  run_to_first_tick();
  return true;
}

void Engine::on_tick(void* context) {
  auto* engine = static_cast<Engine*>(context);
  if (engine->output_waits_for_first_tick_) {
    // The card's output so far is the load time; the first tick's notes start right after this.
    engine->output_waits_for_first_tick_ = false;
    engine->source_->drop_output_to(machine::Machine::current().now());
  }
  DriverState& d = driver_state();
  if (!engine->clock_started_) {
    engine->clock_started_ = true;
    engine->clock_base_tick_ = machine::Machine::current().now() - engine->clock_next_ticks_;
  }
  for (uint8_t c = 0; c < d.voice_count; ++c) {
    const uint32_t bit = 1u << c;
    if (engine->silent_until_kick_mask_ & bit) {
      if (d.voices[c].kick) {
        engine->silent_until_kick_mask_ &= ~bit;
      } else {
        d.voices[c].volume = 0;
      }
    }
    // A muted channel silences every voice it sounds on, its kept notes' included.
    const uint8_t channel = player_voice_channel(c);
    if (channel < MAX_CHANNELS && (engine->muted_mask_ & (uint64_t{1} << channel))) d.voices[c].volume = 0;
  }
  if (engine->tick_callback_) engine->tick_callback_(engine->tick_context_, d.voices, d.voice_count);
  engine->capture_status();
  TickWatch& w = engine->watch_;
  if (w.ended) return;
  const uint64_t now = machine::Machine::current().now();
  if (!engine->loop_ && engine->join_end_ticks_ && now - engine->clock_base_tick_ >= engine->join_end_ticks_) {
    // From here on the subsong plays an earlier one, as the dry run found.
    w.ended = true;
    w.end_tick = now;
  } else if (player_at_end()) {
    w.ended = true;
    w.end_tick = machine::Machine::current().now();
  } else if (!engine->loop_ && player_row_started(&w.marks[w.mark_count % TickWatch::MARKS].mark)) {
    w.marks[w.mark_count % TickWatch::MARKS].tick = machine::Machine::current().now();
    ++w.mark_count;
  }
}

void Engine::capture_status() {
  const SongState& s = player_song();
  status_.position = s.song_position;
  // The row playing, not where a pattern loop will go on from (row - 1, 65535 at row 0).
  status_.row = s.decoded_row;
  status_.row_count = s.row_count;
  status_.speed = s.speed;
  status_.tempo = player_settings().tempo;
  const Module* m = s.player_module;
  status_.pattern = m && s.song_position >= 0 && s.song_position < MAX_ORDERS ? m->order_list[s.song_position] : 0;
  for (uint8_t c = 0; c < status_.channel_count; ++c) {
    const ChannelState& ch = player_state().channel_table[c];
    ChannelStatus& out = status_.channels[c];
    out.volume = ch.voice < MAX_VOICES ? driver_state().voices[ch.voice].volume : 0;
    if (ch.instrument && m) {
      out.instrument = static_cast<uint8_t>(ch.instrument - m->instruments + 1);
      out.note = ch.note;
    }
  }
}

void Engine::run_slice() {
  if (paused_) {
    // Emulated time stands still; a real-time caller still waits as long as a slice lasts.
    const timespec pause{0, PAUSED_SLICE_NS};
    nanosleep(&pause, nullptr);
    return;
  }
  SystemScope scope(system_->parts);
  pacer_.run_slice(pc_->machine());
  // Rows the interrupt marked, checked here where the history may allocate.
  TickWatch& w = watch_;
  const uint32_t first = w.mark_count > TickWatch::MARKS ? w.mark_count - TickWatch::MARKS : 0;
  for (uint32_t i = std::max(first, w.marks_checked); !w.ended && i < w.mark_count; ++i) {
    const TickWatch::Marked& marked = w.marks[i % TickWatch::MARKS];
    if (rows_.seen_before(marked.mark)) {
      w.ended = true;
      w.end_tick = marked.tick;
    }
  }
  w.marks_checked = w.mark_count;
}

void Engine::pause() { paused_ = true; }
void Engine::resume() { paused_ = false; }

// A move the user asks for is no loop of the song, nor is a row played before a loop change: from
// here on rows are counted afresh.
void Engine::forget_rows_played() {
  rows_.clear();
  watch_.marks_checked = watch_.mark_count;
}

// Where the moves asked for so far lead: the player takes one move per row boundary, so each move
// starts from the one before it and moves asked for between two ticks all count.
int32_t Engine::position_ahead() const {
  const SongState& s = system_->player.song;
  const int32_t step = s.position_step == POSITION_NONE ? 0 : s.position_step - POSITION_SAME;
  return s.song_position + step;
}

// Past the last position the song ends there, or starts over when it loops, as at its end.
void Engine::next_position() {
  if (!song_open_) return;
  SystemScope scope(system_->parts);
  const Module* song = system_->playback.song;
  int32_t target = std::max<int32_t>(position_ahead() + 1, 0);
  if (target >= song->order_count) target = loop_ ? 0 : song->order_count;
  player_set_position(static_cast<uint16_t>(target));
  forget_rows_played();
}

// Back from the first position is the last one.
void Engine::previous_position() {
  const Module* song = system_->playback.song;
  if (!song_open_ || song->order_count == 0) return;
  SystemScope scope(system_->parts);
  int32_t target = position_ahead() - 1;
  if (target < 0 || target >= song->order_count) target = song->order_count - 1;
  player_set_position(static_cast<uint16_t>(target));
  forget_rows_played();
}

void Engine::set_position(uint16_t position) {
  if (!song_open_ || position >= system_->playback.song->order_count) return;
  SystemScope scope(system_->parts);
  player_set_position(position);
  forget_rows_played();
}

void Engine::set_loop(bool loop) {
  loop_ = loop;
  system_->player_settings.loop_song = loop ? 1 : 0;
  forget_rows_played();
}

void Engine::set_channel_muted(uint8_t channel, bool muted) {
  if (channel >= MAX_CHANNELS) return;
  const uint64_t bit = uint64_t{1} << channel;
  muted_mask_ = muted ? (muted_mask_ | bit) : (muted_mask_ & ~bit);
  status_.channels[channel].muted = muted;
}

bool Engine::select_subsong(uint16_t n) {
  if (!song_open_ || n >= subsongs_.size()) return false;
  subsong_ = n;
  start_position_ = subsongs_[n].start_position;
  length_ = subsongs_[n].length;
  join_end_ticks_ = length_.end == SongEnd::JOINS_EARLIER ? std::max<uint64_t>(dry_run_song_ticks(length_), 1) : 0;
  restart(0);
  return true;
}

void Engine::seek(uint64_t song_ticks) {
  if (song_open_) restart(song_ticks);
}

// From the player as the set-up left it, as a fresh start at the (sub)song's position would be;
// the loop setting and the master volume stay as they are now.
void Engine::restart(uint64_t song_ticks) {
  SystemScope scope(system_->parts);
  const PlayerSettings now = player_settings();
  player_state() = player_start_->state;
  player_settings() = player_start_->settings;
  player_settings().loop_song = now.loop_song;
  player_settings().master_volume = now.master_volume;
  if (start_position_) player_set_position(start_position_);
  VoicePlace places[MAX_VOICES] = {};
  const SilentRun run = song_run_silently(song_ticks, places);
  // Ended once through: the next tick finds the end, as at the end of the order list.
  if (run.ended && !player_at_end()) player_set_position(system_->playback.song->order_count);
  DriverState& d = driver_state();
  silent_until_kick_mask_ = 0;
  for (uint8_t v = 0; v < d.voice_count && v < MAX_VOICES; ++v) {
    const VoiceState& voice = d.voices[v];
    if (places[v].sounding) {
      voice_play(v, voice.handle, places[v].position, voice.length, voice.loop_start, voice.loop_end,
                 voice.sample_flags);
    } else {
      silent_until_kick_mask_ |= 1u << v;
    }
  }
  clock_started_ = false;
  clock_next_ticks_ = run.song_ticks;
  output_waits_for_first_tick_ = output_from_first_tick_;
  watch_ = TickWatch{};
  rows_.clear();
  run_to_first_tick();
}

// Offline, what the card plays before the first tick of the song (or of a restart) is not
// written: the machine runs on to that tick, which drops it, before anything is pumped.
void Engine::run_to_first_tick() {
  machine::Machine& m = pc_->machine();
  const uint64_t give_up = m.now() + FIRST_TICK_WAIT_TICKS;
  while (output_waits_for_first_tick_ && m.now() < give_up) m.run_until(m.now() + FIRST_TICK_STEP_TICKS);
}

uint64_t Engine::song_time_ticks() const {
  return clock_started_ ? pc_->machine().now() - clock_base_tick_ : clock_next_ticks_;
}

void Engine::set_gain_db(double db) {
  gain_db_ = std::clamp(db, GAIN_LOWEST_DB, GAIN_HIGHEST_DB);
  source_->set_gain_db(gain_db_);
}

// The driver's voice v is the card's voice v; a channel's note sounds on the voice the player gave
// it (channel c on voice c unless the song keeps notes on spare voices or has more channels than
// voices); a channel that holds no voice has nothing to show.
int32_t Engine::take_channel_peak(uint8_t channel) {
  if (channel >= MAX_CHANNELS) return 0;
  const uint8_t voice = system_->player.channel_table[channel].voice;
  return voice < MAX_VOICES ? card_->take_voice_peak(voice) : 0;
}

void Engine::take_levels() {
  if (paused_) return;
  for (uint8_t c = 0; c < status_.channel_count; ++c) status_.channels[c].peak = take_channel_peak(c);
}

double peak_db(int32_t peak) {
  return peak > 0 ? 20.0 * std::log10(static_cast<double>(peak) / FULL_SCALE_PEAK) : SILENT_DB;
}

void Engine::set_tick_callback(TickCallback callback, void* context) {
  tick_callback_ = callback;
  tick_context_ = context;
}

bool Engine::end_seen(uint64_t* end_tick) const {
  if (!watch_.ended) return false;
  *end_tick = watch_.end_tick;
  return true;
}

uint64_t Engine::now_tick() const { return pc_->machine().now(); }

void Engine::close_song() {
  if (!song_open_) return;
  SystemScope scope(system_->parts);
  playback_state().play_tick_observer = TickObserver{};
  playback_end(static_cast<PlaybackStage>(playback_stage_));
  env_set_fallback(ULTRASND_NAME, nullptr);
  song_open_ = false;
}

bool Engine::finish_output() {
  SystemScope scope(system_->parts);
  return pump_.finish();
}

const EngineStatus& Engine::status() {
  status_.looping = loop_;
  status_.paused = paused_;
  status_.ended = watch_.ended;
  status_.active_voices = card_->active_voices();
  status_.output_rate_hz = card_->output_rate_hz();
  status_.frames_played = pump_.frames_written();
  status_.frames_dropped = card_->dropped_frames();
  status_.subsong = subsong_;
  status_.subsong_count = static_cast<uint16_t>(std::max<size_t>(subsongs_.size(), 1));
  status_.song_ticks = song_time_ticks();
  status_.gain_db = gain_db_;
  return status_;
}

uint32_t Engine::memory_blocks_in_use() const { return system_->services.book.blocks_in_use; }

const Module* Engine::module() const { return song_open_ ? system_->playback.song : nullptr; }

}  // namespace host
