/*
 * Checks csv::Read against tables of texts. Good texts must give exactly the listed records,
 * covering quoting, CRLF, a leading byte order mark, empty fields, blank lines and empty input.
 * Malformed texts must be refused with a message that names the record by its 1-based number.
 */
#include "core/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrel::csv {
namespace {

TEST(CsvTest, ReadsStandardQuoting) {
  const struct {
    const char* name;
    std::string text;
    std::vector<Record> want;
  } cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"crlf and no final break", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"quoted comma", "d,amount\n\"Rent, March\",\"1,250.00\"\n",
       {{"d", "amount"}, {"Rent, March", "1,250.00"}}},
      {"doubled quote and line break", "n\n\"say \"\"hi\"\"\nthen go\"\n",
       {{"n"}, {"say \"hi\"\nthen go"}}},
      {"byte order mark", "\xEF\xBB\xBF" "date,ref\n2026-01-02,X\n",
       {{"date", "ref"}, {"2026-01-02", "X"}}},
      {"empty fields and trailing comma", "a,b,c\n,,\n1,2,\n",
       {{"a", "b", "c"}, {"", "", ""}, {"1", "2", ""}}},
      {"blank lines skipped", "a,b\n\n1,2\r\n\r\n", {{"a", "b"}, {"1", "2"}}},
      {"empty text", "", {}},
  };
  // Each case checks both that parsing succeeds and that the records match field for field.
  for (const auto& c : cases) {
    auto got = Read(c.text);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Every record must have as many fields as the first, every quote must close, and nothing may
// follow a closing quote inside a field.
TEST(CsvTest, RefusesMalformedText) {
  const struct {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"short second record", "a,b,c\n1,2\n", "record 2 has 2 fields, the first has 3"},
      {"unclosed quote", "a\n\"open\n", "record 2 has a quote that is never closed"},
      {"text after quote", "a,b\n\"x\"y,2\n", "record 2 has text after a closing quote"},
  };
  for (const auto& c : cases) {
    auto got = Read(c.text);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace zentrel::csv
