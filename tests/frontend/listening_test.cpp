// Renders songs with tonvek-render and checks what comes out of the card: when notes start,
// at which pitch, on which side, how loud, and when they stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "frontend/audio_analysis.h"
#include "frontend/run_program.h"
#include "frontend/test_songs.h"
#include "gus/gus_voice.h"
#include "loader/track.h"
#include "support/mod_writer.h"

namespace {


// Writes a built song to a temporary directory made for the running test, renders it with the real
// program and reads the WAV back. The tests then find the first onset and measure relative to it,
// so a delay before the first note does not matter.
class Listening : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(testing::UnitTest::GetInstance()->current_test_info()->name()); }

  // Uses EXPECT and not ASSERT, because fatal gtest assertions need a function returning void. The
  // length may differ from the request by one sample frame.
  Wav render(SongBuilder& song, double seconds) {
    const std::string uni = dir_ + "/song.uni";
    const std::string wav_path = dir_ + "/song.wav";
    write_song(song, uni);
    ProgramRun run = render_run({"--seconds", std::to_string(seconds), uni, wav_path});
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string problem;
    Wav wav = read_wav(wav_path, &problem);
    EXPECT_EQ(wav.rate_hz, 44100u) << problem;
    EXPECT_NEAR(wav.seconds(), seconds, 1.0 / 44100);
    return wav;
  }

  std::string dir_;
};

// The card's pitch for a note: the driver turns the voice frequency into a frequency control
// with 9 fraction bits at 44100 Hz, and the tone repeats every 32 samples.
double card_tone_hz(uint32_t voice_frequency) {
  // Adding half the divisor rounds to the nearest step. A voice frequency of 8363 gives 97.09, so
  // fc is 97 and the tone is 261.09 Hz instead of 261.34.
  const uint32_t fc = (voice_frequency * 512 + 44100 / 2) / 44100;
  return fc / 512.0 * 44100.0 / 32.0;
}

TEST_F(Listening, NotesStartWhenSpeedAndTempoSayAndATempoChangeLandsOneTickLate) {
  SongBuilder song(1);
  song.speed(6).tempo(125);
  const uint16_t sine = add_sine_instrument(song);
  const uint16_t p = song.add_pattern(32);
  for (uint16_t row : {0, 4, 8, 12, 16, 20, 24}) {
    RowCell& cell = song.cell(p, row, 0).note(48).instrument(static_cast<uint8_t>(sine));
    // onsets needs silence between notes: a cut on tick 3 of the 24 between two notes leaves 21
    // ticks, 420 ms at 125 bpm.
    cell.effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 3));
  }
  song.cell(p, 16, 0).effect(EFFECT_SET_TEMPO, 250);
  song.orders({0});
  const Wav wav = render(song, 5.0);
  const std::vector<double> t = onsets(wav, 2000, 200);
  ASSERT_GE(t.size(), 7u);
  // One tick is 2.5 / tempo seconds; notes are 4 rows of 6 ticks apart.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i + 1] - t[i], 24 * 0.020, 0.002) << "gap " << i;
  EXPECT_NEAR(t[4] - t[3], 24 * 0.020, 0.002);
  // Row 16 sets 250 bpm on its first tick; the interval already running keeps 20 ms.
  EXPECT_NEAR(t[5] - t[4], 0.020 + 23 * 0.010, 0.002);
  EXPECT_NEAR(t[6] - t[5], 24 * 0.010, 0.002);
}

TEST_F(Listening, NotesSoundAtTheirPitchesAfterTheCardsFrequencyControl) {
  SongBuilder song(1);
  song.speed(6).tempo(125);
  add_sine_instrument(song);
  const uint16_t p = song.add_pattern(48);
  song.cell(p, 0, 0).note(48).instrument(0);
  song.cell(p, 16, 0).note(60);
  song.cell(p, 32, 0).note(36);
  song.orders({0});
  const Wav wav = render(song, 6.0);
  const double start = onsets(wav, 2000, 200).at(0);
  const double row = 0.120;
  struct Case {
    uint16_t first_row;
    uint32_t voice_frequency;  // 14318184 / Amiga period
  } cases[] = {{0, 14318184 / 1712}, {16, 14318184 / 856}, {32, 14318184 / 3424}};
  for (const Case& c : cases) {
    // Skips the first 0.2 s of the note and measures 1.4 s, which ends at 1.6 s, before the next
    // note at 16 rows x 0.120 = 1.92 s.
    const double from = start + c.first_row * row + 0.2;
    const double measured = pitch_hz(wav, from, from + 1.4);
    // At fc 97 one step is about 1 percent, so this tolerance tells neighbouring steps apart and
    // also the unrounded pitch, which is 0.1 percent off.
    EXPECT_NEAR(measured / card_tone_hz(c.voice_frequency), 1.0, 0.0003) << "row " << c.first_row;
  }
}

TEST_F(Listening, ChannelPanningPutsVoicesOnTheirSides) {
  SongBuilder song(2);
  song.speed(6).tempo(125).channel_pan(0, 0).channel_pan(1, 255);
  add_sine_instrument(song);
  const uint16_t p = song.add_pattern(32);
  song.cell(p, 0, 0).note(48).instrument(0);
  // Silences channel 0 at 1.44 s, before channel 1 starts at 1.92 s, so each measuring window
  // below hears one voice.
  song.cell(p, 12, 0).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 0));
  song.cell(p, 16, 1).note(48).instrument(0);
  song.orders({0});
  const Wav wav = render(song, 4.0);
  const double start = onsets(wav, 2000, 200).at(0);
  const double left_part = start + 0.5, right_part = start + 16 * 0.120 + 0.5;
  const double l1 = rms(wav.left, 44100, left_part, left_part + 0.5);
  const double r1 = rms(wav.right, 44100, left_part, left_part + 0.5);
  const double l2 = rms(wav.left, 44100, right_part, right_part + 0.5);
  const double r2 = rms(wav.right, 44100, right_part, right_part + 0.5);
  EXPECT_GT(l1, 1000);
  EXPECT_GT(r2, 1000);
  EXPECT_LT(r1, l1 / 10);
  EXPECT_LT(l2, r2 / 10);
}

// The amplitude of a 12-bit card volume: exponent and mantissa, one octave per exponent step.
double card_gain(uint16_t volume) { return (1 + (volume & 0xFF) / 256.0) * std::pow(2.0, (volume >> 8) - 16); }

// Where a channel volume ends on the card: the player's full-fade product, the driver's table
// entry, and the ramp that stops on its 8-bit bound (the low four bits of the volume cleared).
uint16_t settled_card_volume(int channel_volume) {
  // The shift cuts the fraction, and 32767 is just short of 32768, so channel volumes 64, 32 and
  // 16 become 63, 31 and 15 and read table entries 378, 186 and 90.
  const int voice_volume = static_cast<int>((32767u * 256u * static_cast<uint32_t>(channel_volume)) >> 23);
  return static_cast<uint16_t>(GUS_VOLUME_TABLE[voice_volume * 6] & 0xFF0);
}

TEST_F(Listening, VolumesKeepTheCardsLogarithmicSteps) {
  SongBuilder song(1);
  song.speed(6).tempo(125);
  add_sine_instrument(song);
  const uint16_t p = song.add_pattern(24);
  song.cell(p, 0, 0).note(48).instrument(0);
  song.cell(p, 8, 0).effect(EFFECT_SET_VOLUME, 32);
  song.cell(p, 16, 0).effect(EFFECT_SET_VOLUME, 16);
  song.orders({0});
  const Wav wav = render(song, 3.0);
  const double start = onsets(wav, 2000, 200).at(0);
  auto level = [&](int row) {
    // Measures from 0.1 to 0.8 s after the row, which ends before the next volume change at 8 rows
    // x 0.120 = 0.96 s. Both sides are added, so neither has to be picked.
    const double from = start + row * 0.120 + 0.1;
    return rms(wav.left, 44100, from, from + 0.7) + rms(wav.right, 44100, from, from + 0.7);
  };
  struct Case {
    int louder_row, louder_volume, softer_row, softer_volume;
  } cases[] = {{0, 64, 8, 32}, {8, 32, 16, 16}};
  for (const Case& c : cases) {
    // A ratio of two levels cancels the loudness of the sample and of the output stage, leaving
    // just the card's volume steps.
    const double expected = card_gain(settled_card_volume(c.louder_volume)) / card_gain(settled_card_volume(c.softer_volume));
    EXPECT_NEAR(level(c.louder_row) / level(c.softer_row), expected, expected * 0.005)
        << "volumes " << c.louder_volume << " and " << c.softer_volume;
  }
}

TEST_F(Listening, NoteCutAndKeyOffWithFadeOutFallSilent) {
  SongBuilder song(2);
  song.speed(6).tempo(125).channel_pan(0, 0).channel_pan(1, 255);
  add_sine_instrument(song);
  const uint16_t fading = song.add_instrument("fading sine");
  {
    SampleSpec spec;
    spec.flags = SAMPLE_SIGNED | SAMPLE_LOOP;
    spec.loop_end = 32;
    song.add_sample(fading, spec, sine_cycle());
    Instrument& ins = song.instrument(fading);
    // Both points are 256, so the envelope stays flat and the fall after key-off comes from
    // fadeout alone.
    ins.volume_env.flags = ENV_ON | ENV_SUSTAIN;
    ins.volume_env.point_count = 2;
    ins.volume_env.points[0] = {0, 256};
    ins.volume_env.points[1] = {10, 256};
    ins.fadeout = 2048;  // 32767 to 0 in 16 ticks
  }
  const uint16_t p = song.add_pattern(32);
  song.cell(p, 0, 0).note(48).instrument(0);
  song.cell(p, 4, 0).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 2));
  song.cell(p, 0, 1).note(48).instrument(static_cast<uint8_t>(fading));
  song.cell(p, 4, 1).key_off();
  song.orders({0});
  const Wav wav = render(song, 3.0);
  const double start = onsets(wav, 2000, 200).at(0);
  Wav left = wav, right = wav;
  // last_sound averages both sides, so copying one side over the other makes it measure that
  // channel alone; the hard panning above keeps the channels apart.
  left.right = left.left;
  right.left = right.right;
  // Channel 0: cut on tick 2 of row 4; the card ramps down within a couple of milliseconds.
  EXPECT_NEAR(last_sound(left, 300) - start, 4 * 0.120 + 2 * 0.020, 0.006);
  // Channel 1: key-off on row 4, then 16 ticks of fading before silence.
  const double fade_end = last_sound(right, 300) - start;
  // The level drops under 300 before the volume reaches 0, so the end may come from tick 10 on:
  // between 0.68 and 0.82 s after the first note.
  EXPECT_GT(fade_end, 4 * 0.120 + 10 * 0.020);
  EXPECT_LT(fade_end, 4 * 0.120 + 17 * 0.020);
  // Key-off is at 0.48 s, so this window lies one to four ticks into the fade.
  EXPECT_GT(rms(wav.right, 44100, start + 0.5, start + 0.55), 3000) << "still sounding early in the fade";
}

TEST(BundledSong, RendersOnceThroughWithinItsLengthOnBothSides) {
  const std::string dir = make_temp_dir("bundled");
  ProgramRun run = render_run({source_path("data/testmod.uni"), dir + "/song.wav"});
  const ProgramResult result = run_program(run);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Wav wav = read_wav(dir + "/song.wav");
  ASSERT_EQ(wav.rate_hz, 44100u);
  EXPECT_GT(wav.seconds(), 41.0);
  EXPECT_LT(wav.seconds(), 91.5);
  EXPECT_GT(rms(wav.left, 44100, 0, wav.seconds() - 1), 500);
  EXPECT_GT(rms(wav.right, 44100, 0, wav.seconds() - 1), 500);
  size_t clipped = 0;
  for (size_t i = 0; i < wav.left.size(); ++i) {
    // abs works on int here, so -32768 counts as 32768. One frame can add 2, and the limit is one
    // per 1000 frames.
    clipped += (std::abs(wav.left[i]) >= 32767) + (std::abs(wav.right[i]) >= 32767);
  }
  EXPECT_LT(clipped, wav.left.size() / 1000) << "clipping";
}

TEST(Render, IsDeterministic) {
  const std::string dir = make_temp_dir("determinism");
  std::string images[2];
  for (int i = 0; i < 2; ++i) {
    ProgramRun run = render_run({"--seconds", "3", source_path("data/testmod.uni"), dir + "/out" + std::to_string(i) + ".wav"});
    ASSERT_EQ(run_program(run).exit_code, 0);
    std::ifstream in(dir + "/out" + std::to_string(i) + ".wav", std::ios::binary);
    images[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Two renders that wrote nothing would compare equal; 3 s x 44100 frames x 4 bytes = 529200, and
  // the header puts a full file above that.
  EXPECT_GT(images[0].size(), 3u * 44100 * 4);
  // A plain comparison keeps gtest from printing both files when they differ.
  EXPECT_TRUE(images[0] == images[1]);
}

// ---- Note restarts ----

// The largest step between neighbouring samples on either side.
int largest_step(const Wav& wav) {
  int largest = 0;
  for (const std::vector<int16_t>* side : {&wav.left, &wav.right}) {
    for (size_t i = 1; i < side->size(); ++i) largest = std::max(largest, std::abs((*side)[i] - (*side)[i - 1]));
  }
  return largest;
}

std::string sha256_of(const std::string& path) {
  std::FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
  if (!pipe) return "";
  char digest[65] = {};
  const size_t got = std::fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, got);
}

// A looping sine whose note is retriggered (E93) every three ticks while it sounds, on C-2 and
// G-2 in turn. A restart on the card cuts the wave wherever it stands; a clean one slides the
// voice down and the new note up, so no step is larger than openmpt123's largest when it plays
// the same file (measured: openmpt123 0.6.9, --samplerate 44100 --no-float --dither 0
// --end-time 8, its default volume ramping).
TEST_F(Listening, RetriggeredNotesRestartWithoutClicksUnlessCardExactIsAsked) {
  constexpr int OPENMPT_LARGEST_STEP = 672;
  // tonvek-render --stereo 0 of this song before clean restarts existed (centred, so that the
  // MOD's default pans do not enter it), its two sides then folded to their mean as --stereo 0
  // now does after the card: checked equal sample for sample.
  constexpr const char* CARD_EXACT_DIGEST = "562b01f2b98501b8f3ec1ffe82bbc8e69e6ff274c310bc7dd7670e01c30cca47";
  constexpr double SECONDS = 8.0;
  test_support::ModSong song;
  std::vector<int8_t> sine(64);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int8_t>(std::lround(100 * std::sin(2 * M_PI * i / 64)));
  song.samples = {{"sine", sine, 0, 64, 0, 32}};
  song.orders = {0};
  song.add_pattern();
  for (uint8_t row = 0; row < test_support::MOD_ROWS; row += 4) song.cell(0, row, 0, row % 8 ? "G-2 01 E93" : "C-2 01 E93");
  const std::vector<uint8_t> mod = test_support::mod_write(song);
  std::ofstream(dir_ + "/retrigger.mod", std::ios::binary).write(reinterpret_cast<const char*>(mod.data()), mod.size());

  Wav renders[3];
  const std::vector<std::string> modes[3] = {{}, {"--card-exact"}, {"--card-exact", "--stereo", "0"}};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> args = modes[i];
    for (const std::string& a : {std::string("--seconds"), std::to_string(SECONDS), dir_ + "/retrigger.mod",
                                 dir_ + "/out" + std::to_string(i) + ".wav"}) {
      args.push_back(a);
    }
    const ProgramResult result = run_program(render_run(args));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string problem;
    renders[i] = read_wav(dir_ + "/out" + std::to_string(i) + ".wav", &problem);
    ASSERT_EQ(renders[i].rate_hz, 44100u) << problem;
  }
  const Wav& clean = renders[0];
  const Wav& exact = renders[1];
  EXPECT_LE(largest_step(clean), OPENMPT_LARGEST_STEP);
  EXPECT_GT(largest_step(exact), 4 * OPENMPT_LARGEST_STEP) << "the card's own restarts click";
  EXPECT_EQ(sha256_of(dir_ + "/out2.wav"), CARD_EXACT_DIGEST);
  // The slides are a few milliseconds of each 60 ms note: the notes sound as loud as before.
  const double clean_level = rms(clean.left, clean.rate_hz, 0.5, SECONDS - 0.5);
  const double exact_level = rms(exact.left, exact.rate_hz, 0.5, SECONDS - 0.5);
  EXPECT_GT(clean_level, 0.9 * exact_level);
  EXPECT_LT(clean_level, 1.02 * exact_level);
}

// ---- Stereo ----

// Pearson's correlation of the left and right sides.
double side_correlation(const Wav& wav) {
  const size_t n = std::min(wav.left.size(), wav.right.size());
  double sl = 0, sr = 0, sll = 0, srr = 0, slr = 0;
  for (size_t i = 0; i < n; ++i) {
    const double l = wav.left[i], r = wav.right[i];
    sl += l;
    sr += r;
    sll += l * l;
    srr += r * r;
    slr += l * r;
  }
  const double cov = slr - sl * sr / n, vl = sll - sl * sl / n, vr = srr - sr * sr / n;
  return cov / std::sqrt(vl * vr);
}

// Four channels of unrelated tones, at the MOD's default pans: the sides are as alike as when
// openmpt123 plays the file (measured: 0.600, openmpt123 0.6.9 at 44100 Hz, 4 s), and --stereo still
// narrows them.
TEST_F(Listening, FourChannelModIsAsWideAsOpenmpt123PlaysItAndStereoNarrowsIt) {
  constexpr double OPENMPT_CORRELATION = 0.600;
  test_support::ModSong song;
  std::vector<int8_t> sine(64);
  for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<int8_t>(std::lround(100 * std::sin(2 * M_PI * i / 64)));
  song.samples = {{"sine", sine, 0, 48, 0, 32}};
  song.orders = {0};
  song.add_pattern();
  song.cell(0, 0, 0, "C-2 01 000").cell(0, 0, 1, "D#2 01 000").cell(0, 0, 2, "G-2 01 000").cell(0, 0, 3, "A#2 01 000");
  const std::vector<uint8_t> mod = test_support::mod_write(song);
  std::ofstream(dir_ + "/four.mod", std::ios::binary).write(reinterpret_cast<const char*>(mod.data()), mod.size());
  double correlation[2] = {};
  const char* widths[2] = {"100", "50"};
  for (int i = 0; i < 2; ++i) {
    const std::string out = dir_ + "/four" + widths[i] + ".wav";
    const ProgramResult result = run_program(render_run({"--stereo", widths[i], "--seconds", "4", dir_ + "/four.mod", out}));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string problem;
    correlation[i] = side_correlation(read_wav(out, &problem));
    ASSERT_TRUE(problem.empty()) << problem;
  }
  EXPECT_NEAR(correlation[0], OPENMPT_CORRELATION, 0.1);
  EXPECT_GT(correlation[1], correlation[0] + 0.1) << "--stereo 50 narrows";
}

}  // namespace
