#include "loader/foreign_formats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loader/formats.h"
#include "support/load_fixture.h"

namespace {

using test_support::load_bytes;

class ForeignFormats : public test_support::LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    loader_register_all_formats();
  }
};

// A file of zeros but for the signature: what it is refused as.
std::string refusal_of(uint32_t offset, const char* signature, uint32_t size) {
  std::vector<uint8_t> file(4096, 0);
  std::memcpy(file.data() + offset, signature, size);
  Module* m = load_bytes(file);
  EXPECT_EQ(m, nullptr);
  module_free(m);
  EXPECT_STREQ(error_state().last_error, "Unknown module format.");
  return error_detail();
}

TEST_F(ForeignFormats, TheFormatsWeDoNotPlayAreNamed) {
  struct Case {
    uint32_t offset;
    const char* signature;
    uint32_t size;
    const char* format;
  };
  const Case cases[] = {
      {0, "MMD0", 4, "OctaMED"},
      {0, "MMD3", 4, "OctaMED"},
      {0, "OKTASONG", 8, "Oktalyzer"},
      {0, "DBM0", 4, "DigiBooster Pro"},
      {0, "DIGI Booster module", 19, "DigiBooster"},
      {0, "SymM", 4, "Symphonie"},
      {0, "THX\0", 4, "AHX"},
      {0, "HVL\0", 4, "HivelyTracker"},
      {0, "FC14", 4, "Future Composer 1.4"},
      {60, "SONG", 4, "SoundFX"},
      {0, "MT20", 4, "MadTracker 2"},
      {0, "PSM ", 4, "Epic MegaGames MASI (PSM)"},
      {0, "MO3\x05", 4, "MO3"},
      {0, "DMDL", 4, "Digitrakker (MDL)"},
      {60, "IM10", 4, "Imago Orpheus"},
      {60, "SCRM", 4, "Scream Tracker Music Interface Kit (STX)"},
      {0, "D.T.", 4, "Digital Tracker (DTM)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(refusal_of(c.offset, c.signature, c.size), std::string("not a format Tonvek plays (") + c.format + ")");
  }
}

TEST_F(ForeignFormats, AnythingElseStaysUnknownWithoutADetail) {
  EXPECT_EQ(refusal_of(0, "MMD9", 4), "");
  EXPECT_EQ(refusal_of(1, "OKTASONG", 8), "");   // a signature away from its place
  EXPECT_EQ(refusal_of(44, "PTMX", 4), "");
  // A file too short for a signature's place is no match, and no failure either.
  Module* m = load_bytes({'M', 'M', 'D'});
  EXPECT_EQ(m, nullptr);
  EXPECT_STREQ(error_state().last_error, "Unknown module format.");
  EXPECT_STREQ(error_detail(), "");
}

}  // namespace
