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

// Times bind as their storage text; booleans as 0 or 1.
using Value = std::variant<Null, int64_t, double, std::string, Time, bool>;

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
