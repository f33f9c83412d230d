// Clock: where the program reads the time. One clock is made at start (the system clock) and
// handed to everything that stamps, compares or waits on times, so that tests can put a clock
// of their own in its place and move it by hand.
//
//   Now        the wall time, in the process's local offset (what records are stamped with)
//   NowUTC     the same instant in UTC
//   Monotonic  a time that never goes back, for intervals, deadlines and throttles
//   LocalOffset  the local zone's offset in seconds at an instant
//
// Thread-safety: every clock may be read from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/timeutil.h"

namespace zentrel {

class Clock {
 public:
  using MonotonicTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual Time Now() const = 0;
  virtual MonotonicTime Monotonic() const = 0;
  virtual int32_t LocalOffset(const Time& at) const = 0;

  Time NowUTC() const { return Now().InUTC(); }
};

using ClockPtr = std::shared_ptr<const Clock>;

// The operating system's clocks and the process's time zone (one shared instance).
ClockPtr SystemClock();

}  // namespace zentrel
