// Reading the log back for the diagnostics screen: ReadLogEntries and fieldText.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "test_support.h"

namespace zentrel::logger {
namespace {

using testing::TempDir;
using testing::writeFile;

// The cases show integers above 1,000,000 treated as nanosecond durations: 1,000,001 rounds to
// 1ms, 1,500,000 up to 2ms and 90e9 gives 1m30s, while 1,000,000 itself stays a plain number in
// exponent form. Arrays and objects come back as compact JSON.
TEST(FieldTextTest, ValuesAsShownOnTheDiagnosticsScreen) {
  const struct {
    const char* json;
    const char* want;
  } cases[] = {
      {"\"plain text\"", "plain text"},
      {"true", "true"},
      {"false", "false"},
      {"42", "42"},
      {"-5", "-5"},
      {"3.25", "3.25"},
      {"1e-07", "1e-07"},
      {"0.0001", "0.0001"},
      {"1000000", "1e+06"},  // not above the duration threshold
      {"1000001", "1ms"},    // a duration rounds to milliseconds
      {"1500000", "2ms"},    // halves round away from zero
      {"250000000", "250ms"},
      {"1500000000", "1.5s"},
      {"90000000000", "1m30s"},
      {"3725000000000", "1h2m5s"},
      {"3600000000000", "1h0m0s"},
      {"60500000000", "1m0.5s"},
      {"1.5e9", "1.5s"},
      {"null", "null"},
      {"[1,\"a\"]", "[1,\"a\"]"},
      {"{\"a\":{\"b\":[1,2]}}", "{\"a\":{\"b\":[1,2]}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fieldText(c.json), c.want) << c.json;
}

class ReadLogEntriesTest : public ::testing::Test {
 protected:
  std::string logPath() const { return dir_.path() + "/branch.log"; }
  TempDir dir_;
};

// An empty path, a missing file and a folder each give an empty list rather than an error.
TEST_F(ReadLogEntriesTest, NoPathOrNoFileGivesEmptyList) {
  EXPECT_TRUE(ReadLogEntries("", 10).empty());
  EXPECT_TRUE(ReadLogEntries(dir_.path() + "/missing.log", 10).empty());
  EXPECT_TRUE(ReadLogEntries(dir_.path(), 10).empty());  // a folder, not a file
}

TEST_F(ReadLogEntriesTest, SkipsNoiseDropsEntriesWithoutMessageAndSortsNewestFirst) {
  // The file mixes accepted entries with text that is not JSON, JSON that is not an object, blank
  // and whitespace-only lines, an entry with no msg, a blank-padded object, a CRLF ending and a
  // cut-off last line.
  writeFile(
      logPath(),
      R"({"time":"2026-12-14T06:00:01+01:00","level":"info","msg":"first","source":"tillnode","count":42,"took":1500000000,"ok":true,"dash":"-","empty":"","nested":{"a":[1,2]}})"
      "\n"
      "garbage that is not json\n"
      "[1,2,3]\n"
      "\"just a string\"\n"
      "   \t \r\n"
      "\n"
      R"({"time":"2026-12-14T06:00:03+01:00","level":"WARN","msg":"third"})"
      "\r\n"
      R"({"time":"2026-12-14T06:00:02+01:00","level":"error"})"
      "\n"
      R"({"time":"2026-12-14T06:00:02+01:00","level":"error","msg":"second a"})"
      "\n"
      R"(  {"time":"2026-12-14T06:00:02+01:00","level":"debug","msg":"second b"}  )"
      "\n"
      R"({"msg":"cut off","time":)");

  // A limit of 0 falls back to 500, far above the four entries kept.
  const auto entries = ReadLogEntries(logPath(), 0);
  std::vector<std::string> msgs;
  for (const auto& e : entries) msgs.push_back(e.msg);
  // Equal times keep the order of the file.
  EXPECT_EQ(msgs, (std::vector<std::string>{"third", "second a", "second b", "first"}));
  ASSERT_EQ(entries.size(), 4u);

  const LogEntry& first = entries[3];
  EXPECT_EQ(first.time, "2026-12-14T06:00:01+01:00");
  // Levels come back upper-cased, whatever case the file used.
  EXPECT_EQ(first.level, "INFO");
  EXPECT_EQ(first.source, "tillnode");
  // Only attributes beyond time, level, msg and source remain, and the "-" and empty values are
  // absent; took 1500000000 shows as 1.5s.
  const std::map<std::string, std::string> wantFields = {
      {"count", "42"}, {"took", "1.5s"}, {"ok", "true"}, {"nested", "{\"a\":[1,2]}"}};
  EXPECT_EQ(first.fields, wantFields);
  EXPECT_EQ(entries[1].level, "ERROR");
  EXPECT_TRUE(entries[0].fields.empty());
}

TEST_F(ReadLogEntriesTest, LimitKeepsTheNewestAndFallsBackTo500) {
  std::string text;
  // One entry per second from midnight; i / 3600 is always 0 here, and minutes and seconds follow
  // i, so time order matches file order.
  for (int i = 0; i < 600; ++i) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "{\"time\":\"2026-12-14T%02d:%02d:%02dZ\",\"level\":\"INFO\",\"msg\":\"m%d\"}\n",
                  i / 3600, i / 60 % 60, i % 60, i);
    text += line;
  }
  writeFile(logPath(), text);

  const struct {
    int limit;
    size_t want;
  } cases[] = {{0, 500}, {-1, 500}, {5000, 500}, {2001, 500}, {2000, 600}, {3, 3}};
  for (const auto& c : cases) {
    const auto entries = ReadLogEntries(logPath(), c.limit);
    ASSERT_EQ(entries.size(), c.want) << "limit " << c.limit;
    EXPECT_EQ(entries.front().msg, "m599") << "limit " << c.limit;
    // The newest are kept, so with 500 the oldest returned is m100, that is m(600 - 500).
    EXPECT_EQ(entries.back().msg, "m" + std::to_string(600 - c.want)) << "limit " << c.limit;
  }
}

TEST_F(ReadLogEntriesTest, OverlongLineEndsTheReading) {
  // A line of exactly `length` bytes: {"msg":"<name>","pad":"xxx..."}
  auto lineOfLength = [](const std::string& name, size_t length) {
    std::string head = "{\"msg\":\"" + name + "\",\"pad\":\"";
    // The last two bytes are the closing quote and brace.
    return head + std::string(length - head.size() - 2, 'x') + "\"}";
  };
  const struct {
    const char* name;
    size_t length;
    std::vector<std::string> want;
  } cases[] = {
      {"longest accepted", 262144, {"before", "long", "after"}},
      {"one byte too long", 262145, {"before"}},
  };
  // A line of 262144 bytes (256 KiB) is still read; one byte more stops the reading at that line,
  // so "after" is lost while "before" is kept.
  for (const auto& c : cases) {
    writeFile(logPath(), "{\"msg\":\"before\"}\n" + lineOfLength("long", c.length) +
                             "\n{\"msg\":\"after\"}\n");
    std::vector<std::string> msgs;
    for (const auto& e : ReadLogEntries(logPath(), 10)) msgs.push_back(e.msg);
    EXPECT_EQ(msgs, c.want) << c.name;
  }
}

}  // namespace
}  // namespace zentrel::logger
