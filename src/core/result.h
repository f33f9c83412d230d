// Error values and Result<T>: how every fallible operation in Zentrel reports failure.
//
// An Error carries a message written for people (it is what the cashier sees) and,
// optionally, the error it wraps. Wrapping keeps the cause reachable, so callers can ask
// whether a particular sentinel error (errCloudOffline and friends) is anywhere in the
// chain with Is(). Sentinels are compared by identity, never by message text.
//
// Thread-safety: Error and Result are values; sentinels are immutable after start-up.
#pragma once

#include <cstdarg>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zentrel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), {}})) {}

  // A new error whose message is `message`, keeping `cause` reachable through Is/Unwrap.
  // The message usually already contains the cause's text ("could not clear: " + cause).
  static Error Wrap(std::string message, const Error& cause);

  // The message of the error, including any cause text it was built with.
  const std::string& Message() const;
  // The wrapped cause, or an empty error.
  Error Unwrap() const;
  // True when `target` is this error or any error it wraps (identity, not text).
  bool Is(const Error& target) const;
  bool Empty() const { return node_ == nullptr; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// printf-style formatting into a std::string; used for error and log messages.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments of a variadic caller (`args` is consumed).
std::string FormatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// Errorf("could not clear this terminal: %s", ...) builds a plain error.
Error Errorf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Wrapf(cause, "could not clear this terminal") gives "could not clear this terminal: <cause>"
// with the cause reachable.
Error Wrapf(const Error& cause, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Double-quoted, backslash-escaped text (the %q of our message formats).
std::string Quote(const std::string& s);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor): returns read naturally
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }
  T value_or(T other) const { return ok() ? value() : std::move(other); }

 private:
  std::variant<T, Error> v_;
};

// Result<void>: success or an error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;
inline Status Ok() { return {}; }

}  // namespace zentrel

#define ZT_CONCAT_INNER(a, b) a##b
#define ZT_CONCAT(a, b) ZT_CONCAT_INNER(a, b)

// Returns the error of a failed Status or Result from the enclosing function.
#define RETURN_IF_ERROR(expr)                                  \
  do {                                                         \
    auto zt_status_ = (expr);                                  \
    if (!zt_status_.ok()) return zt_status_.error();           \
  } while (0)

// ASSIGN_OR_RETURN(auto x, Fallible()); declares x from the value or returns the error.
#define ASSIGN_OR_RETURN(lhs, expr) ASSIGN_OR_RETURN_IMPL(ZT_CONCAT(zt_result_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                          \
  if (!tmp.ok()) return tmp.error();          \
  lhs = std::move(tmp).value()
