// Bind: registers a typed C++ callable as an operation of the registry.
//
//   Bind(registry, "GetAppLogs", access::Open(), Params("limit"),
//        [this](int limit) { return GetAppLogs(limit); });
//   Bind(registry, "GetLogFilePath", access::Open(), [this] { return GetLogFilePath(); });
//
// Each binding describes itself to the registry (OperationInfo): its name, access, the names
// of its arguments (Params, one per parameter of the callable, checked when compiling; an
// operation without arguments needs none; a name starting with "_" marks an argument that is
// accepted for older pages and ignored, which the wrappers fill in themselves) and the JSON shapes of its arguments and result,
// read from the callable's C++ signature (db/json_type.h). The page's typed wrappers are
// generated from these descriptions (app/typescript.h).
//
// How arguments are read (one policy for every operation):
//   - The call must pass exactly as many arguments as the callable takes; otherwise the call
//     is refused as bad arguments naming the operation.
//   - Integers must be whole and fit the parameter's type; double takes any number; bool
//     takes true/false; std::string takes text (db/strict_json.h). Nothing is coerced.
//   - null is refused for every parameter, scalar, list or record alike, except a
//     std::optional<T> parameter, where null means "none". A nullable ID is
//     std::optional<uint64_t>.
//   - Lists are JSON arrays whose elements follow the same rules; records are JSON objects
//     read through their TableSpec (fields left out keep their zero value).
//   - nlohmann::json parameters take any value as it is.
// The result may be void, Status, Result<T> or a value; records and lists of records are
// written in their JSON shape. Include only from .cpp files.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/registry.h"
#include "db/json_type.h"
#include "db/record_json.h"
#include "db/strict_json.h"

namespace zentrel {

// The names of an operation's arguments, in order, as the page's wrappers call them.
template <size_t N>
struct ParamNames {
  std::array<std::string_view, N> names;
};
template <typename... S>
constexpr ParamNames<sizeof...(S)> Params(S... names) {
  return {{std::string_view(names)...}};
}

namespace binding {

using db::IsRecord;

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
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
T fromJsonValue(const nlohmann::json& j) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return j;
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) return std::nullopt;
    return fromJsonValue<typename T::value_type>(j);
  } else {
    if (j.is_null()) db::strict::refuse("a value is required, not null", j);
    if constexpr (IsRecord<T>::value) {
      if (!j.is_object()) db::strict::refuse("expected an object", j);
      T rec{};
      Status s = db::FromJson(j, rec);
      if (!s.ok()) db::strict::refuse(s.error().Message(), j);
      return rec;
    } else if constexpr (IsVector<T>::value) {
      if (!j.is_array()) db::strict::refuse("expected a list", j);
      T out;
      out.reserve(j.size());
      for (const auto& e : j) out.push_back(fromJsonValue<typename T::value_type>(e));
      return out;
    } else if constexpr (std::is_same_v<T, bool>) {
      return db::strict::Boolean(j);
    } else if constexpr (std::is_integral_v<T>) {
      return db::strict::WholeNumber<T>(j);
    } else if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(db::strict::Number(j));
    } else if constexpr (std::is_same_v<T, std::string>) {
      return db::strict::Text(j);
    } else {
      return j.get<T>();
    }
  }
}

// Reads argument i; the count has been checked before any argument is read.
template <typename T>
T argAt(const nlohmann::json& args, size_t i) {
  try {
    return fromJsonValue<T>(args[i]);
  } catch (const nlohmann::json::type_error& e) {
    std::string what = e.what();
    if (size_t close = what.find("] "); close != std::string::npos) what = what.substr(close + 2);
    throw nlohmann::json::type_error::create(302, "argument " + std::to_string(i + 1) + ": " + what,
                                             &args);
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
    // A JSON answer is moved out, not copied: a large one (the till's catalogue) would
    // otherwise be rebuilt value by value.
    if constexpr (std::is_same_v<T, Result<nlohmann::json>> && !std::is_const_v<std::remove_reference_t<R>>) {
      out = std::move(r).value();
    } else {
      out = toJsonValue(r.value());
    }
    return Ok();
  } else if constexpr (std::is_same_v<T, nlohmann::json> && !std::is_const_v<std::remove_reference_t<R>>) {
    out = std::move(r);
    return Ok();
  } else {
    out = toJsonValue(r);
    return Ok();
  }
}

template <typename F, typename... Args, size_t... I>
Status invoke(F& f, const nlohmann::json& args, nlohmann::json& out, std::index_sequence<I...>) {
  using R = std::invoke_result_t<F&, Args...>;
  if (args.size() != sizeof...(Args)) {
    db::strict::refuse("expected " + std::to_string(sizeof...(Args)) + " argument" +
                           (sizeof...(Args) == 1 ? "" : "s") + ", got " +
                           std::to_string(args.size()),
                       args);
  }
  if constexpr (std::is_void_v<R>) {
    f(argAt<std::decay_t<Args>>(args, I)...);
    out = nullptr;
    return Ok();
  } else {
    return finish(f(argAt<std::decay_t<Args>>(args, I)...), out);
  }
}

// The JSON shape of what a callable returning R answers: nothing for void and Status, the
// value of a Result<T>, else R itself.
template <typename R>
db::JsonType resultType() {
  if constexpr (std::is_void_v<R> || std::is_same_v<R, Status>) {
    return db::JsonTypeOf<void>();
  } else if constexpr (IsResult<R>::value) {
    return db::JsonTypeOf<std::decay_t<decltype(std::declval<R>().value())>>();
  } else {
    return db::JsonTypeOf<R>();
  }
}

template <typename F, typename Sig>
struct Binder;
template <typename F, typename C, typename R, typename... Args>
struct Binder<F, R (C::*)(Args...) const> {
  static constexpr size_t kArity = sizeof...(Args);
  static OperationRegistry::Handler make(F f) {
    return [f = std::move(f)](const nlohmann::json& args, nlohmann::json& out) mutable -> Status {
      return invoke<F, Args...>(f, args, out, std::index_sequence_for<Args...>{});
    };
  }
  static OperationInfo describe(std::string name, Access access,
                                [[maybe_unused]] const std::array<std::string_view, kArity>& names) {
    OperationInfo info;
    info.name = std::move(name);
    info.access = std::move(access);
    info.described = true;
    [[maybe_unused]] size_t i = 0;
    (info.params.push_back(
         OperationParam{std::string(names[i++]), db::JsonTypeOf<std::decay_t<Args>>()}),
     ...);
    info.result = resultType<std::decay_t<R>>();
    return info;
  }
};
template <typename F, typename C, typename R, typename... Args>
struct Binder<F, R (C::*)(Args...)> : Binder<F, R (C::*)(Args...) const> {};

template <typename F>
using BinderOf = Binder<F, decltype(&F::operator())>;

inline void registerOrAbort(OperationRegistry& registry, OperationInfo info,
                            OperationRegistry::Handler handler) {
  Status s = registry.Register(std::move(info), std::move(handler));
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.error().Message().c_str());
    std::abort();
  }
}

}  // namespace binding

// Registers `f` under `name`, callable by whoever `access` admits, its arguments named by
// `params`; a duplicate name or an unknown permission is a programming error and aborts
// start-up.
template <size_t N, typename F>
void Bind(OperationRegistry& registry, std::string name, Access access, ParamNames<N> params, F f) {
  using B = binding::BinderOf<F>;
  static_assert(N == B::kArity, "name every argument of the operation, in order");
  binding::registerOrAbort(registry, B::describe(std::move(name), std::move(access), params.names),
                           B::make(std::move(f)));
}
template <typename F>
void Bind(OperationRegistry& registry, std::string name, Access access, F f) {
  Bind(registry, std::move(name), std::move(access), ParamNames<0>{}, std::move(f));
}

// The operations of one area, bound behind one guard that runs around each of them: the
// place for "make sure the database is reachable, hold it in place for the whole call, and
// check that the area's service exists", written once instead of in every handler.
class Area {
 public:
  using Guard = std::function<Status(const std::function<Status()>& run)>;
  Area(OperationRegistry& registry, Guard guard) : registry_(registry), guard_(std::move(guard)) {}

  template <size_t N, typename F>
  void Bind(std::string name, Access access, ParamNames<N> params, F f) {
    using B = binding::BinderOf<F>;
    static_assert(N == B::kArity, "name every argument of the operation, in order");
    auto handler = B::make(std::move(f));
    binding::registerOrAbort(registry_, B::describe(std::move(name), std::move(access), params.names),
                             [guard = guard_, handler = std::move(handler)](
                                 const nlohmann::json& args, nlohmann::json& out) mutable {
                               return guard([&] { return handler(args, out); });
                             });
  }
  template <typename F>
  void Bind(std::string name, Access access, F f) {
    Bind(std::move(name), std::move(access), ParamNames<0>{}, std::move(f));
  }

 private:
  OperationRegistry& registry_;
  Guard guard_;
};

}  // namespace zentrel
