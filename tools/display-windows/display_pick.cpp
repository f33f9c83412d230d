/*
 * Orders and numbers the monitor records, renders them as the JSON list, and chooses one to open
 * on from an ID, a name or a bounds text. SortAndNumber assigns the ID and Index that ToJson
 * prints and Pick matches. Index, and so ID, is the monitor's position after sorting, not the
 * toolkit's number.
 */
#include "display_pick.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace displaypick {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The whole trimmed text must parse: "12px", "" and "inf" all give nothing.
std::optional<double> number(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

void SortAndNumber(std::vector<Display>& monitors) {
  // Stable, so monitors with the same primary flag and position keep their incoming order.
  std::stable_sort(monitors.begin(), monitors.end(), [](const Display& a, const Display& b) {
    if (a.IsPrimary != b.IsPrimary) return a.IsPrimary;
    if (a.X != b.X) return a.X < b.X;
    return a.Y < b.Y;
  });
  for (size_t i = 0; i < monitors.size(); ++i) {
    Display& m = monitors[i];
    m.Index = static_cast<int>(i);
    m.ID = std::to_string(i);
    if (trim(m.Name).empty()) m.Name = "Monitor " + std::to_string(i + 1);
    // Rounded, so a width of 1919.6 gives "1920 x 1080".
    m.Resolution = std::to_string(std::llround(m.Width)) + " x " + std::to_string(std::llround(m.Height));
    // Only the first entry, and only when it is primary, counts as built-in; with primaries sorted
    // first, a primary always lands there if there is one.
    m.IsBuiltIn = i == 0 && m.IsPrimary;
    m.ConnectionType = m.IsBuiltIn   ? "Built-in Display"
                       : m.IsPrimary ? "Primary Display"
                                     : "External Monitor";
  }
}

std::string ToJson(const std::vector<Display>& monitors) {
  // An empty list prints the literal null, not [].
  if (monitors.empty()) return "null";
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Display& m : monitors) {
    out.push_back({{"id", m.ID},
                   {"index", m.Index},
                   {"name", m.Name},
                   {"resolution", m.Resolution},
                   {"is_primary", m.IsPrimary},
                   {"is_built_in", m.IsBuiltIn},
                   {"connection_type", m.ConnectionType},
                   {"x", m.X},
                   {"y", m.Y},
                   {"width", m.Width},
                   {"height", m.Height}});
  }
  // Invalid UTF-8 in names is replaced instead of throwing; ordered_json keeps the key order
  // written above.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::pair<double, double>> ParseOrigin(const std::string& bounds) {
  std::vector<std::string> parts;
  std::string t = trim(bounds);
  size_t start = 0;
  while (true) {
    size_t comma = t.find(',', start);
    // Splits at every comma: "10,20" gives two parts, while "10" gives one part and is refused.
    parts.push_back(t.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() < 2) return std::nullopt;
  auto x = number(parts[0]);
  auto y = number(parts[1]);
  if (!x || !y) return std::nullopt;
  return std::make_pair(*x, *y);
}

std::pair<Display, bool> Pick(const std::vector<Display>& monitors, const std::string& targetID,
                              const std::string& name, const std::string& bounds) {
  if (monitors.empty()) {
    Display none;
    none.Index = -1;
    return {none, false};
  }
  if (std::string id = trim(targetID); !id.empty()) {
    for (const Display& m : monitors) {
      // An ID such as "1" matches a record whose ID, Index or device is "1"; the first in sorted
      // order wins.
      if (m.ID == id || m.Device == id || std::to_string(m.Index) == id) return {m, true};
    }
  }
  if (std::string n = lower(trim(name)); !n.empty()) {
    for (const Display& m : monitors) {
      if (lower(m.Name) == n) return {m, true};
    }
  }
  if (auto origin = ParseOrigin(bounds)) {
    for (const Display& m : monitors) {
      // Within 50 on both axes: an origin of 1900,0 picks a monitor at 1920,0.
      if (std::abs(m.X - origin->first) < 50 && std::abs(m.Y - origin->second) < 50) return {m, true};
    }
  }
  // With no match, the first non-primary monitor in sorted order; front() is reached only when
  // every monitor is primary.
  for (const Display& m : monitors) {
    if (!m.IsPrimary) return {m, true};
  }
  return {monitors.front(), true};
}

}  // namespace displaypick
