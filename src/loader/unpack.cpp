/*
 * Turns a compressed or wrapped song file into plain bytes. unpack_identify picks the packing from
 * the first bytes of the file, and unpack_image passes the whole packed image to the decoder for
 * it. The gzip, bzip2, xz and zip decoders share pump, which grows the output step by step and
 * holds it to the caller's limit, while the IFF reader checks a chunk's stated size before copying
 * it. A refusal here records the error and returns false, possibly with partial output left
 * behind, so callers must go by the result and not by what out holds.
 */
#include "loader/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/shared_library.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/pipeline.h"
#include "loader/unpack_internal.h"

namespace {

struct Magic {
  Packing packing;
  const char* bytes;
  // Kept apart from the string because xz's magic ends in a zero byte: strlen would give 5, not 6.
  uint32_t size;
};

// Tried from top to bottom. The xz literal is in two pieces because the 7 is a hex digit and would
// otherwise be read as part of the \x escape.
const Magic MAGICS[] = {
    {Packing::GZIP, "\x1F\x8B\x08", 3},
    {Packing::BZIP2, "BZh", 3},
    {Packing::XZ, "\xFD" "7zXZ\0", 6},
    {Packing::ZIP, "PK\x03\x04", 4},
    {Packing::ZIP, "PK\x05\x06", 4},  // a zip with nothing in it
    {Packing::MMCMP, "ziRCONia", 8},
    {Packing::POWERPACKER, "PP20", 4},
    {Packing::PROTRACKER_IFF, "FORM", 4},  // and "MODL" at 8
};

// A FORM starts with its 4-byte id and 4-byte size, so the type is at 8 and the first chunk at 12;
// each chunk has an 8-byte header of id and size.
constexpr uint32_t IFF_TYPE_AT = 8;
constexpr uint32_t IFF_CHUNKS_AT = 12;
constexpr uint32_t IFF_CHUNK_HEADER = 8;

// Output grows by this much at a time, so that a bomb is stopped within one step of the limit.
constexpr size_t UNPACK_STEP = 1 << 16;
// xz's decoder may take this much for its dictionary; a stream that asks for more is refused.
constexpr uint64_t XZ_DECODER_MEMORY = 64ull << 20;

enum class Step : uint8_t { MORE, END, FAILED };

// Runs step until the stream ends; step writes at most room bytes at its place and says how many.
// A stream past limit is refused as a bomb; a failed step has set last_error.
template <class StepFunction>
bool pump(const char* packing, uint64_t limit, std::vector<uint8_t>* out, StepFunction step) {
  out->clear();
  for (;;) {
    const size_t used = out->size();
    // Being exactly at the limit is still allowed, since the stream may have only its trailer left
    // to read. With a limit of 100000, 65536 bytes pass and the next full step, at 131072, is
    // refused.
    if (used > limit) return unpack_refuse_bomb(packing, used, limit);
    // Growing may move the buffer, so a step must take its output address afresh on every call.
    out->resize(used + UNPACK_STEP);
    size_t made = 0;
    const Step result = step(out->data() + used, UNPACK_STEP, &made);
    // Cuts the unused room off before the result is looked at, since a step can deliver its last
    // bytes together with END.
    out->resize(used + made);
    if (result == Step::FAILED) return false;
    // The last step can itself cross the limit, and the check at the top of the loop will not run
    // again.
    if (result == Step::END) return out->size() <= limit || unpack_refuse_bomb(packing, out->size(), limit);
  }
}

bool unpack_gzip(const std::vector<uint8_t>& packed, uint64_t limit, std::vector<uint8_t>* out) {
  z_stream z = {};
  // 16 + window bits: a gzip header and trailer, checked against the data's CRC.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return loader_refuse(ERROR_ALLOCATING_STRUCTURE, "zlib did not start");
  // zlib's input pointer is not const by default, but inflate only reads through it.
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  const bool ok = pump("gzip", limit, out, [&](uint8_t* at, size_t room, size_t* made) {
    z.next_out = at;
    z.avail_out = static_cast<uInt>(room);
    const int result = inflate(&z, Z_NO_FLUSH);
    *made = room - z.avail_out;
    if (result == Z_STREAM_END) return Step::END;
    if (result == Z_OK) return Step::MORE;
    // inflate reports Z_BUF_ERROR when it can make no progress; with no input left, that means the
    // file was cut short rather than corrupted.
    if (result == Z_BUF_ERROR && z.avail_in == 0) {
      unpack_refuse_damaged("gzip", "the data ends before the stream does (%zu bytes in)", packed.size());
    } else {
      unpack_refuse_damaged("gzip", "%s at byte %lu", z.msg ? z.msg : "bad data", z.total_in);
    }
    return Step::FAILED;
  });
  // Reached after success and failure alike, because the lambda's returns only leave the lambda.
  // The message in z.msg has been used by then.
  inflateEnd(&z);
  return ok;
}

bool unpack_bzip2(const std::vector<uint8_t>& packed, uint64_t limit, std::vector<uint8_t>* out) {
  bz_stream b = {};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return loader_refuse(ERROR_ALLOCATING_STRUCTURE, "libbz2 did not start");
  b.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(packed.data()));
  b.avail_in = static_cast<unsigned>(packed.size());
  const bool ok = pump("bzip2", limit, out, [&](uint8_t* at, size_t room, size_t* made) {
    b.next_out = reinterpret_cast<char*>(at);
    b.avail_out = static_cast<unsigned>(room);
    const int result = BZ2_bzDecompress(&b);
    *made = room - b.avail_out;
    if (result == BZ_STREAM_END) return Step::END;
    // libbz2 answers BZ_OK even when it has run out of input, so the result alone cannot show a
    // truncated file. No input left but a full output buffer may mean more output is waiting; no
    // input and room to spare means the data has ended early. Without this test a truncated file
    // would loop forever.
    if (result == BZ_OK && (b.avail_in > 0 || b.avail_out == 0)) return Step::MORE;
    if (result == BZ_OK) {
      unpack_refuse_damaged("bzip2", "the data ends before the stream does (%zu bytes in)", packed.size());
    } else {
      unpack_refuse_damaged("bzip2", "libbz2 error %d at byte %u", result, b.total_in_lo32);
    }
    return Step::FAILED;
  });
  BZ2_bzDecompressEnd(&b);
  return ok;
}

// The dictionary message spells out the value of XZ_DECODER_MEMORY, so the two must be changed
// together.
const char* xz_problem(lzma_ret result) {
  switch (result) {
    case LZMA_FORMAT_ERROR: return "not an xz stream";
    case LZMA_OPTIONS_ERROR: return "options this decoder does not take";
    case LZMA_DATA_ERROR: return "damaged data";
    case LZMA_BUF_ERROR: return "the data ends before the stream does";
    case LZMA_MEMLIMIT_ERROR: return "a dictionary over 64 MiB";
    default: return "a failed check";
  }
}

bool unpack_xz(const std::vector<uint8_t>& packed, uint64_t limit, std::vector<uint8_t>* out) {
  lzma_stream x = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&x, XZ_DECODER_MEMORY, 0) != LZMA_OK) {
    return loader_refuse(ERROR_ALLOCATING_STRUCTURE, "liblzma did not start");
  }
  x.next_in = packed.data();
  x.avail_in = packed.size();
  const bool ok = pump("xz", limit, out, [&](uint8_t* at, size_t room, size_t* made) {
    x.next_out = at;
    x.avail_out = room;
    // All the input is supplied at the start, so once it is used up it stays at 0 and the action
    // stays LZMA_FINISH, as liblzma requires. On a truncated stream, repeated calls without
    // progress end in LZMA_BUF_ERROR, which stops the loop.
    const lzma_ret result = lzma_code(&x, x.avail_in ? LZMA_RUN : LZMA_FINISH);
    *made = room - x.avail_out;
    if (result == LZMA_STREAM_END) return Step::END;
    if (result == LZMA_OK) return Step::MORE;
    unpack_refuse_damaged("xz", "%s (byte %llu)", xz_problem(result), static_cast<unsigned long long>(x.total_in));
    return Step::FAILED;
  });
  lzma_end(&x);
  return ok;
}

// ProTracker 3.6 saves its MOD as the body of a "PTDT" chunk in an IFF "FORM" of type "MODL",
// beside chunks of version, song information and comment.
bool unpack_protracker_iff(const std::vector<uint8_t>& packed, uint64_t limit, std::vector<uint8_t>* out) {
  // Offsets are 64-bit so that adding a chunk size of up to 4 GiB cannot wrap round to an earlier
  // place.
  uint64_t at = IFF_CHUNKS_AT;
  // Guarantees that a full chunk header can be read. Each pass moves on by at least those 8 bytes,
  // so the walk ends even on chunks of size 0.
  while (at + IFF_CHUNK_HEADER <= packed.size()) {
    const uint8_t* chunk = packed.data() + at;
    const uint32_t size = be32(chunk + 4);
    const uint64_t body = at + IFF_CHUNK_HEADER;
    if (std::memcmp(chunk, "PTDT", 4) == 0) {
      // Must come before the copy, whose iterators would otherwise run past the packed data.
      if (body + size > packed.size()) {
        return unpack_refuse_damaged("ProTracker 3.6 IFF", "the PTDT chunk of %u bytes ends past the file's end", size);
      }
      if (size > limit) return unpack_refuse_bomb("ProTracker 3.6 IFF", size, limit);
      out->assign(packed.begin() + static_cast<std::ptrdiff_t>(body), packed.begin() + static_cast<std::ptrdiff_t>(body + size));
      return true;
    }
    // Chunks are padded to an even length, and the pad byte is not in the size: a chunk at 12 with
    // size 5 has its body at 20 and is followed by one at 26.
    at = body + size + (size & 1);
  }
  return unpack_refuse_damaged("ProTracker 3.6 IFF", "no PTDT chunk holds the song");
}

// ---- zip, through libarchive ----

// libarchive, loaded only when a zip comes: it brings libxml2 and ICU, which no other song needs.
struct ZipLibrary {
  SharedLibrary library;
  // decltype does not evaluate its operand, so the header supplies the exact signatures without
  // making the program link to libarchive. Every libarchive call must therefore go through these
  // pointers.
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_read_support_format_zip) support_format_zip = nullptr;
  decltype(&archive_read_open_memory) open_memory = nullptr;
  decltype(&archive_read_next_header) next_header = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;

  bool open(std::string* error) {
    // Stops at the first failure, leaving the reason in error. The pointers may be used only after
    // this returns true; a new function needs both a member above and a lookup here.
    return library.open("libarchive.so.13", error) && library.find(&read_new, "archive_read_new", error) &&
           library.find(&read_free, "archive_read_free", error) &&
           library.find(&error_string, "archive_error_string", error) &&
           library.find(&read_data, "archive_read_data", error) &&
           library.find(&support_format_zip, "archive_read_support_format_zip", error) &&
           library.find(&open_memory, "archive_read_open_memory", error) &&
           library.find(&next_header, "archive_read_next_header", error) &&
           library.find(&entry_filetype, "archive_entry_filetype", error) &&
           library.find(&entry_pathname, "archive_entry_pathname", error);
  }
};

// Owns one libarchive read handle and frees it on every way out of unpack_zip. It keeps a
// reference to the library, which must outlive it, and is not copyable because two destructors
// would free the same handle.
struct ZipReader {
  const ZipLibrary& lib;
  archive* handle;
  explicit ZipReader(const ZipLibrary& library) : lib(library), handle(library.read_new()) {}
  ~ZipReader() {
    if (handle) lib.read_free(handle);
  }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
};

// Takes libarchive's own message from the handle, so it must run before the reader is destroyed.
// The answer is always false, for the caller to return.
bool zip_failed(const ZipReader& zip, const char* doing) {
  const char* said = zip.lib.error_string(zip.handle);
  return unpack_refuse_damaged("zip", "%s: %s", doing, said ? said : "bad data");
}

// The current member's bytes.
bool read_member(const ZipReader& zip, const char* name, uint64_t limit, std::vector<uint8_t>* out) {
  // The limit applies to each member separately, since pump starts by clearing out. A short read
  // is not the end; only 0 is, and a negative count is an error.
  return pump("zip", limit, out, [&](uint8_t* at, size_t room, size_t* made) {
    const la_ssize_t got = zip.lib.read_data(zip.handle, at, room);
    *made = got > 0 ? static_cast<size_t>(got) : 0;
    if (got > 0) return Step::MORE;
    if (got == 0) return Step::END;
    zip_failed(zip, name);
    return Step::FAILED;
  });
}

// Names for the refusal of a zip without a song: as many as the detail holds.
void add_name(std::string* names, const char* name) {
  if (!names->empty()) *names += ", ";
  *names += name;
}

bool unpack_zip(const std::vector<uint8_t>& packed, const char* member, UnpackMemberTest is_song, uint64_t limit,
                std::vector<uint8_t>* out) {
  // Declared before the reader so that it is destroyed after it: the reader's destructor still
  // calls through these pointers.
  ZipLibrary lib;
  std::string why;
  if (!lib.open(&why)) {
    error_set_with_detail(LOADER_OPEN_FAILED_TEXT, "%s", why.c_str());
    return false;
  }
  ZipReader zip(lib);
  archive* a = zip.handle;
  if (!a) return loader_refuse(ERROR_ALLOCATING_STRUCTURE, "libarchive did not start");
  lib.support_format_zip(a);
  // libarchive reads straight from this memory, so packed must stay unchanged until the reader is
  // gone.
  if (lib.open_memory(a, packed.data(), packed.size()) != ARCHIVE_OK) return zip_failed(zip, "the directory");
  std::string names;
  uint32_t files = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int result = lib.next_header(a, &entry);
    if (result == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry, so a zip with minor oddities is read on.
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return zip_failed(zip, "a member's header");
    // Directories and other special entries are neither tested nor counted in the refusal.
    if (lib.entry_filetype(entry) != AE_IFREG) continue;
    const char* name = lib.entry_pathname(entry);
    if (!name) name = "?";
    ++files;
    if (member) {
      // A member asked for by name must match its whole path in the zip, case included, and is
      // returned without the is_song test.
      if (std::strcmp(name, member) == 0) return read_member(zip, name, limit, out);
      continue;
    }
    // With no name given, files are unpacked whole one after another until is_song accepts one,
    // whose bytes are then already in out. A member that cannot be read ends the search, even if a
    // song might follow it.
    if (!read_member(zip, name, limit, out)) return false;
    if (is_song(out->data(), static_cast<uint32_t>(out->size()))) return true;
    add_name(&names, name);
  }
  // Drops the bytes of the last rejected member.
  out->clear();
  if (member) {
    error_set_with_detail(LOADER_OPEN_FAILED_TEXT, "the zip holds no file named '%s'", member);
    return false;
  }
  // Two files without a song give "(2 files: a.txt, b.txt)"; an empty zip gives "(0 files)".
  error_set_in_words(LOADER_UNKNOWN_FORMAT_TEXT, "the zip holds no song (%u file%s%s%s)", files,
                          files == 1 ? "" : "s", files ? ": " : "", names.c_str());
  return false;
}

}  // namespace

// Formats the detail first, cut to ERROR_DETAIL_SIZE if it is longer, then puts the packing's name
// in front. It returns false so that a decoder can refuse and return in one statement.
bool unpack_refuse_damaged(const char* packing, const char* format, ...) {
  char said[ERROR_DETAIL_SIZE];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(said, sizeof said, format, arguments);
  va_end(arguments);
  loader_refuse(ERROR_LOADING_HEADER, "%s data damaged: %s", packing, said);
  return false;
}

bool unpack_refuse_bomb(const char* packing, uint64_t unpacked, uint64_t limit) {
  char limit_text[24];
  char unpacked_text[24];
  // The counts are printed from 32 bits, so larger ones are held at 4294967295 instead of wrapping
  // to a small, misleading number.
  report_count_text(static_cast<uint32_t>(limit > UINT32_MAX ? UINT32_MAX : limit), limit_text, sizeof limit_text);
  report_count_text(static_cast<uint32_t>(unpacked > UINT32_MAX ? UINT32_MAX : unpacked), unpacked_text,
                    sizeof unpacked_text);
  loader_refuse(ERROR_ALLOCATING_STRUCTURE, "%s data unpacks past %s bytes, the memory left for a song (%s seen)",
                packing, limit_text, unpacked_text);
  return false;
}

// There is no default case, so a compiler that warns about unhandled enumerators will point here
// when a packing is added.
const char* unpack_name(Packing packing) {
  switch (packing) {
    case Packing::GZIP: return "gzip";
    case Packing::BZIP2: return "bzip2";
    case Packing::XZ: return "xz";
    case Packing::ZIP: return "zip";
    case Packing::MMCMP: return "MMCMP";
    case Packing::POWERPACKER: return "PowerPacker";
    case Packing::PROTRACKER_IFF: return "ProTracker 3.6 IFF";
    case Packing::NONE: break;
  }
  return "";
}

// Each comparison is preceded by a size check, so a short head is never read past its end; it
// simply matches fewer packings. The caller should pass at least 12 bytes where the file has them,
// since the IFF test needs the type at 8 to 11.
Packing unpack_identify(const uint8_t* head, uint32_t size) {
  for (const Magic& m : MAGICS) {
    if (size >= m.size && std::memcmp(head, m.bytes, m.size) == 0) {
      // bzip2 names its block size next, '1' to '9'.
      if (m.packing == Packing::BZIP2 && (size < 4 || head[3] < '1' || head[3] > '9')) continue;
      // FORM opens every kind of IFF file, so without the type check pictures and sounds would be
      // taken for songs.
      if (m.packing == Packing::PROTRACKER_IFF && (size < IFF_TYPE_AT + 4 || std::memcmp(head + IFF_TYPE_AT, "MODL", 4) != 0)) {
        continue;
      }
      return m.packing;
    }
  }
  return Packing::NONE;
}

// member and is_song matter only for a zip; the other packings hold a single stream. Packing::NONE
// copies the input unchanged, without applying the limit.
bool unpack_image(Packing packing, const std::vector<uint8_t>& packed, const char* member, UnpackMemberTest is_song,
                  uint64_t limit, std::vector<uint8_t>* out) {
  switch (packing) {
    case Packing::GZIP: return unpack_gzip(packed, limit, out);
    case Packing::BZIP2: return unpack_bzip2(packed, limit, out);
    case Packing::XZ: return unpack_xz(packed, limit, out);
    case Packing::ZIP: return unpack_zip(packed, member, is_song, limit, out);
    case Packing::MMCMP: return unpack_mmcmp(packed, limit, out);
    case Packing::POWERPACKER: return unpack_powerpacker(packed, limit, out);
    case Packing::PROTRACKER_IFF: return unpack_protracker_iff(packed, limit, out);
    case Packing::NONE: break;
  }
  *out = packed;
  return true;
}
