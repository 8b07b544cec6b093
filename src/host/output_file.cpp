#include "host/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/user_messages.h"

namespace host {

namespace {

constexpr int STANDARD_OUTPUT = 1;
// Disk blocks are reserved for a growing file in steps of 4 MB, a new step once the file comes
// within 1 MB of the reserved end: writes into reserved blocks cost the kernel about a third less.
// Not before the file has 1 MB: for a small file the reservation and its trimming cost more.
constexpr uint64_t RESERVE_STEP_BYTES = 4 << 20;
constexpr uint64_t RESERVE_MARGIN_BYTES = 1 << 20;
constexpr uint64_t RESERVE_FROM_BYTES = 1 << 20;
// Write-back is started for each 4 MB written.
constexpr uint64_t WRITE_BACK_STEP_BYTES = 4 << 20;
constexpr const char* STANDARD_OUTPUT_NAME = "-";

// Temporary files not yet committed, for the signal-time cleanup: a slot is claimed, its path
// written, and only then armed, so a handler never reads a path half-written.
enum SlotState : int { SLOT_FREE, SLOT_CLAIMED, SLOT_ARMED };
struct SignalSlot {
  std::atomic<int> state;
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
constinit SignalSlot signal_slots[OUTPUT_SIGNAL_SLOTS] = {};

int arm_signal_slot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < OUTPUT_SIGNAL_SLOTS; ++i) {
    int expected = SLOT_FREE;
    if (signal_slots[i].state.compare_exchange_strong(expected, SLOT_CLAIMED)) {
      std::memcpy(signal_slots[i].path, path.c_str(), path.size() + 1);
      signal_slots[i].state.store(SLOT_ARMED);
      return i;
    }
  }
  return -1;
}

void disarm_signal_slot(int slot) {
  if (slot >= 0) signal_slots[slot].state.store(SLOT_FREE);
}

// The descriptor a name of one stands for ("/dev/stdout", "/dev/fd/3", "/proc/self/fd/3"), or -1.
int descriptor_named(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      const std::string digits = path.substr(prefix.size());
      if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) return -1;
      return std::atoi(digits.c_str());
    }
  }
  return -1;
}

bool is_protected(const struct stat& st, const std::vector<FileIdentity>& protected_files) {
  for (const FileIdentity& id : protected_files) {
    if (id.device == st.st_dev && id.inode == st.st_ino) return true;
  }
  return false;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr int LONGEST_LINK_CHAIN = 40;  // as the kernel's own limit on links followed

// The file a dangling link chain ends at: where a write through the link creates the file.
// Empty when the path is no link or the chain is too long.
std::string dangling_link_end(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < LONGEST_LINK_CHAIN; ++hop) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) return hop > 0 && errno == ENOENT ? at : "";
    if (!S_ISLNK(st.st_mode)) return "";
    char destination[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), destination, sizeof destination - 1);
    if (n <= 0) return "";
    destination[n] = '\0';
    at = destination[0] == '/' ? std::string(destination) : folder_of(at) + "/" + destination;
  }
  return "";
}

// A file without a name in the folder's file system, linked under one only at commit; -1 where
// the file system has no O_TMPFILE or /proc is not there to link it by.
int open_unnamed(const std::string& folder, mode_t mode) {
  if (access("/proc/self/fd", X_OK) != 0) return -1;
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives an unnamed file the target's name. Without replacing, the link itself fails with EEXIST
// on an existing target; otherwise it is linked under a hidden name first and renamed over the
// target, as rename is the only step that replaces a name at once.
int link_unnamed(int fd, const std::string& target, bool replace) {
  const std::string from = descriptor_path(fd);
  if (!replace) return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
  const std::string stem = folder_of(target) + "/." + name_of(target) + "." + std::to_string(getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden = stem + std::to_string(attempt);
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (std::rename(hidden.c_str(), target.c_str()) == 0) return 0;
    const int rename_errno = errno;
    unlink(hidden.c_str());
    errno = rename_errno;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

// Renames without replacing: fails with EEXIST when the target is there.
int rename_no_replace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link fails the same way on an existing target.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

}  // namespace

bool file_identity(const std::string& path, FileIdentity* identity) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *identity = FileIdentity{st.st_dev, st.st_ino};
  return true;
}

OutputFile::OutputFile(std::string path, bool no_clobber, OutputWriting writing)
    : path_(std::move(path)), no_clobber_(no_clobber), writing_(writing) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::check(const std::vector<FileIdentity>& protected_files, std::string* error,
                       const std::string& protected_reason) {
  checked_ = true;
  protected_files_ = protected_files;
  stream_fd_ = path_ == STANDARD_OUTPUT_NAME ? STANDARD_OUTPUT : descriptor_named(path_);
  struct stat st;
  if (stream_fd_ >= 0) {
    stream_ = true;
    if (fstat(stream_fd_, &st) != 0) {
      *error = errno_text(errno);
      return false;
    }
    if (is_protected(st, protected_files)) {
      *error = protected_reason;
      return false;
    }
    if (isatty(stream_fd_)) {
      *error = "is a terminal; redirect it to a file or a pipe";
      return false;
    }
    return true;
  }
  if (stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = errno_text(errno);
      return false;
    }
    // A new file, or one that a dangling link names; a missing folder shows when the file is created.
    const std::string link_end = dangling_link_end(path_);
    target_ = link_end.empty() ? path_ : link_end;
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = errno_text(EISDIR);
    return false;
  }
  if (is_protected(st, protected_files)) {
    *error = protected_reason;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    stream_ = true;
    return true;
  }
  if (no_clobber_) {
    *error = "already exists (--no-clobber keeps it)";
    return false;
  }
  // Through a link, the file it points at is replaced and the link kept.
  char resolved[PATH_MAX];
  target_ = realpath(path_.c_str(), resolved) ? resolved : path_;
  target_exists_ = true;
  target_mode_ = st.st_mode & 07777;
  return true;
}

bool OutputFile::open(std::string* error) {
  if (!checked_ && !check({}, error)) return false;
  if (stream_) {
    fd_ = stream_fd_ >= 0 ? fcntl(stream_fd_, F_DUPFD_CLOEXEC, 0) : ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      *error = errno_text(errno);
      return false;
    }
    struct stat st;
    if (stream_fd_ < 0 && (fstat(fd_, &st) != 0 || S_ISREG(st.st_mode))) {
      // It became a regular file since it was checked: never written over in place.
      ::close(fd_);
      fd_ = -1;
      *error = "changed while it was being opened";
      return false;
    }
    return true;
  }
  if (writing_ == OutputWriting::in_place) return open_in_place(error);
  fd_ = open_unnamed(folder_of(target_), new_file_mode());
  unnamed_ = fd_ >= 0;
  if (!unnamed_) {
    std::string name = folder_of(target_) + "/." + name_of(target_) + ".XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
      *error = errno_text(errno);
      return false;
    }
    temporary_ = name;
    signal_slot_ = arm_signal_slot(temporary_);
  }
  if (fchmod(fd_, target_exists_ ? target_mode_ : new_file_mode()) != 0) {
    *error = errno_text(errno);
    discard();
    return false;
  }
  return true;
}

bool OutputFile::open_in_place(std::string* error) {
  // Opened without truncating: only a regular file that is not the input is emptied.
  fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, new_file_mode());
  if (fd_ < 0) {
    *error = errno_text(errno);
    return false;
  }
  struct stat st;
  const bool fits = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && !is_protected(st, protected_files_);
  if (!fits || ftruncate(fd_, 0) != 0) {
    *error = fits ? errno_text(errno) : "changed while it was being opened";
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (fd_ < 0) {
    *error = "was not opened";
    return false;
  }
  if (stream_ || writing_ == OutputWriting::in_place) {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) *error = errno_text(errno);
    return closed == 0;
  }
  int failure = 0;
  if (reserved_to_ > 0) {
    // The blocks reserved past the end are given back (a truncation to the length frees them).
    struct stat st;
    if (fstat(fd_, &st) != 0 || ftruncate(fd_, st.st_size) != 0) failure = errno;
  }
  // On disk before the name points at it: a crash after the rename never leaves an empty file.
  if (failure == 0 && fsync(fd_) != 0 && errno != EINVAL) failure = errno;
  // An unnamed file is linked while it is open: its descriptor is the only way to it.
  if (failure == 0 && unnamed_ && link_unnamed(fd_, target_, !no_clobber_) != 0) failure = errno;
  if (::close(fd_) != 0 && failure == 0) failure = errno;
  fd_ = -1;
  if (failure == 0 && !unnamed_ &&
      (no_clobber_ ? rename_no_replace(temporary_.c_str(), target_.c_str())
                   : std::rename(temporary_.c_str(), target_.c_str())) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    *error = failure == EEXIST ? "already exists (--no-clobber keeps it)" : errno_text(failure);
    discard();
    return false;
  }
  disarm_signal_slot(signal_slot_);
  signal_slot_ = -1;
  temporary_.clear();
  unnamed_ = false;
  return true;
}

void OutputFile::grown() {
  if (fd_ < 0 || stream_ || writing_ == OutputWriting::in_place) return;
  const off_t end = lseek(fd_, 0, SEEK_CUR);
  if (end < 0) return;
  const uint64_t written = static_cast<uint64_t>(end);
  if (reserving_ && written >= RESERVE_FROM_BYTES && written + RESERVE_MARGIN_BYTES > reserved_to_) {
    // Kept past the length, so the file reads as long as what was written; commit trims the rest.
    const uint64_t from = reserved_to_ > written ? reserved_to_ : written;
    reserving_ = fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), RESERVE_STEP_BYTES) == 0;
    if (reserving_) reserved_to_ = from + RESERVE_STEP_BYTES;
  }
  if (written - written_back_to_ >= WRITE_BACK_STEP_BYTES) {
    // Only the range new since the last time: pages already on their way are not waited for.
    sync_file_range(fd_, static_cast<off_t>(written_back_to_), static_cast<off_t>(written - written_back_to_),
                    SYNC_FILE_RANGE_WRITE);
    written_back_to_ = written;
  }
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  unnamed_ = false;
  disarm_signal_slot(signal_slot_);
  signal_slot_ = -1;
}

void output_remove_temporaries_for_signal() {
  for (SignalSlot& slot : signal_slots) {
    int armed = SLOT_ARMED;
    if (slot.state.compare_exchange_strong(armed, SLOT_CLAIMED)) unlink(slot.path);
  }
}

}  // namespace host
