/*
 * Collects a song as drafts of instruments, samples and pattern cells, then turns them into a
 * Module in one go. The setters store their value and return the builder so calls chain; cells
 * record opcodes without checking them. Instruments and patterns have to be added before the calls
 * that take their index. build() copies the drafts into blocks from mem_alloc and mem_alloc_zeroed
 * and sends the cells, channel by channel, through the shared track builder. The encoded sample
 * bytes stay outside the module, in sample_data_, in the order the module lists its samples.
 */
#include "loader/song_builder.h"

#include <cstring>

#include "loader/track.h"
#include "base/services.h"

// Appends: a second call on the same cell adds another note opcode and leaves the first in place.
RowCell& RowCell::note(uint8_t n) {
  ops_.push_back({Op::Note, n, 0});
  return *this;
}

RowCell& RowCell::key_off() { return note(KEY_OFF); }

RowCell& RowCell::instrument(uint8_t index) {
  ops_.push_back({Op::Instrument, index, 0});
  return *this;
}

RowCell& RowCell::effect(uint8_t effect, uint8_t parameter) {
  ops_.push_back({Op::Effect, effect, parameter});
  return *this;
}

RowCell& RowCell::raw(uint8_t byte) {
  ops_.push_back({Op::Raw, byte, 0});
  return *this;
}

// Converts a value to its stored form first and takes the difference second, modulo 65536. As
// signed 8-bit deltas, 1234h and 1056h become 1200h and 1000h, stored as 12h and FEh.
std::vector<uint8_t> encode_sample_data(const std::vector<int16_t>& wave, uint16_t flags) {
  std::vector<uint8_t> out;
  const bool wide = flags & SAMPLE_16BIT;
  out.reserve(wave.size() * (wide ? 2 : 1));
  uint16_t previous = 0;
  for (int16_t s : wave) {
    // The low byte has to go before the delta step: left in, its borrow could make the high byte
    // of a difference one too small, and a decoder would add up the error.
    uint16_t v = wide ? static_cast<uint16_t>(s) : static_cast<uint16_t>(static_cast<uint16_t>(s) & 0xFF00);
    // Flipping the top bit equals adding 8000h: 0 becomes 8000h and -32768 becomes 0.
    if (!(flags & SAMPLE_SIGNED)) v ^= 0x8000;
    const uint16_t stored = (flags & SAMPLE_DELTA) ? static_cast<uint16_t>(v - previous) : v;
    // Keeps the converted value, not the difference, because that is the sum a decoder has reached
    // at this point.
    previous = v;
    if (wide) {
      out.push_back(static_cast<uint8_t>(stored & 0xFF));
      out.push_back(static_cast<uint8_t>(stored >> 8));
    } else {
      out.push_back(static_cast<uint8_t>(stored >> 8));
    }
  }
  return out;
}

namespace {

// Null means either no text or no memory; build() tells the two apart by asking whether the source
// text was empty. The block includes the terminating zero.
char* copy_text(const std::string& text) {
  if (text.empty()) return nullptr;
  auto* block = static_cast<char*>(mem_alloc(static_cast<uint32_t>(text.size() + 1)));
  if (block) std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

}  // namespace

SongBuilder::SongBuilder(uint8_t channels) : channels_(channels), pan_(MAX_CHANNELS) {
  // Fills the pan of all MAX_CHANNELS entries, not just the song's channels, since build() copies
  // the whole array.
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) pan_[c] = default_channel_pan(c);
}

SongBuilder::~SongBuilder() = default;

SongBuilder& SongBuilder::speed(uint8_t ticks_per_row) {
  speed_ = ticks_per_row;
  return *this;
}

SongBuilder& SongBuilder::slowest_slide_tempo(uint8_t bpm) {
  slowest_slide_tempo_ = bpm;
  return *this;
}

SongBuilder& SongBuilder::period_range(uint16_t lowest, uint16_t highest) {
  lowest_period_ = lowest;
  highest_period_ = highest;
  return *this;
}

SongBuilder& SongBuilder::late_delays_carry() {
  late_delays_carry_ = 1;
  return *this;
}

SongBuilder& SongBuilder::tempo(uint8_t bpm) {
  tempo_ = bpm;
  return *this;
}

SongBuilder& SongBuilder::flags(uint8_t module_flags) {
  flags_ = module_flags;
  return *this;
}

SongBuilder& SongBuilder::tracker_flags(uint32_t flags) {
  tracker_flags_ = flags;
  return *this;
}

SongBuilder& SongBuilder::global_volume(uint8_t volume) {
  global_volume_ = volume;
  return *this;
}

SongBuilder& SongBuilder::format_name(const std::string& text) {
  format_name_ = text;
  return *this;
}

SongBuilder& SongBuilder::title(const std::string& text) {
  title_ = text;
  return *this;
}

SongBuilder& SongBuilder::comment(const std::string& text) {
  comment_ = text;
  return *this;
}

SongBuilder& SongBuilder::channel_volume(uint8_t channel, uint8_t volume) {
  // Kept as the distance below full, so the initial 0 means full volume; anything above full also
  // becomes 0. at() throws for a channel past MAX_CHANNELS.
  volume_below_full_.at(channel) = static_cast<uint8_t>(volume < GLOBAL_VOLUME_FULL ? GLOBAL_VOLUME_FULL - volume : 0);
  return *this;
}

SongBuilder& SongBuilder::channel_pan(uint8_t channel, uint8_t panning) {
  pan_.at(channel) = panning;
  return *this;
}

SongBuilder& SongBuilder::orders(const std::vector<uint8_t>& patterns) {
  // Replaces the whole list. The entries are not compared with the patterns added so far.
  orders_ = patterns;
  return *this;
}

uint16_t SongBuilder::add_instrument(const std::string& name) {
  InstrumentDraft draft{};
  draft.name = name;
  instruments_.push_back(draft);
  return static_cast<uint16_t>(instruments_.size() - 1);
}

// Changes made through this reference reach the module, except for name, samples and sample_count,
// which build() overwrites from the draft.
Instrument& SongBuilder::instrument(uint16_t index) { return instruments_.at(index).record; }

uint8_t SongBuilder::add_sample(uint16_t instrument, const SampleSpec& spec, const std::vector<int16_t>& wave) {
  InstrumentDraft& draft = instruments_.at(instrument);
  Sample s{};
  s.base_rate = spec.base_rate;
  s.transpose = spec.transpose;
  s.volume = spec.volume;
  s.panning = spec.panning;
  // Counts sample values, not bytes: with SAMPLE_16BIT the encoded data is twice as long.
  s.length = static_cast<uint32_t>(wave.size());
  s.loop_start = spec.loop_start;
  s.loop_end = spec.loop_end;
  s.flags = spec.flags;
  s.sustain_start = spec.sustain_start;
  s.sustain_end = spec.sustain_end;
  s.sustain_flags = spec.sustain_flags;
  s.handle = -1;
  draft.samples.push_back(s);
  draft.sample_names.push_back(spec.name);
  // Sample data follows instrument order; keep the list in that order.
  size_t index = 0;
  // The new sample is already in its draft, so the sum is one past its place. With 2 samples in
  // instrument 0 and 3 in instrument 1, adding to instrument 0 gives 3 and inserts at 2, ahead of
  // instrument 1's data.
  for (uint16_t i = 0; i <= instrument; ++i) index += instruments_[i].samples.size();
  sample_data_.insert(sample_data_.begin() + static_cast<long>(index - 1), encode_sample_data(wave, spec.flags));
  return static_cast<uint8_t>(draft.samples.size() - 1);
}

uint16_t SongBuilder::add_pattern(uint16_t rows) {
  patterns_.push_back(PatternDraft{rows, std::vector<RowCell>(static_cast<size_t>(rows) * channels_)});
  return static_cast<uint16_t>(patterns_.size() - 1);
}

RowCell& SongBuilder::cell(uint16_t pattern, uint16_t row, uint8_t channel) {
  PatternDraft& p = patterns_.at(pattern);
  // Cells lie row by row: with 4 channels, row 2 channel 1 is cell 9.
  return p.cells.at(static_cast<size_t>(row) * channels_ + channel);
}

// Leaves the drafts unchanged, so another call makes a separate module. After a failure the
// remaining stages are skipped and the half-filled module goes to module_free at the end.
Module* SongBuilder::build() {
  // Zeroed memory matters here: whatever a failed build did not reach is null or 0 when
  // module_free gets the module.
  auto* m = static_cast<Module*>(mem_alloc_zeroed(1, sizeof(Module)));
  if (!m) return nullptr;
  m->channel_count = channels_;
  m->order_count = static_cast<uint16_t>(orders_.size());
  m->pattern_count = static_cast<uint16_t>(patterns_.size());
  m->track_count = static_cast<uint16_t>(patterns_.size() * channels_);
  m->instrument_count = static_cast<uint16_t>(instruments_.size());
  m->initial_speed = speed_;
  m->initial_tempo = tempo_;
  m->slowest_slide_tempo = slowest_slide_tempo_;
  m->lowest_period = lowest_period_;
  m->highest_period = highest_period_;
  m->late_delays_carry = late_delays_carry_;
  for (size_t i = 0; i < orders_.size() && i < MAX_ORDERS; ++i) m->order_list[i] = orders_[i];
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) {
    m->channel_pan[c] = pan_[c];
    m->channel_volume_below_full[c] = volume_below_full_[c];
  }
  m->module_flags = flags_;
  m->tracker_flags = tracker_flags_;
  m->initial_global_volume = global_volume_;
  m->title = copy_text(title_);
  m->comment = copy_text(comment_);
  m->format_name = copy_text(format_name_);

  // A text that should be there and is not means memory ran out.
  bool ok = (title_.empty() || m->title) && (comment_.empty() || m->comment) &&
            (format_name_.empty() || m->format_name);
  if (m->instrument_count) {
    m->instruments = static_cast<Instrument*>(mem_alloc_zeroed(m->instrument_count, sizeof(Instrument)));
    ok = ok && m->instruments;
  }
  for (uint16_t i = 0; ok && i < m->instrument_count; ++i) {
    const InstrumentDraft& draft = instruments_[i];
    Instrument& dst = m->instruments[i];
    dst = draft.record;
    dst.sample_count = static_cast<uint8_t>(draft.samples.size());
    dst.name = copy_text(draft.name);
    dst.samples = nullptr;
    // Plain assignment loses no earlier failure, because the loop condition lets an instrument
    // start only while ok is true.
    ok = draft.name.empty() || dst.name;
    if (dst.sample_count) {
      dst.samples = static_cast<Sample*>(mem_alloc_zeroed(dst.sample_count, sizeof(Sample)));
      if (!dst.samples) {
        // Keeps the count in step with the missing array before module_free sees this instrument.
        dst.sample_count = 0;
        ok = false;
        break;
      }
      for (uint8_t j = 0; j < dst.sample_count; ++j) {
        dst.samples[j] = draft.samples[j];
        dst.samples[j].name = copy_text(draft.sample_names[j]);
        ok = ok && (draft.sample_names[j].empty() || dst.samples[j].name);
      }
    }
  }
  if (ok && m->pattern_count) {
    m->pattern_rows = static_cast<uint16_t*>(mem_alloc_zeroed(m->pattern_count, 2));
    m->pattern_tracks = static_cast<uint16_t*>(mem_alloc_zeroed(m->track_count, 2));
    m->tracks = static_cast<Track*>(mem_alloc_zeroed(m->track_count, sizeof(Track)));
    ok = m->pattern_rows && m->pattern_tracks && m->tracks;
  }
  // Opened once for all tracks; track_reset() then starts each one afresh.
  if (ok && m->pattern_count) ok = track_builder_open() != 0;
  for (uint16_t p = 0; ok && p < m->pattern_count; ++p) {
    const PatternDraft& pattern = patterns_[p];
    m->pattern_rows[p] = pattern.rows;
    for (uint8_t c = 0; ok && c < channels_; ++c) {
      // No track is shared: a channel of a pattern gets a number of its own, so pattern_tracks
      // maps t to itself. With 4 channels, pattern 2 channel 1 is track 9.
      const uint16_t t = static_cast<uint16_t>(p * channels_ + c);
      m->pattern_tracks[t] = t;
      track_reset();
      for (uint16_t r = 0; r < pattern.rows; ++r) {
        const RowCell& cell = pattern.cells[static_cast<size_t>(r) * channels_ + c];
        for (const RowCell::Op& op : cell.ops_) {
          switch (op.kind) {
            case RowCell::Op::Note: track_put_note(op.a); break;
            case RowCell::Op::Instrument: track_put_instrument(op.a); break;
            case RowCell::Op::Effect: track_put_effect(op.a, op.b); break;
            case RowCell::Op::Raw: track_put_byte(op.a); break;
          }
        }
        // Fails when the row's content does not fit a row entry, which makes the whole build
        // return null.
        ok = track_end_row() != 0;
        if (!ok) break;
      }
      // The break above leaves just the row loop; this one keeps track_finish() from running on an
      // incomplete track.
      if (!ok) break;
      m->tracks[t] = track_finish();
      ok = m->tracks[t] != nullptr;
    }
  }
  // Reached after success and failure alike, which is why the loops above can simply break out.
  if (m->pattern_count) track_builder_close();
  if (!ok) {
    module_free(m);
    return nullptr;
  }
  return m;
}
