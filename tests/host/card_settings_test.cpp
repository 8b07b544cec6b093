/*
 * Checks how the sound card's port and memory settings are read from text and from environment
 * variables. The two parser tests feed tables of values through one shared helper, which captures
 * standard error around each call and compares the return flag, the result and the message. The
 * last test sets the real variables and reads both settings together, so it also covers how two
 * failures combine.
 */
#include "host/card_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/messages.h"

namespace {

struct Case {
  const char* value;
  bool ok;
  // Wide enough for the results of both parsers; not compared when ok is false.
  uint32_t result;
};

// Runs a parser over a table: good values give their result silently; bad ones leave the result
// alone and name the variable and the value on standard error.
template <typename T, size_t N>
void check_table(bool (*parse)(const char*, T*), const char* name, const Case (&cases)[N]) {
  // Neither a port nor a memory size that the tables accept, so a parser that wrote its result
  // before failing would show.
  constexpr T UNTOUCHED = 0x1234;
  for (const Case& c : cases) {
    T result = UNTOUCHED;
    audio::print_messages_to_stderr("tonvek");
    testing::internal::CaptureStderr();
    const bool ok = parse(c.value, &result);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string what = c.value ? c.value : "(unset)";
    EXPECT_EQ(ok, c.ok) << what;
    if (c.ok) {
      EXPECT_EQ(result, c.result) << what;
      EXPECT_EQ(err, "") << what;
    } else {
      EXPECT_EQ(result, UNTOUCHED) << what;
      // A bad case needs a non-null value, because it is joined into the expected text, such as
      // TONVEK_GUS_PORT="225".
      EXPECT_NE(err.find(std::string(name) + "=\"" + c.value + "\""), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

TEST(CardSettings, BasePortIsOneOfTheJumperSettings) {
  const Case cases[] = {
      {nullptr, true, 0x220},  // unset: the default
      {"210", true, 0x210}, {"220", true, 0x220}, {"230", true, 0x230}, {"240", true, 0x240},
      {"250", true, 0x250}, {"260", true, 0x260}, {"0x240", true, 0x240}, {"0X250", true, 0x250},
      {"200", false, 0}, {"270", false, 0},    // outside the jumpers
      {"225", false, 0}, {"21A", false, 0},    // between steps
      {"", false, 0}, {"0x", false, 0}, {" 220", false, 0}, {"220 ", false, 0}, {"220h", false, 0},
      {"-220", false, 0}, {"10000220", false, 0},  // overflow must not wrap to 220
      {"544", false, 0},                           // 0x220 in decimal is not taken for hexadecimal
  };
  check_table(audio::parse_gus_port, "TONVEK_GUS_PORT", cases);
}

TEST(CardSettings, MemoryIsWholeBanksUpToOneMegabyte) {
  // Sizes are decimal even with a leading zero: "0256" must give 256, not the 174 it would be in
  // octal.
  const Case cases[] = {
      {nullptr, true, 1024},
      {"0", true, 0}, {"256", true, 256}, {"512", true, 512}, {"768", true, 768}, {"1024", true, 1024},
      {"0256", true, 256},
      {"128", false, 0}, {"1280", false, 0}, {"2048", false, 0}, {"-256", false, 0}, {"256K", false, 0},
      {"", false, 0}, {"0x100", false, 0}, {"4294967552", false, 0},  // 2^32 + 256 must not wrap
  };
  check_table(audio::parse_gus_dram, "TONVEK_GUS_DRAM", cases);
}

TEST(CardSettings, FromTheEnvironmentReportsEachBadValue) {
  struct EnvCase {
    const char* port;
    const char* dram;
    bool ok;
    uint16_t base_port;
    uint32_t dram_kb;
    int messages;
  };
  const EnvCase cases[] = {
      {nullptr, nullptr, true, 0x220, 1024, 0},
      {"240", "512", true, 0x240, 512, 0},
      {"999", "512", false, 0, 0, 1},
      {"240", "100", false, 0, 0, 1},
      {"999", "100", false, 0, 0, 2},
  };
  for (const EnvCase& c : cases) {
    c.port ? setenv("TONVEK_GUS_PORT", c.port, 1) : unsetenv("TONVEK_GUS_PORT");
    c.dram ? setenv("TONVEK_GUS_DRAM", c.dram, 1) : unsetenv("TONVEK_GUS_DRAM");
    audio::CardSettings s;
    // 1 is no valid setting, so it marks fields that were left alone.
    s.base_port = 1;
    s.dram_kb = 1;
    audio::print_messages_to_stderr("tonvek");
    testing::internal::CaptureStderr();
    const bool ok = audio::card_settings_from_environment(&s);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    // With "999" and "100" two lines are expected: a bad port must not keep the memory size from
    // being checked.
    EXPECT_EQ(static_cast<int>(std::count(err.begin(), err.end(), '\n')), c.messages) << err;
    if (c.ok) {
      EXPECT_EQ(s.base_port, c.base_port);
      EXPECT_EQ(s.dram_kb, c.dram_kb);
    } else {
      // Both fields stay at 1 even when only one variable is bad, as with "999" and "512".
      EXPECT_EQ(s.base_port, 1);
      EXPECT_EQ(s.dram_kb, 1u);
    }
  }
  // The environment belongs to the whole process, so values left here would reach tests that run
  // later.
  unsetenv("TONVEK_GUS_PORT");
  unsetenv("TONVEK_GUS_DRAM");
}

}  // namespace
