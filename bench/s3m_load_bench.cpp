// Loading a 1 MB S3M song from memory through the pipeline: header, 40 KB of instrument records and
// packed patterns with a command in every cell, and the sample data read through the sample stream
// by a driver that only streams it (no card), as the GUS driver reads it for its upload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "song_load.h"
#include "support/s3m_writer.h"

namespace {

using test_support::S3mSong;

// 16 channels, 48 patterns with a note, an instrument, a volume and a command in every cell, and
// 20 samples of 40000 bytes, half of them 16-bit.
std::vector<uint8_t> big_song() {
  S3mSong song(16);
  const char commands[] = "ADEFGHIJKLOQRSTUX";
  for (uint8_t i = 0; i < 20; ++i) {
    test_support::S3mInstrument ins;
    ins.data.resize(40000);
    for (size_t k = 0; k < ins.data.size(); ++k) ins.data[k] = static_cast<uint8_t>(k * (i + 3));
    ins.flags = static_cast<uint8_t>((i % 2 ? 4 : 0) | 1);
    ins.loop_start = 1000;
    ins.loop_end = i % 2 ? 20000 : 40000;
    song.instruments.push_back(ins);
  }
  song.orders.clear();
  for (uint8_t p = 0; p < 48; ++p) {
    test_support::S3mPattern pattern;
    for (uint8_t row = 0; row < 64; ++row) {
      for (uint8_t c = 0; c < 16; ++c) {
        test_support::S3mCell cell;
        cell.row = row;
        cell.channel = c;
        cell.note = test_support::s3m_note(static_cast<uint8_t>(2 + (row + c) % 5), static_cast<uint8_t>((row * 7 + c) % 12));
        cell.instrument = static_cast<uint8_t>(1 + (row + p) % 20);
        cell.volume = static_cast<int16_t>((row * 3 + c) % 65);
        cell.command = static_cast<uint8_t>(commands[(row + c + p) % (sizeof commands - 1)] - 'A' + 1);
        cell.info = static_cast<uint8_t>((row * 13 + c) & 0x7F);
        pattern.add(cell);
      }
    }
    song.patterns.push_back(pattern);
    song.orders.push_back(p);
  }
  return test_support::s3m_write(song).bytes;
}

void BM_LoadS3m(benchmark::State& state) { benchmark_song_load(state, big_song(), "the S3M did not load"); }
BENCHMARK(BM_LoadS3m)->Unit(benchmark::kMillisecond);

}  // namespace
