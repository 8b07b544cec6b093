/*
 * Tears down the song tree from the leaves up, so each array is walked before its own block goes,
 * and narrows a song's pattern table to fewer channels.
 */
#include "loader/module.h"

#include "driver/driver.h"
#include "base/services.h"

void instrument_free(Instrument* instrument) {
  if (instrument->samples) {
    for (uint8_t i = 0; i < instrument->sample_count; ++i) {
      Sample& s = instrument->samples[i];
      // Handle 0 is a loaded sample too; only negative ones are skipped.
      if (s.handle >= 0) driver_unload_sample(static_cast<uint16_t>(s.handle));
      if (s.name) mem_free(s.name);
    }
    mem_free(instrument->samples);
  }
  if (instrument->name) mem_free(instrument->name);
}

// Null pointers are skipped, so a partly filled record works if its unset pointers are null.
// Pointers and counts keep their old values, so a second call would free twice.
void module_free_contents(Module* module) {
  if (module->format_name) mem_free(module->format_name);
  if (module->pattern_tracks) mem_free(module->pattern_tracks);
  if (module->pattern_rows) mem_free(module->pattern_rows);
  if (module->tracks) {
    for (uint16_t t = 0; t < module->track_count; ++t) {
      if (module->tracks[t]) mem_free(module->tracks[t]);
    }
    mem_free(module->tracks);
  }
  if (module->instruments) {
    for (uint16_t i = 0; i < module->instrument_count; ++i) instrument_free(&module->instruments[i]);
    mem_free(module->instruments);
  }
  if (module->title) mem_free(module->title);
  if (module->comment) mem_free(module->comment);
}

void module_free(Module* module) {
  if (!module) return;
  module_free_contents(module);
  mem_free(module);
}

void module_keep_channels(Module& module, uint8_t count) {
  if (module.channel_count <= count) return;
  // In place: every slot moves down or stays.
  if (module.pattern_tracks) {
    for (uint32_t p = 0; p < module.pattern_count; ++p) {
      for (uint32_t c = 0; c < count; ++c) {
        // Ascending order reads each slot before it is overwritten: going from 8 channels to 4,
        // pattern 1's first entry moves from 8 to 4.
        module.pattern_tracks[p * count + c] = module.pattern_tracks[p * module.channel_count + c];
      }
    }
  }
  module.channel_count = count;
}
