/*
 * Implements the hand-moved test clock. Every read and every move of the wall and monotonic times
 * takes one mutex, so a thread reading the clock never sees the two times from different moves.
 */
#include "support/manual_clock.h"

namespace zentrel::testing {

Time ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

Clock::MonotonicTime ManualClock::Monotonic() const {
  std::lock_guard lock(mu_);
  return monotonic_;
}

int32_t ManualClock::LocalOffset(const Time& at) const { return LocalOffsetAt(at.UnixSeconds()); }

void ManualClock::Set(Time t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

void ManualClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  now_ = now_.Add(d);
  // duration_cast truncates toward zero, so a step finer than the monotonic duration type is cut
  // down to what that type can hold.
  monotonic_ += std::chrono::duration_cast<MonotonicTime::duration>(d);
}

ClockPtr ManualClock::Ptr() const { return ClockPtr(ClockPtr(), this); }

}  // namespace zentrel::testing
