// Bind: registers a typed C++ callable as an operation of the registry.
//
//   Bind(registry, "GetAppLogs", access::Open(), [this](int limit) { return GetAppLogs(limit); });
//
// Positional JSON arguments are converted to the callable's parameter types (records through
// their TableSpec, everything else through nlohmann::json); a missing argument reads as null.
// The result may be void, Status, Result<T> or a value; records and lists of records are
// written in their JSON shape. Include only from .cpp files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/registry.h"
#include "db/record_json.h"

namespace zentrel {

namespace binding {

template <typename T, typename = void>
struct IsRecord : std::false_type {};
template <typename T>
struct IsRecord<T, std::void_t<decltype(T::Spec())>> : std::true_type {};

template <typename T>
nlohmann::json toJsonValue(const T& v) {
  if constexpr (IsRecord<T>::value) {
    return db::ToJson(v);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v;
  } else {
    return nlohmann::json(v);
  }
}

template <typename T>
nlohmann::json toJsonValue(const std::vector<T>& v) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& e : v) arr.push_back(toJsonValue(e));
  return arr;
}

template <typename T>
T fromJsonValue(const nlohmann::json& j) {
  if constexpr (IsRecord<T>::value) {
    T rec{};
    if (!j.is_null()) {
      Status s = db::FromJson(j, rec);
      if (!s.ok()) throw nlohmann::json::type_error::create(302, s.error().Message(), &j);
    }
    return rec;
  } else {
    return j.get<T>();
  }
}

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
T argAt(const nlohmann::json& args, size_t i) {
  static const nlohmann::json null;
  const nlohmann::json& j = i < args.size() ? args[i] : null;
  if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    T out;
    if (j.is_null()) return out;
    if (!j.is_array()) throw nlohmann::json::type_error::create(302, "expected a list", &j);
    for (const auto& e : j) out.push_back(fromJsonValue<E>(e));
    return out;
  } else {
    return fromJsonValue<T>(j);
  }
}

template <typename T, typename = void>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

template <typename R>
Status finish(R&& r, nlohmann::json& out) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    return r;
  } else if constexpr (IsResult<T>::value) {
    if (!r.ok()) return r.error();
    out = toJsonValue(r.value());
    return Ok();
  } else {
    out = toJsonValue(r);
    return Ok();
  }
}

template <typename F, typename... Args, size_t... I>
Status invoke(F& f, const nlohmann::json& args, nlohmann::json& out, std::index_sequence<I...>) {
  using R = std::invoke_result_t<F&, Args...>;
  if constexpr (std::is_void_v<R>) {
    f(argAt<std::decay_t<Args>>(args, I)...);
    out = nullptr;
    return Ok();
  } else {
    return finish(f(argAt<std::decay_t<Args>>(args, I)...), out);
  }
}

template <typename F, typename Sig>
struct Binder;
template <typename F, typename C, typename R, typename... Args>
struct Binder<F, R (C::*)(Args...) const> {
  static OperationRegistry::Handler make(F f) {
    return [f = std::move(f)](const nlohmann::json& args, nlohmann::json& out) mutable -> Status {
      return invoke<F, Args...>(f, args, out, std::index_sequence_for<Args...>{});
    };
  }
};
template <typename F, typename C, typename R, typename... Args>
struct Binder<F, R (C::*)(Args...)> : Binder<F, R (C::*)(Args...) const> {};

}  // namespace binding

// Registers `f` under `name`, callable by whoever `access` admits; a duplicate name is a
// programming error and aborts start-up.
template <typename F>
void Bind(OperationRegistry& registry, std::string name, Access access, F f) {
  Status s = registry.Register(name, std::move(access),
                               binding::Binder<F, decltype(&F::operator())>::make(std::move(f)));
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.error().Message().c_str());
    std::abort();
  }
}

}  // namespace zentrel
