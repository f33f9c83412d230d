// ManualClock: a clock that moves only when the test moves it. Advance moves the wall time
// and the monotonic time together; Set moves the wall time alone. The local offset is the
// process's zone (tests fix TZ with ScopedTimeZone).
//
// A test runs a timer's pass by moving the clock and stepping the task group:
//   clock.Advance(std::chrono::minutes(1));
//   app.tasks().RunDueTimers();
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "core/clock.h"

namespace zentrel::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(Time start = Time(1796000000, 0, 0)) : now_(start) {}

  Time Now() const override;
  MonotonicTime Monotonic() const override;
  int32_t LocalOffset(const Time& at) const override;

  void Set(Time t);
  void Advance(std::chrono::nanoseconds d);

  // This clock for what takes a ClockPtr; it does not own the clock, which must outlive
  // whatever it is given to.
  ClockPtr Ptr() const;

 private:
  mutable std::mutex mu_;
  Time now_;                       // GUARDED_BY(mu_)
  MonotonicTime monotonic_{};      // GUARDED_BY(mu_)
};

}  // namespace zentrel::testing
