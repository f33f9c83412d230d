// Value: one SQL value as it is bound into a statement or read from a row.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/timeutil.h"

namespace zentrel::db {

struct Null {
  friend bool operator==(Null, Null) { return true; }
};

// A time written exactly as it is held, offset included. The record mapper writes record
// fields this way (the database's save hooks have already put them in their stored form).
struct ZonedTime {
  Time time;
  friend bool operator==(const ZonedTime& a, const ZonedTime& b) {
    return a.time.StorageText() == b.time.StorageText();
  }
};

// Times bind as their storage text in UTC, so a condition such as "created_at >= ?" compares
// like with like against the UTC text the rows hold, whatever zone the caller's time is in.
// Booleans bind as 0 or 1.
using Value = std::variant<Null, int64_t, double, std::string, Time, bool, ZonedTime>;

inline Value V(int v) { return int64_t{v}; }
inline Value V(int64_t v) { return v; }
inline Value V(uint64_t v) { return static_cast<int64_t>(v); }
inline Value V(unsigned v) { return int64_t{v}; }
inline Value V(double v) { return v; }
inline Value V(bool v) { return v; }
inline Value V(const char* v) { return std::string(v); }
inline Value V(std::string v) { return v; }
inline Value V(const Time& v) { return v; }
inline Value V(Null) { return Null{}; }

}  // namespace zentrel::db
