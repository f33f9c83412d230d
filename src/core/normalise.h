// Normalisers for text that customers and settings carry, and local calendar-day keys.
//
// The normalisers trim ASCII white space and compare in lower case. Their error messages
// are shown to the cashier as they are.
//
// Zones: a calendar day depends on a zone. The process's own zone is the one the C library
// reads from TZ (or /etc/localtime); these functions never change it, so they are safe to
// call from any thread. A zone other than the process's is given as a fixed offset from UTC
// in seconds, which is what the branch and cloud records carry; a fixed offset has no
// daylight-saving rules, so a caller that needs a named zone's day across a change of
// offset must work out the offset for the instant first.
//
// Thread-safety: pure functions; the local-zone ones read the zone through localtime_r and
// mktime, which are safe to call concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/timeutil.h"

namespace zentrel {

// "services" and "food_hospitality" (any case, surrounding space ignored) stay as they are;
// anything else, the empty text included, is "retail".
std::string NormaliseBusinessType(std::string_view text);

// "" stays ""; "male"/"m" give "male" and "female"/"f" give "female" (any case, surrounding
// space ignored); anything else fails.
Result<std::string> NormaliseGender(std::string_view text);

// A birthday as "MM-DD". Accepts "M-D" or "YYYY-M-D" (the year is dropped); February has
// 29 days so that a leap-day birthday is kept. Blank text gives "" without error.
Result<std::string> NormaliseBirthday(std::string_view text);

// For a date written exactly "YYYY-MM-DD", the start of the following day in the process's
// local zone; nullopt when the text is not such a date (a real one). Date filters use it to
// make a "to" date inclusive.
std::optional<Time> NextLocalDay(std::string_view date);

// The calendar day ("YYYY-MM-DD") of the instant `t` at the given offset from UTC.
std::string DayKeyIn(const Time& t, int32_t offsetSeconds);
// The calendar day of the instant `t` in the process's local zone (with that zone's offset
// at that instant, daylight saving included).
std::string DayKeyInLocal(const Time& t);

}  // namespace zentrel
