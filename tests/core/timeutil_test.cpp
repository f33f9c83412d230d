/*
 * Checks that Time::Parse accepts a date, a space or "T" separator, fractions of up to nine digits
 * and a "Z" or hh:mm offset. Storage text always writes the offset as +hh:mm, while JSON text uses
 * "T" and "Z" for UTC. Equality compares instants, whereas SameRepresentation also compares the
 * offset.
 */
#include "core/timeutil.h"

#include <gtest/gtest.h>

namespace zentrel {
namespace {

TEST(TimeTest, TextFormsRoundTrip) {
  struct {
    const char* in;
    const char* storage;
    const char* json;
  } cases[] = {
      {"2026-12-14T06:01:02.5+01:00", "2026-12-14 06:01:02.5+01:00", "2026-12-14T06:01:02.5+01:00"},
      {"2026-12-14 05:01:02Z", "2026-12-14 05:01:02+00:00", "2026-12-14T05:01:02Z"},
      {"2026-12-14 05:01:02.123456789-05:30", "2026-12-14 05:01:02.123456789-05:30",
       "2026-12-14T05:01:02.123456789-05:30"},
      {"0001-01-01 00:00:00+00:00", "0001-01-01 00:00:00+00:00", "0001-01-01T00:00:00Z"},
      {"2026-03-01", "2026-03-01 00:00:00+00:00", "2026-03-01T00:00:00Z"},
  };
  // Each good input must parse and give both expected text forms.
  for (const auto& c : cases) {
    auto t = Time::Parse(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    EXPECT_EQ(t->StorageText(), c.storage) << c.in;
    EXPECT_EQ(t->JsonText(), c.json) << c.in;
  }
  EXPECT_TRUE(Time::Parse("0001-01-01 00:00:00+00:00")->IsZero());
  // Rejected: empty text, month 13, words, hour 25 and an offset with a single digit.
  for (const char* bad : {"", "2026-13-01", "yesterday", "2026-12-14 25:00:00", "2026-12-14T06:01:02+0"}) {
    EXPECT_FALSE(Time::Parse(bad).has_value()) << bad;
  }
}

TEST(TimeTest, SameInstantInAnotherOffsetCompareEqual) {
  auto a = Time::Parse("2026-12-14T06:00:00+01:00");
  auto b = Time::Parse("2026-12-14T05:00:00Z");
  EXPECT_EQ(*a, *b);
  // The two are the same instant but carry different offsets, so only equality holds.
  EXPECT_FALSE(a->SameRepresentation(*b));
  EXPECT_EQ(a->InUTC().StorageText(), "2026-12-14 05:00:00+00:00");
  EXPECT_EQ(a->DayKey(), "2026-12-14");
  // 23:30 at -05:00 is 04:30 UTC on the next day, so the UTC day key moves to 2026-12-15.
  EXPECT_EQ(Time::Parse("2026-12-14T23:30:00-05:00")->InUTC().DayKey(), "2026-12-15");
}

}  // namespace
}  // namespace zentrel
