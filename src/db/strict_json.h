// Strict reading of JSON scalars into C++ values, shared by operation arguments and record
// fields. Numbers are never silently bent to fit:
//   - an integer type takes a JSON integer, or a float with no fractional part, that lies in
//     the type's range (2.9, true, "2", -1 into an unsigned type and 3e10 into an int are
//     refused);
//   - double takes any JSON number (not a boolean, not text);
//   - bool takes true or false only; std::string takes text only.
// A refusal throws nlohmann::json::type_error (302) with a short readable text; the callers
// turn it into "invalid arguments" / "invalid value" answers.
//
// Include only from .cpp files and .cpp-only headers (it includes nlohmann/json.hpp).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

namespace zentrel::db::strict {

[[noreturn]] inline void refuse(const std::string& what, const nlohmann::json& j) {
  throw nlohmann::json::type_error::create(302, what, &j);
}

template <typename I>
I WholeNumber(const nlohmann::json& j) {
  static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool>);
  using L = std::numeric_limits<I>;
  if (j.is_number_unsigned()) {
    auto v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(L::max())) refuse("number out of range", j);
    return static_cast<I>(v);
  }
  if (j.is_number_integer()) {
    auto v = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (v < 0) refuse("expected a number that is not negative", j);
      if (static_cast<uint64_t>(v) > static_cast<uint64_t>(L::max()))
        refuse("number out of range", j);
    } else {
      if (v < static_cast<int64_t>(L::min()) || v > static_cast<int64_t>(L::max())) {
        refuse("number out of range", j);
      }
    }
    return static_cast<I>(v);
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) refuse("expected a whole number", j);
    if constexpr (std::is_unsigned_v<I>) {
      if (d < 0) refuse("expected a number that is not negative", j);
    }
    // The bounds as doubles: max() may round up to 2^N, which is itself out of range.
    if (d < static_cast<double>(L::min()) || d >= std::ldexp(1.0, L::digits)) {
      refuse("number out of range", j);
    }
    return static_cast<I>(d);
  }
  refuse("expected a whole number", j);
}

inline double Number(const nlohmann::json& j) {
  if (!j.is_number()) refuse("expected a number", j);
  return j.get<double>();
}

inline bool Boolean(const nlohmann::json& j) {
  if (!j.is_boolean()) refuse("expected true or false", j);
  return j.get<bool>();
}

inline std::string Text(const nlohmann::json& j) {
  if (!j.is_string()) refuse("expected text", j);
  return j.get<std::string>();
}

}  // namespace zentrel::db::strict
