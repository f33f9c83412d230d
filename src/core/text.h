// ASCII text helpers for comparing words typed by people or sent by peers: tender names,
// statuses, clock times.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace zentrel {

// `s` without leading and trailing white space (a view into `s`).
inline std::string_view TrimmedView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// `s` with ASCII letters in lower case.
inline std::string LowerASCII(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace zentrel
