/*
 * Checks that wrapping an error prefixes its message with ": " and keeps the wrapped error
 * findable by identity. It also checks that ASSIGN_OR_RETURN passes a value on or returns the
 * error early, and that Quote escapes quotes and line breaks.
 */
#include "core/result.h"

#include <gtest/gtest.h>

namespace zentrel {
namespace {

// A sentinel is matched by identity, not by its text.
const Error errSentinel("offline");

Status failsWith(const Error& e) { return Wrapf(e, "could not sync"); }

Result<int> half(int x) {
  if (x % 2 != 0) return Errorf("%d is odd", x);
  return x / 2;
}

Result<int> quarter(int x) {
  // On failure, quarter returns half's error unchanged. For example, quarter(6) gets 3 from
  // half(6), then half(3) fails with "3 is odd"; quarter(8) gives 4, then 2.
  ASSIGN_OR_RETURN(int h, half(x));
  return half(h);
}

TEST(ResultTest, SentinelsAreFoundByIdentityThroughWrapping) {
  Status s = failsWith(errSentinel);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "could not sync: offline");
  EXPECT_TRUE(s.error().Is(errSentinel));
  EXPECT_TRUE(Wrapf(s.error(), "outer").Is(errSentinel));
  // Same text, other identity: not the sentinel.
  EXPECT_FALSE(Error("offline").Is(errSentinel));
  // Unwrap gives the error inside the wrapper, which is the sentinel itself.
  EXPECT_TRUE(s.error().Unwrap().Is(errSentinel));
}

TEST(ResultTest, ValuesAndErrorsPassThroughMacros) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().Message(), "3 is odd");
  // The result is wrapped in double quotes, inner quotes get a backslash, and a line break becomes
  // \n.
  EXPECT_EQ(Quote("a \"b\"\n"), "\"a \\\"b\\\"\\n\"");
}

}  // namespace
}  // namespace zentrel
