// Environment changes that last as long as an object: variables set or unset, and the
// process's time zone. The old values (or their absence) come back when it goes.
//
// Thread-safety: for the test's main thread, while no other thread reads the environment.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zentrel::testing {

class EnvOverride {
 public:
  EnvOverride() = default;
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  // Puts every changed variable back now.
  void restore();

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets TZ (and tzset) for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  EnvOverride env_;
};

}  // namespace zentrel::testing
