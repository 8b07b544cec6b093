// The playback engine: several songs in one process, and the controls and status a front end uses.
#include "host/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/audio_analysis.h"
#include "frontend/run_program.h"
#include "frontend/test_songs.h"
#include "host/offline_render.h"
#include "loader/track.h"
#include "support/byte_writer.h"
#include "support/capture_sink.h"
#include "support/it_writer.h"

namespace {

using test_support::CaptureSink;

std::vector<int16_t> render_in_process(const std::string& path, double seconds) {
  RenderOptions options;
  options.song_path = path;
  options.frames = static_cast<uint64_t>(seconds * audio::OUTPUT_RATE_HZ);
  std::vector<int16_t> frames;
  const RenderResult result = render_song(options, [&](std::string*) { return std::make_unique<CaptureSink>(&frames); });
  EXPECT_EQ(result.error, "") << path;
  return frames;
}

// The same song rendered by tonvek-render in a process of its own.
std::vector<int16_t> render_alone(const std::string& path, const std::string& dir, const char* seconds) {
  const std::string out = dir + "/alone.wav";
  ProgramRun run = render_run({"--seconds", seconds, path, out});
  EXPECT_EQ(run_program(run).exit_code, 0);
  const Wav wav = read_wav(out);
  std::vector<int16_t> frames;
  for (size_t i = 0; i < wav.left.size(); ++i) {
    frames.push_back(wav.left[i]);
    frames.push_back(wav.right[i]);
  }
  return frames;
}

// A song of its own kind: one channel with an enveloped, looped tone and a slide.
std::string small_song(const std::string& dir) {
  SongBuilder song(1);
  song.speed(3).tempo(140);
  const uint16_t ins = add_sine_instrument(song);
  Instrument& in = song.instrument(ins);
  in.volume_env.flags = ENV_ON;
  in.volume_env.point_count = 2;
  in.volume_env.points[0] = {0, 256};
  in.volume_env.points[1] = {40, 32};
  const uint16_t p = song.add_pattern(16);
  song.cell(p, 0, 0).note(40).instrument(ins).effect(EFFECT_PORTA_UP, 2);
  song.cell(p, 8, 0).note(52).instrument(ins);
  song.orders({0, 0});
  const std::string path = dir + "/small.uni";
  write_song(song, path);
  return path;
}

TEST(Engine, SongsPlayedOneAfterAnotherSoundAsEachDoesAlone) {
  const std::string dir = make_temp_dir("engine-songs");
  const std::string bundled = source_path("data/testmod.uni");
  const std::string small = small_song(dir);
  const std::vector<int16_t> first = render_in_process(bundled, 3);
  const std::vector<int16_t> second = render_in_process(small, 2);
  const std::vector<int16_t> third = render_in_process(bundled, 3);
  EXPECT_EQ(first, third);
  EXPECT_EQ(second, render_alone(small, dir, "2"));
  EXPECT_EQ(third, render_alone(bundled, dir, "3"));
}

class EngineControls : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("engine-controls");
    SongBuilder song(2);
    song.speed(3).tempo(125);
    const uint16_t ins = add_sine_instrument(song);
    for (int p = 0; p < 4; ++p) {
      song.add_pattern(8);
      song.cell(static_cast<uint16_t>(p), 0, 0).note(static_cast<uint8_t>(48 + p)).instrument(ins);
      song.cell(static_cast<uint16_t>(p), 0, 1).note(60).instrument(ins);
    }
    song.orders({0, 1, 2, 3});
    song.title("Controls");
    path_ = dir_ + "/controls.uni";
    write_song(song, path_);
  }

  // The loudest sample of ten more slices, past the first 2048 (the card's output still in flight).
  int peak_of_next_slices(host::Engine& engine) {
    const size_t from = frames_.size();
    for (int i = 0; i < 10; ++i) engine.run_slice();
    int peak = 0;
    for (size_t i = from + 2048; i < frames_.size(); ++i) peak = std::max(peak, std::abs(int{frames_[i]}));
    return peak;
  }

  std::string dir_;
  std::string path_;
  std::vector<int16_t> frames_;
  CaptureSink sink_{&frames_};
};

TEST_F(EngineControls, StatusFollowsTheSongAndTheControlsMoveIt) {
  host::Engine engine(audio::CardSettings{}, sink_, audio::Pacing::offline);
  std::string error;
  ASSERT_TRUE(engine.open_song(path_, host::SongOptions{}, &error)) << error;
  EXPECT_FALSE(engine.open_song(path_, host::SongOptions{}, &error));
  EXPECT_EQ(error, "a song is already open");
  for (int i = 0; i < 40; ++i) engine.run_slice();  // about 0.9 s: the load time and the first rows
  host::EngineStatus s = engine.status();
  EXPECT_STREQ(s.title, "Controls");
  EXPECT_EQ(s.order_count, 4);
  EXPECT_EQ(s.channel_count, 2);
  EXPECT_EQ(s.row_count, 8);
  EXPECT_EQ(s.speed, 3);
  EXPECT_EQ(s.tempo, 125);
  EXPECT_EQ(s.channels[0].instrument, 1);
  EXPECT_EQ(s.channels[1].note, 60);
  EXPECT_GT(s.channels[0].volume, 0);
  EXPECT_EQ(s.active_voices, 14);
  EXPECT_EQ(s.output_rate_hz, 44100u);
  EXPECT_EQ(s.frames_played, frames_.size() / 2);
  const int16_t at = s.position;

  engine.next_position();
  engine.run_slice();
  EXPECT_EQ(engine.status().position, at + 1);
  EXPECT_EQ(engine.status().channels[0].note, 48 + at + 1);
  engine.set_position(0);
  engine.run_slice();
  EXPECT_EQ(engine.status().position, 0);

  // Paused, emulated time stands still: no output, the song where it was.
  engine.pause();
  const uint64_t played = engine.status().frames_played;
  const uint16_t row = engine.status().row;
  for (int i = 0; i < 5; ++i) engine.run_slice();
  EXPECT_TRUE(engine.status().paused);
  EXPECT_EQ(engine.status().frames_played, played);
  EXPECT_EQ(engine.status().row, row);
  engine.resume();
  engine.run_slice();
  EXPECT_GT(engine.status().frames_played, played);

  // Muted channels hand the driver volume 0: the mix goes silent.
  engine.set_channel_muted(0, true);
  engine.set_channel_muted(1, true);
  for (int i = 0; i < 4; ++i) engine.run_slice();
  EXPECT_TRUE(engine.status().channels[0].muted);
  EXPECT_EQ(engine.status().channels[0].volume, 0);
  EXPECT_EQ(peak_of_next_slices(engine), 0);
  engine.close_song();
  EXPECT_EQ(engine.module(), nullptr);
}

// An IT song whose channel keeps its notes sounding on spare voices: a muted channel silences
// them all, wherever the new notes moved.
TEST_F(EngineControls, AMutedChannelSilencesTheNotesItKeepsOnOtherVoices) {
  test_support::ItSong song;
  song.flags |= 4;  // instrument mode
  std::vector<int16_t> wave(256);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<int16_t>((i & 16) ? 12000 : -12000);
  song.samples = {test_support::it_sample(wave)};
  song.samples[0].flags |= 16;  // looped
  song.samples[0].loop_end = 256;
  test_support::ItInstrument ins(1);
  ins.new_note_action = 1;  // continue
  song.instruments = {ins};
  song.patterns.resize(1);
  for (uint8_t r = 0; r < 8; ++r) song.patterns[0].add({r, 0, static_cast<int16_t>(60 + r), 1});
  const std::string path = dir_ + "/kept.it";
  ASSERT_TRUE(test_support::write_bytes_file(path, test_support::it_write(song).bytes));

  host::Engine engine(audio::CardSettings{}, sink_, audio::Pacing::offline);
  std::string error;
  ASSERT_TRUE(engine.open_song(path, host::SongOptions{}, &error)) << error;
  for (int i = 0; i < 30; ++i) engine.run_slice();
  EXPECT_EQ(engine.status().active_voices, 14);
  EXPECT_GT(engine.status().channels[0].volume, 0);
  engine.set_channel_muted(0, true);
  for (int i = 0; i < 4; ++i) engine.run_slice();
  EXPECT_EQ(peak_of_next_slices(engine), 0);
  engine.close_song();
}

TEST_F(EngineControls, OnceThroughTheEndIsSeenAndLoopingHidesIt) {
  for (bool loop : {false, true}) {
    host::Engine engine(audio::CardSettings{}, sink_, audio::Pacing::offline);
    std::string error;
    host::SongOptions options;
    options.loop = loop;
    ASSERT_TRUE(engine.open_song(path_, options, &error)) << error;
    uint64_t end_tick = 0;
    for (int i = 0; i < 200 && !engine.end_seen(&end_tick); ++i) engine.run_slice();  // 4.6 s
    EXPECT_EQ(engine.end_seen(&end_tick), !loop);
    EXPECT_EQ(engine.status().looping, loop);
  }
}

TEST_F(EngineControls, GoingBackToRowsPlayedIsNoLoopOfTheSong) {
  host::Engine engine(audio::CardSettings{}, sink_, audio::Pacing::offline);
  std::string error;
  ASSERT_TRUE(engine.open_song(path_, host::SongOptions{}, &error)) << error;
  uint64_t end = 0;
  for (int i = 0; i < 200 && engine.status().position < 2; ++i) engine.run_slice();
  ASSERT_EQ(engine.status().position, 2);
  engine.previous_position();
  for (int i = 0; i < 4; ++i) engine.run_slice();
  EXPECT_EQ(engine.status().position, 1);
  engine.set_position(0);
  for (int i = 0; i < 4; ++i) engine.run_slice();
  EXPECT_EQ(engine.status().position, 0);
  EXPECT_FALSE(engine.end_seen(&end));
  // The song still ends where its order list does.
  for (int i = 0; i < 200 && !engine.end_seen(&end); ++i) engine.run_slice();
  EXPECT_TRUE(engine.end_seen(&end));
  EXPECT_EQ(engine.status().position, 4);
}

// The status names the row that plays, also while a pattern loop's jump is pending (the player's
// row then already holds the row before the loop's start: 65535 for a loop from row 0).
TEST_F(EngineControls, TheStatusRowIsTheRowPlayingThroughPatternLoops) {
  SongBuilder song(1);
  song.speed(8).tempo(125);
  const uint16_t ins = add_sine_instrument(song);
  song.add_pattern(6);
  song.add_pattern(6);
  song.cell(0, 0, 0).note(48).instrument(ins).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 0));
  song.cell(0, 2, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 1));
  song.cell(1, 3, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 0));
  song.cell(1, 4, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 1));
  song.orders({0, 1});
  const std::string path = dir_ + "/loops.uni";
  write_song(song, path);
  host::Engine engine(audio::CardSettings{}, sink_, audio::Pacing::offline);
  std::string error;
  ASSERT_TRUE(engine.open_song(path, host::SongOptions{}, &error)) << error;
  // Each row lasts 160 ms, several slices: every row shows, once for each time it plays.
  std::vector<std::pair<int, int>> shown;
  uint64_t end = 0;
  for (int i = 0; i < 2000; ++i) {
    engine.run_slice();
    if (engine.end_seen(&end)) break;
    const host::EngineStatus& s = engine.status();
    const std::pair<int, int> at{s.position, s.row};
    if (shown.empty() || shown.back() != at) shown.push_back(at);
  }
  const std::vector<std::pair<int, int>> expected = {
      {0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5},  // rows 0-2 twice
      {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 3}, {1, 4}, {1, 5},          // rows 3-4 twice
  };
  EXPECT_EQ(shown, expected);
}

// Moves asked for before the player's next tick add up, as keys pressed together do; back from
// the first position is the last one, on past the last ends the song (or starts it over when it
// loops).
TEST_F(EngineControls, PositionMovesBetweenTwoTicksAddUp) {
  struct Case {
    const char* name;
    bool loop;
    int forward;  // moves forward, then
    int back;     // moves back, all before one slice
    int16_t position;
    bool ended;
  } cases[] = {
      {"three forward", false, 3, 0, 3, false},
      {"three forward, one back", false, 3, 1, 2, false},
      {"back from the first", false, 0, 1, 3, false},
      {"two back from the first", false, 0, 2, 2, false},
      {"on past the last", false, 4, 0, 4, true},
      {"on past the last, looping", true, 4, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Engine engine(audio::CardSettings{}, sink_, audio::Pacing::offline);
    std::string error;
    host::SongOptions options;
    options.loop = c.loop;
    ASSERT_TRUE(engine.open_song(path_, options, &error)) << error;
    for (int i = 0; i < 20; ++i) engine.run_slice();  // past the load time, into position 0
    ASSERT_EQ(engine.status().position, 0);
    for (int i = 0; i < c.forward; ++i) engine.next_position();
    for (int i = 0; i < c.back; ++i) engine.previous_position();
    engine.run_slice();
    uint64_t end = 0;
    EXPECT_EQ(engine.status().position, c.position);
    EXPECT_EQ(engine.end_seen(&end), c.ended);
    if (!c.ended) {
      EXPECT_EQ(engine.status().row, 0);
    }
    engine.close_song();
  }
}

// Songs whose ends come in different ways; each one's dry run against the engine playing it.
struct LengthCase {
  const char* name;
  void (*write)(SongBuilder& song);
  SongEnd end;
};

const LengthCase LENGTH_CASES[] = {
    {"plain, once through",
     [](SongBuilder& s) {
       s.speed(4).tempo(125);
       s.add_pattern(16);
       s.add_pattern(8);
       s.orders({0, 1, 0});
     },
     SongEnd::ORDER_LIST_DONE},
    {"tempo and speed change half-way",
     [](SongBuilder& s) {
       s.speed(6).tempo(90);
       s.add_pattern(16);
       s.add_pattern(16);
       s.cell(1, 0, 0).effect(EFFECT_SET_TEMPO, 200);
       s.cell(1, 4, 1).effect(EFFECT_SET_SPEED, 2);
       s.orders({0, 1});
     },
     SongEnd::ORDER_LIST_DONE},
    {"jumps back to its second position",
     [](SongBuilder& s) {
       s.speed(3).tempo(150);
       s.add_pattern(8);
       s.add_pattern(8);
       s.add_pattern(8);
       s.cell(2, 7, 0).effect(EFFECT_POSITION_JUMP, 1);
       s.orders({0, 1, 2});
     },
     SongEnd::LOOPED},
    {"pattern loop and pattern delay",
     [](SongBuilder& s) {
       s.speed(3).tempo(125);
       s.add_pattern(16);
       s.cell(0, 2, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 0));
       s.cell(0, 5, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 3));
       s.cell(0, 9, 1).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 4));
       s.orders({0});
     },
     SongEnd::ORDER_LIST_DONE},
};

void count_tick(void* context, const VoiceState*, uint8_t) { ++*static_cast<uint32_t*>(context); }

TEST_F(EngineControls, TheDryRunLengthIsWhereThePlayedSongEnds) {
  for (const LengthCase& c : LENGTH_CASES) {
    SCOPED_TRACE(c.name);
    SongBuilder song(2);
    const uint16_t ins = add_sine_instrument(song);
    c.write(song);
    song.cell(0, 0, 0).note(48).instrument(static_cast<uint8_t>(ins));
    const std::string path = dir_ + "/length.uni";
    write_song(song, path);
    host::Engine engine(audio::CardSettings{}, sink_, audio::Pacing::offline);
    host::SongOptions options;
    options.measure = true;
    std::string error;
    ASSERT_TRUE(engine.open_song(path, options, &error)) << error;
    uint32_t ticks = 0;
    engine.set_tick_callback(count_tick, &ticks);
    const uint64_t start = engine.now_tick();
    const DryRun* length = engine.song_length();
    ASSERT_NE(length, nullptr);
    uint64_t end = 0;
    for (int i = 0; i < 1000 && !engine.end_seen(&end); ++i) engine.run_slice();
    ASSERT_TRUE(engine.end_seen(&end));
    EXPECT_EQ(length->end, c.end);
    EXPECT_EQ(length->player_ticks, ticks);
    // The timer's first interrupt comes up to a BIOS clock period (55 ms) after its install and
    // the first ticks run at the start-up rate; after them each interrupt adds the few ticks of
    // a PIT reload. A row more or less, or a tempo not followed, is further off than this.
    EXPECT_NEAR(static_cast<double>(end - start), static_cast<double>(length->pit_ticks), 0.1 * machine::PIT_INPUT_HZ);
  }
}

TEST_F(EngineControls, AMeasuredSongStartsAsAnUnmeasuredOne) {
  std::vector<int16_t> frames[2];
  for (bool measure : {false, true}) {
    CaptureSink sink(&frames[measure]);
    host::Engine engine(audio::CardSettings{}, sink, audio::Pacing::offline);
    host::SongOptions options;
    options.measure = measure;
    std::string error;
    ASSERT_TRUE(engine.open_song(path_, options, &error)) << error;
    EXPECT_EQ(engine.song_length() != nullptr, measure);
    for (int i = 0; i < 100; ++i) engine.run_slice();
    engine.close_song();
    EXPECT_EQ(engine.song_length(), nullptr);
  }
  EXPECT_GT(frames[0].size(), 100u * 2048);
  EXPECT_EQ(frames[0], frames[1]);
}

TEST_F(EngineControls, AFailedOpenSaysWhyAndLeavesTheEngineUsable) {
  host::Engine engine(audio::CardSettings{}, sink_, audio::Pacing::offline);
  std::string error;
  EXPECT_FALSE(engine.open_song(dir_ + "/missing.uni", host::SongOptions{}, &error));
  EXPECT_EQ(error, "Error opening file");
  EXPECT_FALSE(engine.song_open());
  ASSERT_TRUE(engine.open_song(path_, host::SongOptions{}, &error)) << error;
}

}  // namespace

namespace {

size_t first_sound(const std::vector<int16_t>& frames) {
  size_t i = 0;
  while (i < frames.size() && frames[i] == 0) ++i;
  return i / 2;
}

// An offline render starts at the song's first tick; a program playing in real time hears the
// load time pass first. Past that, both are the same frames.
TEST(Engine, OnlyAnOfflineRenderLeavesOutTheLoadTime) {
  const std::string dir = make_temp_dir("engine-first-tick");
  const std::string path = small_song(dir);
  const std::vector<int16_t> rendered = render_in_process(path, 1.5);

  std::vector<int16_t> played;
  CaptureSink sink(&played);
  host::Engine engine(audio::CardSettings{}, sink, audio::Pacing::offline);
  std::string error;
  ASSERT_TRUE(engine.open_song(path, host::SongOptions{}, &error)) << error;
  for (int i = 0; i < 80; ++i) engine.run_slice();  // about 1.9 s

  const size_t rendered_start = first_sound(rendered);
  const size_t played_start = first_sound(played);
  EXPECT_LT(rendered_start, 0.065 * 44100);
  ASSERT_GT(played_start, rendered_start);
  const size_t load_frames = played_start - rendered_start;
  EXPECT_GT(load_frames, 0.05 * 44100) << "the load time (the card set up, the sample uploaded) is heard in real time";
  const size_t compared = 44100;
  ASSERT_GE(played.size() / 2, load_frames + compared);
  EXPECT_TRUE(std::equal(rendered.begin(), rendered.begin() + 2 * compared, played.begin() + 2 * static_cast<std::ptrdiff_t>(load_frames)));
}

}  // namespace
