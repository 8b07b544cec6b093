#include "host/encoded_sink.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/messages.h"
#include "base/shared_library.h"
#include "host/wav_sink.h"

namespace audio {

const char* const ENCODING_NAMES = "wav, flac, ogg, opus, mp3";

namespace {

struct EncodingEntry {
  Encoding encoding;
  const char* name;
  const char* title;  // as people write it
  int sndfile_container;
  int sndfile_int16;    // the subtype for 16-bit samples (or the codec of a lossy container)
  bool holds_float;     // has 32-bit float samples of its own
  bool needs_seek;      // goes back to the start to complete its header
  bool lossy;           // its encoder takes float samples (libsndfile 1.2.0 garbles 16-bit input to MP3)
};

constexpr std::array<EncodingEntry, 5> ENCODINGS = {{
    {Encoding::wav, "wav", "WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_16, true, false, false},
    {Encoding::flac, "flac", "FLAC", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, false, true, false},
    {Encoding::ogg, "ogg", "Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS, false, false, true},
    {Encoding::opus, "opus", "Opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, false, false, true},
    {Encoding::mp3, "mp3", "MP3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, false, true, true},
}};

constexpr std::array<uint32_t, 5> OPUS_RATES_HZ = {8000, 12000, 16000, 24000, 48000};
constexpr uint32_t OPUS_DEFAULT_RATE_HZ = 48000;
constexpr float INT16_SCALE = 32768.0f;

// libsndfile gives each Ogg stream a serial number from the clock; a fixed one keeps a render's
// bytes the same every time. Pages carry it at byte 14 and a CRC over the page at byte 22.
constexpr uint32_t OGG_SERIAL = 0x546F6E76;  // "Tonv"
constexpr size_t OGG_HEADER_BYTES = 27;
constexpr size_t OGG_SERIAL_OFFSET = 14;
constexpr size_t OGG_CRC_OFFSET = 22;
constexpr size_t OGG_SEGMENT_COUNT_OFFSET = 26;
constexpr uint32_t OGG_CRC_POLYNOMIAL = 0x04C11DB7;

const EncodingEntry& entry_of(Encoding encoding) {
  return *std::find_if(ENCODINGS.begin(), ENCODINGS.end(), [&](const EncodingEntry& e) { return e.encoding == encoding; });
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The CRC of an Ogg page: polynomial 0x04C11DB7, not reflected, starting at 0.
uint32_t ogg_crc(const uint8_t* bytes, size_t count) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ OGG_CRC_POLYNOMIAL : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < count; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
  return crc;
}


// libsndfile's file access, over a descriptor: seeks where the descriptor can, and for Ogg the
// pages held back until whole, so their serial number can be set.
class Descriptor {
 public:
  Descriptor(int fd, bool stream, bool ogg) : fd_(fd), stream_(stream), ogg_(ogg) {}

  static SF_VIRTUAL_IO callbacks() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* self) { return static_cast<Descriptor*>(self)->length_; };
    io.seek = [](sf_count_t offset, int whence, void* self) { return static_cast<Descriptor*>(self)->seek(offset, whence); };
    io.read = [](void* buffer, sf_count_t count, void* self) { return static_cast<Descriptor*>(self)->read(buffer, count); };
    io.write = [](const void* bytes, sf_count_t count, void* self) {
      return static_cast<Descriptor*>(self)->write(static_cast<const uint8_t*>(bytes), count);
    };
    io.tell = [](void* self) { return static_cast<Descriptor*>(self)->position_; };
    return io;
  }

  // Writes what an Ogg stream left that is not a whole page (nothing, for a well-formed one).
  bool flush() {
    if (!pending_.empty() && !put(pending_.data(), pending_.size())) return false;
    pending_.clear();
    return !failed_;
  }
  bool failed() const { return failed_; }
  int error_number() const { return error_number_; }

 private:
  sf_count_t seek(sf_count_t offset, int whence) {
    if (stream_) return -1;
    const off_t at = lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) return -1;
    position_ = at;
    return position_;
  }
  sf_count_t read(void* buffer, sf_count_t count) {
    if (stream_) return 0;
    const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
    if (n <= 0) return 0;
    position_ += n;
    return n;
  }
  // Always takes everything: a failure is kept here for the sink to report, because libsndfile's
  // own error paths leak the encoder's state (its Ogg Vorbis close, seen with LeakSanitizer).
  sf_count_t write(const uint8_t* bytes, sf_count_t count) {
    position_ += count;
    length_ = std::max(length_, position_);
    if (!ogg_) {
      put(bytes, static_cast<size_t>(count));
      return count;
    }
    pending_.insert(pending_.end(), bytes, bytes + count);
    while (whole_page_bytes() > 0) {
      const size_t page = whole_page_bytes();
      put_le32(&pending_[OGG_SERIAL_OFFSET], OGG_SERIAL);
      put_le32(&pending_[OGG_CRC_OFFSET], 0);
      put_le32(&pending_[OGG_CRC_OFFSET], ogg_crc(pending_.data(), page));
      put(pending_.data(), page);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(page));
    }
    return count;
  }
  // The length of the page at the start of pending_ once all of it is there, else 0.
  size_t whole_page_bytes() const {
    if (pending_.size() < OGG_HEADER_BYTES || std::memcmp(pending_.data(), "OggS", 4) != 0) return 0;
    const size_t segments = pending_[OGG_SEGMENT_COUNT_OFFSET];
    if (pending_.size() < OGG_HEADER_BYTES + segments) return 0;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += pending_[OGG_HEADER_BYTES + i];
    const size_t page = OGG_HEADER_BYTES + segments + body;
    return pending_.size() >= page ? page : 0;
  }
  bool put(const uint8_t* bytes, size_t count) {
    if (failed_) return false;
    if (!write_all(fd_, bytes, count)) {
      error_number_ = errno;
      failed_ = true;
    }
    return !failed_;
  }

  int fd_;
  bool stream_;
  bool ogg_;
  sf_count_t position_ = 0;
  sf_count_t length_ = 0;
  std::vector<uint8_t> pending_;
  bool failed_ = false;
  int error_number_ = 0;
};

// libsndfile, loaded when an encoded file is opened rather than at start-up: a render to a 16-bit
// WAV file and the players never map it and its codecs (about 1 MB of a small render's memory).
struct Sndfile {
  // False, with what went wrong in *error, when the library or one of its functions is missing.
  bool load(std::string* error) {
    return library.open("libsndfile.so.1", error) && library.find(&open_virtual, "sf_open_virtual", error) &&
           library.find(&strerror, "sf_strerror", error) && library.find(&command, "sf_command", error) &&
           library.find(&writef_float, "sf_writef_float", error) &&
           library.find(&writef_short, "sf_writef_short", error) && library.find(&close, "sf_close", error);
  }

  SharedLibrary library;
  decltype(&::sf_open_virtual) open_virtual = nullptr;
  decltype(&::sf_strerror) strerror = nullptr;
  decltype(&::sf_command) command = nullptr;
  decltype(&::sf_writef_float) writef_float = nullptr;
  decltype(&::sf_writef_short) writef_short = nullptr;
  decltype(&::sf_close) close = nullptr;
};

class SndfileSink : public AudioSink {
 public:
  static std::unique_ptr<AudioSink> open(int fd, bool stream, const EncodedFormat& format, std::string* error) {
    const EncodingEntry& e = entry_of(format.encoding);
    auto sink = std::unique_ptr<SndfileSink>(new SndfileSink(fd, stream, format));
    if (!sink->sndfile_.load(error)) return nullptr;
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.rate_hz);
    info.channels = OUTPUT_CHANNELS;
    info.format = e.sndfile_container | (format.float_samples && e.holds_float ? SF_FORMAT_FLOAT : e.sndfile_int16);
    SF_VIRTUAL_IO io = Descriptor::callbacks();
    sink->file_ = sink->sndfile_.open_virtual(&io, SFM_WRITE, &info, &sink->descriptor_);
    if (!sink->file_) {
      *error = sink->descriptor_.error_number() ? std::strerror(sink->descriptor_.error_number())
                                                : sink->sndfile_.strerror(nullptr);
      return nullptr;
    }
    if (sink->descriptor_.failed()) {
      *error = std::strerror(sink->descriptor_.error_number());
      return nullptr;
    }
    // A float WAV's PEAK chunk carries the time of writing: without it the same render gives
    // the same bytes.
    sink->sndfile_.command(sink->file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return sink;
  }
  ~SndfileSink() override { finish(); }

  bool write(const int16_t* frames, size_t count) override {
    if (!file_ || failed_) return false;
    sf_count_t done = 0;
    if (format_.float_samples || entry_of(format_.encoding).lossy) {
      floats_.resize(count * OUTPUT_CHANNELS);
      for (size_t i = 0; i < floats_.size(); ++i) floats_[i] = static_cast<float>(frames[i]) / INT16_SCALE;
      done = sndfile_.writef_float(file_, floats_.data(), static_cast<sf_count_t>(count));
    } else {
      done = sndfile_.writef_short(file_, frames, static_cast<sf_count_t>(count));
    }
    if (done != static_cast<sf_count_t>(count) || descriptor_.failed()) fail();
    return !failed_;
  }

  bool finish() override {
    if (!file_) return !failed_;
    const int closed = sndfile_.close(file_);
    file_ = nullptr;
    if (closed != 0 || !descriptor_.flush()) fail();
    return !failed_;
  }

 private:
  SndfileSink(int fd, bool stream, const EncodedFormat& format)
      : format_(format), descriptor_(fd, stream, entry_of(format.encoding).sndfile_container == SF_FORMAT_OGG) {}

  void fail() {
    if (failed_) return;
    failed_ = true;
    const int e = descriptor_.error_number();
    host_message("cannot write the %s file: %s", entry_of(format_.encoding).title,
                 e ? std::strerror(e) : (file_ ? sndfile_.strerror(file_) : "the encoder failed"));
  }

  Sndfile sndfile_;  // first: the file is closed through it
  EncodedFormat format_;
  Descriptor descriptor_;
  SNDFILE* file_ = nullptr;
  std::vector<float> floats_;
  bool failed_ = false;
};

}  // namespace

bool encoding_from_name(const std::string& name, Encoding* encoding) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const EncodingEntry& e : ENCODINGS) {
    if (lower == e.name) {
      *encoding = e.encoding;
      return true;
    }
  }
  return false;
}

const char* encoding_name(Encoding encoding) { return entry_of(encoding).name; }

uint32_t encoding_default_rate(Encoding encoding) {
  return encoding == Encoding::opus ? OPUS_DEFAULT_RATE_HZ : OUTPUT_RATE_HZ;
}

std::string encoding_rate_problem(const EncodedFormat& format) {
  if (format.encoding == Encoding::opus &&
      std::find(OPUS_RATES_HZ.begin(), OPUS_RATES_HZ.end(), format.rate_hz) == OPUS_RATES_HZ.end()) {
    return "Opus takes 8000, 12000, 16000, 24000 or 48000 Hz";
  }
  return "";
}

std::string encoding_float_problem(const EncodedFormat& format) {
  const EncodingEntry& e = entry_of(format.encoding);
  return format.float_samples && !e.holds_float ? std::string(e.title) + " has no float samples; WAV has" : "";
}

std::string encoding_stream_problem(const EncodedFormat& format) {
  const EncodingEntry& e = entry_of(format.encoding);
  return e.needs_seek ? std::string(e.title) + " cannot be written as a stream; name a file" : "";
}

std::unique_ptr<AudioSink> open_encoded_sink(int fd, bool stream, const EncodedFormat& format, std::string* error) {
  std::string problem = encoding_rate_problem(format);
  if (problem.empty()) problem = encoding_float_problem(format);
  if (problem.empty() && stream) problem = encoding_stream_problem(format);
  if (!problem.empty()) {
    *error = problem;
    return nullptr;
  }
  // 16-bit WAV files too: libsndfile would write the same bytes, and is not loaded for them.
  if (format.encoding == Encoding::wav && (stream || !format.float_samples)) {
    return WavStreamSink::open(fd, WavFormat{format.rate_hz, format.float_samples}, error, !stream);
  }
  return SndfileSink::open(fd, stream, format, error);
}

}  // namespace audio
