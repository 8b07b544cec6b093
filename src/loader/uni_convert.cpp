#include "loader/uni_convert.h"

#include <utility>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "driver/sample_stream.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/pipeline.h"
#include "loader/track.h"
#include "loader/uni_writer.h"

namespace {

constexpr uint32_t CAPTURE_PIECE = 1024;  // bytes per stream read, as the GUS driver uploads
constexpr uint16_t PLAIN_SOURCE_BITS = SAMPLE_DELTA | SAMPLE_ADPCM4 | SAMPLE_IT_PACKED | SAMPLE_IT_DOUBLE_DELTA;

int16_t capture_load(int16_t file, uint32_t length, uint32_t, uint32_t, uint16_t flags) {
  std::vector<std::vector<uint8_t>>& captured = loader_state().captured_samples;
  if (captured.size() >= static_cast<size_t>(INT16_MAX)) {
    error_state().last_error = error_text[ERROR_OUT_OF_HANDLES];
    return -1;
  }
  const uint64_t bytes = static_cast<uint64_t>(length) * ((flags & SAMPLE_16BIT) ? 2 : 1);
  std::vector<uint8_t> data(bytes);
  sample_stream_open(file, flags, static_cast<uint16_t>((flags & SAMPLE_16BIT) | SAMPLE_SIGNED));
  for (uint64_t done = 0; done < bytes; done += CAPTURE_PIECE) {
    const uint64_t piece = bytes - done < CAPTURE_PIECE ? bytes - done : CAPTURE_PIECE;
    sample_stream_read(data.data() + done, static_cast<uint32_t>(piece));
  }
  captured.push_back(std::move(data));
  return static_cast<int16_t>(captured.size() - 1);
}

void capture_unload(uint16_t) {}
uint16_t capture_yes() { return 1; }
void capture_nothing() {}

constexpr SoundDriver CAPTURE_DRIVER = {nullptr,        "Capture",     "1.0",           capture_yes,
                              capture_load,   capture_unload, capture_yes,    capture_nothing,
                              capture_nothing, capture_nothing, capture_nothing,
                              nullptr,        nullptr};

// Takes the wide effects out of a track in place (entries only shrink) and reports each one.
void narrow_track(uint8_t* track, uint8_t module_flags) {
  uint8_t* out = track;
  for (const uint8_t* entry = track; *entry != 0;) {
    const uint8_t length = *entry & ROW_LENGTH_MASK;
    const uint8_t repeat = *entry & static_cast<uint8_t>(~ROW_LENGTH_MASK);
    const uint8_t* end = entry + length;
    uint8_t* header = out++;
    for (const uint8_t* p = entry + 1; p < end;) {
      const uint8_t opcode = *p++;
      const uint16_t args = opcode_arguments(opcode, module_flags);
      if (opcode > OPCODE_LAST_EFFECT && args) {
        report_note("effect %s dropped: a UNI file cannot hold it", wide_effect_name(opcode_effect(opcode)));
        p += args;
        continue;
      }
      *out++ = opcode;
      for (uint16_t i = 0; i < args && p < end; ++i) *out++ = *p++;
    }
    *header = static_cast<uint8_t>(repeat | (out - header));
    entry = end;
  }
  *out = 0;
}

// A UNI sample has one loop: a sustain loop alone becomes it (looping after the key is let go
// too); beside a loop it is dropped.
void narrow_sustain_loops(Instrument& ins) {
  for (uint8_t j = 0; j < ins.sample_count; ++j) {
    Sample& s = ins.samples[j];
    if (!sample_sustains(s)) continue;
    if (s.flags & SAMPLE_LOOP) {
      report_note("sample sustain loops beside a loop dropped: a UNI file holds one loop");
    } else {
      report_note("sample sustain loops written as loops: a UNI file holds one loop");
      s.loop_start = s.sustain_start;
      s.loop_end = s.sustain_end;
      s.flags = static_cast<uint16_t>(s.flags | SAMPLE_LOOP | (s.sustain_flags & SAMPLE_PINGPONG));
    }
    s.sustain_start = s.sustain_end = 0;
    s.sustain_flags = 0;
  }
}

// Brings a module of the wide vocabulary down to what a UNI file holds, saying what is lost.
void narrow_module(Module& m) {
  if (!(m.module_flags & MODULE_WIDE_EFFECTS)) return;
  for (uint16_t t = 0; t < m.track_count; ++t) {
    if (m.tracks[t]) narrow_track(m.tracks[t], m.module_flags);
  }
  if (m.initial_global_volume != GLOBAL_VOLUME_FULL) {
    report_note("global volume %u of 64 dropped: a UNI file cannot hold it", m.initial_global_volume);
  }
  for (uint8_t c = 0; c < m.channel_count && c < MAX_CHANNELS; ++c) {
    if (m.channel_volume_below_full[c]) report_note("channel volumes below 64 dropped: a UNI file cannot hold them");
  }
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    if (m.instruments[i].auto_vibrato.depth) {
      report_note("instrument auto-vibrato dropped: a UNI file cannot hold it");
    }
    if (m.instruments[i].new_note_action != NOTE_ACTION_CUT || m.instruments[i].duplicate_check) {
      report_note("new-note actions and duplicate checks dropped: a UNI file cannot hold them");
    }
    narrow_sustain_loops(m.instruments[i]);
    const Instrument& ins = m.instruments[i];
    if ((ins.pitch_env.flags & ENV_ON) || ins.envelope_carry || ins.pitch_pan_separation || ins.random_volume ||
        ins.random_pan) {
      report_note("pitch envelopes, envelope carry, pitch-pan separation and random variation dropped: a UNI file "
                  "cannot hold them");
    }
  }
  m.voice_count = 0;
  m.module_flags = static_cast<uint8_t>(m.module_flags & ~MODULE_WIDE_FLAGS);
}

}  // namespace

bool uni_convert_handle(int16_t handle, std::vector<uint8_t>* image) {
  std::vector<std::vector<uint8_t>>& captured = loader_state().captured_samples;
  SoundDriver capture_driver = CAPTURE_DRIVER;
  SoundDriver* const previous = driver_state().current_driver;
  driver_state().current_driver = &capture_driver;
  captured.clear();
  Module* m = module_load_handle(handle);
  bool ok = m != nullptr;
  if (ok) {
    std::vector<std::vector<uint8_t>> sample_data;
    for (uint16_t i = 0; i < m->instrument_count; ++i) {
      Instrument& ins = m->instruments[i];
      for (uint8_t j = 0; j < ins.sample_count; ++j) {
        Sample& s = ins.samples[j];
        const bool loaded = s.length > 0 && s.handle >= 0;
        sample_data.push_back(loaded ? std::move(captured[static_cast<size_t>(s.handle)]) : std::vector<uint8_t>{});
        s.flags = static_cast<uint16_t>((s.flags & ~PLAIN_SOURCE_BITS) | SAMPLE_SIGNED);
      }
    }
    narrow_module(*m);
    *image = uni_encode(*m, sample_data);
  }
  module_free(m);
  captured.clear();
  driver_state().current_driver = previous;
  return ok;
}
