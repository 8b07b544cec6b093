#include "options.h"

#include <cstdio>
#include <cstdlib>

#include "host/load_arguments.h"
#include "host/sink.h"
#include "loader/module.h"

namespace {

constexpr const char* HELP =
    "Plays each FILE in turn, in real time, on an emulated Gravis UltraSound in an\n"
    "emulated PC. On a terminal a screen shows the song and its channels; otherwise\n"
    "one line per file goes to standard error and the files play to their ends.\n"
    "\n"
    "  --loop         loop each song until you move on or quit\n"
    "  --start POS    start each song at order position POS (0 is the first)\n"
    "  --info         print each file's details and load report; play nothing\n"
    "  --output SINK  alsa, alsa:DEVICE, wav:PATH or null (instead of TONVEK_AUDIO)\n"
    "  --quiet        no screen, also on a terminal\n"
    "  --card-exact   restart notes as the card did, click for click (default: a\n"
    "                 sounding voice is ramped down over a few milliseconds first)\n";
constexpr const char* HELP_END =
    "  --help, --version\n"
    "\n"
    "Keys: Space pause, Right/Left or f/b next/previous position, n/p next/previous\n"
    "file, l loop on/off, 1-9 and 0 mute channels 1-10, ? or h the keys, q or Esc\n"
    "quit.\n"
    "\n"
    "Environment: TONVEK_AUDIO (the sink), TONVEK_GUS_PORT and TONVEK_GUS_DRAM (the\n"
    "card's jumpers).\n";

bool parse_position(const std::string& text, uint16_t* position) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value >= MAX_ORDERS) return false;
  *position = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

ParseOutcome parse_play_options(int argc, char** argv, PlayOptions* options, std::string* error) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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
    if (arg.starts_with("--") && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      has_value = true;
    }
    const bool takes_value = arg == "--start" || arg == "--output" || host::load_option_takes_value(arg);
    if (has_value && !takes_value) {
      *error = arg + " takes no value";
      return ParseOutcome::BAD;
    }
    if (takes_value && !has_value) {
      if (i + 1 >= argc) {
        *error = arg + (arg == "--start" ? " needs a position" : arg == "--output" ? " needs a sink" : " needs a value");
        return ParseOutcome::BAD;
      }
      value = argv[++i];
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(PLAY_USAGE, stdout);
      std::fputs(HELP, stdout);
      std::fputs(host::LOAD_OPTIONS_HELP, stdout);
      std::fputs(HELP_END, stdout);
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
    } else if (arg == "--start") {
      if (!parse_position(value, &options->start_position)) {
        *error = "--start: '" + value + "' is not a position (0 to " + std::to_string(MAX_ORDERS - 1) + ")";
        return ParseOutcome::BAD;
      }
    } else if (arg == "--output") {
      audio::SinkSpec spec;
      std::string ignored;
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
  if (options->files.empty()) {
    *error = "no file to play";
    return ParseOutcome::BAD;
  }
  return ParseOutcome::PLAY;
}
