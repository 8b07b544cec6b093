/*
 * Checks the packed track format from both sides: the builder that writes it and the reader that
 * walks it. A track is a run of entries ended by a 0 byte; an entry's first byte holds its length,
 * itself included, in the low five bits and the number of further identical rows in the top three.
 * The builder is shared state with a fixed order of calls: open, reset, puts closed by
 * track_end_row, finish, close. The finished track is a separate block that the caller frees with
 * mem_free. The reader keeps a shared position too, set by row_open.
 */
#include "loader/track.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/error.h"
#include "base/services.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row's puts, applied between track_end_row calls.
struct RowPuts {
  std::vector<uint8_t> notes;
  std::vector<std::pair<uint8_t, uint8_t>> effects;
  // -1 writes no instrument, as 0 is a real one.
  int instrument = -1;
};

// Runs the whole builder sequence and returns a copy, so callers have nothing to free. It uses
// EXPECT because the ASSERT macros cannot be used in a function that returns a value.
Bytes build_track(const std::vector<RowPuts>& rows) {
  EXPECT_EQ(track_builder_open(), 1);
  track_reset();
  for (const RowPuts& r : rows) {
    for (uint8_t n : r.notes) track_put_note(n);
    if (r.instrument >= 0) track_put_instrument(static_cast<uint8_t>(r.instrument));
    for (auto [e, p] : r.effects) track_put_effect(e, p);
    EXPECT_EQ(track_end_row(), 1);
  }
  Track t = track_finish();
  track_builder_close();
  EXPECT_NE(t, nullptr);
  // The length includes the closing 0 byte, so the copies compare in full.
  Bytes out(t, t + track_length(t));
  mem_free(t);
  return out;
}

std::vector<RowPuts> empty_rows(size_t n) { return std::vector<RowPuts>(n); }

RowPuts note_row(uint8_t n, int instrument = -1) {
  RowPuts r;
  r.notes = {n};
  r.instrument = instrument;
  return r;
}

RowPuts effect_row(uint8_t effect, uint8_t parameter) {
  RowPuts r;
  r.effects = {{effect, parameter}};
  return r;
}

TEST(TrackBuilder, Encodings) {
  struct Case {
    const char* what;
    std::vector<RowPuts> rows;
    Bytes track;
  };
  // Row 0 takes header 05h and two opcode pairs. The three empty rows become one byte: 41h is
  // length 1 with 2 in the top bits, so 1 + 2 = 3 rows.
  const std::vector<RowPuts> example = {note_row(48, 0), {}, {}, {}};
  // Three bits count at most 7 repeats, so an entry covers 8 rows: E3h is length 3 with 7 repeats,
  // and the ninth row needs its own entry, 03h.
  const std::vector<RowPuts> nine_same(9, note_row(12));
  const std::vector<RowPuts> separated = {note_row(12), note_row(13), note_row(12)};
  const std::vector<RowPuts> argument_differs = {note_row(12), note_row(13)};
  // Effects are stored as opcode effect + 3: effect 0 becomes 03h and effect 24 becomes 1Bh, the
  // last opcode with an argument. Effect 0 with parameter 0 is dropped, which leaves an empty row.
  const Case cases[] = {
      {"no rows", {}, {0x00}},
      {"note 48, instrument 0, three empty rows", example, {0x05, 0x01, 0x30, 0x02, 0x00, 0x41, 0x00}},
      {"nine identical rows: 8 + 1", nine_same, {0xE3, 0x01, 0x0C, 0x03, 0x01, 0x0C, 0x00}},
      {"64 empty rows", empty_rows(64), {0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0x00}},
      {"same rows around another are not merged", separated,
       {0x03, 0x01, 0x0C, 0x03, 0x01, 0x0D, 0x03, 0x01, 0x0C, 0x00}},
      {"one argument byte differs", argument_differs, {0x03, 0x01, 0x0C, 0x03, 0x01, 0x0D, 0x00}},
      {"effect 0 with parameter 0 writes nothing", {effect_row(0, 0)}, {0x01, 0x00}},
      {"effect 0, parameter 5", {effect_row(0, 5)}, {0x03, 0x03, 0x05, 0x00}},
      {"effect 24, parameter 1", {effect_row(24, 1)}, {0x03, 0x1B, 0x01, 0x00}},
      {"key off", {note_row(KEY_OFF)}, {0x03, 0x01, 0x60, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(build_track(c.rows), c.track);
  }
}

TEST(TrackBuilder, FinishedTrackIsABlockOfExactlyItsSize) {
  const uint32_t before = mem_blocks_in_use();
  ASSERT_EQ(track_builder_open(), 1);
  track_reset();
  track_put_note(1);
  EXPECT_EQ(track_end_row(), 1);
  Track t = track_finish();
  track_builder_close();
  ASSERT_NE(t, nullptr);
  // The builder's buffer is gone after the close, so the one block more is the track itself.
  EXPECT_EQ(mem_blocks_in_use(), before + 1);
  // Header, opcode, note and the closing 0.
  EXPECT_EQ(track_length(t), 4);
  mem_free(t);
  EXPECT_EQ(mem_blocks_in_use(), before);
}

TEST(TrackBuilder, GrowsPastItsFirstBuffer) {
  // 100 distinct rows of 7 bytes each need several 128-byte steps.
  std::vector<RowPuts> rows;
  for (uint8_t r = 0; r < 100; ++r) {
    // The remainder keeps the notes at 0 to 95, below the key off at 96. The effect parameter r
    // makes each row differ from the one before, so none are merged.
    RowPuts row = note_row(static_cast<uint8_t>(r % 96), 0);
    row.effects = {{1, r}};
    rows.push_back(row);
  }
  const Bytes t = build_track(rows);
  // 100 entries of header, note pair, instrument pair and effect pair are 700 bytes, plus the
  // closing 0. In an entry, byte 2 is the note and byte 6 the effect parameter.
  ASSERT_EQ(t.size(), 701u);
  for (uint8_t r = 0; r < 100; ++r) {
    const uint8_t* entry = track_find_row(t.data(), r);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry[2], r % 96);
    EXPECT_EQ(entry[6], r);
  }
}

// Past the block limit the buffer cannot grow: bytes are dropped, and rows closed after that must not
// creep past the buffer's end. The finished track keeps every row that fitted and ends after them.
TEST(TrackBuilder, TrackThatOutgrowsTheBlockLimitStaysInsideItsBuffer) {
  const uint32_t before = mem_blocks_in_use();
  ASSERT_EQ(track_builder_open(), 1);
  track_reset();
  // Alternating notes never merge: 3 bytes a row, more rows than one block holds, then many more.
  constexpr uint16_t ROWS = 30000;
  for (uint16_t r = 0; r < ROWS; ++r) {
    track_put_note(static_cast<uint8_t>(r % 2));
    // Closing a row still reports success when its bytes were dropped, so this result does not
    // tell a caller that the track is full.
    EXPECT_EQ(track_end_row(), 1);
  }
  Track t = track_finish();
  ASSERT_NE(t, nullptr);
  const uint16_t length = track_length(t);
  EXPECT_LE(length, MEM_BLOCK_LIMIT);
  // The track ends with a one-byte empty row and the closing 0, so its length is 3 x kept + 2.
  // Taking off 1 and dividing by 3 rounds down to kept.
  const uint16_t kept = static_cast<uint16_t>((length - 1) / 3);
  EXPECT_GT(kept, 21000);
  for (uint16_t r = 0; r < kept; ++r) {
    const uint8_t* entry = track_find_row(t, r);
    ASSERT_NE(entry, nullptr) << r;
    ASSERT_EQ(entry[0], 0x03) << r;
    ASSERT_EQ(entry[2], r % 2) << r;
  }
  // The row whose bytes no longer fitted is left empty; no row follows it.
  const uint8_t* last = track_find_row(t, kept);
  ASSERT_NE(last, nullptr);
  // 01h is an entry of length 1 with no repeats: a single row without content.
  EXPECT_EQ(last[0], 0x01);
  EXPECT_EQ(track_find_row(t, static_cast<uint16_t>(kept + 1)), nullptr);
  mem_free(t);
  // The next track starts with room again.
  track_reset();
  track_put_note(7);
  EXPECT_EQ(track_end_row(), 1);
  t = track_finish();
  track_builder_close();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Bytes(t, t + track_length(t)), (Bytes{0x03, 0x01, 0x07, 0x00}));
  mem_free(t);
  EXPECT_EQ(mem_blocks_in_use(), before);
}

TEST(TrackBuilder, OpenAndFinishReportAllocationFailure) {
  // Makes the very next allocation fail. The error text is cleared first so that a stale one
  // cannot pass the check.
  mem_fail_allocation_after(1);
  error_state().last_error = nullptr;
  EXPECT_EQ(track_builder_open(), 0);
  EXPECT_STREQ(error_state().last_error, "Error allocating structure");
  // The armed failure was used up by the first open, so this one succeeds without disarming it.
  ASSERT_EQ(track_builder_open(), 1);
  track_reset();
  mem_fail_allocation_after(1);
  error_state().last_error = nullptr;
  // Finishing allocates the exact-size block, which is why it can fail although the builder is
  // open. The builder still has to be closed afterwards.
  EXPECT_EQ(track_finish(), nullptr);
  EXPECT_STREQ(error_state().last_error, "Error allocating structure");
  track_builder_close();
  mem_fail_allocation_after(0);
}

TEST(TrackReader, FindRow) {
  // The seven-byte example: row 0 an entry of 5, rows 1 to 3 one empty entry.
  const Bytes t = {0x05, 0x01, 0x30, 0x02, 0x00, 0x41, 0x00};
  struct Case {
    uint16_t row;
    int offset;  // -1: no entry
  };
  // Rows 1 to 3 share the entry at offset 5, because its repeats stand for them. Row 4 meets the
  // closing 0, and so does any larger number.
  const Case cases[] = {{0, 0}, {1, 5}, {2, 5}, {3, 5}, {4, -1}, {65535, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const uint8_t* entry = track_find_row(t.data(), c.row);
    if (c.offset < 0) {
      EXPECT_EQ(entry, nullptr);
    } else {
      EXPECT_EQ(entry, t.data() + c.offset);
    }
  }
  const Bytes empty = {0x00};
  EXPECT_EQ(track_find_row(empty.data(), 0), nullptr);
  EXPECT_EQ(track_length(empty.data()), 1);
  EXPECT_EQ(track_find_row(nullptr, 0), nullptr);
}

TEST(TrackReader, ReadsAnEntryAndStopsAtItsEnd) {
  const Bytes t = {0x05, 0x01, 0x30, 0x1D, 0x07, 0x01, 0x00};
  // The length 5 counts the header, which leaves four bytes to read.
  EXPECT_EQ(row_open(t.data()), 5);
  EXPECT_EQ(row_read_byte(), 0x01);
  EXPECT_EQ(row_read_byte(), 0x30);
  EXPECT_EQ(row_read_byte(), 0x1D);
  row_skip_args(0x1D);  // opcode 29 has no arguments
  EXPECT_EQ(row_read_byte(), 0x07);
  // The next entry's header is not part of this one.
  EXPECT_EQ(row_read_byte(), 0);
  EXPECT_EQ(row_read_byte(), 0);
  EXPECT_EQ(row_open(t.data() + 5), 1);
  EXPECT_EQ(row_read_byte(), 0);
}

TEST(TrackReader, SkipArgs) {
  const Bytes entry = {0x04, 0xA1, 0xA2, 0xA3};
  struct Case {
    uint8_t opcode;
    uint8_t next;  // byte read after the skip
  };
  const Case cases[] = {{0, 0xA1}, {1, 0xA2}, {2, 0xA2}, {3, 0xA2}, {27, 0xA2}, {28, 0xA1}, {255, 0xA1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    row_open(entry.data());
    // Nothing was read before the skip, so the next byte shows how far it moved: A1h for no
    // argument, A2h for one.
    row_skip_args(c.opcode);
    EXPECT_EQ(row_read_byte(), c.next);
  }
}

TEST(TrackReader, ArgumentTableHasOneByteForOpcodes1To27) {
  // The loop covers all 256 byte values, so an unknown opcode read from a track also finds an
  // entry, with no arguments.
  for (int op = 0; op < 256; ++op) EXPECT_EQ(opcode_arg_count[op], (op >= 1 && op <= 27) ? 1 : 0) << op;
}

TEST(TrackBuilder, RefusesARowLongerThanAnEntryHoldsAndLeavesItOut) {
  ASSERT_EQ(track_builder_open(), 1);
  track_reset();
  track_put_note(12);
  EXPECT_EQ(track_end_row(), 1);
  // 16 effects: 32 content bytes, two more than the 5-bit length allows.
  for (uint8_t e = 0; e < 16; ++e) track_put_effect(EFFECT_VOLUME_SLIDE, static_cast<uint8_t>(e + 1));
  error_state().last_error = nullptr;
  // The refused row is discarded whole and the builder stays usable: note 13 follows directly
  // after note 12 in the finished track, with no empty row between them.
  EXPECT_EQ(track_end_row(), 0);
  EXPECT_STREQ(error_state().last_error, "Error loading track");
  EXPECT_STREQ(error_detail(), "a row of 32 bytes (a row holds at most 30)");
  track_put_note(13);
  EXPECT_EQ(track_end_row(), 1);
  Track t = track_finish();
  track_builder_close();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(track_well_formed(t, track_length(t)), 1);
  EXPECT_EQ(Bytes(t, t + track_length(t)), (Bytes{0x03, OPCODE_NOTE, 12, 0x03, OPCODE_NOTE, 13, 0x00}));
  mem_free(t);
}

}  // namespace
