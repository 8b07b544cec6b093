/*
 * Checks that order entries naming missing patterns are redirected to one appended empty pattern,
 * with the new pattern count returned and the repairs reported.
 */
#include "loader/order_list.h"

#include <gtest/gtest.h>

#include <string>

#include "loader/load_report.h"

namespace {

TEST(OrderList, EntriesPastThePatternsShareOneAddedEmptyPattern) {
  report_reset();
  uint8_t orders[] = {0, 3, 1, 9, 2, 255};
  EXPECT_EQ(loader_mend_orders(orders, 5, 3), 4);
  // With three patterns the added one has index 3, so 9 becomes 3 while the existing 3 already
  // fits.
  const uint8_t expected[] = {0, 3, 1, 3, 2, 255};  // the sixth lies past the count: untouched
  for (int i = 0; i < 6; ++i) EXPECT_EQ(orders[i], expected[i]) << i;
  ASSERT_EQ(load_report().entry_count, 1);
  EXPECT_STREQ(load_report().entries[0].text, "order entries naming a pattern the file lacks play an empty pattern");
  EXPECT_EQ(load_report().entries[0].count, 2u);

  report_reset();
  uint8_t whole[] = {0, 1, 2};
  EXPECT_EQ(loader_mend_orders(whole, 3, 3), 3) << "no empty pattern without need";
  EXPECT_EQ(load_report().entry_count, 0);
}

}  // namespace
