/*
 * Drives the loading pipeline with fake loaders and a recording driver to check the order of
 * calls, the error left behind and that nothing leaks. Each FakeLoader holds the answers for its
 * callbacks, which append to the shared calls string, and install_fake binds it to a slot and
 * registers it. A load asks loaders to identify the file, then runs prepare, load and release on
 * the one that accepts, and samples go to the driver after a successful load. Later tests call the
 * allocation and text helpers directly on loader_state, without a pipeline run around them.
 */
#include "loader/loader_state.h"
#include "loader/pipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/run_program.h"
#include "support/load_fixture.h"

namespace {

using test_support::load_bytes;
using test_support::recording;
using test_support::samples_still_loaded;

// A loader whose answers are set per test; it logs its calls and, on load, gives the work
// module one instrument with the samples of `samples`.
struct FakeLoader {
  // Holds the pointer and not a copy, so the tag must outlive the fake; the tests pass string
  // literals.
  explicit FakeLoader(const char* t) : tag(t) {}
  const char* tag;
  uint16_t identifies = 1;
  uint16_t prepares = 1;
  uint16_t loads = 1;
  std::vector<Sample> samples;
  // The loader list links this record by address, so the fake must stay in place while it is
  // registered.
  ModuleLoader record = {};
};

// Shared by all fakes, so one string shows the order of calls across loaders.
std::string calls;
// The callbacks take no arguments, so each instantiation finds its fake through the slot number in
// its template parameter.
FakeLoader* fakes[2] = {};

template <int N>
uint16_t fake_prepare() {
  calls += std::string(fakes[N]->tag) + ".prepare;";
  if (!fakes[N]->prepares) error_state().last_error = "prepare failed";
  return fakes[N]->prepares;
}
template <int N>
uint16_t fake_identify() {
  calls += std::string(fakes[N]->tag) + ".identify;";
  return fakes[N]->identifies;
}
// Fills the work module before returning the configured answer, so a fake with loads = 0 fails
// with memory already allocated that the pipeline has to release.
template <int N>
uint16_t fake_load() {
  calls += std::string(fakes[N]->tag) + ".load;";
  const FakeLoader& f = *fakes[N];
  if (!f.samples.empty()) {
    // The count must be set before the allocation, which takes its size from the module.
    loader_state().loader_module.instrument_count = 1;
    if (!loader_alloc_instruments()) return 0;
    Instrument& ins = loader_state().loader_module.instruments[0];
    ins.sample_count = static_cast<uint8_t>(f.samples.size());
    if (!loader_alloc_samples(&ins)) return 0;
    // Overwrites the defaults set by loader_alloc_samples, which is why sample_of fills in panning
    // 128 and handle -1 itself.
    for (size_t j = 0; j < f.samples.size(); ++j) ins.samples[j] = f.samples[j];
  }
  return f.loads;
}
template <int N>
void fake_release() {
  calls += std::string(fakes[N]->tag) + ".release;";
}

// Fills the slot before registering, because the callbacks dereference fakes[N]. The loader
// installed last is asked first.
template <int N>
void install_fake(FakeLoader& f) {
  fakes[N] = &f;
  f.record = ModuleLoader{nullptr, f.tag, "fake", fake_prepare<N>, fake_identify<N>, fake_load<N>, fake_release<N>};
  loader_register(&f.record);
}

// A seek position of 0 means the data follows the previous sample. The handle of -1 marks a sample
// the driver does not hold.
Sample sample_of(uint32_t length, uint32_t seek_position = 0) {
  Sample s{};
  s.length = length;
  s.flags = SAMPLE_SIGNED;
  s.seek_position = seek_position;
  s.panning = 128;
  s.handle = -1;
  return s;
}

class Pipeline : public test_support::LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    // The log is a global and would otherwise carry over from the previous test.
    calls.clear();
  }
  const std::vector<uint8_t> file_ = std::vector<uint8_t>(2000, 0x11);
};

TEST_F(Pipeline, NoLoaderRegisteredIsAnUnknownFormatAndOpensNothing) {
  // The builder would be the first allocation: make it fail to show that none happens.
  mem_fail_allocation_after(1);
  EXPECT_EQ(load_bytes(file_), nullptr);
  EXPECT_STREQ(error_state().last_error, "Unknown module format.");
  EXPECT_EQ(mem_alloc(1), nullptr);  // the pending failure was not used up
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(Pipeline, UnrecognisedFileIsAnUnknownFormat) {
  FakeLoader a("A");
  a.identifies = 0;
  install_fake<0>(a);
  EXPECT_EQ(load_bytes(file_), nullptr);
  EXPECT_STREQ(error_state().last_error, "Unknown module format.");
  // Release is missing because it pairs with prepare, which runs only once a loader has recognised
  // the file.
  EXPECT_EQ(calls, "A.identify;");
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(Pipeline, NewestLoaderIsAskedFirstAndWins) {
  FakeLoader a("A"), b("B");
  install_fake<0>(a);
  install_fake<1>(b);
  Module* m = load_bytes(file_);
  ASSERT_NE(m, nullptr);
  // A is never asked, since B accepted the file first.
  EXPECT_EQ(calls, "B.identify;B.prepare;B.load;B.release;");
  EXPECT_EQ(error_state().last_error, nullptr);
  module_free(m);
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(Pipeline, RegisteringALinkedLoaderAgainChangesNothing) {
  FakeLoader a("A"), b("B");
  install_fake<0>(a);
  install_fake<1>(b);
  // A is already at the tail behind B. Putting it at the head again would make A point to B and B
  // back to A, and the walk below would never end.
  loader_register(&a.record);
  std::string names;
  for (const ModuleLoader* l = loader_state().loader_list; l; l = l->next) names += l->name;
  EXPECT_EQ(names, "BA") << "the list must still end";
}

TEST_F(Pipeline, FailingPrepareSkipsLoadButNotRelease) {
  FakeLoader a("A");
  a.prepares = 0;
  install_fake<0>(a);
  EXPECT_EQ(load_bytes(file_), nullptr);
  EXPECT_EQ(calls, "A.identify;A.prepare;A.release;");
  EXPECT_STREQ(error_state().last_error, "prepare failed");
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(Pipeline, FailingLoadReleasesWhatItFilled) {
  FakeLoader a("A");
  a.loads = 0;
  a.samples = {sample_of(10)};
  install_fake<0>(a);
  error_state().last_error = "stale";
  EXPECT_EQ(load_bytes(file_), nullptr);
  EXPECT_EQ(error_state().last_error, nullptr);  // cleared when the load began; the fake reports nothing
  EXPECT_EQ(calls, "A.identify;A.prepare;A.load;A.release;");
  // Samples reach the driver only after the load callback succeeds, so there is nothing to unload
  // here.
  EXPECT_TRUE(recording.loads.empty());
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(Pipeline, SamplesAreReadInOrderFromTheirSeekPositions) {
  FakeLoader a("A");
  // The first sample ends at 1000 + 10 = 1010, the empty one moves nothing, and the third
  // therefore starts at 1010. The fourth seeks back to 100.
  a.samples = {sample_of(10, 1000), sample_of(0), sample_of(5), sample_of(7, 100)};
  install_fake<0>(a);
  Module* m = load_bytes(file_);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(recording.loads.size(), 3u);
  EXPECT_EQ(recording.loads[0].file_position, 1000);
  EXPECT_EQ(recording.loads[0].length, 10u);
  // seek_position 0: straight after the previous sample's data
  EXPECT_EQ(recording.loads[1].file_position, 1010);
  EXPECT_EQ(recording.loads[2].file_position, 100);
  const Sample* s = m->instruments[0].samples;
  EXPECT_EQ(s[0].handle, 0);
  EXPECT_EQ(s[1].handle, -1);  // length 0 never reaches the driver
  EXPECT_EQ(s[2].handle, 1);
  EXPECT_EQ(s[3].handle, 2);
  module_free(m);
  EXPECT_EQ(samples_still_loaded(), 0);
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(Pipeline, DriverRefusingTheThirdSampleLeavesNoneLoaded) {
  FakeLoader a("A");
  a.samples = {sample_of(10), sample_of(10), sample_of(10), sample_of(10)};
  install_fake<0>(a);
  // Counts from 0, so the third load is refused. It is not recorded, which leaves two loads and
  // the handles 0 and 1 to unload.
  recording.refuse_load = 2;
  EXPECT_EQ(load_bytes(file_), nullptr);
  EXPECT_STREQ(error_state().last_error, "Out of sample-handles");
  EXPECT_EQ(recording.loads.size(), 2u);
  EXPECT_EQ(recording.unloads, (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(samples_still_loaded(), 0);
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(Pipeline, ModuleRecordOutOfMemoryUnloadsTheSamples) {
  FakeLoader a("A");
  a.samples = {sample_of(10)};
  install_fake<0>(a);
  // builder, instruments, samples; the fourth allocation is the module record
  mem_fail_allocation_after(4);
  EXPECT_EQ(load_bytes(file_), nullptr);
  EXPECT_STREQ(error_state().last_error, "Error allocating structure");
  // The sample was already with the driver when the module record failed, so the pipeline has to
  // unload it as well as free its own blocks.
  EXPECT_EQ(recording.loads.size(), 1u);
  EXPECT_EQ(samples_still_loaded(), 0);
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(Pipeline, DefaultChannelPanningReachesTheModule) {
  FakeLoader a("A");
  install_fake<0>(a);
  Module* m = load_bytes(file_);
  ASSERT_NE(m, nullptr);
  // The fake sets no panning, so these are the pipeline's defaults: left, right, right, left,
  // repeated over the 32 channels.
  const uint8_t expected[8] = {0, 255, 255, 0, 0, 255, 255, 0};
  for (int c = 0; c < 32; ++c) EXPECT_EQ(m->channel_pan[c], expected[c % 8]) << c;
  module_free(m);
}

TEST_F(Pipeline, OpeningAMissingFileFails) {
  // Cleared first so that the message checked below must come from this call.
  error_state().last_error = nullptr;
  EXPECT_EQ(module_load_file("/nonexistent/testmod.uni"), nullptr);
  EXPECT_STREQ(error_state().last_error, "Error opening file");
}

TEST_F(Pipeline, ASongThatIsNoRegularFileFailsToOpenAtOnce) {
  FakeLoader a("A");
  install_fake<0>(a);
  const std::string dir = make_temp_dir("no-regular-file");
  // Opening a FIFO for reading normally blocks until some process opens it for writing, so the
  // type has to be dealt with without waiting.
  ASSERT_EQ(mkfifo((dir + "/fifo.uni").c_str(), 0600), 0);
  std::filesystem::create_directory(dir + "/testmod.uni");
  // If the open blocks, SIGALRM ends the test process after 20 seconds instead of letting the run
  // hang.
  alarm(20);  // a FIFO without a writer must not hold the open
  for (const char* name : {"/fifo.uni", "/testmod.uni"}) {
    error_state().last_error = nullptr;
    EXPECT_EQ(module_load_file((dir + name).c_str()), nullptr) << name;
    EXPECT_STREQ(error_state().last_error, "Error opening file") << name;
  }
  alarm(0);
  EXPECT_EQ(calls, "") << "no loader is asked";
  EXPECT_EQ(blocks_leaked(), 0u);
}

// Trailing blanks and unprintable bytes are cut, while those before the last printable character
// become spaces: "\x01x\0\0" gives " x". A field with nothing left gives null.
TEST_F(Pipeline, DupText) {
  struct Case {
    std::string field;
    const char* copy;  // null: no copy
  };
  const Case cases[] = {
      {"abcd" + std::string(16, ' '), "abcd"},
      {std::string(20, ' '), nullptr},
      {"a\tb", "a b"},
      {std::string("ab\xFF\xFF\x01", 5), "ab"},
      {std::string("\x01x\0\0", 4), " x"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Fields carry a length and need no terminator, and a NUL may lie inside them.
    char* copy = loader_dup_text(c.field.data(), static_cast<uint16_t>(c.field.size()));
    if (!c.copy) {
      EXPECT_EQ(copy, nullptr);
    } else {
      ASSERT_NE(copy, nullptr);
      EXPECT_STREQ(copy, c.copy);
    }
    mem_free(copy);
  }
  mem_fail_allocation_after(1);
  error_state().last_error = nullptr;
  // Running out of memory returns null just as a blank field does, so a caller cannot tell the two
  // apart.
  EXPECT_EQ(loader_dup_text("abc", 3), nullptr);
  EXPECT_EQ(error_state().last_error, nullptr);  // reports nothing
  EXPECT_EQ(blocks_leaked(), 0u);
}

// Each unprintable byte becomes one space, so CR LF gives two and the length is kept. Unlike
// loader_dup_text, a trailing space survives. A length of 0 succeeds without a comment.
TEST_F(Pipeline, ReadComment) {
  struct Case {
    std::string file;
    uint16_t length;
    const char* comment;
  };
  const Case cases[] = {
      {"ab\r\nc", 5, "ab  c"},
      {"x\xE9y", 3, "x y"},
      {"\x7F~ ", 3, "\x7F~ "},
      {"abc", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment ? c.comment : "none");
    // Drops the comment pointer freed at the end of the previous turn.
    loader_state().loader_module = Module{};
    loader_state().loader_file = file_open_memory(reinterpret_cast<const uint8_t*>(c.file.data()),
                                   static_cast<uint32_t>(c.file.size()));
    EXPECT_EQ(loader_read_comment(c.length), 1);
    file_close(loader_state().loader_file);
    if (!c.comment) {
      EXPECT_EQ(loader_state().loader_module.comment, nullptr);
    } else {
      ASSERT_NE(loader_state().loader_module.comment, nullptr);
      EXPECT_STREQ(loader_state().loader_module.comment, c.comment);
    }
    mem_free(loader_state().loader_module.comment);
  }
  mem_fail_allocation_after(1);
  loader_state().loader_module = Module{};
  // The loop has closed loader_file, so this case depends on the allocation failing before
  // anything is read.
  EXPECT_EQ(loader_read_comment(4), 0);
  EXPECT_STREQ(error_state().last_error, "Error allocating structure");
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(Pipeline, AllocPatternsGivesEveryPatternItsOwnTracks) {
  loader_state().loader_module = Module{};
  loader_state().loader_module.pattern_count = 2;
  loader_state().loader_module.channel_count = 4;
  ASSERT_EQ(loader_alloc_patterns(), 1);
  // Two patterns of four channels make 8 slots, numbered straight through so that no two patterns
  // share a track.
  for (uint16_t i = 0; i < 8; ++i) EXPECT_EQ(loader_state().loader_module.pattern_tracks[i], i);
  EXPECT_EQ(loader_state().loader_module.pattern_rows[0], 64);
  EXPECT_EQ(loader_state().loader_module.pattern_rows[1], 64);
  module_free_contents(&loader_state().loader_module);
  EXPECT_EQ(blocks_leaked(), 0u);
}

// 2048 patterns of 32 channels are 65536 track slots: a product kept in 16 bits would wrap to an
// empty table that the defaults then overrun. The table is refused as beyond one block instead.
TEST_F(Pipeline, AllocPatternsRefusesATableBeyondOneBlock) {
  loader_state().loader_module = Module{};
  loader_state().loader_module.pattern_count = 2048;
  loader_state().loader_module.channel_count = 32;
  error_state().last_error = nullptr;
  EXPECT_EQ(loader_alloc_patterns(), 0);
  EXPECT_STREQ(error_state().last_error, "Error allocating structure");
  EXPECT_EQ(loader_state().loader_module.pattern_tracks, nullptr);
  module_free_contents(&loader_state().loader_module);
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(Pipeline, AllocSamplesDefaults) {
  Instrument ins{};
  // A count of 0 is a success with no table, not an allocation failure.
  EXPECT_EQ(loader_alloc_samples(&ins), 1);
  EXPECT_EQ(ins.samples, nullptr);
  ins.sample_count = 3;
  ASSERT_EQ(loader_alloc_samples(&ins), 1);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(ins.samples[j].panning, 128);
    EXPECT_EQ(ins.samples[j].handle, -1);
    EXPECT_EQ(ins.samples[j].length, 0u);
  }
  mem_free(ins.samples);
}

TEST_F(Pipeline, AllocationToolboxReportsExhaustedMemory) {
  struct Case {
    const char* what;
    uint16_t (*call)();
  };
  const Case cases[] = {
      {"patterns", loader_alloc_patterns},
      {"tracks", loader_alloc_tracks},
      {"instruments", loader_alloc_instruments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loader_state().loader_module = Module{};
    // Every count is 1, so each allocator has something to allocate and meets the failure set up
    // below.
    loader_state().loader_module.pattern_count = loader_state().loader_module.channel_count = 1;
    loader_state().loader_module.track_count = loader_state().loader_module.instrument_count = 1;
    error_state().last_error = nullptr;
    mem_fail_allocation_after(1);
    EXPECT_EQ(c.call(), 0);
    EXPECT_STREQ(error_state().last_error, "Error allocating structure");
    // Also frees whatever an allocator obtained before it failed, so the leak check at the end
    // covers partial results.
    module_free_contents(&loader_state().loader_module);
  }
  EXPECT_EQ(loader_alloc(MEM_BLOCK_LIMIT + 1), nullptr);
  // Neither factor passes the limit alone, but their product does, so the check has to be made on
  // the product.
  EXPECT_EQ(loader_alloc_zeroed(2, MEM_BLOCK_LIMIT / 2 + 1), nullptr);
  EXPECT_EQ(blocks_leaked(), 0u);
}

}  // namespace
