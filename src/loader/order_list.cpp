/*
 * Redirects every order entry at or above file_patterns to that same index, so however many are
 * bad, the pattern count grows by one.
 */
#include "loader/order_list.h"

#include "loader/load_report.h"

uint16_t loader_mend_orders(uint8_t* orders, uint16_t count, uint16_t file_patterns) {
  bool missing = false;
  for (uint16_t i = 0; i < count; ++i) {
    if (orders[i] < file_patterns) continue;
    report_note("order entries naming a pattern the file lacks play an empty pattern");
    orders[i] = static_cast<uint8_t>(file_patterns);
    missing = true;
  }
  return static_cast<uint16_t>(file_patterns + (missing ? 1 : 0));
}
