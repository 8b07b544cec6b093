// Feeds arbitrary bytes to the load pipeline with every registered loader, through an in-memory file.
// A stand-in driver takes every sample, reading its data through the sample stream. After each
// input no memory block may be left and no sample may stay loaded, whether the load succeeded or not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "shell/system.h"
#include "support/recording_driver.h"
#include "loader/formats.h"
#include "loader/loader_state.h"
#include "loader/pipeline.h"
#include "loader/track.h"
#include "base/error.h"
#include "base/services.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "load_fuzz: %s\n", what);
  std::abort();
}

// What the player indexes with the module's contents, reached the way it reaches them: every
// array access below must stay in bounds for a module the loader accepted.
void walk_module(const Module& m) {
  // An order past the patterns is played as an empty pattern: the player looks before it reads.
  check(m.channel_count <= MAX_CHANNELS && m.order_count <= MAX_ORDERS, "counts beyond the player's tables");
  uint32_t sink = 0;
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    for (uint8_t c = 0; c < m.channel_count; ++c) {
      const uint16_t t = m.pattern_tracks[static_cast<uint32_t>(p) * m.channel_count + c];
      if (t >= m.track_count) continue;
      for (uint16_t row = 0; row < m.pattern_rows[p] && row < 512; ++row) {
        const uint8_t* entry = track_find_row(m.tracks[t], row);
        if (!entry) break;
        row_open(entry);
        for (uint8_t op = row_read_byte(); op != 0; op = row_read_byte()) {
          if (op != OPCODE_NOTE) {
            row_skip_args(op);
            continue;
          }
          const uint8_t note = row_read_byte();
          if (note == KEY_OFF) continue;
          // A note mapped past the samples plays the first one.
          for (uint16_t i = 0; i < m.instrument_count; ++i) {
            const Instrument& ins = m.instruments[i];
            if (!ins.sample_count) continue;
            const uint8_t k = ins.note_sample[note] < ins.sample_count ? ins.note_sample[note] : 0;
            sink += ins.samples[k].volume;
          }
        }
      }
    }
  }
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    const Instrument& ins = m.instruments[i];
    for (const Envelope* e : {&ins.volume_env, &ins.panning_env}) {
      if (!(e->flags & ENV_ON)) continue;
      check(e->point_count >= 2 && e->point_count <= ENVELOPE_POINTS, "envelope points beyond its slots");
      sink += static_cast<uint16_t>(e->points[e->point_count - 1].value);
      if (e->flags & ENV_SUSTAIN) sink += static_cast<uint16_t>(e->points[e->sustain_point].value);
      if (e->flags & ENV_LOOP) {
        sink += static_cast<uint16_t>(e->points[e->loop_start_point].value + e->points[e->loop_end_point].value);
      }
    }
    for (uint8_t j = 0; j < ins.sample_count; ++j) {
      const Sample& s = ins.samples[j];
      check(s.volume <= 64, "sample volume beyond 64");
      if (s.flags & SAMPLE_LOOP) check(s.loop_start <= s.loop_end && s.loop_end <= s.length, "loop outside");
    }
  }
  volatile uint32_t keep = sink;
  (void)keep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FreshSystem system;
  loader_register_all_formats();
  test_support::install_recording_driver();
  // The smallest card that plays, with reductions on: a song larger than it goes through them.
  test_support::recording.memory_bytes = 256 * 1024;
  loader_state().load_options.reduce_to_fit = true;
  const uint32_t blocks_before = mem_blocks_in_use();

  const int16_t h = file_open_memory(data, static_cast<uint32_t>(size));
  check(h >= 0, "no file handle");
  Module* m = module_load_handle(h);
  file_close(h);
  if (m) {
    check(error_state().last_error == nullptr, "a load that succeeded left an error");
    walk_module(*m);
  } else {
    check(error_state().last_error != nullptr, "a load that failed gave no reason");
    check(test_support::samples_still_loaded() == 0, "a failed load left samples in the driver");
  }
  module_free(m);
  check(mem_blocks_in_use() == blocks_before, "memory blocks leaked");
  check(test_support::samples_still_loaded() == 0, "samples left loaded");
  check(test_support::recording.bad_unloads == 0, "a handle was unloaded that holds no sample");
  return 0;
}
