#include "host/wav_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/messages.h"
#include "host/sample_convert.h"
#include "host/user_messages.h"

namespace audio {

namespace {

inline constexpr uint32_t RIFF_SIZE_OFFSET = 4;
// Holds for the 44-byte PCM header. The float header has its data size at byte 54, so
// write_size_fields must not be used on a float file.
inline constexpr uint32_t DATA_SIZE_OFFSET = 40;
inline constexpr uint16_t WAV_FORMAT_PCM = 1;
inline constexpr uint16_t WAV_FORMAT_IEEE_FLOAT = 3;
inline constexpr float INT16_SCALE = 32768.0f;

// File descriptors of the open sinks, -1 for a free slot. Read by the signal-time finalizer, so
// lock-free atomics, constant-initialised (no guard a signal could run into).
struct SignalTable {
  std::atomic<int> fds[WAV_SIGNAL_SLOTS];
};
static_assert(std::atomic<int>::is_always_lock_free);
// Ties the slot count to the eight initialisers below: a slot without one would start at 0, which
// is a valid descriptor, not a free slot.
static_assert(WAV_SIGNAL_SLOTS == 8);
constinit SignalTable signal_table{{-1, -1, -1, -1, -1, -1, -1, -1}};

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// pwrite until done; no allocation, no stdio, so also usable from a signal handler.
bool pwrite_all(int fd, const uint8_t* bytes, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t n = pwrite(fd, bytes, count, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}


// Rewrites both sizes of a PCM header in place. For 176400 data bytes the RIFF field gets 176436,
// as it leaves out its own first 8 bytes. pwrite does not move the file offset, so the next append
// still lands at the end, but the descriptor must be seekable.
bool write_size_fields(int fd, uint32_t data_bytes) {
  uint8_t field[4];
  put_le32(field, data_bytes + (WAV_HEADER_BYTES - 8));
  if (!pwrite_all(fd, field, 4, RIFF_SIZE_OFFSET)) return false;
  put_le32(field, data_bytes);
  return pwrite_all(fd, field, 4, DATA_SIZE_OFFSET);
}

}  // namespace

uint32_t wav_header_bytes(const WavFormat& format, uint32_t data_bytes, uint8_t out[WAV_FLOAT_HEADER_BYTES]) {
  const uint16_t sample_bytes = format.float_samples ? 4 : 2;
  const uint16_t block_bytes = static_cast<uint16_t>(sample_bytes * OUTPUT_CHANNELS);
  const uint32_t header_bytes = format.float_samples ? WAV_FLOAT_HEADER_BYTES : WAV_HEADER_BYTES;
  uint8_t* p = out;
  std::memcpy(p, "RIFF", 4);
  put_le32(p + 4, data_bytes + (header_bytes - 8));
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put_le32(p + 16, format.float_samples ? 18 : 16);  // fmt chunk size
  put_le16(p + 20, format.float_samples ? WAV_FORMAT_IEEE_FLOAT : WAV_FORMAT_PCM);
  put_le16(p + 22, OUTPUT_CHANNELS);
  put_le32(p + 24, format.rate_hz);
  put_le32(p + 28, format.rate_hz * block_bytes);  // bytes per second
  put_le16(p + 32, block_bytes);                   // block align
  put_le16(p + 34, static_cast<uint16_t>(8 * sample_bytes));
  // Both formats share the layout of the first 36 bytes. Float adds 14 here, so its data chunk
  // starts at byte 50 and its samples at 58, against 36 and 44 for PCM.
  p += 36;
  if (format.float_samples) {
    put_le16(p, 0);  // no extension
    std::memcpy(p + 2, "fact", 4);
    put_le32(p + 6, 4);
    put_le32(p + 10, data_bytes / block_bytes);  // frames
    p += 14;
  }
  std::memcpy(p, "data", 4);
  put_le32(p + 4, data_bytes);
  return header_bytes;
}

namespace {

// The output file opened for the real-time sink: written in place, the songs refused.
std::unique_ptr<host::OutputFile> open_output_file(const std::string& path,
                                                   const std::vector<host::FileIdentity>& protected_files,
                                                   std::string* error) {
  auto file = std::make_unique<host::OutputFile>(path, false, host::OutputWriting::in_place);
  std::string reason;
  // The check comes first, so a refused path is never passed on to open. Either step leaves its
  // reason for the message.
  if (!file->check(protected_files, &reason, "is a song to play; name another output") || !file->open(&reason)) {
    *error = path + ": " + reason;
    return nullptr;
  }
  return file;
}

// A WAV stream that owns the output it writes to.
class WavStreamOutput : public AudioSink {
 public:
  WavStreamOutput(std::unique_ptr<host::OutputFile> file, std::unique_ptr<WavStreamSink> stream)
      : file_(std::move(file)), stream_(std::move(stream)) {}
  bool write(const int16_t* frames, size_t count) override { return stream_->write(frames, count); }
  bool finish() override {
    // A repeated call returns the first result without finishing the stream or committing the file
    // again.
    if (finished_) return ok_;
    finished_ = true;
    std::string error;
    ok_ = stream_->finish() && file_->commit(&error);
    return ok_;
  }

 private:
  // Declared before stream_, so it is destroyed after it: stream_ writes to the descriptor this
  // object holds.
  std::unique_ptr<host::OutputFile> file_;
  std::unique_ptr<WavStreamSink> stream_;
  bool finished_ = false;
  bool ok_ = false;
};

}  // namespace

std::unique_ptr<WavSink> WavSink::open(const std::string& path, std::string* error) {
  std::unique_ptr<host::OutputFile> file = open_output_file(path, {}, error);
  if (!file) return nullptr;
  if (file->stream()) {
    *error = path + ": is not a regular file";
    return nullptr;
  }
  return start(std::move(file), error);
}

std::unique_ptr<WavSink> WavSink::start(std::unique_ptr<host::OutputFile> file, std::string* error) {
  uint8_t header[WAV_FLOAT_HEADER_BYTES];
  // The sizes start at zero, matching a file without samples; patch_sizes raises them later.
  wav_header_bytes(WavFormat{}, 0, header);
  if (!write_all(file->fd(), header, WAV_HEADER_BYTES)) {
    *error = file->path() + ": " + host::errno_text(errno);
    return nullptr;
  }
  return std::unique_ptr<WavSink>(new WavSink(std::move(file)));
}

std::unique_ptr<AudioSink> open_wav_output(const std::string& path,
                                           const std::vector<host::FileIdentity>& protected_files, std::string* error) {
  std::unique_ptr<host::OutputFile> file = open_output_file(path, protected_files, error);
  if (!file) return nullptr;
  if (!file->stream()) return WavSink::start(std::move(file), error);
  std::unique_ptr<WavStreamSink> stream = WavStreamSink::open(file->fd(), WavFormat{}, error);
  if (!stream) {
    *error = path + ": " + *error;
    return nullptr;
  }
  return std::make_unique<WavStreamOutput>(std::move(file), std::move(stream));
}

// fd_ is read from the member file_, as the parameter has been moved from by then; this needs
// file_ declared before fd_. The exchange claims the first free slot atomically. With all eight
// taken, signal_slot_ stays -1 and the sink works as usual, but a signal does not repair its
// header.
WavSink::WavSink(std::unique_ptr<host::OutputFile> file) : file_(std::move(file)), fd_(file_->fd()) {
  for (int i = 0; i < WAV_SIGNAL_SLOTS; ++i) {
    int expected = -1;
    if (signal_table.fds[i].compare_exchange_strong(expected, fd_)) {
      signal_slot_ = i;
      break;
    }
  }
}

WavSink::~WavSink() { finish(); }

bool WavSink::patch_sizes() {
  patched_bytes_ = data_bytes_;
  return write_size_fields(fd_, data_bytes_);
}

bool WavSink::write(const int16_t* frames, size_t count) {
  if (fd_ < 0 || failed_) return false;
  if (count == 0) return true;
  // Whole frames that still fit under the 32-bit size limit. With 8 bytes left the room is 2, so
  // of 5 frames 2 are written, and the call then reports the file full and returns false.
  const uint32_t room = (WAV_MAX_DATA_BYTES - data_bytes_) / WAV_FRAME_BYTES;
  const bool full = count > room;
  if (full) count = room;
  const size_t bytes = count * WAV_FRAME_BYTES;
  bool ok = true;
  if (std::endian::native == std::endian::little) {
    ok = write_all(fd_, reinterpret_cast<const uint8_t*>(frames), bytes);
  } else {
    std::vector<uint8_t> le(bytes);
    for (size_t i = 0; i < count * OUTPUT_CHANNELS; ++i) put_le16(&le[2 * i], static_cast<uint16_t>(frames[i]));
    ok = write_all(fd_, le.data(), bytes);
  }
  if (ok) {
    // Counted only after the whole block is written, so on failure data_bytes_ still marks the end
    // of the last complete block, which is where the truncation below cuts.
    data_bytes_ += static_cast<uint32_t>(bytes);
    // The sizes follow at most a second behind (a crash loses no more; a signal or finish() puts
    // them right at once), instead of a second write for every block.
    if (data_bytes_ - patched_bytes_ >= WAV_PATCH_BYTES) ok = patch_sizes();
  } else {
    // A short write (a full disk, a size limit) leaves part of the frames behind: cut them off,
    // so the header still counts what the file holds.
    const int write_errno = errno;
    if (ftruncate(fd_, static_cast<off_t>(WAV_HEADER_BYTES + data_bytes_)) != 0) failed_ = true;
    errno = write_errno;
  }
  if (!ok) {
    host_message("cannot write the WAV file: %s", std::strerror(errno));
    failed_ = true;
    return false;
  }
  if (full) {
    host_message("the WAV file is full (4 GB); later audio is dropped");
    failed_ = true;
    return false;
  }
  return true;
}

bool WavSink::finish() {
  // A negative fd_ marks the sink as finished, so the destructor does nothing after an explicit
  // finish, and write refuses further frames.
  if (fd_ < 0) return !failed_;
  if (signal_slot_ >= 0) {
    // Only our own entry: after a signal-time finalize the slot may belong to another sink.
    int mine = fd_;
    // Done before the commit, so a later signal cannot truncate or patch a descriptor number that
    // may by then belong to another file.
    signal_table.fds[signal_slot_].compare_exchange_strong(mine, -1);
  }
  signal_slot_ = -1;
  std::string error;
  // The sizes are written even after a failed write, so the header covers the frames that were
  // kept. The commit is skipped if they cannot be written.
  const bool ok = patch_sizes() && file_->commit(&error);
  fd_ = -1;
  return ok && !failed_;
}

std::unique_ptr<WavStreamSink> WavStreamSink::open(int fd, const WavFormat& format, std::string* error,
                                                   bool sizes_at_finish) {
  uint8_t header[WAV_FLOAT_HEADER_BYTES];
  const uint32_t header_bytes = wav_header_bytes(format, WAV_STREAM_DATA_BYTES, header);
  if (!write_all(fd, header, header_bytes)) {
    *error = host::errno_text(errno);
    return nullptr;
  }
  // Float turns sizes_at_finish off, since write_size_fields knows only the PCM offsets.
  return std::unique_ptr<WavStreamSink>(new WavStreamSink(fd, format, sizes_at_finish && !format.float_samples));
}

bool WavStreamSink::finish() {
  if (!sizes_at_finish_ || failed_) return !failed_;
  // Cleared first, so a second finish returns the result without writing the sizes again.
  sizes_at_finish_ = false;
  if (!write_size_fields(fd_, data_bytes_)) {
    host_message("cannot write the WAV file: %s", std::strerror(errno));
    failed_ = true;
  }
  return !failed_;
}

bool WavStreamSink::write(const int16_t* frames, size_t count) {
  if (failed_) return false;
  bool full = false;
  // The size limit applies only when real sizes will go into the header; a plain stream is not
  // counted and may run on past 4 GB.
  if (sizes_at_finish_) {
    const uint32_t room = (WAV_MAX_DATA_BYTES - data_bytes_) / WAV_FRAME_BYTES;
    full = count > room;
    if (full) count = room;
    // Counted before the write, unlike in WavSink: a failed write sets failed_, and finish then
    // does not use the count.
    data_bytes_ += static_cast<uint32_t>(count * WAV_FRAME_BYTES);
  }
  const size_t samples = count * OUTPUT_CHANNELS;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frames);
  size_t size = samples * sizeof(int16_t);
  if (format_.float_samples) {
    floats_.resize(samples);
    // Scaling by 1/32768 maps -32768 to -1.0 and 32767 to just under 1.0, exactly, as the factor
    // is a power of two.
    int16_to_floats(frames, samples, 1.0f / INT16_SCALE, floats_.data());
    bytes = reinterpret_cast<const uint8_t*>(floats_.data());
    size = samples * sizeof(float);
  }
  if (std::endian::native != std::endian::little) {
    // WAV is little-endian: each sample's bytes reversed.
    const size_t width = format_.float_samples ? 4 : 2;
    // Works on a copy, because the bytes may be the caller's const frames.
    bytes_.assign(bytes, bytes + size);
    for (size_t i = 0; i < size; i += width) std::reverse(bytes_.begin() + i, bytes_.begin() + i + width);
    bytes = bytes_.data();
  }
  if (!write_all(fd_, bytes, size)) {
    host_message("cannot write the WAV %s: %s", sizes_at_finish_ ? "file" : "stream", std::strerror(errno));
    failed_ = true;
  } else if (full) {
    host_message("the WAV file is full (4 GB); later audio is dropped");
    failed_ = true;
  }
  return !failed_;
}

void wav_finalize_for_signal() {
  for (auto& slot : signal_table.fds) {
    // Taking the descriptor out of its slot in one step means that a second signal interrupting
    // this loop does not handle the same file again.
    const int fd = slot.exchange(-1);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(WAV_HEADER_BYTES)) continue;
    // The length on disk stands in for the sink's own count, which an interrupted write may have
    // left behind. A file of 1047 bytes has 1003 of data; dropping the torn 3 leaves 1000, so it
    // is cut to 1044 bytes and its size fields become 1036 and 1000.
    uint64_t data = static_cast<uint64_t>(st.st_size) - WAV_HEADER_BYTES;
    if (data > WAV_MAX_DATA_BYTES) data = WAV_MAX_DATA_BYTES;
    data -= data % WAV_FRAME_BYTES;
    if (ftruncate(fd, static_cast<off_t>(WAV_HEADER_BYTES + data)) != 0) continue;
    write_size_fields(fd, static_cast<uint32_t>(data));
  }
}

namespace {
void finalize_and_end(int signal_number) {
  wav_finalize_for_signal();
  // With the default action restored, the raised signal ends the process as that signal, so a
  // waiting parent sees the true cause. It is blocked while its own handler runs and takes effect
  // on return.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}
}  // namespace

void wav_finalize_on_terminating_signals() {
  struct sigaction action{};
  action.sa_handler = finalize_and_end;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    struct sigaction current{};
    if (sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

// On failure errno is left for the caller to report, and part of the bytes may already be written;
// WavSink::write cuts those off.
bool write_all(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace audio
