// Small text helpers of the cloud layer: ASCII trimming and lower-casing, as header names,
// statuses and tenant words are compared. Include only from the cloud layer's .cpp files.
#pragma once

#include <cctype>
#include <string>

namespace zentrel::cloud {

inline std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace zentrel::cloud
