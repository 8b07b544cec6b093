/*
 * Keeps a running account of one load in the current system's LoaderState: the setters record
 * loader, tracker and packing, and report_note folds repeated remarks into counted entries. They
 * all write to that one shared record, so report_reset has to come first, or a new load's notes
 * would pile onto the previous one's. The functions that take an out buffer touch no shared state.
 */
#include "loader/load_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "loader/loader_state.h"

const LoadReport& load_report() { return loader_state().report; }

void report_reset() { loader_state().report = LoadReport{}; }

// Keeps only the pointer, so the name must outlive the report; the tracker name is copied instead.
void report_set_loader(const char* loader_name) { loader_state().report.loader_name = loader_name; }

void report_set_tracker(const char* format_name) {
  LoadReport& report = loader_state().report;
  std::snprintf(report.tracker, sizeof report.tracker, "%s", format_name ? format_name : "");
}

void report_add_packing(const char* packing) {
  LoadReport& report = loader_state().report;
  // Cut to fit: the innermost packing first.
  std::string chain = packing;
  // With "zip" already noted, adding "MMCMP" gives "MMCMP in zip".
  if (report.packing[0]) chain += std::string(" in ") + report.packing;
  std::snprintf(report.packing, sizeof report.packing, "%.*s", static_cast<int>(sizeof report.packing - 1), chain.c_str());
}

void report_format_text(const LoadReport& report, char* out, uint32_t size) {
  if (size == 0) return;
  const char* name = report.loader_name ? report.loader_name : "";
  if (report.packing[0] && name[0]) {
    std::snprintf(out, size, "%s in %s", name, report.packing);
  } else {
    std::snprintf(out, size, "%s", name);
  }
}

void report_note(const char* format, ...) {
  // A fixed text, or one passed whole, is taken as it is, without formatting: a broken file can
  // note the same one for thousands of cells.
  char formatted[REPORT_TEXT_SIZE];
  const char* text = format;
  va_list args;
  va_start(args, format);
  if (std::strcmp(format, "%s") == 0) {
    text = va_arg(args, const char*);
  } else if (std::strchr(format, '%')) {
    std::vsnprintf(formatted, sizeof formatted, format, args);
    text = formatted;
  }
  va_end(args);
  LoadReport& report = loader_state().report;
  // This search runs before the room check, so a text already listed still counts up when all 64
  // entries are taken.
  for (uint16_t i = 0; i < report.entry_count; ++i) {
    // The entries keep texts cut to their size: so is the text they are told apart from.
    if (std::strncmp(report.entries[i].text, text, REPORT_TEXT_SIZE - 1) == 0) {
      ++report.entries[i].count;
      return;
    }
  }
  if (report.entry_count == REPORT_MAX_ENTRIES) {
    ++report.entries_lost;
    return;
  }
  LoadReportEntry& e = report.entries[report.entry_count++];
  std::snprintf(e.text, sizeof e.text, "%s", text);
  e.count = 1;
}

void report_entry_line(const LoadReportEntry& entry, char* out, uint32_t size) {
  if (entry.count > 1) {
    std::snprintf(out, size, "%s %ux", entry.text, static_cast<unsigned>(entry.count));
  } else {
    std::snprintf(out, size, "%s", entry.text);
  }
}

void report_count_text(uint32_t value, char* out, uint32_t size) {
  if (size == 0) return;
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
  uint32_t o = 0;
  // The bound leaves room for a comma, a digit and the NUL in each round. For 1281, n is 4, and at
  // i = 1 three digits remain, so the comma lands before the 2: "1,281".
  for (int i = 0; i < n && o + 2 < size; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out[o++] = ',';
    out[o++] = digits[i];
  }
  out[o] = 0;
}
