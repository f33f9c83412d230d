#include "logger/logger.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/text.h"
#include "logger/betterstack.h"
#include "logger/logger_testing.h"

namespace zentrel::logger {
namespace {

using json = nlohmann::json;

constexpr const char* kSource = "tillnode";

// Log text is untrusted (names typed by staff, messages from the cloud): invalid UTF-8 is
// replaced rather than allowed to throw.
std::string jsonString(std::string_view s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool isSecretKey(std::string_view key) {
  const std::string lower = LowerASCII(key);
  if (lower == "pin" || lower == "pin_hash" || lower == "pinhash") return true;
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, "_pin") == 0) return true;  // new_pin
  for (const char* word : {"token", "password", "passwd", "secret", "authorization"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// A bcrypt hash anywhere in a value (a logged user record, say) hides the whole value.
bool holdsPINHash(std::string_view valueJson) {
  for (const char* mark : {"$2a$", "$2b$", "$2y$"}) {
    if (valueJson.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

void appendAttr(std::string& line, std::string_view key, std::string_view valueJson) {
  line += ',';
  line += jsonString(key);
  line += ':';
  if (isSecretKey(key) || holdsPINHash(valueJson)) {
    line += "\"[redacted]\"";
  } else if (valueJson.empty()) {
    line += "null";  // a default-constructed Attr must not break the line
  } else {
    line += valueJson;
  }
}

const char* levelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

std::string errnoText(int err) { return std::generic_category().message(err); }

// write(2) until everything is out; a line normally goes out in one call.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // logging never stops the program
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Where lines go: the log file, standard error and the remote writer, in that order.
// Thread-safety: writeLine and takeRemote may be called from any thread; mu_ keeps the
// lines of different threads whole and in the same order in every destination.
class Output {
 public:
  explicit Output(int fileFd) : fileFd_(fileFd) {}
  ~Output() {
    if (fileFd_ >= 0) ::close(fileFd_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void setRemote(std::unique_ptr<BetterStackWriter> remote) {
    std::lock_guard<std::mutex> lock(mu_);
    remote_ = std::move(remote);
  }

  std::unique_ptr<BetterStackWriter> takeRemote() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(remote_);
  }

  void writeLine(std::string_view line) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fileFd_ >= 0) writeAll(fileFd_, line);
    writeAll(STDERR_FILENO, line);
    if (remote_) remote_->Write(line);
  }

 private:
  std::mutex mu_;
  const int fileFd_;                           // -1 when logging fell back to standard error alone
  std::unique_ptr<BetterStackWriter> remote_;  // GUARDED_BY(mu_)
};

// An immutable logger: swapped as a whole, never changed in place.
struct Logger {
  std::shared_ptr<Output> output;  // null: every line is discarded
  Level minLevel = Level::kInfo;
  std::string fixedAttrs;  // rendered ,"key":value pairs written after "msg"
};

struct State {
  std::mutex mu;                   // serialises Init, rebuilds and Shutdown
  std::shared_ptr<Output> output;  // GUARDED_BY(mu)
  std::string path;                // GUARDED_BY(mu)
  std::string company;             // GUARDED_BY(mu)
  std::string branch;              // GUARDED_BY(mu)
  std::string username;            // GUARDED_BY(mu)
  // Every line copies the pointer under a shared lock and writes without any lock of
  // State, so a rebuild never waits for a slow line and a line never sees half a logger.
  std::shared_mutex loggerMu;
  std::shared_ptr<const Logger> logger;  // GUARDED_BY(loggerMu); null before Init
};

// Never destroyed: other modules may log from detached threads while the process exits.
State& state() {
  static State* s = new State();
  return *s;
}

std::shared_ptr<const Logger> currentLogger() {
  State& s = state();
  std::shared_lock<std::shared_mutex> lock(s.loggerMu);
  return s.logger;
}

void setLogger(State& s, std::shared_ptr<const Logger> logger) {
  std::shared_ptr<const Logger> old;
  {
    std::unique_lock<std::shared_mutex> lock(s.loggerMu);
    old = std::exchange(s.logger, std::move(logger));
  }
  // `old` may own the last reference to an output; it is released here, outside the lock.
}

std::string fixedAttr(std::string_view key, std::string_view value) {
  std::string out;
  appendAttr(out, key, jsonString(value));
  return out;
}

// Makes the shared logger carry the context values and write debug lines. Requires s.mu.
void rebuildLogger(State& s) {
  std::string fixed = fixedAttr("source", kSource);
  if (!s.company.empty()) fixed += fixedAttr("tenant_name", s.company);
  if (!s.branch.empty()) fixed += fixedAttr("branch_name", s.branch);
  if (!s.username.empty()) fixed += fixedAttr("username", s.username);
  setLogger(s, std::make_shared<const Logger>(Logger{s.output, Level::kDebug, std::move(fixed)}));
}


std::string joinPath(std::string base, std::string_view part) {
  if (part.empty()) return base;
  if (!base.empty() && base.back() != '/') base += '/';
  base += part;
  return base;
}


struct OpenedFile {
  int fd = -1;
  std::string path;
};

// Steps 1 to 3 of Init: the folder, then today's file opened for appending.
Result<OpenedFile> openLogFile(const std::string& appName) {
  const std::string dir = logDirectory(appName);
  if (dir.empty()) {
    return zentrel::Error(
        "could not find the log folder: neither APPDATA nor a home folder is set");
  }
  if (Status made = paths::MakePrivateDirectories(dir); !made.ok()) {
    return Errorf("could not create log folder %s: %s", dir.c_str(), made.error().Message().c_str());
  }

  std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char name[64];
  std::snprintf(name, sizeof name, "branch-%04d-%02d-%02d.log", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday);
  OpenedFile file;
  file.path = joinPath(dir, name);
  file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (file.fd < 0) {
    return Errorf("could not open log file %s: %s", file.path.c_str(), errnoText(errno).c_str());
  }
  return file;
}

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

void logAttrs(Level level, std::string_view msg, std::span<const Attr> attrs) {
  std::shared_ptr<const Logger> lg = currentLogger();
  if (!lg || !lg->output || level < lg->minLevel) return;
  const int savedErrno = errno;  // callers often log just before reading errno

  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::string line;
  line.reserve(128 + msg.size() + lg->fixedAttrs.size());
  line += "{\"time\":\"";
  line += rfc3339Local(ts.tv_sec, ts.tv_nsec);
  line += "\",\"level\":\"";
  line += levelName(level);
  line += "\",\"msg\":";
  line += jsonString(msg);
  line += lg->fixedAttrs;
  for (const Attr& a : attrs) appendAttr(line, a.key, a.json);
  line += "}\n";
  lg->output->writeLine(line);

  errno = savedErrno;
}

}  // namespace

std::string rfc3339Local(std::time_t seconds, int64_t nanos) {
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) gmtime_r(&seconds, &local);
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out(buf, static_cast<size_t>(std::max(n, 0)));
  if (nanos > 0 && nanos < 1000000000) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09" PRId64, nanos);
    std::string_view digits(frac);
    while (digits.back() == '0') digits.remove_suffix(1);
    out += '.';
    out += digits;
  }
  long offset = local.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
  } else {
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
    out += buf;
  }
  return out;
}

void resetForTest() {
  Shutdown();
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.output.reset();
  s.path.clear();
  s.company.clear();
  s.branch.clear();
  s.username.clear();
  setLogger(s, nullptr);
}

Attr Str(std::string key, std::string_view value) { return {std::move(key), jsonString(value)}; }
Attr Int(std::string key, int64_t value) { return {std::move(key), std::to_string(value)}; }
Attr Uint(std::string key, uint64_t value) { return {std::move(key), std::to_string(value)}; }
Attr Num(std::string key, double value) {
  // Not-a-number and infinities have no JSON form; nlohmann writes them as null.
  return {std::move(key), json(value).dump()};
}
Attr Bool(std::string key, bool value) { return {std::move(key), value ? "true" : "false"}; }
Attr Dur(std::string key, std::chrono::nanoseconds value) {
  return {std::move(key), std::to_string(value.count())};
}
Attr Err(const zentrel::Error& error) { return Str("error", error.Message()); }
Attr Err(std::string key, const zentrel::Error& error) {
  return Str(std::move(key), error.Message());
}

void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  logAttrs(level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
}

void Log(Level level, std::string_view msg, const std::vector<Attr>& attrs) {
  logAttrs(level, msg, std::span<const Attr>(attrs));
}

void Printf(const char* fmt, ...) {
  std::shared_ptr<const Logger> lg = currentLogger();
  if (!lg || !lg->output || Level::kInfo < lg->minLevel) return;
  va_list args;
  va_start(args, fmt);
  std::string msg = FormatV(fmt, args);
  va_end(args);
  // Printf callers often end with "\n"; the line already ends there.
  if (!msg.empty() && msg.back() == '\n') msg.pop_back();
  logAttrs(Level::kInfo, msg, {});
}

std::string logDirectory(const std::string& appName) { return paths::LogDirectory(appName); }

Status Init(const std::string& appName) {
  State& s = state();
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    Result<OpenedFile> opened = openLogFile(appName);
    if (!opened.ok()) {
      s.output = std::make_shared<Output>(-1);
      s.path.clear();
      setLogger(s, std::make_shared<const Logger>(Logger{s.output, Level::kInfo, ""}));
      return opened.error();
    }
    s.output = std::make_shared<Output>(opened->fd);
    s.path = opened->path;
    s.output->setRemote(std::make_unique<BetterStackWriter>(envOrEmpty("BETTERSTACK_HOST"),
                                                            envOrEmpty("BETTERSTACK_TOKEN")));
    setLogger(s, std::make_shared<const Logger>(
                     Logger{s.output, Level::kInfo, fixedAttr("source", kSource)}));
    path = s.path;
  }
  Info("logger initialized", {Str("log_path", path), Str("app", appName)});
  return Ok();
}

void SetCompanyAndBranch(const std::string& company, const std::string& branch) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.company = company;
  s.branch = branch;
  rebuildLogger(s);
}

void SetUsername(const std::string& username) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.username = username;
  rebuildLogger(s);
}

std::string LogFilePath() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.path;
}

void Shutdown() {
  std::shared_ptr<Output> output;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    output = s.output;
  }
  // Destroyed here, outside every lock: the writer sends what it still holds.
  if (output) output->takeRemote().reset();
}

}  // namespace zentrel::logger
