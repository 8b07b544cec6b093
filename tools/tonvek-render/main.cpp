// tonvek-render: renders a song offline, through the same loader, player, timer slot, GUS driver
// and emulated card as tonvek, to an audio file (WAV, FLAC, Ogg Vorbis, Opus or MP3) or a WAV stream.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "host/card_settings.h"
#include "host/encoded_sink.h"
#include "host/messages.h"
#include "host/load_arguments.h"
#include "host/offline_render.h"
#include "host/output_file.h"
#include "host/user_messages.h"
#include "player/tick_trace.h"

namespace {

constexpr const char* PROGRAM = "tonvek-render";
constexpr const char* USAGE =
    "usage: tonvek-render [--seconds S] [--max-seconds S] [--subsong N] [--seek S]\n"
    "                     [--gain DB] [--format F] [--rate HZ] [--float]\n"
    "                     [--trace FILE] [--no-clobber] [--card-exact] [--no-reduce]\n"
    "                     [--stereo N] [--amiga-pitch] SONG OUT\n"
    "       tonvek-render [options] [--jobs N] SONG... -o DIR\n";
constexpr const char* VERSION = "tonvek-render 2.05\n";
// The options' texts start in the column the shared load options use (host/load_arguments.h).
constexpr const char* HELP =
    "Renders SONG (any format below, packed or not) offline on the emulated Gravis\n"
    "UltraSound to OUT, from the song's first tick. OUT's extension picks the\n"
    "encoding: .wav (16-bit PCM), .flac, .ogg (Vorbis), .opus, .mp3; '-' writes a WAV\n"
    "stream to standard output. A file is written beside OUT and renamed onto it\n"
    "once complete, so a failed render leaves OUT as it was; a FIFO or a device is\n"
    "written directly.\n"
    "With -o DIR every SONG is rendered into DIR at once, each to its own name with\n"
    "the format's extension (song.mod -> DIR/song.wav); a song that fails is named\n"
    "and the others go on.\n"
    "\n"
    "  --seconds S    exactly S seconds, the song looping; without it the order list\n"
    "                 plays once and one second follows its end, however long\n"
    "  --max-seconds S\n"
    "                 without --seconds, for a song with no end found: stop after S\n"
    "                 seconds (default 1800)\n"
    "  --subsong N    render subsong N (0 is the first; tonvek-play --info lists\n"
    "                 them)\n"
    "  --seek S       start S seconds into the (sub)song, exact to the player's tick\n"
    "  --gain DB      the card's output raised or lowered by DB dB (-60 to 20);\n"
    "                 samples beyond 16 bits are clipped\n"
    "  --format F     wav, flac, ogg, opus or mp3, whatever OUT's extension says\n"
    "  --rate HZ      the output rate, 8000 to 192000 (default 44100; Opus: 48000)\n"
    "  --float        32-bit float samples (WAV)\n"
    "  --trace FILE   the voice table after every player tick, as CSV:\n"
    "                 tick,voice,kick,handle,start,frequency,volume,panning\n"
    "  --no-clobber   never replace an existing OUT or trace file\n"
    "  --card-exact   restart notes as the card did, click for click (default: a\n"
    "                 sounding voice is ramped down over a few milliseconds first)\n"
    "  --no-reduce    refuse a song whose samples exceed the card's memory (default:\n"
    "                 they are reduced until they fit; tonvek-play --info says how)\n"
    "  --jobs N       with -o: songs rendered at once (default: one per core)\n";
// Apart from HELP because parse_arguments() prints the shared load options between the two.
constexpr const char* HELP_END =
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done, 1 the song or a file could not be used, 2 bad arguments.\n"
    "A terminating signal ends the render early; what was rendered is kept.\n"
    "Environment: TONVEK_GUS_PORT and TONVEK_GUS_DRAM set the emulated card's\n"
    "jumpers; ULTRASND is set to match the card when it is absent.\n";

// The help and the --rate message spell both limits out, so a change here needs those texts
// changed too.
constexpr uint32_t LOWEST_RATE_HZ = 8000;
constexpr uint32_t HIGHEST_RATE_HZ = 192000;

// The longest --seconds and --max-seconds take: a week.
constexpr double LONGEST_SECONDS = 7 * 24 * 60 * 60;

// What the command line asked for. Either song_path and out_path are filled, or songs and out_dir;
// main() tells the two apart by out_dir being empty.
struct Options {
  double seconds = 0;  // 0: once through
  std::string seconds_text;  // as given, for the message when it is too short for one frame
  uint32_t max_seconds = RENDER_DEFAULT_MAX_SECONDS;
  uint16_t subsong = 0;
  double seek_seconds = 0;
  double gain_db = 0;
  audio::EncodedFormat format;
  // Remembers that --format was used, since the output's extension would otherwise set the
  // encoding after it.
  bool format_given = false;
  // Without it the rate becomes the encoding's default, which can be looked up only when the
  // encoding is settled.
  bool rate_given = false;
  bool no_clobber = false;
  bool card_exact = false;
  bool no_reduce = false;
  LoadOptions load;
  std::string trace_path;
  std::string song_path;
  std::string out_path;
  // Batch: every song into out_dir, jobs at a time.
  std::vector<std::string> songs;
  std::string out_dir;
  unsigned jobs = 0;  // 0: one per core
};

// DONE means help or version was printed and the program ends with 0; BAD comes with the problem
// text filled in.
enum class ParseResult { RUN, DONE, BAD };

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// "30 minutes", "2 hours", "90 seconds": the largest unit that divides it.
std::string seconds_text(uint32_t seconds) {
  const auto count = [](uint32_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
  // 5400 is no whole number of hours and comes out as "90 minutes", 3600 as "1 hour".
  if (seconds % 3600 == 0) return count(seconds / 3600, "hour");
  if (seconds % 60 == 0) return count(seconds / 60, "minute");
  return count(seconds, "second");
}

// Leaves *seconds alone when it returns false, as do the other parsers here.
bool parse_seconds(const std::string& text, double* seconds) {
  char* end = nullptr;
  errno = 0;
  const double s = std::strtod(text.c_str(), &end);
  // Written as !(s > 0) so that "nan", which strtod accepts, is refused as well; "inf" fails the
  // upper limit and "10s" the test for leftover text.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(s > 0) || s > LONGEST_SECONDS) return false;
  *seconds = s;
  return true;
}

bool parse_whole_seconds(const std::string& text, uint32_t* seconds) {
  // The digits-only test comes first because strtoul would take "-5" and wrap it to a huge number.
  // Six digits are enough for 604800 and cannot overflow.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long s = std::strtoul(text.c_str(), nullptr, 10);
  if (s == 0 || s > LONGEST_SECONDS) return false;
  *seconds = static_cast<uint32_t>(s);
  return true;
}


// Rounds to the nearest frame, so 0.00001 s at 44100 Hz (0.44 of a frame) gives 0, which
// parse_arguments() looks for. A week at 192000 Hz is about 116 thousand million frames, hence 64
// bits.
uint64_t frames_of(double seconds, uint32_t rate_hz) { return static_cast<uint64_t>(std::llround(seconds * rate_hz)); }

bool parse_jobs(const std::string& text, unsigned* jobs) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
  // 0 is refused, so a jobs value of 0 in Options still means that the option was not given.
  if (n < 1 || n > 256) return false;
  *jobs = static_cast<unsigned>(n);
  return true;
}

bool parse_rate(const std::string& text, uint32_t* rate_hz) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long r = std::strtoul(text.c_str(), nullptr, 10);
  if (r < LOWEST_RATE_HZ || r > HIGHEST_RATE_HZ) return false;
  *rate_hz = static_cast<uint32_t>(r);
  return true;
}

// The encoding OUT's name asks for: its extension, or WAV for a name without one (and "-").
bool encoding_of_output(const std::string& path, audio::Encoding* encoding, std::string* problem) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // No extension: no dot at all, a dot in a folder's name ("a.b/song"), or a name that starts with
  // its dot ("out/.wav"). Without a slash, slash + 1 wraps to 0, which the last test covers too.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1 || dot == 0) {
    *encoding = audio::Encoding::wav;
    return true;
  }
  // An unknown ending is an error and does not fall back to WAV: "take.2" asks for --format.
  const std::string extension = path.substr(dot + 1);
  if (audio::encoding_from_name(extension, encoding)) return true;
  *problem = path + ": cannot tell the format from " + quoted("." + extension) + "; give --format (" +
             audio::ENCODING_NAMES + ")";
  return false;
}

// Reads the options in one pass, then settles what depends on several of them: the mode, the
// encoding, the rate and the length in frames. *problem must be empty on entry, because the load
// options report a bad value by filling it.
ParseResult parse_arguments(int argc, char** argv, Options* options, std::string* problem) {
  std::vector<std::string> positional;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" names standard output and so counts as a name, as does whatever follows "--".
    if (options_end || arg == "-" || arg.empty() || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // Acts as soon as it is reached: a mistake earlier on the line is reported instead, one after
    // it is not looked at.
    if (arg == "--help" || arg == "--version") {
      std::fputs(arg == "--help" ? USAGE : VERSION, stdout);
      if (arg == "--help") {
        std::fputs(HELP, stdout);
        std::fputs(host::LOAD_OPTIONS_HELP, stdout);
        std::fputs(HELP_END, stdout);
        std::fputs(host::SONG_FORMATS_HELP, stdout);
      }
      return ParseResult::DONE;
    }
    if (arg == "--float" || arg == "--no-clobber") {
      (arg == "--float" ? options->format.float_samples : options->no_clobber) = true;
      continue;
    }
    if (arg == "--card-exact" || arg == "--no-reduce") {
      (arg == "--card-exact" ? options->card_exact : options->no_reduce) = true;
      continue;
    }
    // Handled before the rest because it takes no value; the options below it all do.
    if (arg == "--amiga-pitch") {
      host::apply_load_option(arg, "", &options->load, problem);
      continue;
    }
    // Checked before a value is fetched, so a mistyped last option is called unknown and not short
    // of a value. A new option with a value has to be named here as well as in the chain below.
    if (arg != "--seconds" && arg != "--max-seconds" && arg != "--trace" && arg != "--format" && arg != "--rate" &&
        arg != "-o" && arg != "--jobs" && arg != "--subsong" && arg != "--seek" && arg != "--gain" &&
        !host::load_option_takes_value(arg)) {
      *problem = quoted(arg) + " is not an option";
      return ParseResult::BAD;
    }
    if (i + 1 >= argc) {
      *problem = arg + " needs a value";
      return ParseResult::BAD;
    }
    // Taken whatever it looks like, so "--gain -6" works although the value starts with a dash.
    const std::string value = argv[++i];
    // A true result ends the chain for this option; whether the value was good shows in the
    // problem text.
    if (host::apply_load_option(arg, value, &options->load, problem)) {
      if (!problem->empty()) return ParseResult::BAD;
    } else if (arg == "--trace") {
      options->trace_path = value;
    } else if (arg == "-o") {
      options->out_dir = value;
    } else if (arg == "--jobs") {
      if (!parse_jobs(value, &options->jobs)) {
        *problem = "--jobs: " + quoted(value) + " is not a number of songs at once (1 to 256)";
        return ParseResult::BAD;
      }
    } else if (arg == "--seconds") {
      if (!parse_seconds(value, &options->seconds)) {
        *problem = "--seconds: " + quoted(value) + " is not a number of seconds (more than 0, at most 604800)";
        return ParseResult::BAD;
      }
      // Kept because the length can be tested against one frame only after the loop, when the rate
      // is known.
      options->seconds_text = value;
    } else if (arg == "--subsong") {
      double n = 0;
      // The digits test keeps out "1.5", which the cast to a whole number below would turn into
      // subsong 1.
      if (value.find_first_not_of("0123456789") != std::string::npos || !host::parse_number_argument(value, 0, MAX_ORDERS - 1, &n)) {
        *problem = "--subsong: " + quoted(value) + " is not a subsong number (0 to " + std::to_string(MAX_ORDERS - 1) + ")";
        return ParseResult::BAD;
      }
      options->subsong = static_cast<uint16_t>(n);
    } else if (arg == "--seek") {
      if (!host::parse_number_argument(value, 0, LONGEST_SECONDS, &options->seek_seconds)) {
        *problem = "--seek: " + quoted(value) + " is not a number of seconds (0 to 604800)";
        return ParseResult::BAD;
      }
    } else if (arg == "--gain") {
      if (!host::parse_number_argument(value, host::GAIN_LOWEST_DB, host::GAIN_HIGHEST_DB, &options->gain_db)) {
        *problem = "--gain: " + quoted(value) + " is not a gain in dB (-60 to 20)";
        return ParseResult::BAD;
      }
    } else if (arg == "--max-seconds" && !parse_whole_seconds(value, &options->max_seconds)) {
      *problem = "--max-seconds: " + quoted(value) + " is not a whole number of seconds (1 to 604800)";
      return ParseResult::BAD;
    } else if (arg == "--format") {
      if (!audio::encoding_from_name(value, &options->format.encoding)) {
        *problem = "--format: " + quoted(value) + " is not a format (" + audio::ENCODING_NAMES + ")";
        return ParseResult::BAD;
      }
      options->format_given = true;
    } else if (arg == "--rate") {
      if (!parse_rate(value, &options->format.rate_hz)) {
        *problem = "--rate: " + quoted(value) + " is not a rate in Hz (8000 to 192000)";
        return ParseResult::BAD;
      }
      options->rate_given = true;
    }
  }
  // The mode hangs on the folder's name alone, so an empty value for -o counts as no -o.
  if (!options->out_dir.empty()) {
    if (positional.empty()) {
      *problem = "no song to render into " + quoted(options->out_dir);
      return ParseResult::BAD;
    }
    // There is one trace state for the whole program, while a batch renders on several threads.
    if (!options->trace_path.empty()) {
      *problem = "--trace: a trace is written for one song; give SONG OUT instead of -o";
      return ParseResult::BAD;
    }
    options->songs = positional;
  } else {
    if (options->jobs != 0) {
      *problem = "--jobs: songs are rendered at once only into a folder (-o DIR)";
      return ParseResult::BAD;
    }
    if (positional.size() < 2) {
      *problem = positional.empty() ? "the song and the output are missing" : "the output is missing";
      return ParseResult::BAD;
    }
    if (positional.size() > 2) {
      *problem = quoted(positional[2]) + ": one song and one output only; several songs go into a folder (-o DIR)";
      return ParseResult::BAD;
    }
    options->song_path = positional[0];
    options->out_path = positional[1];
    // The extension is looked at only without --format, so any output name will do when the format
    // is given.
    if (!options->format_given && !encoding_of_output(options->out_path, &options->format.encoding, problem)) {
      return ParseResult::BAD;
    }
  }
  // Has to follow the loop and the extension's reading, either of which can set the encoding.
  if (!options->rate_given) options->format.rate_hz = audio::encoding_default_rate(options->format.encoding);
  // Tests the settled format, so "--float" with another encoding is caught whichever came first on
  // the line; when both have a problem, the rate's is the one reported.
  for (const auto& [option, format_problem] : {std::pair{"--rate: ", audio::encoding_rate_problem(options->format)},
                                                std::pair{"--float: ", audio::encoding_float_problem(options->format)}}) {
    if (!format_problem.empty()) {
      *problem = option + format_problem;
      return ParseResult::BAD;
    }
  }
  // Refused rather than rounded up: a length that makes no frame is a mistake, not a request.
  if (options->seconds > 0 && frames_of(options->seconds, options->format.rate_hz) == 0) {
    *problem = "--seconds: " + quoted(options->seconds_text) + " is shorter than one frame at " +
               std::to_string(options->format.rate_hz) + " Hz";
    return ParseResult::BAD;
  }
  // Compares the names as written, which catches the same new file given twice. render_one()
  // compares file identities as well, but adds the output's only when it can get one.
  if (!options->trace_path.empty() && options->trace_path == options->out_path) {
    *problem = "--trace: " + quoted(options->trace_path) + " is the output too";
    return ParseResult::BAD;
  }
  return ParseResult::RUN;
}

// ---- Signals: the first ends the render early (what was rendered is kept), a second at once.

volatile sig_atomic_t stop_signal = 0;

// The first signal only leaves its number, which the render polls. A second one removes the
// temporary files and raises itself again with the default action; as a signal is blocked while
// its own handler runs, it takes effect when the handler returns.
void on_terminating_signal(int signal_number) {
  if (stop_signal != 0) {
    host::output_remove_temporaries_for_signal();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  stop_signal = signal_number;
}

// Keeps a signal that was ignored at the start ignored, and gives the others the handler above.
// SIGPIPE is ignored so that a write to a closed pipe returns an error.
void install_signal_handlers() {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_terminating_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait for a FIFO's reader ends too
    sigaction(s, &action, nullptr);
  }
  // A reader that goes away is a write error to report, not a silent death.
  signal(SIGPIPE, SIG_IGN);
}

// ---- The trace: taken inside the timer interrupt into a buffer reserved up front, written out
// by the foreground between pieces of the render.

constexpr uint32_t TRACE_BUFFER_TICKS = 4096;
// CSV text gathers up to this size before it is written, which saves a system call per tick.
constexpr size_t TRACE_WRITE_BYTES = 1 << 16;

// Filled by record_trace_tick() and emptied by flush_trace(). They share the buffer and its count
// without a lock, which relies on the flush running between pieces of the render and not during
// one.
struct TraceState {
  int fd = -1;
  std::unique_ptr<VoiceState[]> buffer;
  uint32_t buffered_ticks = 0;
  // The number the next written tick gets in the CSV; it runs on across flushes.
  uint64_t next_tick = 0;
  // The count from the last tick recorded; a flush uses it for every tick in the buffer.
  uint8_t voice_count = 0;
  bool overflow = false;
  bool failed = false;
  std::string text;
};
TraceState trace;

// Copies one tick's voices into the next row and allocates nothing. Rows are MAX_VOICES apart
// however many voices play, and flush_trace() steps by the same amount.
void record_trace_tick(void* context, const VoiceState* voices, uint8_t voice_count) {
  auto& t = *static_cast<TraceState*>(context);
  // A full buffer loses the tick, and the numbers of the ticks after it would be off, so
  // render_one() turns the flag into a failure.
  if (t.buffered_ticks == TRACE_BUFFER_TICKS) {
    t.overflow = true;
    return;
  }
  VoiceState* row = t.buffer.get() + static_cast<size_t>(t.buffered_ticks) * MAX_VOICES;
  for (uint8_t v = 0; v < voice_count; ++v) row[v] = voices[v];
  t.voice_count = voice_count;
  ++t.buffered_ticks;
}

void write_trace_text(bool all) {
  // For the last write the threshold falls to one byte, so whatever is left goes out and an empty
  // text writes nothing.
  if (trace.text.size() < (all ? 1 : TRACE_WRITE_BYTES) || trace.failed) return;
  const char* p = trace.text.data();
  size_t left = trace.text.size();
  while (left > 0) {
    const ssize_t n = write(trace.fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      audio::host_message("cannot write the trace: %s", host::errno_text(errno).c_str());
      // Ends the writing for good, so the message appears once; render_one() sees the flag after
      // the render and fails.
      trace.failed = true;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  trace.text.clear();
}

// Turns the recorded ticks into CSV lines and frees the buffer for the next piece. The text may
// stay in memory until enough has gathered, unless all is set.
void flush_trace(bool all) {
  for (uint32_t t = 0; t < trace.buffered_ticks; ++t, ++trace.next_tick) {
    const VoiceState* row = trace.buffer.get() + static_cast<size_t>(t) * MAX_VOICES;
    for (uint8_t v = 0; v < trace.voice_count; ++v) trace.text += tick_trace_csv_line(trace.next_tick, v, row[v]);
  }
  trace.buffered_ticks = 0;
  write_trace_text(all);
}

// Rewrites one line by starting with a carriage return; the line break comes only with the last
// call. A total of 0 means the length is not known, and then only the seconds are shown.
void show_progress(uint64_t frames, uint32_t rate_hz, double total_seconds, bool done) {
  const double seconds = static_cast<double>(frames) / rate_hz;
  if (total_seconds > 0) {
    constexpr int WIDTH = 30;
    // 45 of 60 seconds fill 22 of 30 cells, the half being dropped; the smaller value keeps the
    // bar at 30 when the render runs past the total.
    const int filled = static_cast<int>(WIDTH * std::min(seconds, total_seconds) / total_seconds);
    std::fprintf(stderr, "\r[%.*s%*s] %7.1f s", filled, "##############################", WIDTH - filled, "",
                 seconds);
  } else {
    std::fprintf(stderr, "\r%7.1f s rendered", seconds);
  }
  if (done) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Ends the program as the signal that stopped the render would have.
[[noreturn]] void end_as_signalled(int signal_number) {
  // The default action must be back first, or the program's own handler would catch the signal
  // raised next.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  // Reached only if the raised signal did not end the program; the status is the shell's usual
  // one, 130 for SIGINT.
  _exit(128 + signal_number);
}

// What one song's render came to.
enum class Outcome { DONE, FAILED, STOPPED_BEFORE_START };

// Renders one song to one output, naming whatever fails on standard error. The trace, when asked
// for, and the progress line belong to a render of one song alone.
Outcome render_one(const Options& options, const std::string& song_path, const std::string& out_path,
                   const audio::CardSettings& card, bool with_trace, bool progress) {
  const std::string song_problem = host::song_file_problem(song_path);
  if (!song_problem.empty()) {
    host::print_file_error(PROGRAM, song_path, song_problem);
    return Outcome::FAILED;
  }
  // The files an output must not be: the song to begin with, later also the output, for the
  // trace's check.
  std::vector<host::FileIdentity> inputs(1);
  host::file_identity(song_path, &inputs[0]);
  host::OutputFile out(out_path, options.no_clobber);
  host::OutputFile trace_file(with_trace ? options.trace_path : std::string(), options.no_clobber);
  std::string error;
  if (!out.check(inputs, &error)) {
    host::print_file_error(PROGRAM, out_path, error);
    return Outcome::FAILED;
  }
  // Asked before the song is loaded, so a format that cannot go to a stream fails early.
  const std::string stream_problem = out.stream() ? audio::encoding_stream_problem(options.format) : "";
  if (!stream_problem.empty()) {
    host::print_file_error(PROGRAM, out_path, stream_problem);
    return Outcome::FAILED;
  }
  host::FileIdentity out_identity;
  // Lets the trace's check recognise the output even under another name, such as a link.
  if (host::file_identity(out_path, &out_identity)) inputs.push_back(out_identity);
  if (with_trace && !trace_file.check(inputs, &error, "is the song or the output; name another trace")) {
    host::print_file_error(PROGRAM, options.trace_path, error);
    return Outcome::FAILED;
  }

  const uint32_t rate_hz = options.format.rate_hz;
  RenderOptions render;
  render.song_path = song_path;
  // 0 frames asks for once through the song, with max_seconds as the limit when no end is found.
  render.frames = options.seconds > 0 ? frames_of(options.seconds, rate_hz) : 0;
  render.max_seconds = options.max_seconds;
  render.output_rate_hz = rate_hz;
  render.card = card;
  render.song.load = options.load;
  // Must follow the line above, which copies the whole load options and would overwrite it.
  render.song.load.reduce_to_fit = !options.no_reduce;
  render.song.card_exact = options.card_exact;
  render.subsong = options.subsong;
  render.seek_song_ticks = host::song_ticks_of_seconds(options.seek_seconds);
  render.gain_db = options.gain_db;
  uint64_t shown = 0;
  uint64_t rendered = 0;
  // Called as the render advances, with the frames so far. Flushing the trace here is what keeps
  // its buffer from filling up.
  render.progress = [&](uint64_t frames) {
    rendered = frames;
    if (with_trace) flush_trace(false);
    // The output goes to disk as the render runs, its blocks reserved ahead.
    out.grown();
    // Redraws after each half second of audio, 22050 frames at 44100 Hz, however long that took to
    // render.
    if (progress && frames - shown >= rate_hz / 2) {
      shown = frames;
      show_progress(frames, rate_hz, options.seconds, false);
    }
  };
  // In a batch every thread's render asks the same flag, so one signal stops them all.
  render.stop_requested = [] { return stop_signal != 0; };
  if (with_trace) {
    trace.buffer.reset(new VoiceState[static_cast<size_t>(TRACE_BUFFER_TICKS) * MAX_VOICES]);
    render.tick_callback = record_trace_tick;
    render.tick_context = &trace;
  }
  // Both files are created only once the song plays.
  std::string failed_file;
  // Tells an error after both files were opened, reported as a failed write, from one in the song
  // itself.
  bool outputs_open = false;
  // render_song() calls this to get its sink. The trace is opened first, and its header is queued
  // ahead of any tick; whichever file fails leaves its name in failed_file, so that the error is
  // not blamed on the song.
  const RenderResult result = render_song(render, [&](std::string* reason) -> std::unique_ptr<audio::AudioSink> {
    if (with_trace) {
      if (!trace_file.open(reason)) {
        failed_file = options.trace_path;
        return nullptr;
      }
      trace.fd = trace_file.fd();
      trace.text = TICK_TRACE_CSV_HEADER;
    }
    std::unique_ptr<audio::AudioSink> sink;
    if (out.open(reason)) sink = audio::open_encoded_sink(out.fd(), out.stream(), options.format, reason);
    if (!sink) failed_file = out_path;
    outputs_open = sink != nullptr;
    return sink;
  });
  // After a signal, an error is taken as the stop itself, such as an interrupted wait, and not
  // reported. A stop with frames rendered goes on below and is committed like a full render.
  if (stop_signal != 0 && (!result.error.empty() || result.frames == 0)) {
    // Stopped before anything was rendered (while loading, or waiting for a FIFO's reader).
    out.discard();
    trace_file.discard();
    return Outcome::STOPPED_BEFORE_START;
  }
  if (!result.error.empty()) {
    if (!failed_file.empty()) {
      host::print_file_error(PROGRAM, failed_file, result.error);
    } else if (outputs_open) {
      host::print_file_error(PROGRAM, out_path, "could not be written");
    } else {
      host::print_file_error(PROGRAM, song_path, result.error);
    }
    return Outcome::FAILED;
  }
  // Writes the text still below the size threshold; it has to come before the trace is committed.
  if (with_trace) flush_trace(true);
  // Tested before either commit, so a broken trace also keeps the output from being put in place.
  if (trace.overflow || trace.failed) {
    host::print_file_error(PROGRAM, options.trace_path, trace.overflow ? "the trace buffer overflowed" : "could not be written");
    return Outcome::FAILED;
  }
  if (!out.commit(&error)) {
    host::print_file_error(PROGRAM, out_path, error);
    return Outcome::FAILED;
  }
  // The output is already in place here, so a failure now costs the trace but not the audio.
  if (with_trace && !trace_file.commit(&error)) {
    host::print_file_error(PROGRAM, options.trace_path, error);
    return Outcome::FAILED;
  }
  if (progress) show_progress(rendered, rate_hz, options.seconds, true);
  // A note and not a failure: the outcome is still DONE.
  if (result.capped) {
    host::print_file_error(PROGRAM, song_path,
                           "no end found; the render stopped after " + seconds_text(options.max_seconds) +
                               " (--max-seconds sets how long)");
  }
  return Outcome::DONE;
}

// ---- Batch: many songs into one folder, a render per thread.

// DIR/NAME.EXT for SONG: its file name with the extension the format takes in place of its own;
// for a zip's member (ARCHIVE:NAME, where no file has the whole name) the member's name.
std::string batch_output(const std::string& dir, const std::string& song, audio::Encoding encoding) {
  const size_t colon = song.rfind(':');
  // "pack.zip:mods/song.mod" leaves "mods/song.mod" and ends as DIR/song.flac for FLAC. The access
  // test keeps a real file whose name holds a colon whole.
  const std::string file = colon != std::string::npos && access(song.c_str(), F_OK) != 0 ? song.substr(colon + 1) : song;
  const size_t slash = file.rfind('/');
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // Only the last extension goes, "song.v2.mod" giving "song.v2"; a name that starts with its one
  // dot is kept.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return dir + "/" + name + "." + audio::encoding_name(encoding);
}

// The folder, made when it is not there yet; empty, or what is wrong with it.
std::string prepare_folder(const std::string& dir) {
  // An existing name is no error yet, as the test below tells a folder from a file. Only the last
  // part of the path is made, so a missing parent is an error.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return host::errno_text(errno);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return host::errno_text(errno);
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  return "";
}

// Works out the output names and refuses clashes before a thread starts; from then on the threads
// only read both lists. One song's failure is remembered for the exit status while the others go
// on.
int render_batch(const Options& options, const audio::CardSettings& card) {
  const std::string folder_problem = prepare_folder(options.out_dir);
  if (!folder_problem.empty()) {
    host::print_file_error(PROGRAM, options.out_dir, folder_problem);
    return host::EXIT_FAILED;
  }
  // Two songs of the same name would write the same file: the later ones are refused, whatever
  // the order the threads take them in.
  std::vector<std::string> outputs;
  std::vector<bool> refused(options.songs.size(), false);
  for (size_t i = 0; i < options.songs.size(); ++i) {
    outputs.push_back(batch_output(options.out_dir, options.songs[i], options.format.encoding));
    for (size_t j = 0; j < i; ++j) {
      // A refused song is passed over, so for three songs of one name both later ones are reported
      // against the first, which is the one rendered.
      if (outputs[j] == outputs[i] && !refused[j]) {
        refused[i] = true;
        host::print_file_error(PROGRAM, options.songs[i], "would be written to " + outputs[i] + " as " +
                                                              options.songs[j] + " is; rename one of them");
        break;
      }
    }
  }
  // hardware_concurrency() may return 0 when it cannot tell.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // No more threads than songs. parse_arguments() has made sure of at least one song, so this is
  // at least 1.
  const size_t jobs = std::min<size_t>(options.jobs ? options.jobs : cores, options.songs.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> any_failed{false};
  auto worker = [&] {
    // The atomic counter gives each index to one thread. After a signal no new song is taken, and
    // those under way end through stop_requested.
    for (size_t i = next++; i < options.songs.size() && stop_signal == 0; i = next++) {
      if (refused[i] || render_one(options, options.songs[i], outputs[i], card, false, false) != Outcome::DONE) {
        any_failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  // Counts from 1 because this thread works too: 4 jobs are 3 threads and the call below.
  for (size_t t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  // Waits before a signal ends the program, so each render can still commit or discard its files.
  for (std::thread& t : threads) t.join();
  if (stop_signal != 0) end_as_signalled(stop_signal);
  return any_failed ? host::EXIT_FAILED : 0;
}

}  // namespace

int main(int argc, char** argv) {
  audio::print_messages_to_stderr(PROGRAM);
  Options options;
  std::string problem;
  switch (parse_arguments(argc, argv, &options, &problem)) {
    case ParseResult::DONE: return 0;
    case ParseResult::BAD: return host::print_usage_error(PROGRAM, problem, USAGE);
    case ParseResult::RUN: break;
  }
  audio::CardSettings card;
  if (!audio::card_settings_from_environment(&card)) return host::EXIT_FAILED;
  // Done before a file is opened, so a signal during the render finds the handler that removes
  // temporary files.
  install_signal_handlers();
  if (!options.out_dir.empty()) return render_batch(options, card);

  const Outcome outcome = render_one(options, options.song_path, options.out_path, card,
                                     !options.trace_path.empty(), isatty(STDERR_FILENO) != 0);
  // What was rendered has been committed by now; ending by the signal still shows the caller, such
  // as a shell's loop, that the run was cut short.
  if (stop_signal != 0) end_as_signalled(stop_signal);
  return outcome == Outcome::DONE ? 0 : host::EXIT_FAILED;
}
