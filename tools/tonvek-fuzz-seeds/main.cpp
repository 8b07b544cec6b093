// Writes a seed corpus for the fuzz targets: small valid songs made with the song builder and the
// UNI writer, and MOD, S3M and XM files from their writers, each exercising a different part of its format,
// and a MOD in every packing.
// Usage: tonvek-fuzz-seeds DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "loader/song_builder.h"
#include "loader/uni_writer.h"
#include "support/byte_writer.h"
#include "support/far_writer.h"
#include "support/amf_writer.h"
#include "support/dsm_writer.h"
#include "support/gdm_writer.h"
#include "support/it_writer.h"
#include "support/mod_writer.h"
#include "support/mtm_writer.h"
#include "support/packer_writer.h"
#include "support/six69_writer.h"
#include "support/ptm_writer.h"
#include "support/s3m_writer.h"
#include "support/stm_writer.h"
#include "support/ult_writer.h"
#include "support/xm_writer.h"
#include "shell/system.h"

namespace {

// Builds a rising ramp that starts at -32768 and wraps at 65536. With step 1024, sample 0 is
// -32768 and sample 63 is 64512 - 32768 = 31744, so 64 samples make exactly one period. With step
// 300 the wrap falls between samples 218 (32632) and 219 (65700 % 65536 - 32768 = -32604).
std::vector<int16_t> saw(size_t n, int step) {
  std::vector<int16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>((static_cast<int>(i) * step) % 65536 - 32768);
  return w;
}

// Fills an envelope in place. The sustain and loop arguments are indexes into the points, not
// times, and the list must fit both e.points and the 8-bit count. Entries past the last given
// point keep what they held.
void envelope(Envelope& e, uint8_t flags, std::initializer_list<EnvelopePoint> points, uint8_t sustain,
              uint8_t loop_start, uint8_t loop_end) {
  e.flags = flags;
  e.point_count = static_cast<uint8_t>(points.size());
  e.sustain_point = sustain;
  e.loop_start_point = loop_start;
  e.loop_end_point = loop_end;
  uint8_t i = 0;
  for (const EnvelopePoint& p : points) e.points[i++] = p;
}

// Builds the song and writes it under the directory. The sample data comes from the builder and
// not from the module, so the builder has to live until the file is written.
bool write(const std::string& dir, const char* name, SongBuilder& song) {
  Module* m = song.build();
  if (!m) return false;
  const bool ok = uni_write_file(dir + "/" + name, *m, song.sample_data());
  // The module is freed whether or not the write worked, which is why the result is kept in ok
  // first.
  module_free(m);
  return ok;
}

// The least the other seeds build on: one pattern, one order entry, and no instruments, samples or
// cells.
bool empty_song(const std::string& dir) {
  SongBuilder song(1);
  song.add_pattern();
  song.orders({0});
  return write(dir, "smallest.uni", song);
}

bool notes_and_effects(const std::string& dir) {
  SongBuilder song(4);
  song.title("seed").comment("fuzz seed\r\n");
  const uint16_t ins = song.add_instrument("square");
  // 64 steps of 1024 add up to 65536, so the wave is one whole ramp and its end leads back to its
  // start.
  song.add_sample(ins, SampleSpec{"sq", 8363, 0, 64, 128, 0, 64, SAMPLE_SIGNED | SAMPLE_LOOP}, saw(64, 1024));
  song.add_pattern(32);
  song.add_pattern(8);
  // Pattern 0 comes up twice, so the order list is longer than the number of patterns.
  song.orders({0, 1, 0});
  // Puts notes 36 to 39 on a diagonal: row 0 in channel 0, up to row 3 in channel 3.
  for (uint8_t c = 0; c < 4; ++c) song.cell(0, c, c).note(static_cast<uint8_t>(36 + c)).instrument(0);
  // Effects 0 to 24 take one row each from row 4 on, moving round the four channels. The last,
  // effect 24, lands on row 28 in channel 0, still inside the 32 rows. All share the parameter
  // 0x31.
  for (uint8_t e = 0; e < 25; ++e) song.cell(0, static_cast<uint16_t>(4 + e), e % 4).effect(e, 0x31);
  // Row 7 is the last of the 8-row pattern, so the key-off sits right on its edge.
  song.cell(1, 7, 0).key_off();
  return write(dir, "effects.uni", song);
}

bool instruments_and_envelopes(const std::string& dir) {
  SongBuilder song(2);
  song.flags(MODULE_FINETUNE_PERIODS | MODULE_LINEAR_PERIODS);
  const uint16_t a = song.add_instrument("env");
  song.add_sample(a, SampleSpec{"lo", 128, 0, 40, 64, 10, 90, SAMPLE_SIGNED | SAMPLE_LOOP | SAMPLE_PINGPONG},
                  saw(100, 700));
  song.add_sample(a, SampleSpec{"hi", 128, 12, 64, 200, 0, 0, SAMPLE_16BIT | SAMPLE_SIGNED | SAMPLE_DELTA},
                  saw(300, 300));
  // A sample with no data at all, next to two that have some, covers the zero-length case.
  song.add_sample(a, SampleSpec{"none", 128, 0, 64, 128, 0, 0, SAMPLE_SIGNED}, {});
  Instrument& ins = song.instrument(a);
  // Deals the notes out to the three samples in turn: 0, 1, 2, 3 map to samples 0, 1, 2, 0. Every
  // third note therefore leads to the empty sample.
  for (int n = 0; n < INSTRUMENT_NOTES; ++n) ins.note_sample[n] = static_cast<uint8_t>(n % 3);
  // Sustain is at point 1, which is also where the loop starts; the loop ends at the last point,
  // 3. The panning envelope below is switched on without either, so its zeros select nothing.
  envelope(ins.volume_env, ENV_ON | ENV_SUSTAIN | ENV_LOOP, {{0, 0}, {5, 256}, {12, 100}, {30, 40}}, 1, 1, 3);
  envelope(ins.panning_env, ENV_ON, {{0, 128}, {8, 255}, {16, 0}}, 0, 0, 0);
  ins.fadeout = 1024;
  const uint16_t b = song.add_instrument("unsigned");
  // Carries no flags, so unlike the samples above it is neither signed, 16-bit, delta nor looped.
  song.add_sample(b, SampleSpec{"u", 8363, 0, 64, 128, 0, 0, 0}, saw(1200, 97));
  song.add_pattern();
  song.orders({0});
  song.cell(0, 0, 0).note(48).instrument(0);
  song.cell(0, 1, 1).instrument(1).note(60);
  return write(dir, "instruments.uni", song);
}

bool mod_songs(const std::string& dir) {
  for (const auto& [name, bytes] : test_support::mod_seed_songs()) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return true;
}

// The first MOD seed in every packing the load pipeline unpacks.
bool packed_songs(const std::string& dir) {
  // Packs only the first song, so the MOD list must not be empty.
  for (const auto& [name, bytes] : test_support::packed_seed_songs(test_support::mod_seed_songs().front().second)) {
    if (!test_support::write_bytes_file(dir + "/" + name, bytes)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FreshSystem system;  // the loader, driver and memory services this program uses
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // The chain stops at the first writer that fails, and seeds written before it stay in the
  // directory.
  if (!empty_song(dir) || !notes_and_effects(dir) || !instruments_and_envelopes(dir) || !mod_songs(dir) || !packed_songs(dir) ||
      !test_support::xm_write_seeds(dir) ||
      !test_support::s3m_write_fuzz_seeds(dir) || !test_support::mtm_write_seeds(dir) ||
      !test_support::stm_write_seeds(dir) || !test_support::it_write_seeds(dir) ||
      !test_support::six69_write_seeds(dir) || !test_support::ult_write_seeds(dir) ||
      !test_support::ptm_write_seeds(dir) || !test_support::far_write_seeds(dir) ||
      !test_support::gdm_write_seeds(dir) || !test_support::dsm_write_seeds(dir) ||
      !test_support::amf_write_seeds(dir)) {
    std::fprintf(stderr, "%s: cannot write the seeds into %s\n", argv[0], dir.c_str());
    return 1;
  }
  return 0;
}
