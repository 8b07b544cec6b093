// Builds songs in code: instruments, samples from generated waves, patterns row by row.
// Owns: the song under construction and its sample data until build() hands the module over.
// Called by: tests, the song generator and other tools (with the UNI writer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "loader/module.h"

// One channel's content of one row, opcodes in the order they are added.
class RowCell {
 public:
  RowCell& note(uint8_t n);
  RowCell& key_off();
  RowCell& instrument(uint8_t index);
  RowCell& effect(uint8_t effect, uint8_t parameter);  // effect number below EFFECT_COUNT
  RowCell& raw(uint8_t byte);                          // any byte, for malformed content
  bool empty() const { return ops_.empty(); }

 private:
  friend class SongBuilder;
  struct Op {
    enum Kind : uint8_t { Note, Instrument, Effect, Raw } kind;
    uint8_t a;
    uint8_t b;
  };
  std::vector<Op> ops_;
};

struct SampleSpec {
  std::string name;
  uint16_t base_rate = 8363;  // finetune models: 128 = centre
  uint8_t transpose = 0;
  uint8_t volume = 64;
  uint8_t panning = SAMPLE_DEFAULT_PANNING;
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
  uint16_t flags = SAMPLE_SIGNED;  // how the data is stored in the file
  uint32_t sustain_start = 0;      // the sustain loop; sustain_end 0: none
  uint32_t sustain_end = 0;
  uint16_t sustain_flags = 0;
};

// The bytes of a wave (signed 16-bit values) as a file stores them under the given flags:
// 8 bits keep the high byte; unsigned adds half the range; delta stores differences.
std::vector<uint8_t> encode_sample_data(const std::vector<int16_t>& wave, uint16_t flags);

class SongBuilder {
 public:
  explicit SongBuilder(uint8_t channels);
  ~SongBuilder();
  SongBuilder(const SongBuilder&) = delete;
  SongBuilder& operator=(const SongBuilder&) = delete;

  SongBuilder& speed(uint8_t ticks_per_row);
  SongBuilder& tempo(uint8_t bpm);
  SongBuilder& slowest_slide_tempo(uint8_t bpm);  // where a tempo slide stops (below 32: at 32)
  SongBuilder& period_range(uint16_t lowest, uint16_t highest);  // played with MODULE_WIDE_EFFECTS
  SongBuilder& late_delays_carry();  // ProTracker's notes delayed past their row; with MODULE_WIDE_EFFECTS
  SongBuilder& flags(uint8_t module_flags);
  SongBuilder& tracker_flags(uint32_t flags);  // TRACKER_*
  SongBuilder& global_volume(uint8_t volume);  // 0..64; played with MODULE_WIDE_EFFECTS
  SongBuilder& title(const std::string& text);
  SongBuilder& format_name(const std::string& text);  // the tracker that made the song
  SongBuilder& comment(const std::string& text);
  SongBuilder& channel_pan(uint8_t channel, uint8_t panning);
  SongBuilder& channel_volume(uint8_t channel, uint8_t volume);  // 0..64 at the start; with MODULE_WIDE_EFFECTS
  SongBuilder& orders(const std::vector<uint8_t>& patterns);

  // A new instrument; note_sample all 0, envelopes off. Returns its index.
  uint16_t add_instrument(const std::string& name = "");
  // Direct access for envelopes, fadeout and note_sample (valid until the next add_instrument).
  Instrument& instrument(uint16_t index);
  // Adds a sample to an instrument from a wave; the length is the wave's length.
  uint8_t add_sample(uint16_t instrument, const SampleSpec& spec, const std::vector<int16_t>& wave);

  // A new pattern of the given row count; returns its number.
  uint16_t add_pattern(uint16_t rows = DEFAULT_PATTERN_ROWS);
  RowCell& cell(uint16_t pattern, uint16_t row, uint8_t channel);

  // The module in memory blocks (release with module_free); handles stay -1. Null when out of
  // memory, or when a cell holds more than a row entry can (30 content bytes).
  Module* build();
  // The sample data as the file stores it, instrument by instrument, sample by sample.
  const std::vector<std::vector<uint8_t>>& sample_data() const { return sample_data_; }

 private:
  struct InstrumentDraft {
    Instrument record;
    std::string name;
    std::vector<Sample> samples;
    std::vector<std::string> sample_names;
  };
  struct PatternDraft {
    uint16_t rows;
    std::vector<RowCell> cells;  // rows x channels
  };

  uint8_t channels_;
  uint8_t speed_ = 6;
  uint8_t tempo_ = 125;
  uint8_t slowest_slide_tempo_ = 0;
  uint16_t lowest_period_ = 0;
  uint16_t highest_period_ = 0;
  uint8_t late_delays_carry_ = 0;
  uint8_t flags_ = 0;
  uint32_t tracker_flags_ = 0;
  uint8_t global_volume_ = 64;
  std::string title_;
  std::string format_name_;
  std::string comment_;
  std::vector<uint8_t> pan_;
  std::vector<uint8_t> volume_below_full_ = std::vector<uint8_t>(MAX_CHANNELS, 0);
  std::vector<uint8_t> orders_;
  std::vector<InstrumentDraft> instruments_;
  std::vector<PatternDraft> patterns_;
  std::vector<std::vector<uint8_t>> sample_data_;
};
