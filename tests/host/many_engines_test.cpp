// Engines share nothing: songs rendered side by side, in turn on one thread or at once on many,
// give the bytes each gives alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/run_program.h"
#include "host/offline_render.h"
#include "support/mod_writer.h"
#include "support/s3m_writer.h"
#include "support/xm_writer.h"

namespace {

constexpr uint64_t SECONDS = 3;
constexpr uint64_t FRAMES = SECONDS * audio::OUTPUT_RATE_HZ;
// Odd, so that the pieces of two renders never line up with each other or with the slices.
constexpr size_t PIECE_FRAMES = 1237;

struct Song {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, with no error raised here.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A ramp from -20000 that wraps before it reaches 20000. With step 700, sample 57 is 39900 - 20000
// = 19900 and sample 58 wraps to 600 - 20000 = -19400.
std::vector<int16_t> saw(size_t n, int step) {
  std::vector<int16_t> wave(n);
  for (size_t i = 0; i < n; ++i) wave[i] = static_cast<int16_t>((static_cast<int>(i) * step) % 40000 - 20000);
  return wave;
}

// Songs of every format the engine reads, each unlike the others.
std::vector<Song> songs_of_every_format() {
  std::vector<Song> songs;
  songs.push_back({"testmod.uni", file_bytes(source_path("data/testmod.uni"))});
  for (auto& [name, bytes] : test_support::mod_seed_songs()) {
    // One UNI and at most three MODs, which puts the S3M at index 4 and the XMs at 5 to 7; the
    // tests below pick songs by these indices.
    if (songs.size() < 4) songs.push_back({name, bytes});
  }
  test_support::S3mSong s3m(4);
  s3m.instruments = {test_support::s3m_sample(saw(2000, 700))};
  s3m.patterns = {test_support::S3mPattern{}};
  s3m.patterns[0].at(0, 0, "C-4 01 64").at(4, 1, "G-4 01 40").at(8, 2, "E-5 01 .. D04");
  s3m.orders = {0};
  songs.push_back({"song.s3m", test_support::s3m_write(s3m).bytes});
  for (auto& [name, bytes] : test_support::xm_seed_songs()) {
    if (name == "effects.xm" || name == "effects-amiga-0103.xm" || name == "adpcm-stereo.xm") {
      songs.push_back({name, bytes});
    }
  }
  return songs;
}

// The options point into song.bytes and copy nothing, so the song must outlive their use and its
// vector must not be resized meanwhile.
RenderOptions options_for(const Song& song) {
  RenderOptions options;
  options.song_data = song.bytes.data();
  options.song_size = static_cast<uint32_t>(song.bytes.size());
  options.frames = FRAMES;
  return options;
}

std::vector<int16_t> render_alone(const Song& song) {
  SongRenderer renderer(options_for(song));
  std::string error;
  EXPECT_TRUE(renderer.open(&error)) << song.name << ": " << error;
  std::vector<int16_t> out(2 * FRAMES);
  // render returns frames, and a frame is two samples; cutting the buffer to that count lets a
  // render that stops early show in the size.
  out.resize(2 * renderer.render(out.data(), FRAMES));
  return out;
}

int loud_samples(const std::vector<int16_t>& frames) {
  int loud = 0;
  for (int16_t v : frames) loud += v > 500 || v < -500;
  return loud;
}

// One render handed out piece by piece, so that several can take turns.
struct Turn {
  explicit Turn(const Song& s) : song(s), renderer(std::make_unique<SongRenderer>(options_for(s))) {
    std::string error;
    EXPECT_TRUE(renderer->open(&error)) << s.name << ": " << error;
  }
  // Appends only the frames really made, so the last piece may be short. False means that nothing
  // was left, and such a call leaves out unchanged.
  bool step() {
    std::vector<int16_t> piece(2 * PIECE_FRAMES);
    const size_t n = renderer->render(piece.data(), PIECE_FRAMES);
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(2 * n));
    return n > 0;
  }
  // A reference, so the Song has to outlive the Turn; the fixture's songs_ does.
  const Song& song;
  std::unique_ptr<SongRenderer> renderer;
  std::vector<int16_t> out;
};

class ManyEngines : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ULTRASND");
    songs_ = songs_of_every_format();
    // A fatal failure here keeps the test body from running, so the fixed indices up to 7 are
    // always valid there.
    ASSERT_EQ(songs_.size(), 8u);
    for (const Song& s : songs_) {
      alone_.push_back(render_alone(s));
      // Full length is required because two renders that both came out empty would compare equal.
      ASSERT_EQ(alone_.back().size(), 2 * FRAMES) << s.name;
    }
  }
  std::vector<Song> songs_;
  std::vector<std::vector<int16_t>> alone_;
};

// The comparisons in the other tests rest on this: silent or identical songs would match even if
// one engine's sound leaked into another.
TEST_F(ManyEngines, EverySongSoundsAndNoTwoAreAlike) {
  for (size_t i = 0; i < songs_.size(); ++i) {
    EXPECT_GT(loud_samples(alone_[i]), 1000) << songs_[i].name;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(alone_[i], alone_[j]) << songs_[i].name << " " << songs_[j].name;
  }
}

TEST_F(ManyEngines, TwoSongsInTurnOnOneThreadAreEachAsAlone) {
  Turn a(songs_[0]), b(songs_[4]);
  for (bool more = true; more;) {
    // Both steps run before the results are combined; written inside the || below, the second
    // would be skipped as long as the first returned true.
    const bool a_more = a.step();
    const bool b_more = b.step();
    more = a_more || b_more;
  }
  EXPECT_TRUE(a.out == alone_[0]);
  EXPECT_TRUE(b.out == alone_[4]);
}

// A song closed and another opened while the first goes on: the newcomer starts as fresh as alone.
TEST_F(ManyEngines, ASongClosedAndAnotherOpenedWhileTheFirstPlays) {
  Turn first(songs_[0]);
  {
    Turn passing(songs_[5]);
    // Twenty pieces are 24740 frames, so the passing song is destroyed at the end of this block
    // well before its three seconds are up, while the first stays open.
    for (int i = 0; i < 20; ++i) {
      first.step();
      passing.step();
    }
  }
  Turn newcomer(songs_[7]);
  for (bool more = true; more;) {
    // The first song is twenty pieces ahead and ends sooner; its further steps add nothing while
    // the newcomer finishes.
    const bool first_more = first.step();
    const bool newcomer_more = newcomer.step();
    more = first_more || newcomer_more;
  }
  EXPECT_TRUE(first.out == alone_[0]);
  EXPECT_TRUE(newcomer.out == alone_[7]);
}

TEST_F(ManyEngines, EightSongsOnEightThreadsAtOnceAreEachAsAlone) {
  std::vector<std::vector<int16_t>> together(songs_.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < songs_.size(); ++i) {
    // i is captured by value since the loop goes on changing it. Each thread writes only its own
    // element of together, which was sized beforehand, so no lock is needed.
    threads.emplace_back([&, i] {
      Turn t(songs_[i]);
      while (t.step()) {
      }
      together[i] = std::move(t.out);
    });
  }
  // Every thread has to be joined before together is read.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < songs_.size(); ++i) EXPECT_TRUE(together[i] == alone_[i]) << songs_[i].name;
}

}  // namespace
