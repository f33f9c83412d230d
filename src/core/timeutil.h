// Time: an instant with the zone offset it was taken or written in.
//
// Records keep times as they arrived (instant plus offset) so that local calendar columns
// can keep their local wall time. The zero Time is 0001-01-01 00:00:00 UTC, the "never"
// of every record. Text forms:
//   storage:  "2026-12-14 06:01:02.5+01:00" (fraction trimmed, offset always written)
//   JSON:     "2026-12-14T06:01:02.5+01:00" or "...Z" in UTC (RFC 3339 with nanoseconds)
//
// Thread-safety: values; the clock functions are safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrel {

class Time {
 public:
  Time() = default;  // the zero time
  // seconds and nanoseconds since 1970-01-01 UTC, and the zone offset in seconds.
  Time(int64_t unixSeconds, int32_t nanos, int32_t offsetSeconds)
      : sec_(unixSeconds), nsec_(nanos), offset_(offsetSeconds) {}

  static Time Now();       // local offset
  static Time NowUTC();
  static Time FromUnixNanos(int64_t ns, int32_t offsetSeconds = 0);
  // A local wall time (in the process's zone) to an instant; month 1-12.
  static Time Local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                    int32_t nanos = 0);
  // Same instant written in the process's local zone / in UTC.
  Time InLocal() const;
  Time InUTC() const { return Time(sec_, nsec_, 0); }
  Time InOffset(int32_t offsetSeconds) const { return Time(sec_, nsec_, offsetSeconds); }

  bool IsZero() const { return sec_ == kZeroSeconds && nsec_ == 0; }
  int64_t UnixSeconds() const { return sec_; }
  int32_t Nanos() const { return nsec_; }
  int32_t OffsetSeconds() const { return offset_; }
  int64_t UnixNanos() const { return sec_ * 1000000000LL + nsec_; }
  Time Add(std::chrono::nanoseconds d) const;

  // Wall-clock fields in the time's own offset.
  struct Civil {
    int year, month, day, hour, minute, second;
    int32_t nanos;
  };
  Civil Fields() const;
  std::string DayKey() const;  // "YYYY-MM-DD" in the time's own offset

  std::string StorageText() const;
  std::string JsonText() const;
  // Accepts both text forms above, "T" or space, "Z" or an offset, or no offset (UTC), and
  // a plain "YYYY-MM-DD" (midnight UTC).
  static std::optional<Time> Parse(std::string_view text);

  // Instants compare; offsets do not take part.
  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend auto operator<=>(const Time& a, const Time& b) {
    if (a.sec_ != b.sec_) return a.sec_ <=> b.sec_;
    return a.nsec_ <=> b.nsec_;
  }
  bool SameRepresentation(const Time& o) const { return *this == o && offset_ == o.offset_; }

  static constexpr int64_t kZeroSeconds = -62135596800LL;  // 0001-01-01T00:00:00Z

 private:
  int64_t sec_ = kZeroSeconds;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// Days since 1970-01-01 for a civil date, and back.
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);
// The process's zone offset in seconds at a given instant.
int32_t LocalOffsetAt(int64_t unixSeconds);

}  // namespace zentrel
