// tonvek-play's command line: the files to play and how.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/load_report.h"

struct PlayOptions {
  std::vector<std::string> files;
  bool loop = false;            // each song loops until the user moves on
  uint16_t start_position = 0;  // order position each song starts at
  bool info = false;            // print what each file holds and its load report, play nothing
  bool quiet = false;           // no screen, also on a terminal
  bool card_exact = false;      // the card's own note restarts, clicks included
  std::string output;           // a sink as TONVEK_AUDIO names one; empty: TONVEK_AUDIO decides
  LoadOptions load;             // stereo width, MOD pitch
};

enum class ParseOutcome {
  PLAY,  // options filled in
  DONE,  // --help or --version was printed
  BAD,   // *error says what is wrong
};

inline constexpr const char* PLAY_USAGE =
    "usage: tonvek-play [--loop] [--start POS] [--info] [--output SINK] [--quiet]\n"
    "                   [--card-exact] [--stereo N] [--amiga-pitch] FILE...\n";
inline constexpr const char* PLAY_VERSION = "tonvek-play 2.03\n";

// Reads the arguments; --help and --version print to standard output.
ParseOutcome parse_play_options(int argc, char** argv, PlayOptions* options, std::string* error);
