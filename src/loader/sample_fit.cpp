#include "loader/sample_fit.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "driver/sample_stream.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"

namespace {

constexpr uint32_t KB = 1024;

// The reductions, in the order they are taken. Cutting what follows a loop's end loses nothing
// (the card never plays it). Then 16-bit data goes to 8 bits, longest first: its loss is noise
// some 48 dB below the sample's peak, where halving a rate takes away every partial above a
// quarter of it. Measured on a 1,250 KB song of real samples fitted to 1,024 KB, against
// openmpt123's render of the whole song: three samples made 8-bit left a difference 50.5 dB down,
// three halved instead 2.7 dB down. Halving comes last, longest first.
enum class Reduction { CUT_PAST_LOOP, NARROW_TO_8_BIT, HALVE_RATE };
constexpr Reduction REDUCTION_ORDER[] = {Reduction::CUT_PAST_LOOP, Reduction::NARROW_TO_8_BIT,
                                         Reduction::HALVE_RATE};

// A loop that halves to a length of half a sample more or less changes the loop's pitch by that
// over its length: from this length on, an odd loop errs by under 0.05 %, a cent at most.
constexpr uint32_t SHORTEST_ODD_LOOP_TO_HALVE = 1024;
// Shorter samples save too little to be worth the loss of their highs.
constexpr uint32_t SHORTEST_SAMPLE_TO_HALVE = 256;
// Half-band low-pass before dropping every other value: taps on each side of the centre.
constexpr int HALF_BAND_SIDE = 15;
constexpr double PI = 3.14159265358979323846;

// One sample as it will go to the driver.
struct Piece {
  Sample* sample = nullptr;
  std::vector<int16_t> data;  // signed, an 8-bit value b kept as b x 256
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
  uint32_t sustain_start = 0;  // the sample's sustain loop, in the data kept
  uint32_t sustain_end = 0;
  bool wide = false;        // uploaded as 16 bits
  bool was_wide = false;
  bool cut = false;         // what followed the loop's end is gone
  uint32_t uncut_length = 0;  // the song's own length, in samples
  uint8_t halvings = 0;
};

bool loops(const Piece& p) { return (p.sample->flags & SAMPLE_LOOP) && p.loop_end > p.loop_start; }

uint64_t piece_bytes(const Piece& p) { return static_cast<uint64_t>(p.data.size()) * (p.wide ? 2 : 1) + SAMPLE_FIT_SLACK; }

uint64_t pieces_bytes(const std::vector<Piece>& pieces) {
  uint64_t bytes = 0;
  for (const Piece& p : pieces) bytes += piece_bytes(p);
  return bytes;
}

uint32_t kb_up(uint64_t bytes) { return static_cast<uint32_t>((bytes + KB - 1) / KB); }

std::string kb_text(uint64_t bytes) {
  char text[16];
  report_count_text(kb_up(bytes), text, sizeof text);
  return text;
}

void refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  error_set_detailed(error_text[ERROR_SAMPLE_TOO_BIG], format, arguments);
  va_end(arguments);
}

// The sample's data decoded to signed 16-bit values, as load_samples would have read it.
Piece read_piece(Sample& s) {
  Piece p;
  p.sample = &s;
  p.wide = p.was_wide = (s.flags & SAMPLE_16BIT) != 0;
  p.loop_start = s.loop_start;
  p.loop_end = s.loop_end > s.length ? s.length : s.loop_end;
  p.sustain_start = s.sustain_start;
  p.sustain_end = s.sustain_end;
  p.uncut_length = s.length;
  const int16_t file = loader_state().loader_file;
  if (s.seek_position != 0) file_seek(file, static_cast<int32_t>(s.seek_position), FILE_SEEK_START);
  std::vector<uint8_t> bytes(static_cast<size_t>(s.length) * 2);
  sample_stream_open(file, s.flags, SAMPLE_16BIT | SAMPLE_SIGNED);
  sample_stream_read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  p.data.resize(s.length);
  for (uint32_t i = 0; i < s.length; ++i) {
    p.data[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  return p;
}

// Forward loops only: a start past the end of one is carried into the loop (as the card does with
// the whole data), where a ping-pong loop would play it backwards, which a voice cannot start.
bool cut_past_loops(std::vector<Piece>& pieces) {
  bool any = false;
  for (Piece& p : pieces) {
    // A sustain loop past the loop's end plays before the loop does: its data stays.
    const uint32_t kept = p.sustain_end > p.loop_end ? p.sustain_end : p.loop_end;
    if (!loops(p) || (p.sample->flags & SAMPLE_PINGPONG) || p.data.size() <= kept) continue;
    p.data.resize(kept);
    p.cut = any = true;
  }
  return any;
}

// The longest piece (in bytes) that may take the reduction; null when none may.
template <class May>
Piece* longest(std::vector<Piece>& pieces, May may) {
  Piece* best = nullptr;
  for (Piece& p : pieces) {
    if (may(p) && (!best || piece_bytes(p) > piece_bytes(*best))) best = &p;
  }
  return best;
}

bool narrow_longest(std::vector<Piece>& pieces) {
  Piece* p = longest(pieces, [](const Piece& q) { return q.wide; });
  if (!p) return false;
  for (int16_t& v : p->data) {
    // Rounded to the nearest 8-bit value, so that the data keeps its centre.
    const int32_t rounded = (v + 128) >> 8;
    v = static_cast<int16_t>((rounded > 127 ? 127 : rounded) * 256);
  }
  p->wide = false;
  return true;
}

bool may_halve(const Piece& p) {
  if (p.halvings >= SAMPLE_FIT_MAX_HALVINGS || p.data.size() < SHORTEST_SAMPLE_TO_HALVE) return false;
  if (!loops(p)) return true;
  const uint32_t loop_length = p.loop_end - p.loop_start;
  return loop_length % 2 == 0 || loop_length >= SHORTEST_ODD_LOOP_TO_HALVE;
}

// The half-band filter's taps: a windowed sinc with its cut at a quarter of the rate (Blackman
// window), summing to one.
void half_band_taps(double (&taps)[2 * HALF_BAND_SIDE + 1]) {
  double sum = 0;
  for (int k = -HALF_BAND_SIDE; k <= HALF_BAND_SIDE; ++k) {
    const double x = PI * k / 2;
    const double sinc = k == 0 ? 1.0 : std::sin(x) / x;
    const double w = 2 * PI * (k + HALF_BAND_SIDE) / (2 * HALF_BAND_SIDE);
    const double window = 0.42 - 0.5 * std::cos(w) + 0.08 * std::cos(2 * w);
    taps[k + HALF_BAND_SIDE] = sinc * window;
    sum += sinc * window;
  }
  for (double& t : taps) t /= sum;
}

// The value at i, the ends held beyond the data (and a loop's start after its end).
int16_t value_at(const Piece& p, int64_t i) {
  const int64_t n = static_cast<int64_t>(p.data.size());
  if (i < 0) return p.data[0];
  if (i >= n) {
    if (loops(p) && p.loop_end == n) return p.data[static_cast<size_t>(p.loop_start + (i - n) % (n - p.loop_start))];
    return p.data[static_cast<size_t>(n - 1)];
  }
  return p.data[static_cast<size_t>(i)];
}

// A loop's points in data of half the rate, n samples long: never shorter than one sample.
void halve_loop(uint32_t& start, uint32_t& end, size_t n) {
  const uint32_t length = (end - start + 1) / 2;
  start /= 2;
  end = start + (length ? length : 1);
  if (end > n) end = static_cast<uint32_t>(n);
}

bool halve_longest(std::vector<Piece>& pieces) {
  Piece* p = longest(pieces, may_halve);
  if (!p) return false;
  double taps[2 * HALF_BAND_SIDE + 1];
  half_band_taps(taps);
  const size_t n = (p->data.size() + 1) / 2;
  std::vector<int16_t> halved(n);
  const int32_t low = p->wide ? -32768 : -128 * 256;
  const int32_t high = p->wide ? 32767 : 127 * 256;
  for (size_t j = 0; j < n; ++j) {
    double sum = 0;
    for (int k = -HALF_BAND_SIDE; k <= HALF_BAND_SIDE; ++k) {
      sum += taps[k + HALF_BAND_SIDE] * value_at(*p, static_cast<int64_t>(2 * j) + k);
    }
    int32_t v = static_cast<int32_t>(std::lround(p->wide ? sum : sum / 256) * (p->wide ? 1 : 256));
    halved[j] = static_cast<int16_t>(v < low ? low : v > high ? high : v);
  }
  if (loops(*p)) halve_loop(p->loop_start, p->loop_end, n);
  if (p->sustain_end > p->sustain_start) halve_loop(p->sustain_start, p->sustain_end, n);
  p->data = std::move(halved);
  ++p->halvings;
  return true;
}

bool take_step(Reduction r, std::vector<Piece>& pieces) {
  switch (r) {
    case Reduction::CUT_PAST_LOOP: return cut_past_loops(pieces);
    case Reduction::NARROW_TO_8_BIT: return narrow_longest(pieces);
    case Reduction::HALVE_RATE: return halve_longest(pieces);
  }
  return false;
}

void unload_pieces(std::vector<Piece>& pieces) {
  for (Piece& p : pieces) {
    if (p.sample->handle >= 0) driver_unload_sample(static_cast<uint16_t>(p.sample->handle));
    p.sample->handle = -1;
  }
}

// The piece in the form the driver takes it: signed, little-endian when wide.
std::vector<uint8_t> piece_image(const Piece& p) {
  std::vector<uint8_t> image(p.data.size() * (p.wide ? 2 : 1));
  for (size_t i = 0; i < p.data.size(); ++i) {
    const auto v = static_cast<uint16_t>(p.data[i]);
    if (p.wide) {
      image[2 * i] = static_cast<uint8_t>(v & 0xFF);
      image[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    } else {
      image[i] = static_cast<uint8_t>(v >> 8);
    }
  }
  return image;
}

uint16_t played_flags(const Piece& p) {
  const uint16_t kept = p.sample->flags & (SAMPLE_LOOP | SAMPLE_PINGPONG | SAMPLE_OWN_PANNING);
  return static_cast<uint16_t>(kept | SAMPLE_SIGNED | (p.wide ? SAMPLE_16BIT : 0));
}

// Every piece to the driver, the 16-bit ones first: they must each lie within one bank, and
// placed before the 8-bit ones (which may cross banks) they leave no gaps below bank boundaries.
// On a refusal the pieces already given are taken back.
bool upload_pieces(std::vector<Piece>& pieces) {
  for (const bool wide_pass : {true, false}) {
    for (Piece& p : pieces) {
      if (p.wide != wide_pass) continue;
      const std::vector<uint8_t> image = piece_image(p);
      const int16_t file = file_open_memory(image.data(), static_cast<uint32_t>(image.size()));
      const auto length = static_cast<uint32_t>(p.data.size());
      const int16_t handle =
          file < 0 ? -1 : driver_load_sample(file, length, p.loop_start, p.loop_end, played_flags(p));
      if (file >= 0) file_close(file);
      if (handle < 0) {
        unload_pieces(pieces);
        return false;
      }
      p.sample->handle = handle;
    }
  }
  return true;
}

// The sample records say what the driver now holds.
void commit_pieces(std::vector<Piece>& pieces) {
  for (Piece& p : pieces) {
    Sample& s = *p.sample;
    s.length = static_cast<uint32_t>(p.data.size());
    s.loop_start = p.loop_start;
    s.loop_end = p.loop_end;
    s.sustain_start = p.sustain_start;
    s.sustain_end = p.sustain_end;
    s.flags = played_flags(p);
    s.rate_shift = p.halvings;
    if (p.cut) s.uncut_length = p.uncut_length;
  }
}

void report_reductions(const std::vector<Piece>& pieces, uint64_t bytes_before) {
  uint32_t cut = 0, wide = 0, narrowed = 0, halved = 0, twice = 0;
  for (const Piece& p : pieces) {
    cut += p.cut ? 1 : 0;
    wide += p.was_wide ? 1 : 0;
    narrowed += p.was_wide && !p.wide ? 1 : 0;
    halved += p.halvings > 0 ? 1 : 0;
    twice += p.halvings > 1 ? 1 : 0;
  }
  std::string what;
  const auto part = [&what](const std::string& text) { what += (what.empty() ? "" : "; ") + text; };
  const auto count = [](uint32_t n, const char* one, const char* many) {
    return n == 1 ? std::string(one) : std::to_string(n) + many;
  };
  if (cut) part(count(cut, "1 cut at its loop's end", " cut at their loop's end"));
  if (narrowed) {
    part(narrowed == wide && wide > 1 ? std::string("16-bit samples played as 8-bit")
                                      : count(narrowed, "the longest 16-bit sample played as 8-bit",
                                              " longest 16-bit samples played as 8-bit"));
  }
  if (halved) {
    part(count(halved, "the longest halved in rate", " longest halved in rate") +
         (twice ? ", " + count(twice, "1", "") + (halved == 1 ? " twice" : " of them twice") : ""));
  }
  const uint32_t memory = driver_memory_size();
  if (bytes_before > memory) {
    report_note("samples reduced from %s KB to fit %s KB of card memory: %s", kb_text(bytes_before).c_str(),
                kb_text(memory).c_str(), what.c_str());
  } else {
    // Enough memory in all, but not where the driver can place them (16-bit data within a bank).
    report_note("samples reduced to fit %s KB of card memory as the card places them (%s KB in all): %s",
                kb_text(memory).c_str(), kb_text(bytes_before).c_str(), what.c_str());
  }
}

// Reduced as far as they go, the samples would still need this much: 8 bits at the least rate.
uint64_t least_bytes(const Module& m) {
  uint64_t bytes = 0;
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    for (uint8_t j = 0; j < m.instruments[i].sample_count; ++j) {
      const uint32_t length = m.instruments[i].samples[j].length;
      if (length) bytes += (length >> SAMPLE_FIT_MAX_HALVINGS) + SAMPLE_FIT_SLACK;
    }
  }
  return bytes;
}

}  // namespace

uint64_t sample_fit_need(const Module& m) {
  uint64_t bytes = 0;
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    for (uint8_t j = 0; j < m.instruments[i].sample_count; ++j) {
      const Sample& s = m.instruments[i].samples[j];
      if (s.length) bytes += static_cast<uint64_t>(s.length) * ((s.flags & SAMPLE_16BIT) ? 2 : 1) + SAMPLE_FIT_SLACK;
    }
  }
  return bytes;
}

uint16_t sample_fit_load(int32_t first_sample_at) {
  LoaderState& state = loader_state();
  Module& m = state.loader_module;
  const uint64_t need = sample_fit_need(m);
  const uint32_t room = driver_memory_free();
  // Checked before any data is read, so that no file can make the host hold more than a few
  // times the card's memory.
  if (least_bytes(m) > room) {
    refuse("the song's samples need %s KB of card memory, more than reduced samples can fit in the card's %s KB",
           kb_text(need).c_str(), kb_text(driver_memory_size()).c_str());
    return 0;
  }
  file_seek(state.loader_file, first_sample_at, FILE_SEEK_START);
  std::vector<Piece> pieces;
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    Instrument& instrument = m.instruments[i];
    for (uint8_t j = 0; j < instrument.sample_count; ++j) {
      if (instrument.samples[j].length) pieces.push_back(read_piece(instrument.samples[j]));
    }
  }
  size_t step = 0;
  constexpr size_t STEPS = sizeof REDUCTION_ORDER / sizeof REDUCTION_ORDER[0];
  for (;;) {
    if (pieces_bytes(pieces) <= room) {
      error_clear();
      if (upload_pieces(pieces)) {
        commit_pieces(pieces);
        report_reductions(pieces, need);
        return 1;
      }
      // The heap's layout (a 16-bit sample within one bank, say) refused what the sizes allowed:
      // one step more.
      const char* said = error_state().last_error;
      if (!said || std::strcmp(said, error_text[ERROR_SAMPLE_TOO_BIG]) != 0) return 0;
    }
    while (step < STEPS && !take_step(REDUCTION_ORDER[step], pieces)) ++step;
    if (step == STEPS) {
      refuse("the song's samples need %s KB of card memory, %s KB reduced as far as they go; the card has %s KB",
             kb_text(need).c_str(), kb_text(pieces_bytes(pieces)).c_str(), kb_text(driver_memory_size()).c_str());
      return 0;
    }
  }
}
