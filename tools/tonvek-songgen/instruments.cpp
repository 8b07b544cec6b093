#include "instruments.h"

#include <initializer_list>
#include <string>

#include "synth.h"

namespace {

constexpr uint8_t REFERENCE_NOTE = 48;  // plays a sample at its base rate in the Amiga model

struct Point {
  uint16_t tick;
  int16_t value;
};

// An envelope from its points; sustain and loop indexes only count with their flags.
Envelope envelope(uint8_t flags, std::initializer_list<Point> points, uint8_t sustain = 0, uint8_t loop_start = 0,
                  uint8_t loop_end = 0) {
  Envelope e{};
  e.flags = flags;
  e.sustain_point = sustain;
  e.loop_start_point = loop_start;
  e.loop_end_point = loop_end;
  for (const Point& p : points) e.points[e.point_count++] = {p.tick, p.value};
  return e;
}

// Adds a wave as a sample that sounds at its own pitch on recorded_note.
void add_wave(SongBuilder& song, uint16_t instrument, const std::string& name, const synth::Wave& wave,
              uint8_t recorded_note, uint8_t volume, uint16_t storage_flags) {
  SampleSpec spec;
  spec.name = name;
  spec.base_rate = static_cast<uint16_t>(wave.rate_hz);
  spec.transpose = static_cast<uint8_t>(REFERENCE_NOTE - recorded_note);  // modulo 256: below 0 lowers
  spec.volume = volume;
  spec.loop_start = wave.loop_start;
  spec.loop_end = wave.loop_end;
  spec.flags = storage_flags | (wave.loop_end ? SAMPLE_LOOP : 0);
  song.add_sample(instrument, spec, wave.data);
}

// Notes from first to 95 play sample.
void map_notes(Instrument& instrument, uint8_t first, uint8_t sample) {
  for (uint8_t n = first; n < INSTRUMENT_NOTES; ++n) instrument.note_sample[n] = sample;
}

}  // namespace

void add_instruments(SongBuilder& song) {
  // Drum kit: one instrument, one sample per range of notes.
  const uint16_t kit = song.add_instrument("drum kit");
  add_wave(song, kit, "kick", synth::kick(), NOTE_KICK, 64, SAMPLE_16BIT | SAMPLE_SIGNED);
  add_wave(song, kit, "snare", synth::snare(), NOTE_SNARE, 60, SAMPLE_SIGNED | SAMPLE_DELTA);
  add_wave(song, kit, "tom", synth::tom(), NOTE_TOM_MID + 2, 60, 0);
  map_notes(song.instrument(kit), NOTE_SNARE, 1);
  map_notes(song.instrument(kit), NOTE_TOM_LOW, 2);

  const uint16_t hats = song.add_instrument("hi-hats");
  add_wave(song, hats, "closed hat", synth::closed_hat(), NOTE_HAT_CLOSED, 56, SAMPLE_SIGNED);
  add_wave(song, hats, "open hat", synth::open_hat(), NOTE_HAT_OPEN, 46, SAMPLE_DELTA);
  map_notes(song.instrument(hats), NOTE_HAT_OPEN, 1);

  // Bass, sampled at C2 and C3: each sample plays at most half an octave away from its own pitch.
  const uint16_t bass = song.add_instrument("synth bass");
  add_wave(song, bass, "bass C2", synth::bass(512, 16), 24, 34, SAMPLE_16BIT | SAMPLE_SIGNED | SAMPLE_DELTA);
  add_wave(song, bass, "bass C3", synth::bass(256, 32), 36, 34, SAMPLE_16BIT | SAMPLE_DELTA);
  map_notes(song.instrument(bass), 30, 1);

  // Lead: a quick attack into a slow shimmer that loops while the note lasts; fades after key-off.
  const uint16_t lead = song.add_instrument("lead");
  add_wave(song, lead, "lead C4", synth::lead(), 48, 64, SAMPLE_16BIT);
  song.instrument(lead).volume_env =
      envelope(ENV_ON | ENV_LOOP, {{0, 128}, {1, 256}, {7, 200}, {19, 232}, {31, 200}}, 0, 2, 4);
  song.instrument(lead).fadeout = 1024;

  // Pad: swells, holds while the key is down, and drifts between the sides on its own.
  const uint16_t pad = song.add_instrument("pad");
  add_wave(song, pad, "pad C3", synth::pad(), 36, 30, SAMPLE_SIGNED | SAMPLE_PINGPONG | SAMPLE_OWN_PANNING);
  song.instrument(pad).volume_env = envelope(ENV_ON | ENV_SUSTAIN, {{0, 0}, {14, 256}, {34, 208}, {90, 0}}, 2);
  song.instrument(pad).panning_env = envelope(ENV_ON | ENV_LOOP, {{0, 128}, {40, 64}, {120, 192}, {200, 64}}, 0, 1, 3);
  song.instrument(pad).fadeout = 512;

  const uint16_t chip = song.add_instrument("chip");
  add_wave(song, chip, "pulse C5", synth::chip(), 60, 20, 0);

  // Bell: dies away by itself; its panning swings right while held and comes back on release.
  const uint16_t bell = song.add_instrument("bell");
  add_wave(song, bell, "bell C5", synth::bell(), 60, 46,
           SAMPLE_16BIT | SAMPLE_SIGNED | SAMPLE_PINGPONG | SAMPLE_OWN_PANNING);
  song.instrument(bell).volume_env = envelope(ENV_ON, {{0, 256}, {4, 216}, {24, 128}, {80, 48}, {180, 0}});
  song.instrument(bell).panning_env = envelope(ENV_ON | ENV_SUSTAIN, {{0, 96}, {24, 160}, {64, 128}}, 1);
  song.instrument(bell).fadeout = 2048;  // a key-off damps it within 16 ticks
}
