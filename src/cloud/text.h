// Small text helpers of the cloud layer: ASCII trimming and lower-casing, as header names,
// statuses and tenant words are compared. Include only from the cloud layer's .cpp files.
#pragma once

#include <string>

#include "core/text.h"

namespace zentrel::cloud {

inline std::string trim(const std::string& s) { return std::string(TrimmedView(s)); }

inline std::string lower(const std::string& s) { return LowerASCII(s); }

}  // namespace zentrel::cloud
