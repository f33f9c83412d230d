/*
 * Converts between instants and calendar fields using day arithmetic on the Gregorian calendar. It
 * reads the process's zone through localtime_r and mktime, and writes and reads the two text
 * forms. A Time holds seconds, nanoseconds in 0 to 999999999, and an offset. Fields adds the
 * offset before it splits out days, and both text forms are built from Fields, so the offset
 * stored in a Time decides which wall time it prints.
 */
#include "core/timeutil.h"

#include <cstdio>
#include <ctime>

namespace zentrel {

int64_t DaysFromCivil(int year, int month, int day) {
  // Howard Hinnant's days_from_civil.
  int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

int32_t LocalOffsetAt(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tmv {};
  // The offset is 0 when the instant cannot be converted.
  if (localtime_r(&t, &tmv) == nullptr) return 0;
  return static_cast<int32_t>(tmv.tm_gmtoff);
}

Time Time::Now() {
  Time t = NowUTC();
  return t.InLocal();
}

Time Time::NowUTC() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), 0);
}

Time Time::FromUnixNanos(int64_t ns, int32_t offsetSeconds) {
  int64_t s = ns / 1000000000LL;
  int64_t r = ns % 1000000000LL;
  // % truncates towards zero, so a negative remainder is moved up a second. For example, ns = -1
  // gives second -1 with 999999999 nanoseconds.
  if (r < 0) {
    r += 1000000000LL;
    s -= 1;
  }
  return Time(s, static_cast<int32_t>(r), offsetSeconds);
}

Time Time::Local(int year, int month, int day, int hour, int minute, int second, int32_t nanos) {
  struct tm tmv {};
  tmv.tm_year = year - 1900;
  tmv.tm_mon = month - 1;
  tmv.tm_mday = day;
  tmv.tm_hour = hour;
  tmv.tm_min = minute;
  tmv.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies. mktime also normalises fields that are
  // out of range and sets tm_gmtoff for the resulting wall time.
  tmv.tm_isdst = -1;
  time_t t = mktime(&tmv);
  return Time(static_cast<int64_t>(t), nanos, static_cast<int32_t>(tmv.tm_gmtoff));
}

Time Time::InLocal() const {
  // The zero time is returned unchanged, so "never" keeps its UTC form.
  if (IsZero()) return *this;
  return Time(sec_, nsec_, LocalOffsetAt(sec_));
}

Time Time::Add(std::chrono::nanoseconds d) const {
  // This call only supplies a Time carrying the offset; the seconds and nanoseconds are set below.
  Time t = FromUnixNanos(0, offset_);
  // The seconds and nanoseconds of `d` are added separately. For example, 100 ms plus -300 ms
  // gives -200000000, which becomes 800000000 with one second borrowed.
  int64_t total = static_cast<int64_t>(nsec_) + d.count() % 1000000000LL;
  int64_t secs = sec_ + d.count() / 1000000000LL + total / 1000000000LL;
  total %= 1000000000LL;
  if (total < 0) {
    total += 1000000000LL;
    secs -= 1;
  }
  t.sec_ = secs;
  t.nsec_ = static_cast<int32_t>(total);
  return t;
}

Time::Civil Time::Fields() const {
  int64_t local = sec_ + offset_;
  // This is floor division: a local value of -1 gives day -1 with rem 86399, which is 1969-12-31
  // 23:59:59.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t rem = local - days * 86400;
  Civil c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.nanos = nsec_;
  return c;
}

std::string Time::DayKey() const {
  Civil c = Fields();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buf;
}

namespace {

std::string textForm(const Time& t, char sep, bool zulu) {
  Time::Civil c = t.Fields();
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", c.year, c.month, c.day,
                        sep, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  if (c.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", c.nanos);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  int32_t off = t.OffsetSeconds();
  if (zulu && off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    int32_t a = off < 0 ? -off : off;
    // Any seconds left over in the offset are not written; -19800 prints as "-05:30".
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, a / 3600, a % 3600 / 60);
    out += buf;
  }
  return out;
}

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  // Reads exactly n ASCII digits with no sign, and returns false when the text is too short.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string Time::StorageText() const { return textForm(*this, ' ', false); }
std::string Time::JsonText() const { return textForm(*this, 'T', true); }

std::optional<Time> Time::Parse(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  size_t pos = 10;
  int32_t nanos = 0;
  int32_t offset = 0;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != ' ' && s[pos] != 't') return std::nullopt;
    if (!digits(s, pos + 1, 2, h) || s.size() < pos + 9 || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, mi) || s[pos + 6] != ':' || !digits(s, pos + 7, 2, se)) {
      return std::nullopt;
    }
    pos += 9;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      int count = 0;
      // Digits after the ninth are read but ignored, and shorter fractions are scaled up, so ".5"
      // gives 500000000.
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (count < 9) {
          nanos = nanos * 10 + (s[pos] - '0');
          ++count;
        }
        ++pos;
      }
      if (count == 0) return std::nullopt;
      for (; count < 9; ++count) nanos *= 10;
    }
    if (pos < s.size()) {
      if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
      } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
        size_t mpos = pos + 3;
        // The colon in the offset is optional: "+0530" and "+05:30" both give 19800.
        if (mpos < s.size() && s[mpos] == ':') ++mpos;
        if (!digits(s, mpos, 2, om)) return std::nullopt;
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos = mpos + 2;
      } else {
        return std::nullopt;
      }
    }
    if (pos != s.size()) return std::nullopt;
  }
  // A seconds value of 60 passes and carries into the next minute in the sum below. The day is
  // checked only against 1 to 31, so a day past the end of its month carries into the next month.
  if (h > 23 || mi > 59 || se > 60) return std::nullopt;
  // Subtracting the offset turns the written wall time into the instant, so "00:00:00+01:00" is
  // 23:00 UTC on the day before.
  int64_t secs = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
  return Time(secs, nanos, offset);
}

}  // namespace zentrel
