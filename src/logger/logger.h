// The program's one structured log: JSON lines to a daily file, standard error and,
// when a token is configured, the remote log-ingestion service.
//
// Before Init the shared logger discards everything. Init picks the daily file once per
// start; SetCompanyAndBranch / SetUsername rebuild the shared logger with those names as
// fixed attributes (rebuildLogger) and switch debug lines on.
//
// Secrets never reach a line: attributes whose key names a secret (token, password, pin,
// pin_hash, new_pin, authorization, secret) or whose value holds a bcrypt hash are written
// as "[redacted]".
//
// Thread-safety: every function here may be called from any thread; the shared logger is
// swapped atomically while others log.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zentrel::logger {

enum class Level { kDebug, kInfo, kWarn, kError };

// One attribute of a log line. The value is kept as JSON text.
struct Attr {
  std::string key;
  std::string json;
};
Attr Str(std::string key, std::string_view value);
Attr Int(std::string key, int64_t value);
Attr Uint(std::string key, uint64_t value);
Attr Num(std::string key, double value);
Attr Bool(std::string key, bool value);
// Durations are written as whole nanoseconds.
Attr Dur(std::string key, std::chrono::nanoseconds value);
Attr Err(const Error& error);  // key "error"
Attr Err(std::string key, const Error& error);

void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
void Log(Level level, std::string_view msg, const std::vector<Attr>& attrs);
inline void Debug(std::string_view msg, std::initializer_list<Attr> a = {}) { Log(Level::kDebug, msg, a); }
inline void Info(std::string_view msg, std::initializer_list<Attr> a = {}) { Log(Level::kInfo, msg, a); }
inline void Warn(std::string_view msg, std::initializer_list<Attr> a = {}) { Log(Level::kWarn, msg, a); }
inline void Error(std::string_view msg, std::initializer_list<Attr> a = {}) { Log(Level::kError, msg, a); }

// Plain printf-style lines of the storage layer and daemons ("[Repair] ..."): INFO lines.
void Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Sets logging up for the application name ("Zentrel"). On failure logging stays on
// standard error alone and the error is returned.
Status Init(const std::string& appName);

// Context values; each call rebuilds the shared logger.
void SetCompanyAndBranch(const std::string& company, const std::string& branch);
void SetUsername(const std::string& username);

// Path of the open log file, or "" when there is none.
std::string LogFilePath();

// Flushes pending remote lines and stops the remote writer's timer (process end, tests).
void Shutdown();

// Where the log folder is for the application name: <data folder>/logs (core/paths.h).
std::string logDirectory(const std::string& appName);

struct LogEntry {
  std::string time;
  std::string level;
  std::string msg;
  std::string source;
  std::map<std::string, std::string> fields;
};

// Reads the open log file back, newest first (GetAppLogs). Never fails: problems give an
// empty list. A limit of 0 or less, or above 2000, means 500.
std::vector<LogEntry> ReadLogEntries(const std::string& path, int limit);

// Text form of a logged value for the diagnostics screen (see ReadLogEntries).
std::string fieldText(std::string_view valueJson);

}  // namespace zentrel::logger
