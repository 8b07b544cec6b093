// A program's output file, written so that nothing is lost: a regular file is written to a
// temporary file beside it and put into place only once it is complete, so a failed or
// interrupted write leaves what was there untouched and nothing it did not create is ever removed.
// The temporary file has no name (O_TMPFILE) where the file system allows, so not even a kill
// leaves it behind; elsewhere it is a hidden name that a terminating signal removes.
// Standard output ("-", /dev/stdout, /dev/fd/N), a FIFO or a device is written directly, as a
// stream, and never replaced. A link is written through, to the file it names, also when that
// file does not exist yet. The program's input is never written.
// Owns: the descriptor and the temporary file until commit or discard; the table of temporary
// files that a signal handler removes. Called by every program that writes a file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

// A file as the system knows it, whatever path names it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};
// The identity of the file the path names (links followed); false when there is none.
bool file_identity(const std::string& path, FileIdentity* identity);

// The most temporary files open at once that the signal-time cleanup covers.
inline constexpr int OUTPUT_SIGNAL_SLOTS = 4;

// How a regular file is written. A recording made in real time is written in place, so that
// what it holds so far is there to read and survives a crash; everything else is replaced whole.
enum class OutputWriting { replace_when_complete, in_place };

class OutputFile {
 public:
  // path "-" is standard output. With no_clobber an existing regular file is never replaced.
  OutputFile(std::string path, bool no_clobber, OutputWriting writing = OutputWriting::replace_when_complete);
  ~OutputFile();  // discards what was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Looks at the target without creating anything. False, with the reason in *error, when it
  // must not or cannot be written: it is one of the protected files (the program's input; the
  // reason is then protected_reason), it exists and no_clobber is set, it is a folder, or it is
  // standard output on a terminal.
  bool check(const std::vector<FileIdentity>& protected_files, std::string* error,
             const std::string& protected_reason = "is the input; name another output");
  // After check: written directly (no seeking back), not through a temporary file.
  bool stream() const { return stream_; }
  // Opens the stream, the file itself (in place) or the temporary file. False with the reason
  // (errno's text).
  bool open(std::string* error);
  int fd() const { return fd_; }
  // Called as the temporary file grows. Keeps disk blocks reserved a few megabytes past its end,
  // so that the writes find them there instead of reserving each page of the page cache alone,
  // and starts writing each few megabytes written to disk, without waiting for it, so that
  // commit's flush finds little left to do. Nothing for a stream or where the system cannot.
  void grown();
  // Completes the output: the temporary file is flushed to disk and put in place of the target
  // (refused under no_clobber when the target appeared meanwhile); a stream or a file written in
  // place is closed.
  bool commit(std::string* error);
  // Closes and removes the temporary file; the target stays as it was.
  void discard();
  const std::string& path() const { return path_; }

 private:
  bool open_in_place(std::string* error);

  std::string path_;
  bool no_clobber_;
  OutputWriting writing_;
  std::vector<FileIdentity> protected_files_;
  bool checked_ = false;
  bool stream_ = false;
  int stream_fd_ = -1;   // the descriptor a "/dev/fd/N" name stands for, or -1 to open the path
  std::string target_;   // the regular file the temporary one becomes (links resolved)
  bool target_exists_ = false;
  mode_t target_mode_ = 0;
  std::string temporary_;  // the temporary file's name; empty for one without a name
  bool unnamed_ = false;   // the temporary file has no name until commit links it
  uint64_t reserved_to_ = 0;     // blocks are reserved up to here (past the file's length)
  bool reserving_ = true;        // false once the file system refuses to reserve
  uint64_t written_back_to_ = 0;  // write-back was started for the file up to here
  int signal_slot_ = -1;
  int fd_ = -1;
};

// Async-signal-safe: removes every temporary file not yet committed. For a handler that then
// ends the process.
void output_remove_temporaries_for_signal();

}  // namespace host
