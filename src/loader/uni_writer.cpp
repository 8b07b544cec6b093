/*
 * Serialises a module into a UNI image by appending each field to one growing byte vector, low
 * byte first, and can save that image to disk. No offsets are stored or patched afterwards, so the
 * order of the calls in uni_encode is the file layout itself and must stay in step with the
 * records the loader reads. Sample data comes in separately, as one flat list in instrument and
 * sample order.
 */
#include "loader/uni_writer.h"

#include <cstdio>
#include <cstring>

#include "loader/track.h"
#include "loader/uni_format.h"

namespace {

class ByteWriter {
 public:
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v & 0xFF));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xFFFF));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void raw(const uint8_t* data, size_t n) { bytes.insert(bytes.end(), data, data + n); }
  // A text is its 2-byte length and its bytes; an absent text is length 0.
  void text(const char* s) {
    const size_t n = s ? std::strlen(s) : 0;
    u16(static_cast<uint16_t>(n));
    raw(reinterpret_cast<const uint8_t*>(s), n);
  }
  void envelope(const Envelope& e) {
    u8(e.flags);
    u8(e.point_count);
    u8(e.sustain_point);
    u8(e.loop_start_point);
    u8(e.loop_end_point);
    // Every slot is written whatever point_count says, because the envelope record has a fixed
    // size.
    for (const EnvelopePoint& p : e.points) {
      u16(p.position);
      // The cast keeps the bit pattern: -1 goes out as FF FF, and the loader's cast to int16_t
      // brings it back.
      u16(static_cast<uint16_t>(p.value));
    }
  }

  std::vector<uint8_t> bytes;
};

}  // namespace

std::vector<uint8_t> uni_encode(const Module& m, const std::vector<std::vector<uint8_t>>& sample_data) {
  ByteWriter w;
  w.raw(uni::MAGIC, uni::MAGIC_SIZE);
  // From here to module_flags the writes must total 300 bytes: 11 for the counts, speed and tempo,
  // 256 orders, 32 pans and 1 flags byte.
  w.u8(m.channel_count);
  w.u16(m.order_count);
  w.u16(m.pattern_count);
  w.u16(m.track_count);
  w.u16(m.instrument_count);
  w.u8(m.initial_speed);
  w.u8(m.initial_tempo);
  w.raw(m.order_list, sizeof m.order_list);
  w.raw(m.channel_pan, uni::HDR_CHANNEL_PAN_SIZE);
  w.u8(m.module_flags);
  w.text(m.title);
  w.text(m.format_name);
  w.text(m.comment);
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    const Instrument& ins = m.instruments[i];
    w.u8(ins.sample_count);
    w.raw(ins.note_sample, sizeof ins.note_sample);
    w.envelope(ins.volume_env);
    w.envelope(ins.panning_env);
    for (uint32_t k = 0; k < uni::INS_RESERVED_SIZE; ++k) w.u8(0);
    w.u16(ins.fadeout);
    w.text(ins.name);
    for (uint8_t j = 0; j < ins.sample_count; ++j) {
      const Sample& s = ins.samples[j];
      w.u16(s.base_rate);
      w.u8(s.transpose);
      w.u8(s.volume);
      w.u8(s.panning);
      w.u32(s.length);
      w.u32(s.loop_start);
      w.u32(s.loop_end);
      w.u16(s.flags);
      w.text(s.name);
    }
  }
  for (uint16_t p = 0; p < m.pattern_count; ++p) w.u16(m.pattern_rows[p]);
  for (uint32_t i = 0; i < static_cast<uint32_t>(m.pattern_count) * m.channel_count; ++i) w.u16(m.pattern_tracks[i]);
  for (uint16_t t = 0; t < m.track_count; ++t) {
    const uint16_t length = track_length(m.tracks[t]);
    w.u16(length);
    w.raw(m.tracks[t], length);
  }
  // Counts samples across all instruments, and advances for empty ones too: lengths 10, 0 and 4
  // use entries 0 and 2.
  size_t index = 0;
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    for (uint8_t j = 0; j < m.instruments[i].sample_count; ++j, ++index) {
      if (m.instruments[i].samples[j].length == 0 || index >= sample_data.size()) continue;
      // The entry's own size is written, so it must equal length times sample width, or the loader
      // reads the samples after it from the wrong place.
      w.raw(sample_data[index].data(), sample_data[index].size());
    }
  }
  return w.bytes;
}

bool uni_write_file(const std::string& path, const Module& module,
                    const std::vector<std::vector<uint8_t>>& sample_data) {
  const std::vector<uint8_t> image = uni_encode(module, sample_data);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  // fclose comes first so that the file is closed even after a short write; it also flushes, so
  // its result counts as part of the write.
  return std::fclose(f) == 0 && written;
}
