#include "core/normalise.h"

#include <vector>

#include "core/text.h"

namespace zentrel {

namespace {

std::string lowerTrimmed(std::string_view s) {
  std::string out(TrimmedView(s));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A whole number written in decimal digits only. Nine digits at most, which is more than any
// month or day needs and keeps the value inside an int.
std::optional<int> wholeNumber(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// 1 to 99 as two digits.
std::string twoDigits(int v) {
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return kDays[month - 1];
}

}  // namespace

std::string NormaliseBusinessType(std::string_view text) {
  std::string t = lowerTrimmed(text);
  if (t == "services" || t == "food_hospitality") return t;
  return "retail";
}

Result<std::string> NormaliseGender(std::string_view text) {
  std::string g = lowerTrimmed(text);
  if (g.empty()) return std::string();
  if (g == "male" || g == "m") return std::string("male");
  if (g == "female" || g == "f") return std::string("female");
  return Error("gender must be male or female, or left blank");
}

Result<std::string> NormaliseBirthday(std::string_view text) {
  std::string_view t = TrimmedView(text);
  if (t.empty()) return std::string();
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dash = t.find('-', start);
    parts.push_back(
        t.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() == 3) parts.erase(parts.begin());
  if (parts.size() != 2) return Error("birthday must be a day and a month");
  std::optional<int> month = wholeNumber(parts[0]);
  if (!month || *month < 1 || *month > 12) return Error("birthday month must be 01-12");
  std::optional<int> day = wholeNumber(parts[1]);
  // Year 2000 is a leap year: a birthday on 29 February is a real date.
  if (!day || *day < 1 || *day > daysInMonth(2000, *month)) {
    return Error("birthday day is not a real date for that month");
  }
  return twoDigits(*month) + "-" + twoDigits(*day);
}

std::optional<Time> NextLocalDay(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  std::optional<int> year = wholeNumber(date.substr(0, 4));
  std::optional<int> month = wholeNumber(date.substr(5, 2));
  std::optional<int> day = wholeNumber(date.substr(8, 2));
  if (!year || !month || !day || *month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
  // mktime carries the 32nd of a month (and so on) into the next month or year.
  return Time::Local(*year, *month, *day + 1);
}

std::string DayKeyIn(const Time& t, int32_t offsetSeconds) {
  return t.InOffset(offsetSeconds).DayKey();
}

std::string DayKeyInLocal(const Time& t) {
  return t.InOffset(LocalOffsetAt(t.UnixSeconds())).DayKey();
}

}  // namespace zentrel
