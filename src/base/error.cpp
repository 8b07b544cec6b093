/*
 * Keeps a failure as a pointer to its fixed text plus a formatted detail tied to that pointer.
 * Both variadic setters go through error_set_detailed, and error_describe joins the two parts
 * again, asking error_detail whether the detail still applies.
 */
#include "base/error.h"

#include <cstdio>

void error_set_detailed(const char* fixed_text, const char* format, va_list arguments) {
  ErrorState& e = error_state();
  e.last_error = fixed_text;
  e.detail_of = fixed_text;
  e.detail_says_all = false;
  std::vsnprintf(e.detail, sizeof e.detail, format, arguments);
}

void error_set_with_detail(const char* fixed_text, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  error_set_detailed(fixed_text, format, arguments);
  va_end(arguments);
}

void error_set_in_words(const char* fixed_text, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  error_set_detailed(fixed_text, format, arguments);
  va_end(arguments);
  // Set after the call, because error_set_detailed resets the flag to false.
  error_state().detail_says_all = true;
}

void error_clear() {
  ErrorState& e = error_state();
  e.last_error = nullptr;
  e.detail_of = nullptr;
  e.detail[0] = '\0';
}

const char* error_detail() {
  const ErrorState& e = error_state();
  // Pointers are compared, not characters: storing a different text straight into last_error is
  // enough to retire the old detail.
  return e.last_error && e.detail_of == e.last_error ? e.detail : "";
}

void error_describe(char* out, uint32_t size) {
  // Without room even for the NUL, out stays untouched.
  if (size == 0) return;
  const char* fixed = error_state().last_error;
  const char* detail = error_detail();
  if (!fixed) {
    out[0] = '\0';
  } else if (detail[0] && error_state().detail_says_all) {
    std::snprintf(out, size, "%s", detail);
  } else if (detail[0]) {
    std::snprintf(out, size, "%s: %s", fixed, detail);
  } else {
    std::snprintf(out, size, "%s", fixed);
  }
}
