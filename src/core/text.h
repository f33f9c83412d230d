// ASCII text helpers for comparing words typed by people or sent by peers (tender names,
// statuses, clock times), and bytes written as hexadecimal.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace zentrel {

// `s` without leading and trailing white space (a view into `s`).
inline std::string_view TrimmedView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// `s` without leading and trailing white space, as a string of its own.
inline std::string Trimmed(std::string_view s) { return std::string(TrimmedView(s)); }

// `s` with ASCII letters in lower case.
inline std::string LowerASCII(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The bytes as lower-case hexadecimal, two digits each (digests, random tokens).
// `s` for a URL's query: letters, digits and "-._~" as they are, every other byte as %XX.
inline std::string QueryEscaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

inline std::string HexLower(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace zentrel
