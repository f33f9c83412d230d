// Reading the log file back for the diagnostics screen (ReadLogEntries, fieldText).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "logger/logger.h"

namespace zentrel::logger {
namespace {

using json = nlohmann::json;

constexpr size_t kMaxLineBytes = 262144;
constexpr int kDefaultLimit = 500;
constexpr int kMaxLimit = 2000;
// Numbers above this are durations in nanoseconds (attributes written by Dur).
constexpr double kDurationThreshold = 1e6;
constexpr int64_t kNanosPerMilli = 1000000;

// Splits the lowest `prec` decimal digits off v as a fraction text (".5"; "" when they are
// all zero) and leaves the rest in v.
std::string splitFraction(uint64_t& v, int prec) {
  std::string digits;
  bool significant = false;
  for (int i = 0; i < prec; ++i) {
    const int digit = static_cast<int>(v % 10);
    significant = significant || digit != 0;
    if (significant) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (significant) digits.insert(digits.begin(), '.');
  return digits;
}

// The compact duration text of the diagnostics screen: "250ms", "1.5s", "1m30s", "1h2m5s".
std::string durationText(int64_t ns) {
  const bool negative = ns < 0;
  uint64_t u = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000) {
    if (u == 0) return "0s";
    int prec = 6;
    const char* unit = "ms";
    if (u < 1000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xc2\xb5s";  // micro sign
    }
    const std::string frac = splitFraction(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    const std::string frac = splitFraction(u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

// Whole nanoseconds rounded to the nearest millisecond, halves away from zero; saturates.
int64_t roundedMillisAsNanos(double ns) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (ns >= 9.2233720368547758e18) return kMax - kMax % kNanosPerMilli;
  const int64_t d = static_cast<int64_t>(ns);
  const int64_t r = d % kNanosPerMilli;
  if (r + r < kNanosPerMilli) return d - r;
  if (d > kMax - (kNanosPerMilli - r)) return kMax - kMax % kNanosPerMilli;
  return d + (kNanosPerMilli - r);
}

// Shortest text that reads back as the same double: plain decimals for exponents -4..5,
// otherwise exponent form ("1e-07", "1.5e+06").
std::string shortestNumber(double f) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  if (res.ec != std::errc()) return json(f).dump();
  const std::string sci(buf, res.ptr);
  const size_t e = sci.find('e');
  if (e == std::string::npos) return sci;
  int exp = 0;
  const char* expBegin = sci.c_str() + e + 1;
  if (*expBegin == '+') ++expBegin;
  std::from_chars(expBegin, sci.c_str() + sci.size(), exp);
  if (exp < -4 || exp >= 6) return sci;

  const bool negative = sci[0] == '-';
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int dp = exp + 1;  // digits before the decimal point
  const int nd = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  if (dp <= 0) {
    out += "0." + std::string(static_cast<size_t>(-dp), '0') + digits;
  } else if (dp >= nd) {
    out += digits + std::string(static_cast<size_t>(dp - nd), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(dp)) + "." + digits.substr(static_cast<size_t>(dp));
  }
  return out;
}

std::string valueText(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return v.get_ref<const std::string&>();
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: {
      const double f = v.get<double>();
      if (f > kDurationThreshold) return durationText(roundedMillisAsNanos(f));
      return shortestNumber(f);
    }
    default:
      return v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

// time, level, msg and source are texts; anything else there is shown as text too.
std::string headerText(const json& v) { return v.is_null() ? std::string() : valueText(v); }

bool entryFromLine(std::string_view line, LogEntry& entry) {
  line = TrimmedView(line);
  if (line.empty()) return false;
  json obj = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (!obj.is_object()) return false;  // also covers lines that did not parse
  for (const auto& [key, value] : obj.items()) {
    if (key == "time") {
      entry.time = headerText(value);
    } else if (key == "level") {
      entry.level = headerText(value);
      for (char& c : entry.level)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (key == "msg") {
      entry.msg = headerText(value);
    } else if (key == "source") {
      entry.source = headerText(value);
    } else {
      std::string text = valueText(value);
      if (text.empty() || text == "-") continue;
      entry.fields[key] = std::move(text);
    }
  }
  return !entry.msg.empty();
}

}  // namespace

std::string fieldText(std::string_view valueJson) {
  json v = json::parse(valueJson.begin(), valueJson.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::string(valueJson);
  return valueText(v);
}

std::vector<LogEntry> ReadLogEntries(const std::string& path, int limit) {
  if (limit <= 0 || limit > kMaxLimit) limit = kDefaultLimit;
  std::vector<LogEntry> entries;
  if (path.empty()) return entries;
  std::ifstream in(path, std::ios::binary);
  if (!in) return entries;

  try {
    // Room for the longest line we accept; a longer one fills it without a newline.
    std::string buf(kMaxLineBytes + 1, '\0');
    while (true) {
      in.getline(buf.data(), static_cast<std::streamsize>(buf.size()));
      const std::streamsize got = in.gcount();  // counts the newline when one was read
      if (in.bad()) break;
      if (in.fail()) break;  // end of file with nothing read, or a line that is too long
      const bool sawNewline = !in.eof();
      const size_t len = static_cast<size_t>(got) - (sawNewline ? 1 : 0);
      LogEntry entry;
      if (entryFromLine(std::string_view(buf.data(), len), entry)) {
        entries.push_back(std::move(entry));
      }
      if (in.eof()) break;
    }
  } catch (const std::exception&) {
    // Keep what was read; the diagnostics screen never fails.
  }

  std::stable_sort(entries.begin(), entries.end(),
                   [](const LogEntry& a, const LogEntry& b) { return a.time > b.time; });
  if (entries.size() > static_cast<size_t>(limit)) entries.resize(static_cast<size_t>(limit));
  return entries;
}

}  // namespace zentrel::logger
