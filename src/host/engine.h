// The playback engine: one emulated PC with its GUS card and the route of the card's line output
// to a sink, and either the system's own program running on it or one song played on it directly.
// Owns: the system (every component's state), the PC, the card, the audio pump and pacer, the
// playback set-up of a song and its status. Does not own the sink. Called by the programs in
// tools/, the benchmarks, tests and embedders.
//
// Engines share nothing: a process may have any number, each on its own thread or several in
// turn on one. One engine is used from one thread at a time; it has one song open at a time.
// Each call makes the engine's system current on the calling thread for its length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/audio_output.h"
#include "host/card_settings.h"
#include "host/sink.h"
#include "loader/load_report.h"
#include "machine/machine.h"
#include "player/song_walk.h"

struct System;

namespace machine {
class Pc;
class GusCard;
}  // namespace machine

namespace audio {
class CardSource;
}  // namespace audio

namespace host {

inline constexpr size_t STATUS_TEXT_SIZE = 64;
inline constexpr uint8_t NO_NOTE = 0xFF;

// One channel as the last player tick left it, and what its voice sounded like.
struct ChannelStatus {
  uint8_t note = NO_NOTE;       // the last note started (0..95), NO_NOTE before any
  uint8_t instrument = 0;       // 1-based; 0 before any
  uint8_t volume = 0;           // the voice volume setting handed to the driver, 0..63
  bool muted = false;
  // The largest magnitude the channel's voice added to the card's output between the last two
  // Engine::take_levels, of the 16-bit full scale FULL_SCALE_PEAK; a voice reaches half of it.
  int32_t peak = 0;
};

inline constexpr int32_t FULL_SCALE_PEAK = 32768;
// Below any level a 16-bit output can show (one step is -90.3 dB): what silence is called.
inline constexpr double SILENT_DB = -120.0;
// A peak in dB of the card's full scale; SILENT_DB for none.
double peak_db(int32_t peak);

// A snapshot the foreground takes between slices; the timer interrupt never writes it half-way
// because it only runs inside the engine's own calls.
struct EngineStatus {
  char title[STATUS_TEXT_SIZE] = {};
  int16_t position = 0;
  uint16_t order_count = 0;
  uint8_t pattern = 0;
  uint16_t row = 0;
  uint16_t row_count = 0;
  uint16_t speed = 0;
  uint8_t tempo = 0;
  bool looping = false;
  bool paused = false;
  bool ended = false;  // the order list has played through (once-through), or the song looped back
  uint8_t channel_count = 0;
  ChannelStatus channels[MAX_CHANNELS];
  uint8_t active_voices = 0;   // the card's active voice count
  uint32_t output_rate_hz = 0;  // the card's own output rate
  uint64_t frames_played = 0;   // at the output rate, written to the sink
  uint64_t frames_dropped = 0;  // card output lost because nobody took it in time
  // Subsongs, song time and gain.
  uint16_t subsong = 0;         // 0-based
  uint16_t subsong_count = 1;   // as the dry run found them (1 when the song was not measured)
  uint64_t song_ticks = 0;      // song time, PIT ticks from the subsong's first tick
  double gain_db = 0;
};

// The gain the engine takes, in dB, applied to the card's output before the output rate's
// resampling and the sink.
inline constexpr double GAIN_LOWEST_DB = -60;
inline constexpr double GAIN_HIGHEST_DB = 20;

// Seconds of song time as PIT ticks, to the nearest tick.
inline uint64_t song_ticks_of_seconds(double seconds) {
  return static_cast<uint64_t>(seconds * machine::PIT_INPUT_HZ + 0.5);
}

// How far the dry run follows a song for its end by default: a day of the song's time. A song
// whose end is not found by then is taken to have none. Only the player runs, so it is quick.
inline constexpr uint64_t SONG_END_SEARCH_TICKS = 24ull * 60 * 60 * machine::PIT_INPUT_HZ;

// What a song needs to open.
struct SongOptions {
  bool loop = false;         // the order list starts over at its end
  uint16_t start_position = 0;
  LoadOptions load;          // stereo width, MOD pitch
  // Dry runs before the song starts: its subsongs (subsongs()) and its length from start_position
  // (song_length()).
  bool measure = false;
  uint64_t measure_limit_ticks = SONG_END_SEARCH_TICKS;  // how far the dry run looks for the end
  // The card's own note restarts, click for click, instead of clean ones (DriverState::clean_restarts).
  bool card_exact = false;
  // The output starts with the song's first tick: what the card played while the song loaded is
  // not written. For offline renders; a real-time program plays the load time as it passes.
  bool output_from_first_tick = false;
};

// Called after every player tick, before the driver's tick, with the voice table the driver is about
// to read (inside the timer interrupt: no blocking, no allocation).
using TickCallback = void (*)(void* context, const VoiceState* voices, uint8_t voice_count);

class Engine {
 public:
  // Builds the PC and the card with the given jumpers; output goes to sink at the given pacing,
  // resampled to output_rate_hz.
  Engine(const audio::CardSettings& card, audio::AudioSink& sink, audio::Pacing pacing,
         uint32_t output_rate_hz = audio::OUTPUT_RATE_HZ);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs the system's own program on the PC (banner, "testmod.uni", the key wait, the error line)
  // in step with the output, and finishes the output. Its exit code.
  int run_program();

  // Loads a song in any registered format and starts it; time stands at the slot's start. Unless
  // the user set "ULTRASND", the system finds the card through the services' environment lookup.
  // False with the reason (the system's own message) in *error; nothing stays open then.
  bool open_song(const std::string& path, const SongOptions& options, std::string* error);
  // The same for a song image in memory, which the caller keeps until close_song.
  bool open_song_memory(const uint8_t* data, uint32_t size, const SongOptions& options, std::string* error);
  bool song_open() const { return song_open_; }
  // The last open failed because the driver found no card (not because of the song).
  bool device_failed() const { return device_failed_; }
  // Runs one slice of emulated time (paced as the engine was built) and writes its output.
  // While paused, emulated time stands still and nothing is written.
  void run_slice();
  void pause();
  void resume();
  // Position moves; the once-through end is looked for afresh from each (going back is no loop).
  // Moves asked for between two ticks add up: three calls move three positions.
  void next_position();
  void previous_position();
  void set_position(uint16_t position);
  void set_loop(bool loop);
  void set_channel_muted(uint8_t channel, bool muted);
  // The subsongs the dry run found (measured songs; empty otherwise) and the one playing.
  const std::vector<Subsong>& subsongs() const { return subsongs_; }
  uint16_t subsong() const { return subsong_; }
  // Starts subsong n afresh from its first tick, as seek(0) in it; false past the last one.
  bool select_subsong(uint16_t n);
  // Moves to a point of the playing subsong's time: the player runs silently from the subsong's
  // start through every tick before song_ticks (as the dry run does), the next tick is the one at
  // or after it, and the card carries on from there: each voice whose sample would still sound
  // restarts where it would be, the others are silent until their next note. Once through, a
  // point past the end ends the song. An offline engine's output resumes with that tick.
  void seek(uint64_t song_ticks);
  // Song time: PIT ticks of emulated time from the playing subsong's first tick (right after a
  // seek, before its tick has come, the tick it moved to). A pause holds it, a position move goes
  // on from it.
  uint64_t song_time_ticks() const;
  // The song time of the tick the last open, subsong selection or seek moved to.
  uint64_t moved_to_ticks() const { return clock_next_ticks_; }
  // The gain on the card's output, clamped to GAIN_LOWEST_DB..GAIN_HIGHEST_DB.
  void set_gain_db(double db);
  double gain_db() const { return gain_db_; }
  // Each channel's peak in status() becomes what its voice played since the last take, and
  // counting starts afresh; while paused the last levels stay.
  void take_levels();
  // The same for one channel: its voice's peak since that channel's last take.
  int32_t take_channel_peak(uint8_t channel);
  // Called after every player tick (null: none); set it before open_song to see the first tick.
  void set_tick_callback(TickCallback callback, void* context);
  // The once-through end: the emulated PIT tick at which the song ended or looped back, once known.
  bool end_seen(uint64_t* end_tick) const;
  uint64_t now_tick() const;
  // Stops the song and frees it (the card and timer are given back); the output stays open.
  void close_song();
  // Writes the rest of the output and finishes the sink; false when it failed at any point.
  bool finish_output();
  bool output_failed() const { return pump_.failed(); }

  const EngineStatus& status();
  // The load report of the open song.
  const LoadReport& report() const { return report_; }
  // Memory blocks the engine's system holds now: 0 with no song open, else something leaked.
  uint32_t memory_blocks_in_use() const;
  // The module of the open song (null when none), for reading only.
  const Module* module() const;
  // The open song's dry run from where it started: start_position, or the start of the subsong
  // selected since (SongOptions::measure; null when it was not measured).
  const DryRun* song_length() const { return song_open_ && measured_ ? &length_ : nullptr; }

 private:
  bool start_song(const char* path, const uint8_t* data, uint32_t size, const SongOptions& options,
                  std::string* error);
  static void on_tick(void* context);
  void capture_status();
  void forget_rows_played();
  void restart(uint64_t song_ticks);
  void run_to_first_tick();
  int32_t position_ahead() const;

  audio::CardSettings card_settings_;
  std::unique_ptr<System> system_;
  std::unique_ptr<machine::Pc> pc_;
  std::unique_ptr<machine::GusCard> card_;
  std::unique_ptr<audio::CardSource> source_;
  audio::AudioPump pump_;
  audio::AudioPacer pacer_;
  bool song_open_ = false;
  bool paused_ = false;
  bool loop_ = false;
  bool measured_ = false;
  DryRun length_{};
  std::vector<Subsong> subsongs_;
  uint16_t subsong_ = 0;
  uint16_t start_position_ = 0;  // where the playing (sub)song starts
  // The player as the song's set-up left it before the first tick: every restart starts from it.
  struct PlayerStart;
  std::unique_ptr<PlayerStart> player_start_;
  bool output_from_first_tick_ = false;
  // Song time: started at the first tick after an open or a restart, at clock_next_ticks.
  bool clock_started_ = false;
  uint64_t clock_base_tick_ = 0;
  uint64_t clock_next_ticks_ = 0;
  uint32_t silent_until_kick_mask_ = 0;  // voices held at volume 0 until their next start
  // Once through, a subsong that joins an earlier one ends at this song time (0: none does).
  uint64_t join_end_ticks_ = 0;
  double gain_db_ = 0;
  bool output_waits_for_first_tick_ = false;
  bool device_failed_ = false;
  uint8_t playback_stage_ = 0;
  uint64_t muted_mask_ = 0;  // bit c: channel c
  TickCallback tick_callback_ = nullptr;
  void* tick_context_ = nullptr;
  RowHistory rows_;
  // Filled inside the timer interrupt, read by the foreground: the end of the order list, and the
  // rows started since the last slice (a slice holds a few ticks; a ring of them is plenty).
  struct TickWatch {
    static constexpr uint32_t MARKS = 64;
    struct Marked {
      RowMark mark;
      uint64_t tick;
    };
    bool ended = false;
    uint64_t end_tick = 0;
    Marked marks[MARKS] = {};
    uint32_t mark_count = 0;
    uint32_t marks_checked = 0;
  } watch_;
  EngineStatus status_;
  LoadReport report_{};
};

}  // namespace host
