/*
 * Gives the loaders bounded access to the open file. A FileReader keeps its own position and seeks
 * before each read, so readers, streams and peeks can share one file handle. Bounds are checked in
 * 64 bits before an offset is narrowed, and read_blocks does the transfers. ByteStream fetches its
 * blocks through a reader's read_at, and the need forms turn a failed read into a loader_refuse
 * message.
 */
#include "loader/file_reader.h"

#include <cstdarg>

#include "base/services.h"
#include "loader/loader_state.h"
#include "loader/pipeline.h"

namespace {

// file_read moves at most this much at once.
constexpr uint32_t READ_BLOCK = 0x8000;

// 70000 bytes go as 32768, 32768 and 4464. On false, out may already hold the earlier blocks.
bool read_blocks(int16_t file, uint8_t* out, uint32_t count) {
  while (count > 0) {
    const uint16_t n = static_cast<uint16_t>(count < READ_BLOCK ? count : READ_BLOCK);
    if (file_read(file, out, n) != n) return false;
    out += n;
    count -= n;
  }
  return true;
}

}  // namespace

uint16_t loader_refuse(ErrorNumber error, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  error_set_detailed(error_text[error], format, arguments);
  va_end(arguments);
  return 0;
}

FileReader FileReader::of_loader_file() {
  FileReader r;
  r.file_ = loader_state().loader_file;
  const int32_t length = file_seek(r.file_, 0, FILE_SEEK_END);
  r.measured_ = length >= 0;
  r.length_ = r.measured_ ? static_cast<uint32_t>(length) : 0;
  return r;
}

bool loader_peek(uint32_t offset, void* out, uint32_t count) {
  const int16_t file = loader_state().loader_file;
  if (file_seek(file, static_cast<int32_t>(offset), FILE_SEEK_START) != static_cast<int32_t>(offset)) return false;
  return read_blocks(file, static_cast<uint8_t*>(out), count);
}

bool FileReader::seek(uint64_t offset) {
  if (offset > length_) return false;
  position_ = static_cast<uint32_t>(offset);
  return true;
}

bool FileReader::read(void* out, uint32_t count) {
  if (!holds(position_, count)) return false;
  if (file_seek(file_, static_cast<int32_t>(position_), FILE_SEEK_START) != static_cast<int32_t>(position_)) return false;
  if (!read_blocks(file_, static_cast<uint8_t*>(out), count)) return false;
  position_ += count;
  return true;
}

// On success the position ends after the bytes read, not where it was before; only a failure puts
// it back.
bool FileReader::read_at(uint64_t offset, void* out, uint32_t count) {
  const uint32_t before = position_;
  if (!seek(offset) || !read(out, count)) {
    position_ = before;
    return false;
  }
  return true;
}

uint32_t FileReader::read_some_at(uint64_t offset, void* out, uint32_t count) {
  const uint32_t available = left_from(offset);
  const uint32_t n = count < available ? count : available;
  auto* bytes = static_cast<uint8_t*>(out);
  // With 5 of 8 bytes left, 5 are read, 3 zeroed and 5 returned. A failed read zeroes all 8 and
  // returns 0, so out never keeps old bytes.
  if (n == 0 || !read_at(offset, bytes, n)) {
    mem_fill(bytes, 0, count);
    return 0;
  }
  mem_fill(bytes + n, 0, count - n);
  return n;
}

uint16_t FileReader::refuse_past_end(uint64_t offset, uint64_t count, ErrorNumber error, const char* what) const {
  return loader_refuse(error, "%s: %llu bytes at offset %llu pass the file's end at %u", what,
                       static_cast<unsigned long long>(count), static_cast<unsigned long long>(offset), length_);
}

uint16_t FileReader::need(void* out, uint32_t count, ErrorNumber error, const char* what) {
  if (read(out, count)) return 1;
  // The failed read left the position alone, so this test still tells a short file from a read
  // error.
  if (!holds(position_, count)) return refuse_past_end(position_, count, error, what);
  return loader_refuse(error, "%s: the file could not be read at offset %u", what, position_);
}

uint16_t FileReader::need_at(uint64_t offset, void* out, uint32_t count, ErrorNumber error, const char* what) {
  if (read_at(offset, out, count)) return 1;
  if (!holds(offset, count)) return refuse_past_end(offset, count, error, what);
  return loader_refuse(error, "%s: the file could not be read at offset %llu", what, static_cast<unsigned long long>(offset));
}

// The run is cut to what the file holds. The reader is kept by reference, so it must outlive the
// stream.
ByteStream::ByteStream(FileReader& file, uint64_t offset, uint32_t count)
    : file_(file), offset_(offset), left_(count < file.left_from(offset) ? count : file.left_from(offset)) {}

void ByteStream::restart(uint64_t offset, uint32_t count) {
  offset_ = offset;
  left_ = count < file_.left_from(offset) ? count : file_.left_from(offset);
  have_ = 0;
  at_ = 0;
}

bool ByteStream::refill() {
  if (left_ == 0) return false;
  const uint32_t n = left_ < BLOCK_SIZE ? left_ : BLOCK_SIZE;
  if (!file_.read_at(offset_, block_, n)) {
    // Dropping the rest of the run makes later calls to next fail at once instead of trying the
    // file again.
    left_ = 0;
    have_ = 0;
    at_ = 0;
    return false;
  }
  offset_ += n;
  left_ -= n;
  have_ = n;
  at_ = 0;
  return true;
}

bool loader_copy_text(char** out, const uint8_t* field, uint16_t size) {
  *out = loader_dup_text(reinterpret_cast<const char*>(field), size);
  if (*out) return true;
  // A null from loader_dup_text means a blank field or no memory; a byte above a space that is not
  // the 0xFF filler proves it was memory.
  for (uint16_t i = 0; i < size; ++i) {
    if (field[i] > ' ' && field[i] != 0xFF) {
      error_state().last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
      return false;
    }
  }
  return true;
}

uint16_t loader_text_length(const uint8_t* field, uint16_t size) {
  uint16_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return n;
}
