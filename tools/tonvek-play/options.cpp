/*
 * Turns the command line into a PlayOptions or a single error message. One pass from left to right
 * splits each argument into name and value, hands the value to a strict parser here or to the
 * host's load-option code, and returns at the first fault. The parsers in this file write their
 * result only once the whole text has passed, so a refused value leaves the old one standing.
 * Checks that involve two options wait until the loop is over, because the options may come in
 * either order. File names are collected here without being opened or checked.
 */
#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "host/engine.h"
#include "host/load_arguments.h"
#include "host/sink.h"
#include "loader/module.h"

namespace {

// The ranges and defaults in this text are typed by hand. The 1800 seconds, for one, must follow
// the 30 * 60 that PlayOptions gives max_seconds.
constexpr const char* HELP =
    "Plays each FILE in turn, in real time, on an emulated Gravis UltraSound in an\n"
    "emulated PC. On a terminal a screen shows the song and its channels; otherwise\n"
    "one line per file goes to standard error and the files play to their ends.\n"
    "\n"
    "  --loop         loop each song until you move on or quit\n"
    "  --start POS    start each song at order position POS (0 is the first)\n"
    "  --subsong N    play subsong N of each song (0 is the first; --info lists them)\n"
    "  --seek S       start each song S seconds into it, exact to the player's tick\n"
    "  --end-time S   stop each song when it has played to S seconds of its time\n"
    "  --gain DB      the card's output raised or lowered by DB dB (-60 to 20;\n"
    "                 samples beyond 16 bits are clipped)\n"
    "  --info         print each file's details, subsongs and load report\n"
    "                 (nothing plays)\n"
    "  --max-seconds S\n"
    "                 once through, a song with no end found stops after S seconds\n"
    "                 (default 1800); --info gives it as that song's length\n"
    "  --output SINK  alsa, alsa:DEVICE, wav:PATH or null (instead of TONVEK_AUDIO)\n"
    "  --quiet        no screen, also on a terminal\n"
    "  --mute LIST    mute these channels of every song (1-based: 2,5-8)\n"
    "  --solo LIST    hear only these channels of every song\n"
    "  --shuffle      play the files in a random order (a new one each pass)\n"
    "  --seed N       the same shuffled order on every run with the same N\n"
    "  --repeat N     play the whole list N times\n"
    "  --loop-all     play the whole list over and over until you quit\n"
    "  --playlist F   read F as an M3U playlist whatever its name\n"
    "  --card-exact   restart notes as the card did, click for click (default: a\n"
    "                 sounding voice is ramped down over a few milliseconds first)\n"
    "  --no-reduce    refuse a song whose samples exceed the card's memory (default:\n"
    "                 they are reduced until they fit, and --info says how)\n";
// Kept apart from HELP so that host::LOAD_OPTIONS_HELP can be printed between the two; its first
// line carries on that list of options.
constexpr const char* HELP_END =
    "  --help, --version\n"
    "\n"
    "A FILE may be an M3U playlist (a name ending in .m3u or .m3u8: one path a line,\n"
    "# starts a comment, relative paths from the playlist's folder) or a folder (the\n"
    "files in it and its sub-folders, sorted by name).\n"
    "\n"
    "Keys: Space pause, Right/Left or f/b next/previous position, n/p next/previous\n"
    "file, < and > previous/next subsong, [ and ] or PgUp/PgDn 10 seconds back and\n"
    "forth, + and - the gain up and down 1 dB, l loop on/off, 1-9 and 0 mute\n"
    "channels 1-10, Up/Down or k/j move the channel cursor, m mute the cursor's\n"
    "channel, s solo it, u unmute all, ? or h the keys, q or Esc quit.\n"
    "\n"
    "Environment: TONVEK_AUDIO (the sink), TONVEK_GUS_PORT and TONVEK_GUS_DRAM (the\n"
    "card's jumpers).\n";

// Takes digits only, so signs, spaces and an empty text are refused before strtoul, which would
// accept them. Leading zeros pass: "007" gives 7.
bool parse_position(const std::string& text, uint16_t* position) {
  // Three digits reach 999 at most, so the conversion cannot overflow.
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  // Positions count from 0, so MAX_ORDERS itself is already one too many.
  if (value >= MAX_ORDERS) return false;
  *position = static_cast<uint16_t>(value);
  return true;
}

// The longest --max-seconds takes: a week.
constexpr unsigned long LONGEST_MAX_SECONDS = 7 * 24 * 60 * 60;

// Six digits are enough for the limit of 604800 and keep strtoul far from overflow. 0 is refused,
// as are fractions: "1.5" fails on the point.
bool parse_whole_seconds(const std::string& text, uint32_t* seconds) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value == 0 || value > LONGEST_MAX_SECONDS) return false;
  *seconds = static_cast<uint32_t>(value);
  return true;
}

// "2,5-8": channels 1 to MAX_CHANNELS, one by one or as ranges; a bit per channel.
bool parse_channels(const std::string& text, uint64_t* mask) {
  // Bits gather in a local, so a list that goes wrong halfway leaves *mask as it was.
  uint64_t bits = 0;
  size_t at = 0;
  // Reads one channel number at the cursor and moves past it. It fails when no digit stands there,
  // which is how "2,", ",5" and "5-" are refused.
  const auto number = [&](unsigned* value) {
    const size_t start = at;
    *value = 0;
    // Stops after three digits, so the value cannot overflow. A fourth digit stays in the text and
    // is then refused because it is not a comma.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      *value = *value * 10 + static_cast<unsigned>(text[at++] - '0');
    }
    return at > start && *value >= 1 && *value <= MAX_CHANNELS;
  };
  for (;;) {
    unsigned first = 0;
    unsigned last = 0;
    if (!number(&first)) return false;
    // A single channel is a range of one: "2" runs from 2 to 2.
    last = first;
    if (at < text.size() && text[at] == '-') {
      ++at;
      // A range must not run backwards: "8-5" is refused, "5-5" is just channel 5.
      if (!number(&last) || last < first) return false;
    }
    // Channel c sets bit c - 1, so "2,5-8" sets bits 1 and 4 to 7, which is 0xF2. The shift is
    // defined only while MAX_CHANNELS is at most 64. Channels named twice do no harm.
    for (unsigned c = first; c <= last; ++c) bits |= uint64_t{1} << (c - 1);
    if (at == text.size()) break;
    // The end of the text was ruled out just above, so this index is valid. After a comma the loop
    // demands another number.
    if (text[at++] != ',') return false;
  }
  *mask = bits;
  return true;
}


// The upper bound for --seek and --end-time, 604800 seconds. Their error message spells that
// number out, so the two must change together.
constexpr double LONGEST_SECONDS = 7 * 24 * 60 * 60;

// Reads a whole number from 0 to most. Twenty characters are enough for the largest 64-bit value,
// 18446744073709551615.
bool parse_count(const std::string& text, uint64_t most, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // strtoull leaves errno alone on success, so an old ERANGE would otherwise look like an
  // overflow.
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
  // The errno test matters when most is UINT64_MAX: twenty nines come back as exactly that value,
  // which the comparison alone would let through.
  if (errno == ERANGE || parsed > most) return false;
  *value = parsed;
  return true;
}

// Small enough for the cast of the count to unsigned.
constexpr uint64_t REPEAT_MAX = 1'000'000;

}  // namespace

// Fields are set as the loop goes, so after BAD or DONE *options may hold part of the arguments.
// *error is not cleared first; pass it in empty.
ParseOutcome parse_play_options(int argc, char** argv, PlayOptions* options, std::string* error) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" and an empty argument count as file names, as does everything after "--", so a
    // file whose name starts with a dash can still be given.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      options->files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // --name=value and --name value both give a value to the options that take one.
    std::string value;
    bool has_value = false;
    const size_t equals = arg.find('=');
    // Only the first equals sign splits, so "--output=wav:a=b.wav" keeps "wav:a=b.wav" as its
    // value. Short options are never split.
    if (arg.starts_with("--") && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      has_value = true;
    }
    // An option that takes a value must be listed here as well as handled below; otherwise its
    // value would be read as the next argument.
    const bool takes_value = arg == "--start" || arg == "--output" || arg == "--max-seconds" || arg == "--mute" ||
                             arg == "--solo" || arg == "--seed" || arg == "--repeat" || arg == "--playlist" ||
                             arg == "--subsong" || arg == "--seek" || arg == "--end-time" || arg == "--gain" ||
                             host::load_option_takes_value(arg);
    if (has_value && !takes_value) {
      *error = arg + " takes no value";
      return ParseOutcome::BAD;
    }
    if (takes_value && !has_value) {
      if (i + 1 >= argc) {
        *error = arg + (arg == "--start"                     ? " needs a position"
                        : arg == "--output"                  ? " needs a sink"
                        : arg == "--mute" || arg == "--solo" ? " needs a list of channels"
                        : arg == "--playlist"                ? " needs a file"
                                                             : " needs a value");
        return ParseOutcome::BAD;
      }
      // The next argument is taken whatever it looks like, so "--gain -6" works. Moving i on keeps
      // the value from being read again as an option or a file.
      value = argv[++i];
    }
    // Acts at once: arguments further on are not looked at, while a fault before this point has
    // already ended the parse.
    if (arg == "--help" || arg == "-h") {
      std::fputs(PLAY_USAGE, stdout);
      std::fputs(HELP, stdout);
      std::fputs(host::LOAD_OPTIONS_HELP, stdout);
      std::fputs(HELP_END, stdout);
      std::fputs(host::SONG_FORMATS_HELP, stdout);
      return ParseOutcome::DONE;
    }
    if (arg == "--version") {
      std::fputs(PLAY_VERSION, stdout);
      return ParseOutcome::DONE;
    }
    if (arg == "--loop") {
      options->loop = true;
    } else if (arg == "--info") {
      options->info = true;
    } else if (arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--card-exact") {
      options->card_exact = true;
    } else if (arg == "--no-reduce") {
      options->no_reduce = true;
    } else if (arg == "--start") {
      if (!parse_position(value, &options->start_position)) {
        *error = "--start: '" + value + "' is not a position (0 to " + std::to_string(MAX_ORDERS - 1) + ")";
        return ParseOutcome::BAD;
      }
    } else if (arg == "--subsong") {
      uint64_t n = 0;
      if (!parse_count(value, MAX_ORDERS - 1, &n)) {
        *error = "--subsong: '" + value + "' is not a subsong number (0 to " + std::to_string(MAX_ORDERS - 1) + ")";
        return ParseOutcome::BAD;
      }
      options->subsong = static_cast<uint16_t>(n);
      // The flag is needed because 0 is a valid subsong and the number alone cannot show that one
      // was asked for.
      options->subsong_given = true;
    } else if (arg == "--seek" || arg == "--end-time") {
      double* seconds = arg == "--seek" ? &options->seek_seconds : &options->end_seconds;
      // An end time of 0 is refused because 0 in end_seconds means the song is never stopped.
      if (!host::parse_number_argument(value, 0, LONGEST_SECONDS, seconds) || (arg == "--end-time" && *seconds == 0)) {
        *error = arg + ": '" + value + "' is not a number of seconds (" + (arg == "--seek" ? "0" : "more than 0") +
                 " to 604800)";
        return ParseOutcome::BAD;
      }
    } else if (arg == "--gain") {
      // The message and HELP give the range as plain text, so changing either host constant means
      // editing both.
      if (!host::parse_number_argument(value, host::GAIN_LOWEST_DB, host::GAIN_HIGHEST_DB, &options->gain_db)) {
        *error = "--gain: '" + value + "' is not a gain in dB (-60 to 20)";
        return ParseOutcome::BAD;
      }
    } else if (arg == "--max-seconds") {
      if (!parse_whole_seconds(value, &options->max_seconds)) {
        *error = "--max-seconds: '" + value + "' is not a whole number of seconds (1 to 604800)";
        return ParseOutcome::BAD;
      }
    } else if (arg == "--mute" || arg == "--solo") {
      // Giving the same option twice replaces the earlier mask; the lists are not joined.
      if (!parse_channels(value, arg == "--mute" ? &options->muted_channels : &options->solo_channels)) {
        *error = arg + ": '" + value + "' is not a list of channels (1 to " + std::to_string(MAX_CHANNELS) +
                 ", as 2,5-8)";
        return ParseOutcome::BAD;
      }
    } else if (arg == "--shuffle") {
      options->shuffle = true;
    } else if (arg == "--seed") {
      if (!parse_count(value, UINT64_MAX, &options->seed)) {
        *error = "--seed: '" + value + "' is not a whole number from 0";
        return ParseOutcome::BAD;
      }
      // Seed 0 is valid, so this flag records that a seed was given. It does not switch shuffle
      // on.
      options->seeded = true;
    } else if (arg == "--repeat") {
      uint64_t times = 0;
      // 0 is refused because repeat == 0 stands for --loop-all. Both options write the same field,
      // so the later one wins.
      if (!parse_count(value, REPEAT_MAX, &times) || times == 0) {
        *error = "--repeat: '" + value + "' is not a count from 1 to " + std::to_string(REPEAT_MAX) +
                 " (--loop-all plays on until you quit)";
        return ParseOutcome::BAD;
      }
      options->repeat = static_cast<unsigned>(times);
    } else if (arg == "--loop-all") {
      options->repeat = 0;
    } else if (arg == "--playlist") {
      options->files.push_back(value);
      // Fills the gap for files named before this one: after a, b and --playlist c the flags are
      // false, false, true. Plain files named later leave this vector shorter than files, and
      // expand_playlist reads the missing flags as false.
      options->playlists.resize(options->files.size(), false);
      options->playlists.back() = true;
    } else if (arg == "--output") {
      audio::SinkSpec spec;
      std::string ignored;
      // Parsed only to report a bad sink now; the result is dropped and the text itself is kept.
      if (!audio::parse_sink_spec(value.c_str(), &spec, &ignored)) {
        *error = "--output: '" + value + "' is not a sink (alsa, alsa:DEVICE, wav:PATH or null)";
        return ParseOutcome::BAD;
      }
      options->output = value;
    } else if (host::apply_load_option(arg, value, &options->load, error)) {
      if (!error->empty()) return ParseOutcome::BAD;
    } else {
      *error = "unknown option '" + arg + "'";
      return ParseOutcome::BAD;
    }
  }
  // The test is on the value, so "--start 0" beside --subsong passes: it equals the default.
  if (options->subsong_given && options->start_position != 0) {
    *error = "--start and --subsong both say where each song starts; give one";
    return ParseOutcome::BAD;
  }
  // Equal times are refused too, since nothing would be left to play. An end_seconds of 0 means no
  // end was given and skips the test.
  if (options->end_seconds > 0 && options->end_seconds <= options->seek_seconds) {
    *error = "--end-time must come after --seek";
    return ParseOutcome::BAD;
  }
  // Comes last, and applies to --info as well.
  if (options->files.empty()) {
    *error = "no file to play";
    return ParseOutcome::BAD;
  }
  return ParseOutcome::PLAY;
}
