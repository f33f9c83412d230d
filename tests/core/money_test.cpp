/*
 * Checks RoundKobo against a table of inputs and their two-decimal results, covering halves,
 * negatives, zero and values just either side of a half.
 */
#include "core/money.h"

#include <gtest/gtest.h>

namespace zentrel {
namespace {

TEST(MoneyTest, RoundKoboRoundsAsWritten) {
  struct {
    double in, want;
  } cases[] = {{1.005, 1.01}, {-1.005, -1.01}, {2.675, 2.68}, {0.125, 0.13},
               {10.0049999, 10.01}, {1.0000049, 1.00}, {0, 0}, {1999.994, 1999.99}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(RoundKobo(c.in), c.want) << "RoundKobo(" << c.in << ")";
}

}  // namespace
}  // namespace zentrel
