// tonvek-convert: loads a song in any supported format and writes it as a UNI file that plays the
// same; the load report (what was dropped or mended) goes to standard error.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "host/load_arguments.h"
#include "host/output_file.h"
#include "host/user_messages.h"
#include "host/wav_sink.h"
#include "loader/loader_state.h"
#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/pipeline.h"
#include "loader/uni_convert.h"
#include "shell/system.h"

namespace {

constexpr const char* PROGRAM = "tonvek-convert";
constexpr const char* USAGE = "usage: tonvek-convert [--quiet] [--stereo N] [--amiga-pitch] SONG OUT.uni\n";
constexpr const char* VERSION = "tonvek-convert 2.05\n";
// The help text is in two parts because main prints the shared load options between them, so this
// part has to end where an option line can follow and HELP_END has to carry on from one.
constexpr const char* HELP =
    "Converts SONG (any format below, packed or not) into a UNI file that plays the\n"
    "same, and prints on standard error the load report: the format, the tracker,\n"
    "and what was dropped or mended.\n"
    "  --quiet        no load report\n";
constexpr const char* HELP_END =
    "  --help, --version\n"
    "Exit status: 0 written, 1 the song did not load or the file could not be\n"
    "written, 2 bad arguments.\n";

// Holds just the arguments of this program's own. The load options go straight into
// loader_state().load_options as they are parsed, where the loader finds them.
struct Options {
  bool quiet = false;
  std::string song_path;
  std::string out_path;
};

// Returns the exit status for bad arguments, so main can report and leave in one return statement.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n%s", PROGRAM, what.c_str(), USAGE);
  return 2;
}

void print_report(const std::string& song_path) {
  const LoadReport& report = load_report();
  char format[2 * REPORT_TEXT_SIZE];
  report_format_text(report, format, sizeof format);
  // An empty format text is printed as "?", so the line keeps its shape; the tracker is added
  // below only when there is one.
  std::fprintf(stderr, "%s: %s: %s", PROGRAM, song_path.c_str(), format[0] ? format : "?");
  if (report.tracker[0]) std::fprintf(stderr, ", %s", report.tracker);
  std::fputc('\n', stderr);
  for (uint16_t i = 0; i < report.entry_count; ++i) {
    char line[REPORT_TEXT_SIZE + 16];
    report_entry_line(report.entries[i], line, sizeof line);
    std::fprintf(stderr, "  %s\n", line);
  }
  if (report.entries_lost) std::fprintf(stderr, "  and %u more kinds of notes\n", static_cast<unsigned>(report.entries_lost));
}

// Writes the image through the one output path: a file is replaced whole, a stream written as it is.
bool write_image(host::OutputFile& out, const std::vector<uint8_t>& image, std::string* error) {
  if (!out.open(error)) return false;
  // errno is turned into text before discard(), whose own system calls could overwrite it.
  if (!audio::write_all(out.fd(), image.data(), image.size())) {
    *error = host::errno_text(errno);
    out.discard();
    return false;
  }
  return out.commit(error);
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
      std::fputs(host::SONG_FORMATS_HELP, stdout);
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
    // An option that needs a value but stands last is caught here, before argv[++i] below would
    // step past the arguments.
    if (host::load_option_takes_value(arg) && i + 1 >= argc) return usage_error(arg + " needs a value");
    std::string error;
    // Moving i on takes the value out of the loop, so it is not seen again as a file name.
    const std::string value = host::load_option_takes_value(arg) ? argv[++i] : "";
    // True means the option was recognised, even when its value was bad; the error text tells the
    // two apart. False lets the argument go on to the checks below.
    if (host::apply_load_option(arg, value, &loader_state().load_options, &error)) {
      if (!error.empty()) return usage_error(error);
      continue;
    }
    // A single "-" passes as a file name, because only arguments longer than one character count
    // as options.
    if (arg.size() > 1 && arg[0] == '-') return usage_error("unknown option '" + arg + "'");
    if (positional == 0) options.song_path = arg;
    if (positional == 1) options.out_path = arg;
    // Counts a third name too, though it is stored nowhere, so that the check after the loop can
    // say there are too many.
    ++positional;
  }
  if (positional != 2) return usage_error(positional < 2 ? "a song and an output file are needed" : "too many files");
  const std::string song_problem = host::song_file_problem(options.song_path);
  if (!song_problem.empty()) {
    host::print_file_error(PROGRAM, options.song_path, song_problem);
    return host::EXIT_FAILED;
  }
  std::vector<host::FileIdentity> inputs(1);
  // The output check gets the song's identity, and it runs before loading, so a refused output
  // path costs no conversion.
  host::file_identity(options.song_path, &inputs[0]);
  host::OutputFile out(options.out_path, false);
  std::string error;
  if (!out.check(inputs, &error)) {
    host::print_file_error(PROGRAM, options.out_path, error);
    return host::EXIT_FAILED;
  }

  // The formats have to be registered before uni_convert_handle looks for one that fits the song.
  loader_register_all_formats();
  const int16_t file = file_open(options.song_path.c_str(), FILE_MODE_READ);
  if (file < 0) {
    host::print_file_error(PROGRAM, options.song_path, LOADER_OPEN_FAILED_TEXT);
    return host::EXIT_FAILED;
  }
  std::vector<uint8_t> image;
  // The whole UNI image is built in memory first. write_image opens the output only after this has
  // succeeded, so a song that fails to load does not get that far.
  const bool converted = uni_convert_handle(file, &image);
  file_close(file);
  // Comes before the result is tested, so a song that was recognised but failed to convert still
  // gets its report. Without a loader name there is no format to report on.
  if (!options.quiet && load_report().loader_name) print_report(options.song_path);
  if (!converted) {
    char reason[ERROR_DESCRIPTION_SIZE];
    error_describe(reason, sizeof reason);
    host::print_file_error(PROGRAM, options.song_path, reason[0] ? reason : "did not load");
    return host::EXIT_FAILED;
  }
  if (!write_image(out, image, &error)) {
    host::print_file_error(PROGRAM, options.out_path, error);
    return host::EXIT_FAILED;
  }
  return 0;
}
