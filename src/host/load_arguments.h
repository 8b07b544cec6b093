// The load options every program takes on its command line (--stereo N and --amiga-pitch), and
// the number form the programs' other options share.
// Owns: their names, help text and checking. Called by the programs' argument parsers.
#pragma once

#include <string>

#include "loader/load_report.h"

namespace host {

inline constexpr const char* LOAD_OPTIONS_HELP =
    "  --stereo N     channel panning at N % of the file's own width (0 mono .. 100)\n"
    "  --amiga-pitch  MOD pitch from the PAL Amiga clock (default: C-2 = 8363 Hz)\n";

// The formats every program reads, for the end of its help.
inline constexpr const char* SONG_FORMATS_HELP =
    "Formats: UNI, MOD (with SoundTracker 2.6 and IceTracker), S3M, XM, IT, MTM, STM,\n"
    "669, ULT, PTM, FAR, GDM, DSM and AMF (DSMI or ASYLUM); packed by gzip, bzip2,\n"
    "xz, zip (ARCHIVE:NAME picks a member), MMCMP or PowerPacker.\n";

// True for a load option that takes a value (--stereo).
bool load_option_takes_value(const std::string& name);
// Applies a load option: true when name is one. A bad value leaves *error saying what is wrong.
bool apply_load_option(const std::string& name, const std::string& value, LoadOptions* options, std::string* error);
// A number in [lowest, highest], as strtod reads it, the whole text; false for anything else.
bool parse_number_argument(const std::string& text, double lowest, double highest, double* value);

}  // namespace host
