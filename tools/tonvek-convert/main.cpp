// tonvek-convert: loads a song in any supported format and writes it as a UNI file that plays the
// same; the load report (what was dropped or mended) goes to standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "host/load_arguments.h"
#include "loader/loader_state.h"
#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/pipeline.h"
#include "loader/uni_convert.h"
#include "shell/system.h"

namespace {

constexpr const char* PROGRAM = "tonvek-convert";
constexpr const char* USAGE = "usage: tonvek-convert [--quiet] [--stereo N] [--amiga-pitch] SONG OUT.uni\n";
constexpr const char* VERSION = "tonvek-convert 2.03\n";
constexpr const char* HELP =
    "Converts SONG (UNI, MOD, S3M or XM) into a UNI file that plays the same, and prints on\n"
    "standard error the load report: the format, the tracker, and what was dropped or mended.\n"
    "  --quiet        no load report\n";
constexpr const char* HELP_END =
    "  --help, --version\n"
    "Exit status: 0 written, 1 the song did not load or the file could not be written,\n"
    "2 bad arguments.\n";

struct Options {
  bool quiet = false;
  std::string song_path;
  std::string out_path;
};

int usage_error(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n%s", PROGRAM, what.c_str(), USAGE);
  return 2;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void print_report(const std::string& song_path) {
  const LoadReport& report = load_report();
  std::fprintf(stderr, "%s: %s: %s", PROGRAM, song_path.c_str(), report.loader_name ? report.loader_name : "?");
  if (report.tracker[0]) std::fprintf(stderr, ", %s", report.tracker);
  std::fputc('\n', stderr);
  for (uint16_t i = 0; i < report.entry_count; ++i) {
    char line[REPORT_TEXT_SIZE + 16];
    report_entry_line(report.entries[i], line, sizeof line);
    std::fprintf(stderr, "  %s\n", line);
  }
  if (report.entries_lost) std::fprintf(stderr, "  and %u more kinds of notes\n", static_cast<unsigned>(report.entries_lost));
}

// Writes beside the target and renames into place, so a failure leaves an existing file untouched.
bool write_atomically(const std::string& path, const std::vector<uint8_t>& image, std::string* error) {
  const std::string temporary = path + ".tonvek-convert-" + std::to_string(getpid());
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  const int saved_errno = errno;
  if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(written ? errno : saved_errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  FreshSystem system;  // the loader, driver and memory services this program uses
  Options options;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(USAGE, stdout);
      std::fputs(HELP, stdout);
      std::fputs(host::LOAD_OPTIONS_HELP, stdout);
      std::fputs(HELP_END, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::fputs(VERSION, stdout);
      return 0;
    }
    if (arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    if (host::load_option_takes_value(arg) && i + 1 >= argc) return usage_error(arg + " needs a value");
    std::string error;
    const std::string value = host::load_option_takes_value(arg) ? argv[++i] : "";
    if (host::apply_load_option(arg, value, &loader_state().load_options, &error)) {
      if (!error.empty()) return usage_error(error);
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return usage_error("unknown option '" + arg + "'");
    if (positional == 0) options.song_path = arg;
    if (positional == 1) options.out_path = arg;
    ++positional;
  }
  if (positional != 2) return usage_error(positional < 2 ? "a song and an output file are needed" : "too many files");
  if (same_file(options.song_path, options.out_path)) {
    std::fprintf(stderr, "%s: %s: the output is the song itself; nothing written\n", PROGRAM, options.out_path.c_str());
    return 1;
  }

  loader_register_all_formats();
  const int16_t file = file_open(options.song_path.c_str(), FILE_MODE_READ);
  if (file < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, options.song_path.c_str(), LOADER_OPEN_FAILED_TEXT);
    return 1;
  }
  std::vector<uint8_t> image;
  const bool converted = uni_convert_handle(file, &image);
  file_close(file);
  if (!options.quiet && load_report().loader_name) print_report(options.song_path);
  if (!converted) {
    char reason[ERROR_DESCRIPTION_SIZE];
    error_describe(reason, sizeof reason);
    std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, options.song_path.c_str(), reason[0] ? reason : "did not load");
    return 1;
  }
  std::string error;
  if (!write_atomically(options.out_path, image, &error)) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
    return 1;
  }
  return 0;
}
