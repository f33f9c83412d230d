/*
 * Implements the error chain and the printf-style helpers. Each Error points to an immutable node,
 * so copies of an Error share its identity. Wrapping links a new node to the cause's node, and Is
 * walks that chain by pointer.
 */
#include "core/result.h"

#include <cstdio>
#include <vector>

namespace zentrel {

namespace {
const std::string kEmptyMessage;
}  // namespace

std::string FormatV(const char* fmt, va_list args) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the sizing pass runs on a copy and `args` is still
  // usable for the real write.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // Empty output and a formatting failure both give "".
  if (n <= 0) return {};
  // The extra byte holds the terminator that vsnprintf writes; resize drops it afterwards.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

Error Error::Wrap(std::string message, const Error& cause) {
  return Error(std::make_shared<Node>(Node{std::move(message), cause.node_}));
}

// The static empty string keeps the returned reference valid for an empty Error.
const std::string& Error::Message() const { return node_ ? node_->message : kEmptyMessage; }

Error Error::Unwrap() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error. A copy of a sentinel matches that sentinel, but a
  // new Errorf with the same text does not.
  if (!target.node_) return node_ == nullptr;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = FormatV(fmt, args);
  va_end(args);
  return s;
}

Error Errorf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = FormatV(fmt, args);
  va_end(args);
  return Error(std::move(s));
}

Error Wrapf(const Error& cause, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = FormatV(fmt, args);
  va_end(args);
  s += ": ";
  s += cause.Message();
  return Error::Wrap(std::move(s), cause);
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes become \x and two hex digits, so 0x01 gives \x01. Bytes from 0x80 up
        // pass through unchanged, so UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace zentrel
