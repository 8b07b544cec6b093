/*
 * Words the reasons and messages for unusable files and arguments, and probes a song file by stat
 * and a trial open.
 */
#include "host/user_messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

std::string errno_text(int error_number) {
  if (error_number == EISDIR) return "is a directory";
  return std::strerror(error_number);
}

std::string song_file_problem(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // Saved because the second stat below may overwrite errno, and the first failure is the one
    // reported.
    const int error_number = errno;
    // "ARCHIVE:NAME" names a member of a zip; the archive is the file.
    const size_t colon = path.rfind(':');
    // "songs.zip:a.mod" splits at its last colon and is judged as "songs.zip". If that does not
    // exist either, the error for the whole name stands.
    if (error_number == ENOENT && colon != std::string::npos && colon > 0 && colon + 1 < path.size()) {
      const std::string archive = path.substr(0, colon);
      if (stat(archive.c_str(), &st) == 0) return song_file_problem(archive);
    }
    return errno_text(error_number);
  }
  if (S_ISDIR(st.st_mode)) return errno_text(EISDIR);
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  // O_NONBLOCK keeps the open from waiting if a FIFO has taken the path since the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno_text(errno);
  ::close(fd);
  return "";
}

void print_file_error(const char* program, const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", program, file.c_str(), reason.c_str());
}

int print_usage_error(const char* program, const std::string& problem, const char* usage) {
  std::fprintf(stderr, "%s: %s\n%s", program, problem.c_str(), usage);
  return EXIT_BAD_USAGE;
}

}  // namespace host
