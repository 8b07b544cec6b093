/*
 * Fits samples and their loops to what the file holds, noting cuts in the load report rather than
 * failing. Place a sample before setting its loop, because the loop is checked against the length
 * that placement stores.
 */
#include "loader/sample_data.h"

#include "driver/driver.h"
#include "loader/load_report.h"
#include "loader/pipeline.h"

Sample* loader_one_sample_instrument(Instrument& instrument, const uint8_t* name, uint16_t name_size) {
  instrument.sample_count = 1;
  if (!loader_alloc_samples(&instrument)) return nullptr;
  if (!loader_copy_text(&instrument.name, name, loader_text_length(name, name_size))) return nullptr;
  return &instrument.samples[0];
}

bool loader_place_sample(Sample& sample, const FileReader& file, uint64_t offset, uint32_t stored_samples,
                         uint32_t bytes_per_sample, uint8_t number) {
  // Rounds down to whole samples: 101 bytes left at 2 bytes each give 50. bytes_per_sample must
  // not be 0.
  const uint32_t room = file.left_from(offset) / bytes_per_sample;
  uint32_t length = stored_samples;
  if (length > room) {
    report_note("sample %u cut short by the end of the file: %u bytes of %llu kept", number, room * bytes_per_sample,
                static_cast<unsigned long long>(uint64_t{stored_samples} * bytes_per_sample));
    length = room;
  }
  sample.length = length;
  sample.seek_position = length ? static_cast<uint32_t>(offset) : 0;
  // Wipes flags set before the call; those set afterwards would survive on an empty sample.
  if (length == 0) sample.flags = 0;
  return length != 0;
}

bool loader_set_loop(Sample& sample, uint32_t start, uint32_t end, uint32_t number) {
  if (end > sample.length) {
    report_note("sample %u loop end past the sample's end: clamped", number);
    end = sample.length;
  }
  // In 64 bits: a start near 4 GiB must not wrap round to look small.
  if (uint64_t{start} + 1 >= end) {
    // With length 100, start 99 and end 120, end becomes 100 and the loop is dropped, leaving the
    // sample's loop fields and flags untouched.
    report_note("sample %u loop dropped: it starts at or past its end", number);
    return false;
  }
  sample.loop_start = start;
  sample.loop_end = end;
  sample.flags |= SAMPLE_LOOP;
  return true;
}
