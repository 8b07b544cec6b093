// Where a format's sample data lies in the file: the single-sample instrument most PC formats
// have, and a sample's data placed at its offset, cut to what the file holds.
// Owns: nothing; it fills records of loader_module and notes cuts in the load report.
// Called by: format loaders (ULT, PTM, FAR; the loop mend by GDM, DSM, AMF and ASYLUM too).
#pragma once

#include <cstdint>

#include "loader/file_reader.h"
#include "loader/module.h"

// Gives the instrument one sample and its name from a fixed-width field (up to its first NUL);
// the sample, or null with "Error allocating structure".
Sample* loader_one_sample_instrument(Instrument& instrument, const uint8_t* name, uint16_t name_size);

// Places the data of sample `number` (1-based, for the report) at offset: its length is the
// stored count, cut to what the file holds from there ("sample 3 cut short by the end of the
// file: 100 bytes of 400 kept"). A sample without data left gets no seek position and no flags.
// Whether it has data.
bool loader_place_sample(Sample& sample, const FileReader& file, uint64_t offset, uint32_t stored_samples,
                         uint32_t bytes_per_sample, uint8_t number);

// Sets the loop [start, end) in samples: an end past the sample is clamped ("sample 3 loop end
// past the sample's end: clamped"), a loop of under 2 samples dropped ("sample 3 loop dropped:
// it starts at or past its end"). Whether the sample loops.
bool loader_set_loop(Sample& sample, uint32_t start, uint32_t end, uint32_t number);
