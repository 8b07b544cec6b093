#include "base/services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "frontend/run_program.h"

namespace {

// Sets one NAME=value entry for a test and removes it afterwards.
class EnvEntry {
 public:
  EnvEntry(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~EnvEntry() { unsetenv(name_.c_str()); }
  EnvEntry(const EnvEntry&) = delete;
  EnvEntry& operator=(const EnvEntry&) = delete;

 private:
  std::string name_;
};

TEST(EnvLookup, UltrasndCases) {
  const struct {
    const char* name;   // entry in the environment
    const char* value;
    const char* lookup;
    const char* found;  // null: no match
  } cases[] = {
      {"ULTRASND", "220,1,1,5,5", "ULTRASND", "220,1,1,5,5"},
      {"ULTRASND", "", "ULTRASND", ""},              // present and empty: not null
      {"ULTRASNDX", "1", "ULTRASND", nullptr},       // longer name
      {"ULTRASNX", "1", "ULTRASND", nullptr},        // last character differs
      {"ULTRASN", "1", "ULTRASND", nullptr},         // shorter name
      {"ultrasnd", "220", "ULTRASND", nullptr},      // case counts
      {"ULTRASND", "240,3,3,7,7", "ULTRASN", nullptr},  // name is only a prefix of the entry
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << "=" << c.value << " looked up as " << c.lookup);
    unsetenv("ULTRASND");
    EnvEntry entry(c.name, c.value);
    const char* v = env_lookup(c.lookup);
    if (c.found == nullptr) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_STREQ(v, c.found);
      EXPECT_EQ(v[-1], '=');  // points into the entry itself
    }
  }
}

TEST(EnvLookup, AFallbackStandsInOnlyForWhatTheEnvironmentLacks) {
  unsetenv("ULTRASND");
  ASSERT_TRUE(env_set_fallback("ULTRASND", "240,1,1,5,5"));
  EXPECT_STREQ(env_lookup("ULTRASND"), "240,1,1,5,5");
  EXPECT_EQ(getenv("ULTRASND"), nullptr) << "the process environment stays as it was";
  {
    EnvEntry entry("ULTRASND", "220,3,3,7,7");
    EXPECT_STREQ(env_lookup("ULTRASND"), "220,3,3,7,7") << "the user's own setting wins";
  }
  EXPECT_EQ(env_lookup("ULTRASN"), nullptr);
  ASSERT_TRUE(env_set_fallback("ULTRASND", "260,1,1,5,5"));  // replaces, takes no new slot
  EXPECT_STREQ(env_lookup("ULTRASND"), "260,1,1,5,5");
  ASSERT_TRUE(env_set_fallback("ULTRASND", nullptr));
  EXPECT_EQ(env_lookup("ULTRASND"), nullptr);
  // Four slots, texts under 64 bytes: anything more is refused, not cut.
  const char* names[] = {"A1", "A2", "A3", "A4"};
  for (const char* n : names) EXPECT_TRUE(env_set_fallback(n, "x"));
  EXPECT_FALSE(env_set_fallback("A5", "x"));
  for (const char* n : names) EXPECT_TRUE(env_set_fallback(n, nullptr));
  EXPECT_FALSE(env_set_fallback("LONG", std::string(64, 'v').c_str()));
  EXPECT_FALSE(env_set_fallback("", "x"));
  EXPECT_EQ(env_lookup(""), nullptr);
}

TEST(SkipBlanks, Cases) {
  EXPECT_EQ(skip_blanks(nullptr), nullptr);
  EXPECT_EQ(skip_blanks(""), nullptr);
  EXPECT_EQ(skip_blanks(" \t \t"), nullptr);
  const char* text = " \t x y";
  EXPECT_EQ(skip_blanks(text), text + 3);
  EXPECT_EQ(skip_blanks(text + 3), text + 3);
  const char* newline = "\n5";  // only space and tab are blanks
  EXPECT_EQ(skip_blanks(newline), newline);
}

TEST(DigitValue, Cases) {
  const struct {
    uint8_t c;
    int16_t radix;
    uint8_t value;
  } cases[] = {
      {'z', 36, 35}, {'Z', 36, 35}, {'g', 16, 16}, {'G', 16, 16},  // no digit of radix 16
      {'f', 16, 15}, {'F', 16, 15}, {'0', 16, 0},  {'9', 16, 9},
      {'9', 10, 9},  {'a', 10, 10}, {'/', 10, 10},  // '/' - '0' wraps to 255
      {'7', 8, 7},   {'8', 8, 8},   {' ', 16, 16}, {0, 16, 16},
      {'[', 36, 36},  // between the letters' ranges: no digit
      {0, 300, 255},  // a radix beyond 8 bits: "no digit" saturates at 255
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digit_value(c.c, c.radix), c.value) << "'" << c.c << "' radix " << c.radix;
  }
}

TEST(ParseNumber, Cases) {
  const struct {
    const char* text;
    int16_t radix;
    uint32_t value;
    int end;  // offset of the first non-digit, -1: end left untouched
  } cases[] = {
      {" 220,1", 16, 0x220, 4},
      {"2A0", 16, 0x2A0, 3},
      {"2a0", 16, 0x2A0, 3},
      {"\t 42 ", 10, 42, 4},
      {"x5", 10, 0, 0},
      {"   ", 16, 0, -1},
      {"", 10, 0, -1},
      {"100000001", 16, 1, 9},           // wraps in 32 bits
      {"4294967296", 10, 0, 10},         // 2^32 wraps to 0
      {"12", 300, 1 * 300 + 2, 2},       // stops at the NUL even for radices beyond 8 bits
      {"0x1F", 16, 0, 1},                // no prefix handling: 'x' ends the number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" radix " << c.radix);
    const char sentinel = 0;
    const char* end = &sentinel;
    EXPECT_EQ(parse_number(c.text, &end, c.radix), c.value);
    if (c.end < 0) {
      EXPECT_EQ(end, &sentinel);
    } else {
      EXPECT_EQ(end, c.text + c.end);
    }
  }
  const char* end = nullptr;
  EXPECT_EQ(parse_number(nullptr, &end, 10), 0u);
  EXPECT_EQ(end, nullptr);
}

TEST(MemCompare, SignedBytes) {
  const struct {
    uint8_t a[3];
    uint8_t b[3];
    uint16_t count;
    int16_t result;
  } cases[] = {
      {{0x80}, {0x7F}, 1, -1},  // 80h is -128
      {{0x7F}, {0x80}, 1, 1},
      {{0xFF}, {0x01}, 1, -1},  // -1 < 1
      {{1, 2, 3}, {1, 2, 3}, 3, 0},
      {{1, 2, 3}, {1, 2, 4}, 3, -1},
      {{1, 2, 3}, {1, 2, 4}, 2, 0},  // only count bytes count
      {{2, 0, 0}, {1, 9, 9}, 3, 1},  // the first difference decides
      {{5}, {6}, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mem_compare(c.a, c.b, c.count), c.result) << c.count;
}

TEST(MemBlocks, SizeLimitAndZeroedProducts) {
  const uint32_t before = mem_blocks_in_use();
  void* largest = mem_alloc(MEM_BLOCK_LIMIT);
  EXPECT_NE(largest, nullptr);
  EXPECT_EQ(mem_alloc(MEM_BLOCK_LIMIT + 1), nullptr);
  EXPECT_EQ(mem_alloc(0x10000), nullptr);
  EXPECT_EQ(mem_alloc_zeroed(4096, 16), nullptr);   // 65536 bytes
  EXPECT_EQ(mem_alloc_zeroed(0x10000, 0x10000), nullptr);  // 2^32 does not wrap to 0
  auto* zeroed = static_cast<uint8_t*>(mem_alloc_zeroed(4095, 16));  // 65520 bytes
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0], 0);
  EXPECT_EQ(zeroed[MEM_BLOCK_LIMIT - 1], 0);
  EXPECT_EQ(mem_blocks_in_use(), before + 2);
  mem_free(zeroed);
  mem_free(largest);
  mem_free(nullptr);
  EXPECT_EQ(mem_blocks_in_use(), before);
}

TEST(MemBlocks, ResizeStaysInPlace) {
  auto* block = static_cast<uint8_t*>(mem_alloc(16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(mem_resize(block, MEM_BLOCK_LIMIT), block);  // grown in place
  block[MEM_BLOCK_LIMIT - 1] = 0xAA;                        // the new end is usable
  EXPECT_EQ(mem_resize(block, MEM_BLOCK_LIMIT + 1), nullptr);  // refused...
  EXPECT_EQ(block[15], 16);                                     // ...and the block still valid
  EXPECT_EQ(block[MEM_BLOCK_LIMIT - 1], 0xAA);
  EXPECT_EQ(mem_resize(block, 8), block);  // shrunk in place, contents kept
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], i + 1);
  EXPECT_EQ(mem_resize(nullptr, 16), nullptr);
  mem_free(block);
}

// Sets a memory budget for a test and puts the default back afterwards.
class Budget {
 public:
  explicit Budget(uint64_t bytes) { mem_set_budget(bytes); }
  ~Budget() { mem_set_budget(MEM_DEFAULT_BUDGET); }
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;
};

uint64_t page_bytes() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

TEST(MemBlocks, ABlockCostsTheWholePagesOfWhatItHolds) {
  const uint64_t page = page_bytes();
  const uint64_t before = mem_bytes_in_use();
  auto* block = static_cast<uint8_t*>(mem_alloc(1));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mem_bytes_in_use() - before, page);  // not the largest size
  ASSERT_EQ(mem_resize(block, MEM_BLOCK_LIMIT), block);
  EXPECT_EQ(mem_bytes_in_use() - before, 65536u);  // 16-byte header and 65520 bytes
  block[MEM_BLOCK_LIMIT - 1] = 1;
  ASSERT_EQ(mem_resize(block, 2 * page), block);
  EXPECT_EQ(mem_bytes_in_use() - before, 3 * page);  // shrinking gives pages back
  mem_free(block);
  EXPECT_EQ(mem_bytes_in_use(), before);
}

TEST(MemBlocks, NothingPastABlocksPagesIsUsable) {
  // A large block freed first: its address space may come back for the next one, without its pages.
  mem_free(mem_alloc(MEM_BLOCK_LIMIT));
  auto* block = static_cast<uint8_t*>(mem_alloc(100));
  ASSERT_NE(block, nullptr);
  // Its own address space goes on to the largest size, but is not backed until it grows.
  EXPECT_DEATH(block[page_bytes()] = 1, "");
  EXPECT_DEATH(block[MEM_BLOCK_LIMIT - 1] = 1, "");
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_DEATH(block[100] = 1, "");  // within its page, still past the size asked for
  mem_free(block);
  EXPECT_DEATH(block[0] = 1, "");  // freed
#else
  mem_free(block);
#endif
  mem_free(block);  // a second free finds no block and does nothing
}

TEST(MemBlocks, TheBudgetRefusesAllocationAndGrowthPastIt) {
  const uint64_t page = page_bytes();
  void* first = mem_alloc(1);
  ASSERT_NE(first, nullptr);
  const Budget budget(mem_bytes_in_use() + page);
  auto* second = static_cast<uint8_t*>(mem_alloc(1));
  ASSERT_NE(second, nullptr);
  second[0] = 0x5A;
  EXPECT_EQ(mem_alloc(1), nullptr);
  EXPECT_EQ(mem_alloc_zeroed(1, 1), nullptr);
  EXPECT_EQ(mem_resize(second, static_cast<uint32_t>(page)), nullptr);  // one more page: refused
  EXPECT_EQ(second[0], 0x5A);                                          // and the block kept
  EXPECT_EQ(mem_resize(second, 16), second);  // growth within its page needs nothing more
  mem_free(first);
  EXPECT_EQ(mem_resize(second, static_cast<uint32_t>(page)), second);  // room again
  EXPECT_EQ(second[0], 0x5A);
  EXPECT_EQ(mem_alloc(1), nullptr);
  mem_free(second);
}

TEST(MemBlocks, FailureHookRefusesTheNthAllocation) {
  mem_fail_allocation_after(2);
  void* first = mem_alloc(10);
  void* second = mem_alloc(10);
  void* third = mem_alloc(10);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  mem_fail_allocation_after(0);
  mem_free(first);
  mem_free(third);
}

TEST(Files, OnlyARegularFileOpensAndNothingWaits) {
  const std::string dir = make_temp_dir("open");
  std::ofstream(dir + "/song.uni") << "UN04";
  ASSERT_EQ(mkfifo((dir + "/fifo.uni").c_str(), 0600), 0);
  std::filesystem::create_directory(dir + "/folder.uni");
  std::filesystem::create_symlink(dir + "/song.uni", dir + "/link.uni");
  const struct {
    std::string path;
    bool opens;
  } cases[] = {
      {dir + "/song.uni", true},
      {dir + "/link.uni", true},  // a link to a regular file is one
      {dir + "/fifo.uni", false},  // no writer: a blocking open would wait for ever
      {dir + "/folder.uni", false},
      {"/dev/zero", false},
      {dir + "/missing.uni", false},
  };
  alarm(20);  // a wait in open ends the test instead of hanging it
  for (const auto& c : cases) {
    const int16_t h = file_open(c.path.c_str(), FILE_MODE_READ);
    EXPECT_EQ(h >= 0, c.opens) << c.path;
    if (h < 0) continue;
    char magic[4] = {};
    EXPECT_EQ(file_read(h, magic, sizeof magic), 4u);  // read as a blocking file again
    EXPECT_EQ(std::string(magic, 4), "UN04");
    file_close(h);
  }
  alarm(0);
}

TEST(Files, PositionsPastThirtyOneBitsAreRefusedAndThePositionStays) {
  const std::string path = make_temp_dir("large") + "/sparse.uni";
  const struct {
    int64_t size;
    int32_t end;  // what the size query gives
  } cases[] = {
      {(int64_t{1} << 31) - 1, INT32_MAX},
      {int64_t{1} << 31, -1},
      {(int64_t{1} << 32) + 10, -1},  // would wrap to 10 in 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::ofstream(path) << "UN04";
    ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    const int16_t h = file_open(path.c_str(), FILE_MODE_READ);
    ASSERT_GE(h, 0);
    EXPECT_EQ(file_seek(h, 2, FILE_SEEK_START), 2);
    EXPECT_EQ(file_seek(h, 0, FILE_SEEK_END), c.end);
    EXPECT_EQ(file_seek(h, 0, FILE_SEEK_CURRENT), c.end < 0 ? 2 : c.end);  // a refusal moves nothing
    file_close(h);
  }
  std::filesystem::remove(path);
  static const uint8_t bytes[4] = {1, 2, 3, 4};
  const int16_t h = file_open_memory(bytes, sizeof bytes);
  EXPECT_EQ(file_seek(h, INT32_MAX, FILE_SEEK_START), INT32_MAX);
  EXPECT_EQ(file_seek(h, 1, FILE_SEEK_CURRENT), -1);
  EXPECT_EQ(file_seek(h, 0, FILE_SEEK_CURRENT), INT32_MAX);
  file_close(h);
}

TEST(Console, EmptyTextPrintsNothingAndBytesGoOutAsGiven) {
  testing::internal::CaptureStdout();
  print_text("");
  print_char('A');
  print_char(0xFF);
  print_text("\r\nb");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string("A\xFF\r\nb"));
}

}  // namespace
