// The shared logger: the daily file, line layout, context attributes, redaction, the
// standard-error fallback and shipping through Init's remote writer.
#include "logger/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logger/logger_testing.h"
#include "test_support.h"

namespace zentrel::logger {
namespace {

using nlohmann::ordered_json;
using testing::EnvOverride;
using testing::readFile;
using testing::Receiver;
using testing::StderrCapture;
using testing::TempDir;
using testing::writeFile;
using Keys = std::vector<std::string>;

// Every line must be a JSON object; a line that is not fails the test by name.
std::vector<ordered_json> parseLines(const std::string& text) {
  // Parsing without exceptions turns a bad line into a discarded value, which is not an object, so
  // the expectation fails with the line's start instead of the test aborting.
  std::vector<ordered_json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    ordered_json v = ordered_json::parse(line, nullptr, false);
    EXPECT_TRUE(v.is_object()) << "not a JSON object line: " << line.substr(0, 200);
    if (v.is_object()) lines.push_back(std::move(v));
  }
  return lines;
}

std::optional<ordered_json> lineWithMsg(const std::vector<ordered_json>& lines,
                                        const std::string& msg) {
  for (const auto& l : lines) {
    // The first line whose msg matches wins; lines without msg compare as empty.
    if (l.value("msg", "") == msg) return l;
  }
  return std::nullopt;
}

Keys keysOf(const ordered_json& line) {
  Keys keys;
  // ordered_json keeps keys in parsed order, so this list is the order the logger wrote them.
  for (const auto& item : line.items()) keys.push_back(item.key());
  return keys;
}

// "2026-12-14T06:01:02.123456+01:00" or "...Z"; no trailing zeros in the fraction.
bool isRfc3339Nano(const std::string& t) {
  auto digitsAt = [&](size_t pos, size_t n) {
    if (pos + n > t.size()) return false;
    for (size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
  };
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  if (t.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // A 'd' position must hold a digit; every other position must match the shape literally.
    if (shape[i] == 'd' ? !digitsAt(i, 1) : t[i] != shape[i]) return false;
  }
  size_t pos = shape.size();
  if (pos < t.size() && t[pos] == '.') {
    size_t end = pos + 1;
    while (end < t.size() && digitsAt(end, 1)) ++end;
    const size_t n = end - pos - 1;
    // The fraction must have 1 to 9 digits and end in a non-zero digit, so ".120" fails.
    if (n < 1 || n > 9 || t[end - 1] == '0') return false;
    pos = end;
  }
  if (t.substr(pos) == "Z") return true;
  // Otherwise the offset must be exactly six characters, a sign, two digits, a colon and two
  // digits, as in "+01:00".
  return t.size() == pos + 6 && (t[pos] == '+' || t[pos] == '-') && digitsAt(pos + 1, 2) &&
         t[pos + 3] == ':' && digitsAt(pos + 4, 2);
}

std::string todayLocal() {
  std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char buf[16];
  // The local YYYY-MM-DD date, matching the daily file's name in the process's zone.
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logger state is process-wide, so each test starts from a reset and TearDown resets again.
    resetForTest();
    ASSERT_FALSE(dir_.path().empty());
    appData_ = dir_.path() + "/appdata";
    // APPDATA picks the log folder here; ZENTREL_DATA_DIR would win over it, so it is unset, and
    // without the BetterStack variables no remote writer is set up.
    env_.set("APPDATA", appData_);
    env_.set("HOME", dir_.path() + "/home");
    env_.unset("ZENTREL_DATA_DIR");
    env_.unset("BETTERSTACK_HOST");
    env_.unset("BETTERSTACK_TOKEN");
    // Standard error goes to a file for the test's length; restore() ends that before the text is
    // read.
    stderr_.emplace(dir_.path() + "/stderr.txt");
  }
  void TearDown() override {
    resetForTest();
    stderr_.reset();
  }

  std::vector<ordered_json> fileLines() { return parseLines(readFile(LogFilePath())); }

  TempDir dir_;
  EnvOverride env_;
  std::string appData_;
  std::optional<StderrCapture> stderr_;
};

TEST_F(LoggerTest, InitWritesDailyFileWithKeyOrderAndContext) {
  // With no Init yet the line is dropped and never appears later.
  Info("before init is discarded");
  ASSERT_TRUE(Init("Zentrel").ok());
  const std::string want = appData_ + "/Zentrel/logs/branch-" + todayLocal() + ".log";
  EXPECT_EQ(LogFilePath(), want);

  Info("before context",
       {Str("k", "v"), Int("count", 3), Dur("took", std::chrono::milliseconds(1500))});
  // Debug lines before SetCompanyAndBranch are not written; the one after it is.
  Debug("debug before context");
  SetCompanyAndBranch("Acme Ltd", "Central");
  Debug("debug after company");
  SetUsername("maria");
  Warn("after sign-in", {Str("what", "x")});

  const auto lines = fileLines();
  EXPECT_FALSE(lineWithMsg(lines, "before init is discarded"));
  EXPECT_FALSE(lineWithMsg(lines, "debug before context"));

  // Keys come in a fixed order: time, level, msg, source, then tenant_name, branch_name and
  // username once set, then the call's own attributes in call order.
  struct Case {
    const char* msg;
    const char* level;
    Keys keys;
  } cases[] = {
      {"logger initialized", "INFO", {"time", "level", "msg", "source", "log_path", "app"}},
      {"before context", "INFO", {"time", "level", "msg", "source", "k", "count", "took"}},
      {"debug after company",
       "DEBUG",
       {"time", "level", "msg", "source", "tenant_name", "branch_name"}},
      {"after sign-in",
       "WARN",
       {"time", "level", "msg", "source", "tenant_name", "branch_name", "username", "what"}},
  };
  for (const Case& c : cases) {
    auto line = lineWithMsg(lines, c.msg);
    ASSERT_TRUE(line) << c.msg;
    EXPECT_EQ(keysOf(*line), c.keys) << c.msg;
    EXPECT_EQ((*line)["level"], c.level) << c.msg;
    EXPECT_EQ((*line)["source"], "tillnode") << c.msg;
    EXPECT_TRUE(isRfc3339Nano((*line)["time"].get<std::string>()))
        << c.msg << ": " << (*line)["time"];
  }
  auto init = *lineWithMsg(lines, "logger initialized");
  EXPECT_EQ(init["log_path"], want);
  EXPECT_EQ(init["app"], "Zentrel");
  // Dur is written as integer nanoseconds: 1500 ms gives 1500000000.
  EXPECT_EQ(lineWithMsg(lines, "before context")->at("took"), 1500000000);
  auto signedIn = *lineWithMsg(lines, "after sign-in");
  EXPECT_EQ(signedIn["tenant_name"], "Acme Ltd");
  EXPECT_EQ(signedIn["branch_name"], "Central");
  EXPECT_EQ(signedIn["username"], "maria");

  // Standard error gets the same lines as the file.
  stderr_->restore();
  // The captured standard error holds exactly the file's bytes.
  EXPECT_TRUE(stderr_->text() == readFile(want)) << "standard error and the file differ";
}

TEST_F(LoggerTest, SecretNamedAttributesAreRedacted) {
  ASSERT_TRUE(Init("Zentrel").ok());
  const struct {
    const char* key;
    bool redacted;
  } cases[] = {
      {"access_token", true},  {"Password", true},  {"old_passwd", true}, {"client_secret", true},
      {"Authorization", true}, {"pin", true},       {"PIN", true},        {"pin_length", false},
      {"spinner", false},      {"username", false}, {"pin_hash", true},   {"new_pin", true},
      {"shipping", false},
  };
  // The cases show names matched regardless of case and as part of a longer name (old_passwd,
  // client_secret, new_pin, pin_hash), while pin_length, spinner and shipping keep their values.
  std::vector<Attr> attrs;
  // The trailing "|" keeps one value from being a prefix of another ("pin", "pin_length").
  auto valueOf = [](const char* key) { return std::string("value-of-") + key + "|"; };
  for (const auto& c : cases) attrs.push_back(Str(c.key, valueOf(c.key)));
  // A hash inside a value under an innocent key (a whole user record) is hidden too.
  attrs.push_back(Str("user", R"({"username":"ada","pin_hash":"$2b$10$abcdefghijklmnopqrstuv"})"));
  Log(Level::kInfo, "with secrets", attrs);

  const std::string text = readFile(LogFilePath());
  auto line = lineWithMsg(parseLines(text), "with secrets");
  ASSERT_TRUE(line);
  for (const auto& c : cases) {
    const std::string value = valueOf(c.key);
    if (c.redacted) {
      EXPECT_EQ((*line)[c.key], "[redacted]") << c.key;
      // A redacted value must be absent from the whole file, not just from its key.
      EXPECT_EQ(text.find(value), std::string::npos) << c.key;
    } else {
      EXPECT_EQ((*line)[c.key], value) << c.key;
    }
  }
  EXPECT_EQ((*line)["user"], "[redacted]");
  EXPECT_EQ(text.find("$2b$"), std::string::npos);
}

TEST_F(LoggerTest, UnmakeableFolderLeavesLoggingOnStandardError) {
  writeFile(dir_.path() + "/plain", "a regular file, not a folder\n");
  // APPDATA points beneath a regular file, so creating the log folder has to fail.
  env_.set("APPDATA", dir_.path() + "/plain/sub");

  Info("before init");
  Status st = Init("Zentrel");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().Message().find("could not create log folder " + dir_.path() +
                                      "/plain/sub/Zentrel/logs"),
            std::string::npos)
      << st.error().Message();
  // After a failed Init no file path is reported.
  EXPECT_EQ(LogFilePath(), "");

  Info("after failed init", {Str("k", "v")});
  Debug("debug after failed init");
  stderr_->restore();
  const auto lines = parseLines(stderr_->text());
  // Exactly one line reaches standard error: the pre-Init line is dropped, the failed Init adds no
  // line there, and Debug stays silent with no context set.
  ASSERT_EQ(lines.size(), 1u) << stderr_->text();
  EXPECT_EQ(lines[0]["msg"], "after failed init");
  // Fallback lines carry no source key.
  EXPECT_EQ(keysOf(lines[0]), (Keys{"time", "level", "msg", "k"}));
}

TEST_F(LoggerTest, PrintfLinesArriveAsInfo) {
  ASSERT_TRUE(Init("Zentrel").ok());
  // The format's trailing newline is not kept in msg.
  Printf("[Repair] fixed %d rows in %s\n", 3, "sales");
  auto line = lineWithMsg(fileLines(), "[Repair] fixed 3 rows in sales");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["level"], "INFO");
  EXPECT_EQ((*line)["source"], "tillnode");
}

TEST_F(LoggerTest, InvalidUtf8IsReplacedNotThrown) {
  ASSERT_TRUE(Init("Zentrel").ok());
  Info("bad \xff\xfe text", {Str("name", "caf\xc3"), Str("quote\"key", "line\nbreak")});
  // Each invalid byte becomes U+FFFD, encoded as EF BF BD.
  auto line = lineWithMsg(fileLines(), "bad \xef\xbf\xbd\xef\xbf\xbd text");
  ASSERT_TRUE(line);
  // A quote in a key and a newline in a value come back unchanged once the JSON is parsed.
  EXPECT_EQ((*line)["quote\"key"], "line\nbreak");
}

TEST_F(LoggerTest, LinesStayWholeWhileThreadsLogAndContextChanges) {
  ASSERT_TRUE(Init("Zentrel").ok());
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  // Four threads each write 200 lines of about 3000 bytes while this thread changes the username
  // 100 times; parseLines fails on any mixed line and the count must be exactly 800.
  const std::string payload(3000, 'x');  // long lines make torn writes likely if unguarded
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        Info("worker line", {Int("thread", t), Int("i", i), Str("payload", payload)});
      }
    });
  }
  for (int i = 0; i < 100; ++i) SetUsername("user-" + std::to_string(i));
  for (auto& w : workers) w.join();

  int count = 0;
  for (const auto& line : fileLines()) {
    if (line.value("msg", "") == "worker line") ++count;
  }
  EXPECT_EQ(count, kThreads * kLinesEach);
  stderr_->restore();
  EXPECT_TRUE(stderr_->text() == readFile(LogFilePath())) << "standard error and the file differ";
}

TEST_F(LoggerTest, InitShipsLinesToRemoteAndNeverLogsTheToken) {
  Receiver receiver;
  ASSERT_TRUE(receiver.start());
  const std::string token = "tok-3f9a-secret-value";
  env_.set("BETTERSTACK_HOST", receiver.url());
  env_.set("BETTERSTACK_TOKEN", token);

  ASSERT_TRUE(Init("Zentrel").ok());
  Info("shipped line", {Int("n", 1)});
  // The receiver is read only after this returns.
  Shutdown();  // sends what is buffered before returning

  const std::string shipped = receiver.allBodies();
  const auto lines = parseLines(shipped);
  EXPECT_TRUE(lineWithMsg(lines, "logger initialized"));
  EXPECT_TRUE(lineWithMsg(lines, "shipped line"));
  // The shipped bodies, joined, are byte for byte the file's content.
  EXPECT_TRUE(shipped == readFile(LogFilePath())) << "shipped lines and the file differ";
  for (const auto& r : receiver.requests()) EXPECT_EQ(r.authorization, "Bearer " + token);

  // After Shutdown the file and standard error still get lines; the remote does not.
  const size_t sent = receiver.requests().size();
  Info("after shutdown");
  EXPECT_TRUE(lineWithMsg(fileLines(), "after shutdown"));
  EXPECT_EQ(receiver.requests().size(), sent);
  // The token travels only in the Bearer header; no line written to the file holds it.
  EXPECT_EQ(readFile(LogFilePath()).find(token), std::string::npos);
}

TEST(LogDirectoryTest, BesideTheDataFolder) {
  const struct {
    const char* name;
    std::optional<std::string> dataDir, appData, xdg;
    std::string home;
    std::string want;
  } cases[] = {
      {"data dir set", "/srv/till", "/data/roaming", std::nullopt, "/home/u", "/srv/till/logs"},
      {"appdata set", std::nullopt, "/data/roaming", "/x", "/home/u", "/data/roaming/Zentrel/logs"},
      {"xdg set", std::nullopt, std::nullopt, "/home/u/.data", "/home/u",
       "/home/u/.data/Zentrel/logs"},
      {"nothing but home", std::nullopt, "", std::nullopt, "/home/u/",
       "/home/u/.local/share/Zentrel/logs"},
  };
  // Precedence as the cases show: ZENTREL_DATA_DIR gives <dir>/logs with no app folder, then
  // APPDATA, then XDG_DATA_HOME, then HOME/.local/share, each with Zentrel/logs. An empty APPDATA
  // counts as unset, and a trailing slash on HOME is not doubled.
  for (const auto& c : cases) {
    EnvOverride env;
    auto put = [&](const char* key, const std::optional<std::string>& v) {
      if (v)
        env.set(key, *v);
      else
        env.unset(key);
    };
    put("ZENTREL_DATA_DIR", c.dataDir);
    put("APPDATA", c.appData);
    put("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(logDirectory("Zentrel"), c.want) << c.name;
  }
}

TEST(TimeTextTest, LocalRfc3339WithTrimmedNanoseconds) {
  const struct {
    const char* tz;
    std::time_t sec;
    int64_t nanos;
    const char* want;
  } cases[] = {
      {"UTC0", 0, 0, "1970-01-01T00:00:00Z"},
      {"UTC0", 1700000000, 123456000, "2023-11-14T22:13:20.123456Z"},
      {"UTC0", 1700000000, 1, "2023-11-14T22:13:20.000000001Z"},
      {"<+01>-1", 1700000000, 500000000, "2023-11-14T23:13:20.5+01:00"},
      {"<-0330>3:30", 1700000000, 0, "2023-11-14T18:43:20-03:30"},
  };
  {
    EnvOverride env;
    // POSIX TZ signs are inverted, so "<+01>-1" is one hour east: 22:13:20 UTC reads
    // 23:13:20+01:00, and "<-0330>3:30" gives 18:43:20-03:30. Trailing fraction zeros drop
    // (123456000 gives .123456) and a zero fraction vanishes.
    for (const auto& c : cases) {
      env.set("TZ", c.tz);
      // tzset makes the C library reread TZ before the next local-time conversion.
      tzset();
      const std::string got = rfc3339Local(c.sec, c.nanos);
      EXPECT_EQ(got, c.want) << c.tz << " " << c.sec << "." << c.nanos;
      EXPECT_TRUE(isRfc3339Nano(got)) << got;
    }
  }
  tzset();  // back to the zone the process started with
}

}  // namespace
}  // namespace zentrel::logger
