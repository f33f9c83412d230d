// The shared normalisers and local-day keys (core/normalise.h), and record identifiers.
#include "core/normalise.h"

#include <gtest/gtest.h>

#include "models/ids.h"
#include "models/model_fixture.h"

namespace zentrel {
namespace {

using models::testing::ScopedTimeZone;

// Parses a test instant. A bad string records a non-fatal failure and yields a zero Time, so the
// rest of the case still runs.
Time at(const char* text) {
  auto t = Time::Parse(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Time());
}

// want is the result, or the error message when fails is set.
struct TextCase {
  const char* in;
  const char* want;
  bool fails;
};

// Known types are trimmed and lower-cased. Empty or unknown types fall back to "retail", and so
// does "food hospitality", whose space keeps it from matching "food_hospitality".
TEST(NormaliseTest, BusinessType) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {" Services ", "services"},   {"FOOD_HOSPITALITY", "food_hospitality"},
      {"retail", "retail"},         {"", "retail"},
      {"wholesale", "retail"},      {"food hospitality", "retail"},
      {"\tservices\n", "services"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NormaliseBusinessType(c.in), c.want) << "input \"" << c.in << "\"";
}

// Input is trimmed and matched without regard to case, either as a single letter or as the full
// word. Blank or whitespace-only input gives an empty value, not an error. Anything else is
// refused, even a prefix such as "fem" or a longer word such as "females".
TEST(NormaliseTest, Gender) {
  const char* kMsg = "gender must be male or female, or left blank";
  const TextCase cases[] = {
      {" F ", "female", false}, {"f", "female", false},  {"Female", "female", false},
      {"m", "male", false},     {"MALE", "male", false}, {"", "", false},
      {"   ", "", false},       {"x", kMsg, true},       {"fem", kMsg, true},
      {"females", kMsg, true},  {"o", kMsg, true},
  };
  for (const auto& c : cases) {
    auto got = NormaliseGender(c.in);
    if (c.fails) {
      // The message after ASSERT_FALSE is built only when the assertion fails, that is when got
      // holds a value, so got.value() is read only in that case.
      ASSERT_FALSE(got.ok()) << "input \"" << c.in << "\" gave " << got.value();
      EXPECT_EQ(got.error().Message(), c.want) << "input \"" << c.in << "\"";
    } else {
      // Likewise, error() is read only when got holds no value.
      ASSERT_TRUE(got.ok()) << "input \"" << c.in << "\": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << "input \"" << c.in << "\"";
    }
  }
}

// The cases show the input split on '-'. Two parts are month and day; three parts are year, month
// and day, with the year dropped; any other count gives kCount. So "1990-11-30" becomes "11-30",
// and "2023-02-29" passes because 29 February is checked without a year. An empty or non-numeric
// month ("-5", "a-1") gives kMonth, and an empty or non-numeric day ("1-", "1-b") gives kDay.
TEST(NormaliseTest, Birthday) {
  const char* kCount = "birthday must be a day and a month";
  const char* kMonth = "birthday month must be 01-12";
  const char* kDay = "birthday day is not a real date for that month";
  const TextCase cases[] = {
      {"", "", false},
      {"  ", "", false},
      {"2-29", "02-29", false},
      {"02-29", "02-29", false},
      {" 12-25 ", "12-25", false},
      {"1990-11-30", "11-30", false},
      {"2023-02-29", "02-29", false},  // the year is dropped, not checked
      {"1990-11-31", kDay, true},
      {"4-31", kDay, true},
      {"2-30", kDay, true},
      {"2-0", kDay, true},
      {"1-", kDay, true},
      {"1-b", kDay, true},
      {"13-01", kMonth, true},
      {"0-10", kMonth, true},
      {"-5", kMonth, true},
      {"a-1", kMonth, true},
      {"5", kCount, true},
      {"12/25", kCount, true},
      {"1-2-3-4", kCount, true},
  };
  for (const auto& c : cases) {
    auto got = NormaliseBirthday(c.in);
    if (c.fails) {
      ASSERT_FALSE(got.ok()) << "input \"" << c.in << "\" gave " << got.value();
      EXPECT_EQ(got.error().Message(), c.want) << "input \"" << c.in << "\"";
    } else {
      ASSERT_TRUE(got.ok()) << "input \"" << c.in << "\": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << "input \"" << c.in << "\"";
    }
  }
}

// NextLocalDay accepts only YYYY-MM-DD with two-digit month and day, and no spaces, time part or
// sign. It returns midnight of the following day in the process's time zone. In New York,
// 2026-03-08 maps to midnight on the 9th at -04:00 because the clocks went forward that morning,
// while 2026-03-07 still gives -05:00.
TEST(LocalDayTest, NextLocalDayFollowsTheZonesCalendar) {
  struct {
    const char* zone;
    const char* date;
    const char* want;  // the expected instant with its offset; null when refused
  } cases[] = {
      {"Africa/Lagos", "2026-03-07", "2026-03-08T00:00:00+01:00"},
      {"Africa/Lagos", "2026-12-31", "2027-01-01T00:00:00+01:00"},
      {"Africa/Lagos", "2024-02-28", "2024-02-29T00:00:00+01:00"},
      {"Africa/Lagos", "2024-02-29", "2024-03-01T00:00:00+01:00"},
      // Daylight saving starts at 02:00 on 8 March 2026 and ends at 02:00 on 1 November.
      {"America/New_York", "2026-03-07", "2026-03-08T00:00:00-05:00"},
      {"America/New_York", "2026-03-08", "2026-03-09T00:00:00-04:00"},
      {"America/New_York", "2026-10-31", "2026-11-01T00:00:00-04:00"},
      {"America/New_York", "2026-11-01", "2026-11-02T00:00:00-05:00"},
      {"Africa/Lagos", "", nullptr},
      {"Africa/Lagos", "2026-3-07", nullptr},
      {"Africa/Lagos", "2026-03-7", nullptr},
      {"Africa/Lagos", "2026/03/07", nullptr},
      {"Africa/Lagos", "2026-02-29", nullptr},
      {"Africa/Lagos", "2026-04-31", nullptr},
      {"Africa/Lagos", "2026-13-01", nullptr},
      {"Africa/Lagos", "2026-00-10", nullptr},
      {"Africa/Lagos", " 2026-03-07", nullptr},
      {"Africa/Lagos", "2026-03-07T00:00:00", nullptr},
      {"Africa/Lagos", "+026-03-07", nullptr},
  };
  for (const auto& c : cases) {
    // Each loop pass gets its own ScopedTimeZone, so every case runs under the zone named in that
    // case.
    ScopedTimeZone tz(c.zone);
    auto got = NextLocalDay(c.date);
    if (c.want == nullptr) {
      // got->JsonText() appears only in the failure message, which is built only when got
      // unexpectedly holds a value.
      EXPECT_FALSE(got.has_value()) << c.zone << " \"" << c.date << "\" gave " << got->JsonText();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.zone << " \"" << c.date << "\"";
    Time want = at(c.want);
    EXPECT_TRUE(got->SameRepresentation(want))
        << c.zone << " " << c.date << ": got " << got->JsonText();
  }
}

// DayKeyIn takes a fixed offset in seconds: 3600 is +01:00 and -18000 is -05:00. The outer loop
// runs those cases under two zones to show that the process zone plays no part. For example,
// 2026-03-02T03:00:00Z at -18000 is 22:00 on 1 March, so the key is "2026-03-01". DayKeyInLocal
// uses the process zone instead.
TEST(LocalDayTest, DayKeysUnderTwoZones) {
  struct {
    const char* instant;
    int32_t offset;
    const char* want;
  } fixed[] = {
      {"2026-03-01T23:30:00Z", 3600, "2026-03-02"},
      {"2026-03-01T23:30:00Z", 0, "2026-03-01"},
      {"2026-03-01T23:30:00Z", -18000, "2026-03-01"},
      {"2026-03-02T03:00:00Z", -18000, "2026-03-01"},
      {"2026-03-02T03:00:00Z", 3600, "2026-03-02"},
      {"2026-12-31T23:00:00Z", 3600, "2027-01-01"},
  };
  struct {
    const char* zone;
    const char* instant;
    const char* want;
  } local[] = {
      {"Africa/Lagos", "2026-03-01T23:30:00Z", "2026-03-02"},
      {"Africa/Lagos", "2026-03-01T22:59:59Z", "2026-03-01"},
      {"America/New_York", "2026-03-08T04:30:00Z", "2026-03-07"},  // 23:30 EST
      {"America/New_York", "2026-03-08T07:30:00Z", "2026-03-08"},  // 03:30 EDT
      {"America/New_York", "2026-11-01T04:30:00Z", "2026-11-01"},  // 00:30 EDT
      {"America/New_York", "2026-07-01T03:59:59Z", "2026-06-30"},
  };
  for (const char* zone : {"Africa/Lagos", "America/New_York"}) {
    ScopedTimeZone tz(zone);
    for (const auto& c : fixed) {
      EXPECT_EQ(DayKeyIn(at(c.instant), c.offset), c.want)
          << "under TZ " << zone << ": " << c.instant << " at offset " << c.offset;
    }
  }
  // For example, 2026-07-01T03:59:59Z is 23:59:59 on 30 June under New York summer time (-04:00),
  // hence "2026-06-30".
  for (const auto& c : local) {
    ScopedTimeZone tz(c.zone);
    EXPECT_EQ(DayKeyInLocal(at(c.instant)), c.want) << c.zone << ": " << c.instant;
  }
}

// Each random id must be 36 characters of lower-case hex, with dashes at positions 8, 13, 18 and
// 23, a '4' at position 14, and one of 8, 9, a or b at position 19.
TEST(IdsTest, RandomAndNameBasedUUIDs) {
  std::string a = models::NewUUID();
  std::string b = models::NewUUID();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t i = 0; i < id.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      EXPECT_TRUE(dash ? id[i] == '-'
                       : std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(id[i]))
          << id << " at " << i;
    }
    EXPECT_EQ(id[14], '4') << id << ": version 4";
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id << ": RFC 4122 variant";
  }

  // Known answers: RFC 4122's DNS namespace, and our journal namespace.
  EXPECT_EQ(models::NameUUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "www.example.com").value(),
            "2ed6657d-e927-568b-95e1-2665a8aea6a2");
  EXPECT_EQ(models::NameUUID("6f9c1d84-3b21-4f52-9a7e-1d0c5b8e2af6", "SALE-123").value(),
            "6279c100-bee1-50e0-8ddc-5c2db1a08759");
  // A namespace that does not parse as a UUID makes NameUUID return an error.
  EXPECT_FALSE(models::NameUUID("not-a-uuid", "x").ok());
}

}  // namespace
}  // namespace zentrel
