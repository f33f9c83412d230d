/*
 * Supplies the operating-system clock behind SystemClock: one OSClock shared by every caller.
 */
#include "core/clock.h"

namespace zentrel {

namespace {

class OSClock final : public Clock {
 public:
  Time Now() const override { return Time::Now(); }
  MonotonicTime Monotonic() const override { return std::chrono::steady_clock::now(); }
  int32_t LocalOffset(const Time& at) const override { return LocalOffsetAt(at.UnixSeconds()); }
};

}  // namespace

ClockPtr SystemClock() {
  // A function-local static is built once, even when first calls race.
  static const ClockPtr clock = std::make_shared<OSClock>();
  return clock;
}

}  // namespace zentrel
