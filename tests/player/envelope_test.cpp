/*
 * Checks the envelope stepping used by the player, and the two small formulas that apply envelope
 * values to volume and panning. Each envelope test builds an envelope on the heap, binds an
 * EnvelopeState to it with envelope_start, then collects the value returned by each envelope_step
 * call. The state carries the position from call to call, so a test can step with the key down and
 * go on with it released. The envelope must outlive the state started on it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "player/envelope.h"

namespace {

// An envelope in a block of its own, so that a read past its 12 slots is caught by the sanitizer.
std::unique_ptr<Envelope> envelope(std::vector<EnvelopePoint> points, uint8_t flags, uint8_t sustain = 0,
                                   uint8_t loop_start = 0, uint8_t loop_end = 0) {
  auto e = std::make_unique<Envelope>();
  *e = Envelope{};
  e->flags = flags;
  e->point_count = static_cast<uint8_t>(points.size());
  e->sustain_point = sustain;
  e->loop_start_point = loop_start;
  e->loop_end_point = loop_end;
  // There is no bound check here: a caller may pass at most ENVELOPE_POINTS points.
  for (size_t i = 0; i < points.size(); ++i) e->points[i] = points[i];
  return e;
}

// The 999 is the value handed back for an envelope that is off, chosen outside the range of the
// test envelopes so it can't be mistaken for a point's value.
std::vector<int> steps(EnvelopeState& s, int n, uint8_t key_on = 1) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(envelope_step(&s, 999, key_on));
  return out;
}

// Both segments rise by 10 a step, so a returned value shows the position directly: 30 means
// position 3.
const std::vector<EnvelopePoint> RAMP = {{0, 0}, {4, 40}, {8, 80}};

TEST(Envelope, ASustainLoopLoopsWhileTheKeyIsDownThenTheEnvelopeGoesOn) {
  // With sustain_loop set, sustain point 2 is the loop's end and point 1 its start. Position 8
  // wraps to 4 before its 80 is returned, and the release finds the state back at 40.
  auto e = envelope(RAMP, ENV_ON | ENV_SUSTAIN, 2);
  e->sustain_loop = 1;
  e->sustain_start_point = 1;
  EnvelopeState s;
  envelope_start(&s, e.get());
  EXPECT_EQ(steps(s, 12), (std::vector<int>{0, 10, 20, 30,   // to point 1
                                            40, 50, 60, 70,   // to the sustain loop's end
                                            40, 50, 60, 70})); // back to point 1
  EXPECT_EQ(steps(s, 6, 0), (std::vector<int>{40, 50, 60, 70, 80, 80}))  // released: on to the end
      ;
}

TEST(Envelope, LoopRunsFromLoopStartAndNeverReturnsTheLoopEndValue) {
  // Sustain point 0 has no effect without ENV_SUSTAIN, even with the key down.
  auto e = envelope(RAMP, ENV_ON | ENV_LOOP, 0, 1, 2);
  EnvelopeState s;
  envelope_start(&s, e.get());
  EXPECT_EQ(steps(s, 13), (std::vector<int>{0, 10, 20, 30,  // to point 1
                                            40, 50, 60, 70,  // to the loop end
                                            40, 50, 60, 70,  // back to point 1
                                            40}));
}

TEST(Envelope, WithoutLoopHoldsTheLastPoint) {
  auto e = envelope(RAMP, ENV_ON);
  EnvelopeState s;
  envelope_start(&s, e.get());
  EXPECT_EQ(steps(s, 11), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 80, 80}));
}

TEST(Envelope, SustainHoldsWhileKeyIsDownAndReleasesOnKeyOff) {
  auto e = envelope(RAMP, ENV_ON | ENV_SUSTAIN, 1);
  EnvelopeState s;
  envelope_start(&s, e.get());
  EXPECT_EQ(steps(s, 7, 1), (std::vector<int>{0, 10, 20, 30, 40, 40, 40}));
  // The first released call still returns 40, because a step returns the value at the current
  // position before moving on.
  EXPECT_EQ(steps(s, 6, 0), (std::vector<int>{40, 50, 60, 70, 80, 80}));
}

TEST(Envelope, SustainAtPointZeroHoldsFromTheFirstCall) {
  auto e = envelope(RAMP, ENV_ON | ENV_SUSTAIN, 0);
  EnvelopeState s;
  envelope_start(&s, e.get());
  EXPECT_EQ(steps(s, 3, 1), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(steps(s, 3, 0), (std::vector<int>{0, 10, 20}));
}

TEST(Envelope, OffReturnsTheOffValueAndNeverMoves) {
  // Without ENV_ON the sustain and loop flags count for nothing.
  auto e = envelope(RAMP, ENV_SUSTAIN | ENV_LOOP);
  EnvelopeState s;
  envelope_start(&s, e.get());
  EXPECT_EQ(steps(s, 3), (std::vector<int>{999, 999, 999}));
  EXPECT_EQ(s.position, 0);
  EXPECT_EQ(s.next_point, 1);
}

TEST(Envelope, LongSegmentUsesTheFullProduct) {
  auto e = envelope({{0, 0}, {200, 256}}, ENV_ON);
  EnvelopeState s;
  envelope_start(&s, e.get());
  std::vector<int> v = steps(s, 201);
  // 150 x 256 is 38400, beyond the 32767 a signed 16-bit product can hold.
  EXPECT_EQ(v[150], 192);  // 150 x 256 / 200; a 16-bit product would give -135
  EXPECT_EQ(v[200], 256);
}

TEST(Envelope, OnePointLoopAtTheLastSlotStaysInsideTheSlots) {
  std::vector<EnvelopePoint> points;
  for (int16_t i = 0; i < ENVELOPE_POINTS; ++i) points.push_back({static_cast<uint16_t>(4 * i), static_cast<int16_t>(10 * i)});
  // The loop starts and ends on the last slot, so there is no slot 12 to head for after the jump
  // back.
  auto e = envelope(points, ENV_ON | ENV_LOOP, 0, 11, 11);
  EnvelopeState s;
  envelope_start(&s, e.get());
  std::vector<int> v = steps(s, 50);
  // Position 43 lies three quarters of the way from 100 to 110; 107.5 is cut to 107.
  EXPECT_EQ(v[43], 107);
  for (int i = 44; i < 50; ++i) EXPECT_EQ(v[i], 110) << i;  // held at slot 11
}

TEST(Envelope, PositionsThatDoNotRiseStayInsideTheSlots) {
  // Every segment has zero length, leaving nothing to divide by when interpolating.
  std::vector<EnvelopePoint> points(ENVELOPE_POINTS, EnvelopePoint{5, 64});
  auto e = envelope(points, ENV_ON | ENV_LOOP | ENV_SUSTAIN, 11, 0, 11);
  EnvelopeState s;
  envelope_start(&s, e.get());
  for (int v : steps(s, 40, 0)) EXPECT_EQ(v, 64);
}

// The results fit fade x env x volume / 2^23, cut down: 32767 x 256 x 64 gives 63.998, hence 63 at
// full scale.
TEST(VolumeProduct, ScalesFadeEnvelopeAndVolume) {
  const struct {
    int32_t fade;
    int16_t env, volume, result;
  } cases[] = {
      {32767, 256, 64, 63}, {32767, 128, 64, 31}, {24575, 256, 64, 47},
      {0, 256, 64, 0},      {32767, 0, 64, 0},    {32767, 256, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_product(c.fade, c.env, c.volume), c.result) << c.fade << " " << c.env;
}

// The swing scales with the distance to the nearer side: env 192 is 64 above the middle, panning
// 64 has 64 of room, so 64 + 64 x 64 / 128 = 96.
TEST(PanningMix, SwingsAtMostToTheNearerSide) {
  const struct {
    int16_t env, panning, result;
  } cases[] = {
      {255, 128, 255}, {0, 128, 0}, {0, 0, 0},   {255, 0, 0},
      {0, 255, 254},   {192, 64, 96}, {128, 77, 77}, {64, 192, 160},
  };
  for (const auto& c : cases) EXPECT_EQ(panning_mix(c.env, c.panning), c.result) << c.env << " " << c.panning;
}

}  // namespace
