// The loaders' toolkit for reading: one bounded reader over the file being loaded, a block stream
// for packed data, numbers inside records, text fields, and the refusal that says what it saw.
// Owns: nothing global; a reader keeps the file's length and its own position over loader_file.
// Called by: every format loader, from its identify and load (the pipeline keeps loader_file open).
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/error.h"

// ---- Numbers inside bytes already read ----
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24; }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1] << 16 | p[2] << 8 | p[3]); }

// Refuses the load: last_error takes the fixed text of error, the detail says what the loader saw
// ("version 0x0105 (this reader takes 0x0102 to 0x0104)"), printf-style. Always 0.
uint16_t loader_refuse(ErrorNumber error, const char* format, ...) __attribute__((format(printf, 2, 3)));

// For identify: count bytes at offset of loader_file, whatever its length (also one too long to
// measure); false when they are not all there.
bool loader_peek(uint32_t offset, void* out, uint32_t count);

// A bounded view of loader_file. Every read stays inside the file: a read that would pass its end
// reads nothing and says so, and the `need` forms turn that into a refusal naming what was read.
// Reads go in whole blocks, never a byte at a time.
class FileReader {
 public:
  // Over the file being loaded, its length measured now (0 when it cannot be).
  static FileReader of_loader_file();

  uint32_t length() const { return length_; }
  // False when the file's length could not be measured (2 GiB or more): it reads as empty then.
  bool measured() const { return measured_; }
  uint32_t position() const { return position_; }
  // Bytes from offset to the end; 0 at or past it.
  uint32_t left_from(uint64_t offset) const { return offset < length_ ? static_cast<uint32_t>(length_ - offset) : 0; }
  uint32_t left() const { return left_from(position_); }
  // Whether [offset, offset + count) lies inside the file.
  bool holds(uint64_t offset, uint64_t count) const { return offset <= length_ && count <= length_ - offset; }

  // Moves to offset (the end itself included); false past the end, the position unchanged.
  bool seek(uint64_t offset);
  // count bytes at the position into out, the position after them; false when fewer are left
  // (nothing read, the position unchanged) or the file fails.
  bool read(void* out, uint32_t count);
  bool read_at(uint64_t offset, void* out, uint32_t count);
  // A record struct read whole.
  template <class Record>
  bool read_record(Record* out) {
    static_assert(std::is_trivially_copyable_v<Record>);
    return read(out, sizeof(Record));
  }
  // As much of count bytes at offset as the file holds, the rest of out zeroed: records whose
  // last fields a short file lacks. The number of bytes read.
  uint32_t read_some_at(uint64_t offset, void* out, uint32_t count);

  // read / read_at, refusing with error when the bytes are not there; what names them for the
  // detail ("pattern 3 header"). 1 or 0.
  uint16_t need(void* out, uint32_t count, ErrorNumber error, const char* what);
  uint16_t need_at(uint64_t offset, void* out, uint32_t count, ErrorNumber error, const char* what);
  // The refusal need gives for count bytes at offset that the file lacks. Always 0.
  uint16_t refuse_past_end(uint64_t offset, uint64_t count, ErrorNumber error, const char* what) const;

 private:
  int16_t file_ = -1;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  bool measured_ = false;
};

// A run of bytes read in blocks (packed pattern data): next gives the bytes one by one from a
// block buffer and false once the run, or the file, is used up.
class ByteStream {
 public:
  ByteStream(FileReader& file, uint64_t offset, uint32_t count);
  // Inline: pattern decoders take every byte of their patterns through here.
  bool next(uint8_t* byte) {
    if (at_ == have_ && !refill()) return false;
    *byte = block_[at_++];
    return true;
  }
  // The next byte, or 0 once the run is used up.
  uint8_t next_or_zero() {
    uint8_t byte = 0;
    return next(&byte) ? byte : 0;
  }
  bool empty() const { return at_ == have_ && left_ == 0; }
  // The file offset of the next byte.
  uint64_t position() const { return offset_ - have_ + at_; }
  // Starts over as a run of count bytes at offset.
  void restart(uint64_t offset, uint32_t count);

 private:
  // The next block of the run into block_; false at its end or when the file cannot be read.
  bool refill();

  static constexpr uint32_t BLOCK_SIZE = 4096;
  FileReader& file_;
  uint64_t offset_;  // of the next block
  uint32_t left_;    // bytes of the run not yet fetched
  uint32_t have_ = 0;
  uint32_t at_ = 0;
  uint8_t block_[BLOCK_SIZE];
};

// ---- Text fields ----
// A fixed-width text field as a module text (control bytes as blanks, trailing blanks and 0xFF
// fillers trimmed) into *out, null when blank. False with "Error allocating structure" only when memory ran out for a
// field with something in it.
bool loader_copy_text(char** out, const uint8_t* field, uint16_t size);
// The field's length up to its first NUL, for formats whose texts end there.
uint16_t loader_text_length(const uint8_t* field, uint16_t size);
