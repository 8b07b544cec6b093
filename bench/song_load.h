// What the load benchmarks share: one song file loaded from memory through the pipeline with every
// format registered, again and again, the sample data read through the sample stream by a driver
// that only streams it (no card), as the GUS driver reads it for its upload.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

// Runs the benchmark's iterations on file; what stops it is reported with what.
void benchmark_song_load(benchmark::State& state, const std::vector<uint8_t>& file, const char* what);
