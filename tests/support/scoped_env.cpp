/*
 * Records each variable's value, or its absence, at the first change and writes them all back on
 * restore or destruction. ScopedTimeZone applies this to TZ and calls tzset after each change so
 * the C time functions read the new zone.
 */
#include "support/scoped_env.h"

#include <stdlib.h>

#include <ctime>

namespace zentrel::testing {

EnvOverride::~EnvOverride() { restore(); }

void EnvOverride::restore() {
  for (const auto& [name, old] : saved_) {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  saved_.clear();
}

void EnvOverride::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvOverride::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

void EnvOverride::remember(const std::string& name) {
  // Only the first change is recorded, so restore returns the value from before any change,
  // however many sets follow.
  if (saved_.count(name) != 0) return;
  const char* v = ::getenv(name.c_str());
  saved_[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  env_.set("TZ", zone);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  env_.restore();
  ::tzset();
}

}  // namespace zentrel::testing
