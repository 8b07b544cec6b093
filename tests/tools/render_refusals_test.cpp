// Every refusal a loader can reach, as tonvek-render prints it: the fixed text of the system and
// the detail that says what the loader saw, for a small song of each format broken in one place.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/run_program.h"
#include "frontend/test_songs.h"
#include "loader/mtm_format.h"
#include "loader/amf_format.h"
#include "loader/dsm_format.h"
#include "loader/gdm_format.h"
#include "loader/it_format.h"
#include "loader/s3m_format.h"
#include "loader/six69_format.h"
#include "loader/stm_format.h"
#include "loader/uni_format.h"
#include "loader/xm_format.h"
#include "support/amf_writer.h"
#include "support/dsm_writer.h"
#include "support/gdm_writer.h"
#include "support/it_writer.h"
#include "support/mod_writer.h"
#include "support/mtm_writer.h"
#include "support/packer_writer.h"
#include "support/s3m_writer.h"
#include "support/six69_writer.h"
#include "support/stm_writer.h"
#include "support/xm_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace test_support;

// Overwrites two bytes in place, low byte first: 0x0105 becomes 05 01. The vector does not grow,
// so at + 1 must lie inside it.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Low half first, so 0x10000 is stored as 00 00 01 00.
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Works on its own copy, so the whole file stays usable for the next case. The size must be below
// the file's length, since resize would otherwise pad with zeros instead of cutting.
Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

std::string n(uint64_t v) { return std::to_string(v); }

// "WHAT: COUNT bytes at offset AT pass the file's end at LENGTH": the reader's words for a read
// the file is too short for.
std::string past_end(const std::string& what, uint64_t count, uint64_t at, uint64_t length) {
  // past_end("header size", 4, 60, 62) gives "header size: 4 bytes at offset 60 pass the file's
  // end at 62".
  return what + ": " + n(count) + " bytes at offset " + n(at) + " pass the file's end at " + n(length);
}

// One pattern of 16 rows, one note and one instrument with one sample: just enough for each header
// the cases break to exist once. The version is a parameter because files before 0x0104 are laid
// out in another order.
XmSong small_xm(uint16_t version = 0x0104) {
  XmSong song;
  song.version = version;
  song.channels = 2;
  XmPattern pattern;
  pattern.rows = 16;
  pattern.cells.push_back(XmNote{0, 0, 49, 1});
  song.patterns.push_back(pattern);
  XmInstrument instrument;
  instrument.name = "saw";
  XmSample sample;
  // A ramp from -50 to 49.
  for (int i = 0; i < 100; ++i) sample.data.push_back(i - 50);
  instrument.samples.push_back(sample);
  song.instruments.push_back(instrument);
  return song;
}

// Four channels are what the pattern size in patterns.mod counts on; the SoundTracker case changes
// the count and makes its pattern anew.
ModSong small_mod() {
  ModSong song;
  song.title = "refusals";
  song.samples.push_back({"saw", mod_wave(64, 4), 0, 64, 0, 0, -1, false});
  song.add_pattern();
  song.orders = {0};
  song.cell(0, 0, 0, "C-2 01 000");
  return song;
}

// One broken file and the refusal it must cause. The message is compared whole, so it holds the
// numbers the loader has to report as well as the fixed text.
struct Refusal {
  std::string song;  // file name: the format is found by its header, the extension only shows it
  Bytes bytes;
  std::string message;  // after "tonvek-render: SONG: "
};

// Builds the cases format by format. A writer makes a small whole song and, for many formats,
// reports where its parts landed; a copy is then cut short or has one field overwritten, and the
// expected message is worked out from the same offsets. Changing what a small song holds therefore
// moves the literal offsets used in some messages. The folder is needed for the UNI song alone,
// which is written to disk and read back.
std::vector<Refusal> refusals(const std::string& dir) {
  std::vector<Refusal> cases;

  // ---- XM ----
  XmLayout layout;
  // The writer fills in the layout, so the offsets of the pattern and the instrument below hold
  // for exactly these bytes.
  const Bytes xm = xm_write(small_xm(), &layout);
  const uint32_t pattern = layout.patterns[0];
  const uint32_t instrument = layout.instruments[0];
  // This one variable serves all formats. It is set to a whole file again before each new break,
  // because a break left over from the case before could be refused first and hide the one meant.
  Bytes b = xm;
  // One above the newest version the reader takes.
  put16(b, xm::VERSION, 0x0105);
  cases.push_back({"version.xm", b, "Error loading header: version 0x0105 (this reader takes 0x0102 to 0x0104)"});
  // The header's size is a 32-bit field at offset 60, so a file of 62 bytes holds half of it.
  cases.push_back({"no-size.xm", cut(xm, 62), "Error loading header: " + past_end("header size", 4, 60, 62)});
  b = xm;
  // The size counts from its own field, so 65536 bytes starting at offset 60 run far past this
  // small file.
  put32(b, xm::HEADER_SIZE, 0x10000);
  cases.push_back({"big-header.xm", b, "Error loading header: " + past_end("song header", 0x10000, 60, xm.size())});
  // The two values just outside the accepted range of 1 to 127.
  for (const uint16_t channels : {0, 128}) {
    b = xm;
    put16(b, xm::HEADER_SIZE + xm::HDR_CHANNELS, channels);
    cases.push_back({"channels-" + n(channels) + ".xm", b,
                     "Error loading header: " + n(channels) + " channels (this reader takes 1 to 127)"});
  }
  b = xm;
  // One more than the limit. The count is refused as such, with no complaint about the 256
  // patterns that are not in the file.
  put16(b, xm::HEADER_SIZE + xm::HDR_PATTERNS, 257);
  cases.push_back({"patterns.xm", b, "Error loading header: 257 patterns (at most 256)"});
  b = xm;
  put16(b, xm::HEADER_SIZE + xm::HDR_INSTRUMENTS, 257);
  cases.push_back({"instruments.xm", b, "Error loading header: 257 instruments (at most 256)"});
  // Two of the four bytes of the pattern's length field are left.
  cases.push_back({"pattern-cut.xm", cut(xm, pattern + 2),
                   "Error loading pattern: " + past_end("pattern 0 header", 4, pattern, pattern + 2)});
  b = xm;
  // Here the length field can be read, but the header it announces does not fit, so the message
  // gives 65536 bytes in place of 4.
  put32(b, pattern + xm::PAT_LENGTH, 0x10000);
  cases.push_back({"pattern-header.xm", b,
                   "Error loading pattern: " + past_end("pattern 0 header", 0x10000, pattern, xm.size())});
  b = xm;
  put16(b, pattern + xm::PAT_ROWS, 300);
  cases.push_back({"rows.xm", b, "Error loading pattern: pattern 0 has 300 rows (at most 256)"});
  b = xm;
  // The header is intact and the packed data is too long: the reported offset is therefore behind
  // the pattern header, not at its start.
  put16(b, pattern + xm::PAT_PACKED_SIZE, 0xFFFF);
  cases.push_back({"pattern-data.xm", b,
                   "Error loading pattern: " + past_end("pattern 0 data", 0xFFFF, pattern + xm::PAT_HEADER_SIZE, xm.size())});
  cases.push_back({"instrument-cut.xm", cut(xm, instrument + 2),
                   "Error loading sampleinfo: " + past_end("instrument 1 header", 4, instrument, instrument + 2)});
  b = xm;
  // As with the pattern, a readable size field announces a header longer than the file.
  // Instruments are counted from 1 in the messages, patterns from 0.
  put32(b, instrument + xm::INS_SIZE, 0x10000);
  cases.push_back({"instrument-size.xm", b,
                   "Error loading sampleinfo: " + past_end("instrument 1 header", 0x10000, instrument, xm.size())});
  b = xm;
  put16(b, instrument + xm::INS_SAMPLE_COUNT, 33);
  cases.push_back({"samples.xm", b, "Error loading sampleinfo: instrument 1 has 33 samples (at most 32)"});
  // The sample headers follow the instrument header directly. The instrument has one sample, so
  // one header is wanted, and ten bytes of it are there.
  const uint32_t sample_headers = instrument + xm::INS_HEADER_SIZE;
  cases.push_back({"sample-headers.xm", cut(xm, sample_headers + 10),
                   "Error loading sampleinfo: " +
                       past_end("instrument 1 sample headers", xm::SMP_HEADER_SIZE, sample_headers, sample_headers + 10)});
  // Before 0x0104 the instrument headers come first, and are walked to find the patterns.
  XmLayout old_layout;
  // A separate layout is needed, since the instrument sits elsewhere in this order. The messages
  // must be the same as for 0x0104 although another walk through the file finds the fault.
  const Bytes old = xm_write(small_xm(0x0102), &old_layout);
  b = old;
  put16(b, old_layout.instruments[0] + xm::INS_SAMPLE_COUNT, 33);
  cases.push_back({"samples-0102.xm", b, "Error loading sampleinfo: instrument 1 has 33 samples (at most 32)"});
  const uint32_t old_headers = old_layout.instruments[0] + xm::INS_HEADER_SIZE;
  cases.push_back({"sample-headers-0102.xm", cut(old, old_headers + 10),
                   "Error loading sampleinfo: " +
                       past_end("instrument 1 sample headers", xm::SMP_HEADER_SIZE, old_headers, old_headers + 10)});

  // ---- MOD ----
  const Bytes mod = mod_write(small_mod());
  // The title takes 20 bytes and the 31 sample records 30 each, which makes 950. The length byte,
  // the byte after it, 128 orders and the 4-byte mark bring the patterns to 1084.
  constexpr uint32_t SONG_LENGTH_AT = 950;
  constexpr uint32_t PATTERNS_AT = 1084;
  b = mod;
  b[SONG_LENGTH_AT] = 0;
  cases.push_back({"length.mod", b, "Error loading header: song length 0 (at least 1 position)"});
  // One pattern is 64 rows of 4 channels at 4 bytes, or 1024 bytes, of which 100 are left.
  cases.push_back({"patterns.mod", cut(mod, PATTERNS_AT + 100),
                   "Error loading pattern: " + past_end("1 patterns", 64 * 4 * 4, PATTERNS_AT, PATTERNS_AT + 100)});

  // ---- SoundTracker 2.6 ----
  ModSong tracks = small_mod();
  tracks.channels = 1;
  // The pattern made for four channels is dropped and a new one added after the channel count
  // changed, so the song has a single track.
  tracks.patterns.clear();
  tracks.add_pattern();
  // The third entry asks for track 1. Tracks count from 0, so with one track only 0 exists; the
  // message counts channels from 1 and calls this one channel 3.
  cases.push_back({"track.mod", ice_write(tracks, {{0, 0, 1, 0}}, "MTN\0"),
                   "Error loading header: order position 0 channel 3 plays track 1 of 1"});

  // ---- Packed songs and formats we do not play ----
  cases.push_back({"cut.gz", cut(gzip_pack(mod), 40),
                   "Error loading header: gzip data damaged: the data ends before the stream does (40 bytes in)"});
  // The zip itself is sound, so the message has no "Error loading header" before it and lists what
  // was found instead.
  cases.push_back({"texts.zip", zip_pack({{"a.txt", {'a'}}}), "the zip holds no song (1 file: a.txt)"});
  // The block table starts at 24, so two bytes of it remain.
  cases.push_back({"table.mmcmp", cut(mmcmp_pack(mod), 26),
                   "Error loading header: MMCMP data damaged: block table at 24 for 1 blocks lies past the end"});
  const Bytes pp = powerpacker_pack(mod);
  // A whole file of this packer has an even length, so dropping one byte makes it odd, which is
  // refused before any unpacking error can be met.
  cases.push_back({"odd.pp20", cut(pp, pp.size() - 1),
                   "Error loading header: PowerPacker data damaged: file of " + n(pp.size() - 1) + " bytes (PP20 files are even)"});
  // Nothing but the four-byte mark is set: the format must be named from that alone, as the rest
  // is zeros.
  b = Bytes(2048, 0);
  b[0] = 'M', b[1] = 'M', b[2] = 'D', b[3] = '0';
  cases.push_back({"song.med", b, "not a format Tonvek plays (OctaMED)"});

  // ---- S3M ----
  S3mSong s3m_song;
  s3m_song.instruments.push_back(s3m_sample({0, 8000, 16000, 8000, 0, -8000, -16000, -8000}));
  s3m_song.patterns.emplace_back();
  s3m_song.orders = {0};
  const Bytes s3m = s3m_write(s3m_song).bytes;
  cases.push_back({"header.s3m", cut(s3m, 60), "Error loading header: " + past_end("header", s3m::HEADER_SIZE, 0, 60)});
  b = s3m;
  put16(b, s3m::HDR_ORDER_COUNT, 60000);
  // The counts come from the unbroken file, so the expected text follows the writer if it stores
  // more instruments or patterns than were added here.
  const uint16_t instruments = le16(s3m.data() + s3m::HDR_INSTRUMENT_COUNT);
  const uint16_t patterns = le16(s3m.data() + s3m::HDR_PATTERN_COUNT);
  const bool pan_table = s3m[s3m::HDR_PAN_FLAG] == s3m::PAN_TABLE_PRESENT;
  // An order takes one byte and a pointer two, and the pan table adds 32 if the file has one. With
  // one instrument, one pattern and the table that is 60000 + 2 + 2 + 32 = 60036 bytes after the
  // orders' offset.
  const uint32_t lists_end = s3m::ORDERS_OFFSET + 60000 + 2 * instruments + 2 * patterns + (pan_table ? 32 : 0);
  cases.push_back({"orders.s3m", b,
                   "Error loading header: 60000 orders, " + n(instruments) + " instrument and " + n(patterns) +
                       " pattern pointers" + (pan_table ? " and the pan table" : "") + ": they end at offset " +
                       n(lists_end) + ", past the file's end at " + n(s3m.size())});

  // ---- MTM ----
  MtmSong mtm_song(2);
  mtm_song.samples.push_back(MtmSample{"saw", {0, 64, 128, 192}, {}, 0, 0, 0, 64, false});
  mtm_song.tracks.push_back(MtmTrack{}.at(0, 24, 1));
  mtm_song.patterns.push_back({1});
  const Bytes mtm = mtm_write(mtm_song).bytes;
  cases.push_back({"header.mtm", cut(mtm, 40), "Error loading header: " + past_end("header", mtm::HEADER_SIZE, 0, 40)});
  b = mtm;
  // The version is one byte, with the major number in its high half and the minor in its low half:
  // 0x21 reads as 2.1.
  b[mtm::HDR_VERSION] = 0x21;
  cases.push_back({"version.mtm", b, "Error loading header: version 2.1 (this reader takes 1.x)"});
  b = mtm;
  b[mtm::HDR_CHANNELS] = 40;
  cases.push_back({"channels.mtm", b, "Error loading header: 40 channels (this reader takes 1 to 32)"});
  b = mtm;
  b[mtm::HDR_ROWS] = 100;
  cases.push_back({"rows.mtm", b, "Error loading header: 100 rows per track (at most 64)"});
  b = mtm;
  put16(b, mtm::HDR_TRACK_COUNT, 9000);
  cases.push_back({"tracks.mtm", b, "Error loading header: 9000 tracks (this reader takes up to 8189)"});
  b = mtm;
  // The records start at 66, and 50 of them are announced where the file holds one.
  b[mtm::HDR_SAMPLE_COUNT] = 50;
  cases.push_back({"samples.mtm", b,
                   "Error loading header: " + past_end("sample records", 50 * mtm::SAMPLE_RECORD_SIZE, 66, mtm.size())});
  // One sample record puts the order list at 103. Its 128 bytes would end at 231, which is where
  // the next case expects the tracks to start.
  cases.push_back({"orders.mtm", cut(mtm, 120), "Error loading header: " + past_end("order list", 128, 103, 120)});
  // The tracks and patterns are checked together: 192 bytes for the track and 64 for the pattern
  // from 231 on would end at 487, past the cut at 300.
  cases.push_back({"tracks-cut.mtm", cut(mtm, 300),
                   "Error loading pattern: " + past_end("1 tracks and 1 patterns", 192 + 64, 231, 300)});

  // ---- STM ----
  StmSong stm_song;
  stm_song.samples.push_back(StmSample{"saw.smp", {0, 64, 128, 192}, {}, 0, 0xFFFF, 64, 8363, {}});
  stm_song.patterns.emplace_back();
  const Bytes stm = stm_write(stm_song).bytes;
  // Room for all 31 sample records is required however many samples the song has; they run from 48
  // to 1040, where the order list begins.
  cases.push_back({"records.stm", cut(stm, 500),
                   "Error loading header: " + past_end("sample records", 31 * stm::SAMPLE_RECORD_SIZE, 48, 500)});
  cases.push_back({"orders.stm", cut(stm, 1100), "Error loading header: " + past_end("order list", 128, 1040, 1100)});
  b = stm;
  b[stm::HDR_TYPE] = 1;
  cases.push_back({"type.stm", b, "Error loading header: type 1 (this reader takes type 2, a song with its samples)"});
  b = stm;
  // The minor number is printed with two digits, so 1 and 10 read as 1.10.
  b[stm::HDR_MAJOR] = 1;
  b[stm::HDR_MINOR] = 10;
  cases.push_back({"version.stm", b, "Error loading header: version 1.10 (this reader takes 2.00 to 2.21)"});
  b = stm;
  b[stm::HDR_PATTERNS] = 80;
  cases.push_back({"patterns.stm", b, "Error loading header: 80 patterns (at most 64)"});
  b = stm;
  // The second order is changed, not the first, which shows that the message names the position.
  // 64 is the first number past the valid patterns.
  b[stm::ORDERS_OFFSET + 1] = 64;
  cases.push_back({"order.stm", b,
                   "Error loading header: order 1 names pattern 64 (patterns are 0 to 63; 99 ends the song)"});
  b = stm;
  // An end mark in the first position leaves no order to play, although the list itself is all
  // there.
  b[stm::ORDERS_OFFSET] = stm::ORDER_END;
  cases.push_back({"empty.stm", b, "Error loading header: an empty order list (at least 1 position)"});
  // ---- 669 ----
  Six69Song six69_song;
  six69_song.samples.push_back({"saw.smp", {0, 64, 128, 192}, {}, 0, 0xFFFFF});
  six69_song.patterns.emplace_back();
  six69_song.patterns[0].rows[0][0] = six69_note(24, 0, 15);
  const Bytes six69_file = six69_write(six69_song).bytes;
  cases.push_back({"header.669", cut(six69_file, 300),
                   "Error loading header: " + past_end("header", six69::HEADER_SIZE, 0, 300)});
  b = six69_file;
  b[six69::HDR_SAMPLE_COUNT] = 65;
  cases.push_back({"samples.669", b, "Error loading header: 65 samples (at most 64)"});
  b = six69_file;
  b[six69::HDR_PATTERN_COUNT] = 129;
  cases.push_back({"patterns.669", b, "Error loading header: 129 patterns (at most 128)"});
  // The single record starts at 497, so 13 of its 25 bytes are left; it would end at 522, where
  // the patterns start.
  cases.push_back({"records.669", cut(six69_file, 510),
                   "Error loading header: " + past_end("sample records", six69::SAMPLE_RECORD_SIZE, 497, 510)});
  b = six69_file;
  // The file holds one pattern and now announces two, so the second one is missing. The message
  // asks for both at once, from the start of the first.
  b[six69::HDR_PATTERN_COUNT] = 2;
  cases.push_back({"patterns-cut.669", b,
                   "Error loading pattern: " + past_end("patterns", 2 * six69::PATTERN_SIZE, 522, six69_file.size())});
  b = six69_file;
  b[six69::HDR_ORDERS] = six69::ORDER_END;
  cases.push_back({"empty.669", b, "Error loading header: an empty order list (at least 1 position)"});
  b = six69_file;
  // The speeds are stored per pattern, and this is the one for pattern 0. Zero ticks would mean
  // rows that take no time.
  b[six69::HDR_SPEEDS] = 0;
  cases.push_back({"speed.669", b, "Error loading header: pattern 0 at 0 ticks per row (this reader takes 1 to 15)"});
  // ---- GDM ----
  GdmSong gdm_song;
  gdm_song.samples.push_back({"saw", {0, 64, 128, 192}, {}, 0, 0, 0, 8363, 0xFF, 0xFF});
  gdm_song.patterns[0].events.push_back({0, 0, 0x40, 1, {}});
  const GdmImage gdm_image = gdm_write(gdm_song);
  const Bytes& gdm_file = gdm_image.bytes;
  cases.push_back({"header.gdm", cut(gdm_file, 120), "Error loading header: " + past_end("header", gdm::HEADER_SIZE, 0, 120)});
  b = gdm_file;
  b[gdm::HDR_VERSION_MAJOR] = 2;
  cases.push_back({"version.gdm", b, "Error loading header: format version 2.0 (this reader takes 1.0)"});
  b = gdm_file;
  put16(b, gdm::HDR_ORIGINAL_FORMAT, 0);
  cases.push_back({"origin.gdm", b, "Error loading header: original format 0 (this reader takes 1 to 9, MOD to PSM)"});
  b = gdm_file;
  // The song uses one channel, so marking the first entry absent leaves none.
  b[gdm::HDR_PAN_MAP] = gdm::CHANNEL_ABSENT;
  cases.push_back({"channels.gdm", b, "Error loading header: no channel in the pan map (channel 1 is FFh)"});
  cases.push_back({"records.gdm", cut(gdm_file, gdm_image.sample_records + 10),
                   "Error loading sampleinfo: " + past_end("sample records", gdm::SAMPLE_RECORD_SIZE,
                                                           gdm_image.sample_records, gdm_image.sample_records + 10)});
  b = gdm_file;
  // The list is found through an offset in the header. 70000 lies behind the whole file, so even
  // its single byte cannot be read.
  put32(b, gdm::HDR_ORDERS_OFFSET, 70000);
  cases.push_back({"orders.gdm", b, "Error loading header: " + past_end("order list", 1, 70000, gdm_file.size())});
  b = gdm_file;
  b[gdm_image.orders] = gdm::ORDER_END;
  cases.push_back({"empty.gdm", b, "Error loading header: an empty order list (at least 1 position)"});
  b = gdm_file;
  // The pattern is made to start on the last byte of the file, which leaves one of the two bytes
  // of its length.
  put32(b, gdm::HDR_PATTERNS_OFFSET, static_cast<uint32_t>(gdm_file.size() - 1));
  cases.push_back({"patterns.gdm", b, "Error loading pattern: " + past_end("pattern 0", 2, gdm_file.size() - 1, gdm_file.size())});
  b = gdm_file;
  // Now the length can be read and is itself too long: the count in the message changes from 2 to
  // 60000, still measured from the pattern's start.
  put16(b, gdm_image.patterns, 60000);
  cases.push_back({"pattern.gdm", b, "Error loading pattern: " + past_end("pattern 0", 60000, gdm_image.patterns, gdm_file.size())});
  // ---- DSM ----
  DsmSong dsm_song;
  dsm_song.samples.push_back({"saw", {0, 64, 128, 192}, {}, 0, 0, 0, 64, 8363});
  const DsmImage dsm_image = dsm_write(dsm_song);
  const Bytes& dsm_file = dsm_image.bytes;
  b = dsm_file;
  // The recorded offset is that of the chunk's contents. The 4-byte name and 4-byte size stand
  // before it, so 8 back is the S of SONG; with it spoiled, the reader goes through the chunks up
  // to the end without finding one.
  b[dsm_image.song - 8] = 'X';
  cases.push_back({"nosong.dsm", b, "Error loading header: no SONG chunk before the file's end at " + n(dsm_file.size())});
  cases.push_back({"song.dsm", cut(dsm_file, 100),
                   "Error loading header: " + past_end("SONG chunk", dsm::SONG_SIZE, dsm_image.song, 100)});
  b = dsm_file;
  put16(b, dsm_image.song + dsm::SONG_CHANNELS, 20);
  cases.push_back({"channels.dsm", b, "Error loading header: 20 channels (this reader takes 1 to 16)"});
  b = dsm_file;
  put16(b, dsm_image.song + dsm::SONG_ORDER_COUNT, 200);
  cases.push_back({"orders.dsm", b, "Error loading header: 200 orders (at most 128)"});
  b = dsm_file;
  b[dsm_image.song + dsm::SONG_ORDERS] = dsm::ORDER_END;
  cases.push_back({"empty.dsm", b, "Error loading header: an empty order list (at least 1 position)"});
  b = dsm_file;
  // Adds 257 chunks with a name and a size of zero, 8 bytes each. That is over the limit of 256
  // whatever patterns the song brought along.
  for (int i = 0; i < 257; ++i) {
    const Bytes chunk = {'P', 'A', 'T', 'T', 0, 0, 0, 0};
    b.insert(b.end(), chunk.begin(), chunk.end());
  }
  cases.push_back({"patterns.dsm", b, "Error loading pattern: more than 256 PATT chunks (at most 256 patterns)"});
  // ---- DSMI AMF ----
  AmfSong amf_song;
  amf_song.samples.push_back({"saw", {0, 64, 128, 192}, {}, 8363, 64, 0, 0, 1, {}});
  amf_song.tracks.push_back({{0, 60, 0xFF}, {0, amf::COMMAND_INSTRUMENT, 0}});
  // The order refers to the song's one track, which the map and track cases below need to reach.
  amf_song.orders[0].references = {1};
  const AmfImage amf_image = amf_write(amf_song);
  const Bytes& amf_file = amf_image.bytes;
  cases.push_back({"header.amf", cut(amf_file, 20), "Error loading header: " + past_end("header", 40, 0, 20)});
  b = amf_file;
  // The first version past the newest accepted one.
  b[amf::HDR_VERSION] = 15;
  cases.push_back({"version.amf", b, "Error loading header: version 15 (this reader takes 1 and 8 to 14)"});
  b = amf_file;
  // Setting one count to zero is enough, and the message still gives all three so that the user
  // sees which is missing.
  b[amf::HDR_ORDERS] = 0;
  cases.push_back({"counts.amf", b, "Error loading header: 1 samples, 0 orders and 1 tracks (each at least 1)"});
  b = amf_file;
  b[amf::HDR_CHANNELS] = 0;
  cases.push_back({"channels.amf", b, "Error loading header: 0 channels (this version takes 1 to 32)"});
  // The 35 bytes begin right after the 40-byte header and would end at 75.
  cases.push_back({"pans.amf", cut(amf_file, 50), "Error loading header: " + past_end("channels and pans", 35, 40, 50)});
  cases.push_back({"orders.amf", cut(amf_file, amf_image.orders + 3),
                   "Error loading header: " + past_end("order 0", 10, amf_image.orders, amf_image.orders + 3)});
  b = amf_file;
  // An order's entry starts with its number of rows as 16 bits, so this makes it a pattern without
  // rows.
  put16(b, amf_image.orders, 0);
  cases.push_back({"rows.amf", b, "Error loading pattern: order 0 of 0 rows (this reader takes 1 to 256)"});
  cases.push_back({"records.amf", cut(amf_file, amf_image.sample_records + 9),
                   "Error loading sampleinfo: " + past_end("sample records", amf::SAMPLE_RECORD_SIZE,
                                                           amf_image.sample_records, amf_image.sample_records + 9)});
  cases.push_back({"map.amf", cut(amf_file, amf_image.track_map + 1),
                   "Error loading pattern: " + past_end("track map", 2, amf_image.track_map, amf_image.track_map + 1)});
  b = amf_file;
  // The map says which stored track a track number stands for. The value is refused for its size
  // before any stored track is looked up.
  put16(b, amf_image.track_map, 9000);
  cases.push_back({"stored.amf", b, "Error loading pattern: 9000 stored tracks (this reader takes up to 8189)"});
  // The track has two events of three bytes, so 6 are wanted behind its 3 leading bytes; cutting
  // at 5 leaves two of them.
  cases.push_back({"track.amf", cut(amf_file, amf_image.tracks + 5),
                   "Error loading pattern: " + past_end("track 1", 6, amf_image.tracks + 3, amf_image.tracks + 5)});
  // ---- ASYLUM AMF ----
  AsylumSong asylum_song;
  asylum_song.samples.push_back({"saw", {0, 64, 128, 192}, {}, 0, 64, 0, 0, 0});
  const Bytes asylum_file = asylum_write(asylum_song).bytes;
  cases.push_back({"header.asylum.amf", cut(asylum_file, 100),
                   "Error loading header: " + past_end("header and order list", amf::ASY_SAMPLE_RECORDS, 0, 100)});
  // The table has a fixed number of slots and is needed in full, although this song fills one.
  cases.push_back({"records.asylum.amf", cut(asylum_file, 400),
                   "Error loading sampleinfo: " +
                       past_end("sample records", amf::ASY_SAMPLE_SLOTS * amf::ASY_SAMPLE_RECORD_SIZE,
                                amf::ASY_SAMPLE_RECORDS, 400)});
  b = asylum_file;
  b[amf::ASY_SAMPLES] = 70;
  cases.push_back({"samples.asylum.amf", b, "Error loading header: 70 samples (at most 64)"});
  b = asylum_file;
  b[amf::ASY_ORDER_COUNT] = 0;
  cases.push_back({"orders.asylum.amf", b, "Error loading header: an empty order list (at least 1 position)"});
  cases.push_back({"patterns.asylum.amf", cut(asylum_file, 3000),
                   "Error loading pattern: " + past_end("patterns", amf::ASY_PATTERN_SIZE, amf::ASY_PATTERNS_OFFSET, 3000)});
  // ---- IT ----
  ItSong it_song;
  it_song.samples.push_back(it_sample({0, 8000, 16000, 8000, 0, -8000, -16000, -8000}));
  it_song.patterns.emplace_back();
  it_song.patterns[0].add({0, 0, 60, 1});
  const Bytes it_file = it_write(it_song).bytes;
  cases.push_back({"header.it", cut(it_file, 150), "Error loading header: " + past_end("header", it::HEADER_SIZE, 0, 150)});
  b = it_file;
  put16(b, it::HDR_PATTERN_COUNT, 300);
  // Two orders of one byte, one sample pointer and 300 pattern pointers of four bytes each: 2 + 4
  // + 1200 = 1206 bytes after the orders' offset.
  const uint32_t it_lists_end = it::ORDERS_OFFSET + 2 + 4 * 1 + 4 * 300;
  cases.push_back({"pointers.it", b,
                   "Error loading header: 2 orders, 0 instrument, 1 sample and 300 pattern pointers: they end at "
                   "offset " + n(it_lists_end) + ", past the file's end at " + n(it_file.size())});
  b = it_file;
  put16(b, it::HDR_FLAGS, it::FLAG_STEREO | it::FLAG_INSTRUMENTS);
  put16(b, it::HDR_INSTRUMENT_COUNT, 256);
  // 256 more pointers of four bytes must fit in the file. Without these 1024 zero bytes the lists
  // could pass the file's end, and that refusal would come in place of the one about the count.
  b.resize(b.size() + 4 * 256, 0);
  cases.push_back({"instruments.it", b, "Error loading header: 256 instruments (this reader takes up to 255)"});

  // ---- UNI ----
  SongBuilder song(2);
  add_sine_instrument(song);
  song.add_pattern(16);
  song.cell(0, 0, 0).note(48).instrument(0);
  song.orders({0});
  // This writer puts the song into a file, so it is read back from there. The name base.uni is not
  // used by a case, so no broken file takes its place.
  write_song(song, dir + "/base.uni");
  std::ifstream in(dir + "/base.uni", std::ios::binary);
  // The parentheses around the first argument keep this from being read as the declaration of a
  // function.
  const Bytes uni((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header is counted from behind the magic, so that is the offset reported, not 0.
  cases.push_back({"header.uni", cut(uni, 100),
                   "Error loading header: " + past_end("header", uni::HEADER_SIZE, uni::MAGIC_SIZE, 100)});
  b = uni;
  // The largest value the field can hold. The refusal is about the memory such a table would need,
  // not about the length of the file.
  put16(b, uni::MAGIC_SIZE + uni::HDR_INSTRUMENT_COUNT, 0xFFFF);
  cases.push_back({"instruments.uni", b,
                   "Error loading header: 1 patterns of 2 channels, 2 tracks or 65535 instruments: a table past one "
                   "memory block"});
  return cases;
}

TEST(RenderRefusals, EachRefusalSaysWhatTheLoaderSaw) {
  const std::string dir = make_temp_dir("render-refusals");
  for (const Refusal& c : refusals(dir)) {
    SCOPED_TRACE(c.song);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // program starts.
    std::ofstream(dir + "/" + c.song, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    // Running inside the folder lets the song be given by its bare name, and the message then has
    // no path that differs from run to run.
    ProgramRun run = render_run({c.song, "out.wav"});
    run.working_dir = dir;
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 1);
    // The whole error output must match, so an extra warning or a second message also fails.
    // EXPECT lets the remaining cases run after a mismatch.
    EXPECT_EQ(result.err, "tonvek-render: " + c.song + ": " + c.message + "\n");
  }
}

}  // namespace
