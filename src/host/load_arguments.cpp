/*
 * Checks load options and numeric arguments, storing a value only once its whole text has passed.
 */
#include "host/load_arguments.h"

#include <cerrno>
#include <cstdlib>

namespace host {

namespace {
constexpr int MAX_STEREO_PERCENT = 100;
}  // namespace

bool load_option_takes_value(const std::string& name) { return name == "--stereo"; }

bool apply_load_option(const std::string& name, const std::string& value, LoadOptions* options, std::string* error) {
  if (name == "--amiga-pitch") {
    options->amiga_pitch = true;
    return true;
  }
  if (name != "--stereo") return false;
  int percent = 0;
  // Three characters at most keep percent within 999, so it cannot overflow; "050" gives 50.
  bool digits = !value.empty() && value.size() <= 3;
  for (char c : value) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) percent = percent * 10 + (c - '0');
  }
  if (!digits || percent > MAX_STEREO_PERCENT) {
    *error = "--stereo: '" + value + "' is not a percentage from 0 to 100";
    // The name was recognised, so only *error, which success leaves untouched, tells failure
    // apart.
    return true;
  }
  options->stereo_percent = static_cast<uint8_t>(percent);
  return true;
}

bool parse_number_argument(const std::string& text, double lowest, double highest, double* value) {
  char* end = nullptr;
  // strtod never clears errno; a stale error would reject a good number.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The negated range test also refuses NaN, which fails both comparisons.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(v >= lowest && v <= highest)) return false;
  *value = v;
  return true;
}

}  // namespace host
