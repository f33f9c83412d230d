// JsonType: the JSON shape of a C++ value as the page sees it, read from the C++ type.
//
//   db::JsonTypeOf<std::vector<models::Product>>()  ->  a list of Product records
//
// Integers, doubles, bool and text map to their JSON kinds; Time is written as text;
// std::optional<T> may be null; std::vector<T> is a list; std::map<std::string, T> an
// object of T; a record (a type with a static Spec()) is its TableSpec's JSON shape; a
// nlohmann::json, or any type without a rule here, is "any". Records are referred to
// through their Spec function, so a record's own fields may name records that are still
// being declared.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/timeutil.h"

namespace zentrel::db {

struct TableSpec;

struct JsonType {
  enum class Kind { kNull, kInteger, kNumber, kBoolean, kText, kList, kOptional, kMap, kRecord, kAny };
  Kind kind = Kind::kAny;
  std::shared_ptr<const JsonType> element;  // kList, kOptional, kMap
  const TableSpec& (*record)() = nullptr;   // kRecord
};

template <typename T, typename = void>
struct IsRecord : std::false_type {};
template <typename T>
struct IsRecord<T, std::void_t<decltype(T::Spec())>> : std::true_type {};

namespace json_type {
template <typename T>
struct Vector : std::false_type {};
template <typename T>
struct Vector<std::vector<T>> : std::true_type {};
template <typename T>
struct Optional : std::false_type {};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {};
template <typename T>
struct TextMap : std::false_type {};
template <typename V>
struct TextMap<std::map<std::string, V>> : std::true_type {};

inline JsonType Of(JsonType::Kind kind) { return JsonType{kind, nullptr, nullptr}; }
inline JsonType Wrap(JsonType::Kind kind, JsonType element) {
  return JsonType{kind, std::make_shared<const JsonType>(std::move(element)), nullptr};
}
}  // namespace json_type

template <typename T>
JsonType JsonTypeOf() {
  using K = JsonType::Kind;
  if constexpr (std::is_void_v<T>) {
    return json_type::Of(K::kNull);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return json_type::Of(K::kAny);
  } else if constexpr (IsRecord<T>::value) {
    return JsonType{K::kRecord, nullptr, &T::Spec};
  } else if constexpr (json_type::Optional<T>::value) {
    return json_type::Wrap(K::kOptional, JsonTypeOf<typename T::value_type>());
  } else if constexpr (json_type::Vector<T>::value) {
    return json_type::Wrap(K::kList, JsonTypeOf<typename T::value_type>());
  } else if constexpr (json_type::TextMap<T>::value) {
    return json_type::Wrap(K::kMap, JsonTypeOf<typename T::mapped_type>());
  } else if constexpr (std::is_same_v<T, bool>) {
    return json_type::Of(K::kBoolean);
  } else if constexpr (std::is_integral_v<T>) {
    return json_type::Of(K::kInteger);
  } else if constexpr (std::is_floating_point_v<T>) {
    return json_type::Of(K::kNumber);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Time>) {
    return json_type::Of(K::kText);
  } else {
    return json_type::Of(K::kAny);
  }
}

}  // namespace zentrel::db
