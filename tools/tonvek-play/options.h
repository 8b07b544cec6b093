// tonvek-play's command line: the files to play and how.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/load_report.h"

struct PlayOptions {
  std::vector<std::string> files;  // as named: songs, playlists and folders
  std::vector<bool> playlists;     // per file: named with --playlist, read as one whatever its name
  bool loop = false;            // each song loops until the user moves on
  uint16_t start_position = 0;  // order position each song starts at
  bool info = false;            // print what each file holds and its load report, play nothing
  bool quiet = false;           // no screen, also on a terminal
  bool card_exact = false;      // the card's own note restarts, clicks included
  bool no_reduce = false;       // refuse songs larger than the card instead of reducing their samples
  std::string output;           // a sink as TONVEK_AUDIO names one; empty: TONVEK_AUDIO decides
  LoadOptions load;             // stereo width, MOD pitch
  uint32_t max_seconds = 30 * 60;  // once through, a song with no end found stops after this long
  uint64_t muted_channels = 0;  // --mute: bit c mutes channel c + 1 of every song
  uint64_t solo_channels = 0;   // --solo: every channel outside these is muted
  bool shuffle = false;         // each pass over the files in a new random order
  bool seeded = false;          // --seed given: the shuffles are the same on every run
  uint64_t seed = 0;
  unsigned repeat = 1;          // passes over the files; 0 (--loop-all): until the user quits
  bool subsong_given = false;
  uint16_t subsong = 0;         // --subsong: the subsong each song plays, 0-based
  double seek_seconds = 0;      // --seek: each song starts this far into its (sub)song
  double end_seconds = 0;       // --end-time: each song stops at this song time; 0: never
  double gain_db = 0;           // --gain, on the card's output
};

enum class ParseOutcome {
  PLAY,  // options filled in
  DONE,  // --help or --version was printed
  BAD,   // *error says what is wrong
};

inline constexpr const char* PLAY_USAGE =
    "usage: tonvek-play [--loop] [--start POS | --subsong N] [--seek S]\n"
    "                   [--end-time S] [--gain DB] [--info] [--max-seconds S]\n"
    "                   [--output SINK] [--quiet] [--mute LIST] [--solo LIST]\n"
    "                   [--shuffle] [--seed N]\n"
    "                   [--repeat N | --loop-all] [--playlist FILE]\n"
    "                   [--card-exact] [--no-reduce] [--stereo N] [--amiga-pitch]\n"
    "                   FILE...\n";
inline constexpr const char* PLAY_VERSION = "tonvek-play 2.05\n";

// Reads the arguments; --help and --version print to standard output.
ParseOutcome parse_play_options(int argc, char** argv, PlayOptions* options, std::string* error);
