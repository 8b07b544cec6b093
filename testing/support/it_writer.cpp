/*
 * Assembles an Impulse Tracker file from an ItSong and returns it with the offsets of its parts.
 * it_write puts down header and orders, reserves a pointer table, and fills in each pointer as its
 * part is appended. Sample headers are reserved before the patterns but completed last, once the
 * place of their data is known. instrument_record and pack_pattern encode one part each, without
 * touching the image. it_write_seeds builds a wave sample through it_sample and writes the same
 * song without and with an instrument.
 */
#include "support/it_writer.h"

#include <cstdio>
#include <cstring>

#include "loader/it_format.h"
#include "support/byte_writer.h"

namespace test_support {

namespace {

void append(std::vector<uint8_t>& b, const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); }

// at is where the envelope starts inside the record, so one routine serves volume, panning and
// pitch. The count byte takes the number of nodes given, while at most ENV_MAX_NODES are stored.
void put_envelope(std::vector<uint8_t>& r, size_t at, const ItEnvelope& e) {
  r[at + it::ENV_FLAGS] = e.flags;
  r[at + it::ENV_COUNT] = static_cast<uint8_t>(e.nodes.size());
  r[at + it::ENV_LOOP_START] = e.loop_start;
  r[at + it::ENV_LOOP_END] = e.loop_end;
  r[at + it::ENV_SUSTAIN_START] = e.sustain_start;
  r[at + it::ENV_SUSTAIN_END] = e.sustain_end;
  for (size_t n = 0; n < e.nodes.size() && n < it::ENV_MAX_NODES; ++n) {
    const size_t node = at + it::ENV_NODES + n * it::ENV_NODE_SIZE;
    // A node is the value byte and then a 16-bit tick: {32, 10} puts 32 here and 10 in the two
    // bytes after it.
    r[node] = static_cast<uint8_t>(e.nodes[n].first);
    put16(r, node + 1, e.nodes[n].second);
  }
}

// Both forms have the same size and share the magic, name and keyboard; the remaining fields
// differ, hence the early return for the old one. The old form takes only the volume envelope:
// panning, pitch and the duplicate action are not written.
std::vector<uint8_t> instrument_record(const ItInstrument& ins, bool old) {
  std::vector<uint8_t> r(it::INSTRUMENT_SIZE, 0);
  std::memcpy(r.data(), "IMPI", 4);
  put_text(r, it::INS_NAME, ins.name, it::INS_NAME_SIZE);
  for (size_t k = 0; k < it::KEYBOARD_NOTES; ++k) {
    r[it::INS_KEYBOARD + 2 * k] = ins.keyboard[k].first;
    r[it::INS_KEYBOARD + 2 * k + 1] = ins.keyboard[k].second;
  }
  if (old) {
    // Keeps the on, loop and sustain bits; carry and filter are dropped.
    r[it::OLD_INS_FLAGS] = ins.volume.flags & 7;
    r[it::OLD_INS_LOOP_START] = ins.volume.loop_start;
    r[it::OLD_INS_LOOP_END] = ins.volume.loop_end;
    r[it::OLD_INS_SUSTAIN_START] = ins.volume.sustain_start;
    r[it::OLD_INS_SUSTAIN_END] = ins.volume.sustain_end;
    put16(r, it::OLD_INS_FADEOUT, ins.fadeout);
    r[it::OLD_INS_NEW_ACTION] = ins.new_note_action;
    r[it::OLD_INS_DUPLICATE_CHECK] = ins.duplicate_check ? 1 : 0;
    // Old nodes are stored the other way round from put_envelope, with the tick first and in one
    // byte: {32, 10} becomes 10, 32. Unused slots get OLD_NODE_END, so 25 nodes or more leave no
    // end mark, and those past 25 are dropped.
    for (size_t n = 0; n < 25; ++n) {
      const size_t at = it::OLD_INS_NODES + 2 * n;
      if (n < ins.volume.nodes.size()) {
        r[at] = static_cast<uint8_t>(ins.volume.nodes[n].second);
        r[at + 1] = static_cast<uint8_t>(ins.volume.nodes[n].first);
      } else {
        r[at] = it::OLD_NODE_END;
      }
    }
    return r;
  }
  r[it::INS_NEW_ACTION] = ins.new_note_action;
  r[it::INS_DUPLICATE_TYPE] = ins.duplicate_check;
  r[it::INS_DUPLICATE_ACTION] = ins.duplicate_action;
  put16(r, it::INS_FADEOUT, ins.fadeout);
  r[it::INS_PITCH_PAN_SEPARATION] = static_cast<uint8_t>(ins.pitch_pan_separation);
  r[it::INS_PITCH_PAN_CENTRE] = ins.pitch_pan_centre;
  r[it::INS_GLOBAL_VOLUME] = ins.global_volume;
  r[it::INS_PAN] = ins.pan;
  r[it::INS_RANDOM_VOLUME] = ins.random_volume;
  r[it::INS_RANDOM_PAN] = ins.random_pan;
  r[it::INS_FILTER_CUTOFF] = ins.filter_cutoff;
  put_envelope(r, it::INS_VOLUME_ENVELOPE, ins.volume);
  put_envelope(r, it::INS_PAN_ENVELOPE, ins.panning);
  put_envelope(r, it::INS_PITCH_ENVELOPE, ins.pitch);
  return r;
}

// Packs cells row by row against a per-channel memory of the last mask and values. With reuse on,
// note 60 with instrument 1 three times running on a channel gives first the channel byte, mask 3,
// 60 and 1; then the channel byte and mask 0x30, both fields repeated; then the channel byte
// alone, as the mask is unchanged.
std::vector<uint8_t> pack_pattern(const ItPattern& p) {
  std::vector<uint8_t> data;
  uint8_t last_mask[64] = {};
  // A cell without fields has mask 0, so the zeros in last_mask cannot stand for no mask yet; this
  // array records that.
  bool mask_known[64] = {};
  int16_t last[64][5];
  // No present field equals -1, so the first use of each is written out. Slot 4 holds the
  // parameter that goes with the command in slot 3.
  for (auto& l : last) l[0] = l[1] = l[2] = l[3] = l[4] = -1;
  for (uint16_t row = 0; row < p.rows; ++row) {
    for (const ItCell& c : p.cells) {
      // The whole list is scanned for each row, so cells may come in any row order; a cell at or
      // past p.rows is not written.
      if (c.row != row) continue;
      const uint8_t ch = c.channel & 63;
      const int16_t values[4] = {c.note, static_cast<int16_t>(c.instrument ? c.instrument : -1), c.volume,
                                 static_cast<int16_t>(c.command ? c.command : -1)};
      uint8_t mask = 0;
      for (int f = 0; f < 4; ++f) {
        if (values[f] < 0) continue;
        // Command and parameter count as one field: the same command with a new parameter is
        // written out again.
        const bool same = f == 3 ? last[ch][3] == c.command && last[ch][4] == c.parameter : last[ch][f] == values[f];
        // The low four bits announce a value in the stream, the high four repeat the remembered
        // one: a repeated volume (f = 2) sets 16 << 2 = 64 and adds no value byte.
        mask |= static_cast<uint8_t>((p.reuse_values && same ? 16 : 1) << f);
      }
      const bool new_mask = !p.reuse_values || !mask_known[ch] || last_mask[ch] != mask;
      // Channels count from 1 here, which keeps 0 free as the end of a row.
      data.push_back(static_cast<uint8_t>((ch + 1) | (new_mask ? it::CHANNEL_NEW_MASK : 0)));
      if (new_mask) data.push_back(mask);
      last_mask[ch] = mask;
      mask_known[ch] = true;
      if (mask & it::MASK_NOTE) data.push_back(static_cast<uint8_t>(c.note));
      if (mask & it::MASK_INSTRUMENT) data.push_back(c.instrument);
      if (mask & it::MASK_VOLUME) data.push_back(static_cast<uint8_t>(c.volume));
      if (mask & it::MASK_COMMAND) {
        data.push_back(c.command);
        data.push_back(c.parameter);
      }
      // A missing field leaves the memory as it was, so a later cell can still repeat the value
      // from before the gap.
      for (int f = 0; f < 3; ++f) {
        if (values[f] >= 0) last[ch][f] = values[f];
      }
      if (c.command) {
        last[ch][3] = c.command;
        last[ch][4] = c.parameter;
      }
    }
    data.push_back(0);
  }
  return data;
}

}  // namespace

ItInstrument::ItInstrument(uint8_t sample) {
  for (uint8_t k = 0; k < 120; ++k) keyboard[k] = {k, sample};
}

ItPattern& ItPattern::add(const ItCell& cell) {
  cells.push_back(cell);
  return *this;
}

// Neither array has an initialiser in the class, so their contents would be indeterminate without
// these fills.
ItSong::ItSong() {
  pans.fill(32);
  volumes.fill(64);
}

ItImage it_write(const ItSong& song) {
  ItImage image;
  std::vector<uint8_t>& b = image.bytes;
  b.assign(it::HEADER_SIZE, 0);
  std::memcpy(b.data(), it::MAGIC, 4);
  put_text(b, it::HDR_TITLE, song.title, it::HDR_TITLE_SIZE);
  const uint16_t instruments = static_cast<uint16_t>(song.instruments.size());
  const uint16_t samples = static_cast<uint16_t>(song.samples.size());
  const uint16_t patterns = static_cast<uint16_t>(song.patterns.size());
  put16(b, it::HDR_ORDER_COUNT, static_cast<uint16_t>(song.orders.size()));
  put16(b, it::HDR_INSTRUMENT_COUNT, instruments);
  put16(b, it::HDR_SAMPLE_COUNT, samples);
  put16(b, it::HDR_PATTERN_COUNT, patterns);
  put16(b, it::HDR_CREATED_WITH, song.created_with);
  put16(b, it::HDR_COMPATIBLE_WITH, song.compatible_with);
  put16(b, it::HDR_FLAGS, song.flags);
  const uint16_t special = static_cast<uint16_t>(song.special | (song.message.empty() ? 0 : it::SPECIAL_MESSAGE));
  put16(b, it::HDR_SPECIAL, special);
  b[it::HDR_GLOBAL_VOLUME] = song.global_volume;
  b[it::HDR_MIX_VOLUME] = song.mix_volume;
  b[it::HDR_SPEED] = song.speed;
  b[it::HDR_TEMPO] = song.tempo;
  b[it::HDR_SEPARATION] = song.separation;
  for (size_t c = 0; c < it::CHANNELS; ++c) {
    b[it::HDR_CHANNEL_PANS + c] = song.pans[c];
    b[it::HDR_CHANNEL_VOLUMES + c] = song.volumes[c];
  }
  append(b, song.orders);
  // Kept as an index because b reallocates as it grows. The table runs instruments, samples,
  // patterns, four bytes each: with two instruments, sample 1 is at pointers + 12.
  const size_t pointers = b.size();
  b.resize(b.size() + 4u * (instruments + samples + patterns), 0);
  if (!song.message.empty()) {
    // The length counts the closing 0, so a message of three characters stores 4.
    put16(b, it::HDR_MESSAGE_LENGTH, static_cast<uint16_t>(song.message.size() + 1));
    put32(b, it::HDR_MESSAGE_OFFSET, static_cast<uint32_t>(b.size()));
    append(b, std::vector<uint8_t>(song.message.begin(), song.message.end()));
    b.push_back(0);
  }
  for (size_t i = 0; i < instruments; ++i) {
    image.instrument_offsets.push_back(static_cast<uint32_t>(b.size()));
    put32(b, pointers + 4 * i, static_cast<uint32_t>(b.size()));
    append(b, instrument_record(song.instruments[i], song.old_instruments));
  }
  for (size_t i = 0; i < samples; ++i) {
    image.sample_offsets.push_back(static_cast<uint32_t>(b.size()));
    put32(b, pointers + 4 * (instruments + i), static_cast<uint32_t>(b.size()));
    b.resize(b.size() + it::SAMPLE_HEADER_SIZE, 0);
  }
  for (size_t p = 0; p < patterns; ++p) {
    const ItPattern& pattern = song.patterns[p];
    if (pattern.absent) {
      // The table entry keeps its 0 from the resize; pushing 0 here keeps pattern_offsets lined up
      // with pattern numbers.
      image.pattern_offsets.push_back(0);
      continue;
    }
    const std::vector<uint8_t> packed = pack_pattern(pattern);
    image.pattern_offsets.push_back(static_cast<uint32_t>(b.size()));
    put32(b, pointers + 4 * (instruments + samples + p), static_cast<uint32_t>(b.size()));
    std::vector<uint8_t> h(it::PATTERN_HEADER_SIZE, 0);
    // The stored length covers the packed rows only, not this header.
    put16(h, 0, static_cast<uint16_t>(packed.size()));
    put16(h, 2, pattern.rows);
    append(b, h);
    append(b, packed);
  }
  for (size_t i = 0; i < samples; ++i) {
    const ItSample& s = song.samples[i];
    // Taken before the append, so it is the first byte of this sample's data; a sample without
    // data gets 0.
    const uint32_t data_at = s.data.empty() ? 0 : static_cast<uint32_t>(b.size());
    image.data_offsets.push_back(data_at);
    append(b, s.data);
    const size_t at = image.sample_offsets[i];
    std::memcpy(b.data() + at, "IMPS", 4);
    b[at + it::SMP_GLOBAL_VOLUME] = s.global_volume;
    b[at + it::SMP_FLAGS] = s.flags;
    b[at + it::SMP_VOLUME] = s.volume;
    put_text(b, at + it::SMP_NAME, s.name, it::SMP_NAME_SIZE);
    b[at + it::SMP_CONVERT] = s.convert;
    b[at + it::SMP_PAN] = s.pan;
    const uint32_t width = (s.flags & it::SAMPLE_16BIT) ? 2 : 1;
    // Lengths count samples, not bytes: 128 bytes of 16-bit data give 64. Only the width is
    // considered, so packed data needs its length set by the caller.
    put32(b, at + it::SMP_LENGTH, s.length ? *s.length : static_cast<uint32_t>(s.data.size() / width));
    put32(b, at + it::SMP_LOOP_START, s.loop_start);
    put32(b, at + it::SMP_LOOP_END, s.loop_end);
    put32(b, at + it::SMP_C5_SPEED, s.c5_speed);
    put32(b, at + it::SMP_SUSTAIN_START, s.sustain_start);
    put32(b, at + it::SMP_SUSTAIN_END, s.sustain_end);
    // An offset given by hand changes the pointer alone; image.data_offsets still tells where the
    // data really went.
    put32(b, at + it::SMP_DATA, s.data_offset ? *s.data_offset : data_at);
    b[at + it::SMP_VIBRATO_SPEED] = s.vibrato_speed;
    b[at + it::SMP_VIBRATO_DEPTH] = s.vibrato_depth;
    b[at + it::SMP_VIBRATO_SWEEP] = s.vibrato_sweep;
    b[at + it::SMP_VIBRATO_TYPE] = s.vibrato_type;
  }
  return image;
}

std::vector<uint8_t> it_sample_bytes(const std::vector<int16_t>& wave, bool sixteen_bit) {
  std::vector<uint8_t> out;
  for (const int16_t v : wave) {
    if (sixteen_bit) out.push_back(static_cast<uint8_t>(v & 0xFF));
    // The high byte closes a 16-bit value and is all that an 8-bit one keeps: 9000 is 0x2328 and
    // gives 0x23, or 35.
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  return out;
}

ItSample it_sample(const std::vector<int16_t>& wave, bool sixteen_bit) {
  ItSample s;
  s.data = it_sample_bytes(wave, sixteen_bit);
  // Added to the default flags, so the bit that says data is present stays set.
  if (sixteen_bit) s.flags |= it::SAMPLE_16BIT;
  return s;
}

bool it_write_seeds(const std::string& dir) {
  std::vector<int16_t> wave(64);
  // Bit 4 of the index flips the sign every 16 values, so the 64 values hold two periods of a
  // square wave.
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<int16_t>((i & 16) ? 9000 : -9000);
  ItSong samples_song;
  samples_song.samples = {it_sample(wave)};
  samples_song.samples[0].flags |= it::SAMPLE_LOOP;
  samples_song.samples[0].loop_end = 64;
  samples_song.patterns.resize(1);
  samples_song.patterns[0].add({0, 0, 60, 1, 40, 8, 0x24}).add({4, 1, 62, 1, -1, 4, 0}).add({8, 0, 255});
  // Copied once the sample song is complete, so both seeds share its sample and pattern.
  ItSong instrument_song = samples_song;
  instrument_song.flags |= it::FLAG_INSTRUMENTS;
  instrument_song.compatible_with = 0x0214;
  instrument_song.instruments.emplace_back(1);
  // Sustain start and end are both node 1, the value 32 at tick 10.
  instrument_song.instruments[0].volume = {it::ENVELOPE_ON | it::ENVELOPE_SUSTAIN, 0, 0, 1, 1, {{64, 0}, {32, 10}, {0, 20}}};
  const std::pair<const char*, const ItSong*> seeds[] = {{"it-samples.it", &samples_song},
                                                         {"it-instruments.it", &instrument_song}};
  for (const auto& seed : seeds) {
    if (!write_bytes_file(dir + "/" + seed.first, it_write(*seed.second).bytes)) return false;
  }
  return true;
}

}  // namespace test_support
