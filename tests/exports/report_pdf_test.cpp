// The report PDF writer: the text steps on their own, the page layout, the file's own
// cross-references, a golden file for a one-row report, and the result as Poppler's tools
// read it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "exports/report_pdf.h"
#include "support/temp_dir.h"

#ifndef ZENTREL_TEST_GOLDEN_DIR
#error "ZENTREL_TEST_GOLDEN_DIR must name the golden folder"
#endif

namespace zentrel::exports {
namespace {

// Receipts count up from R-1000 and payment alternates cash for even i and card for odd i, so the
// row at index 21, the 22nd row, is R-1021. The money cell starts with a three-byte UTF-8 sequence
// that the writer folds to ASCII.
ReportTable sales(size_t rows) {
  ReportTable t{"Daily Sales", {"Receipt", "Cashier", "Payment", "Total"}, {}};
  for (size_t i = 0; i < rows; ++i) {
    t.Rows.push_back({"R-" + std::to_string(1000 + i), "Ada (till 1)", i % 2 ? "card" : "cash", "\xE2\x82\xA6" "1,500.00"});
  }
  return t;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  // Each search restarts one byte past the last match, so overlapping matches all count; "aaa"
  // holds "aa" twice.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Output of a command run on a file of ours.
std::string run(const std::string& cmd) {
  std::string out;
  // Standard error is merged into the pipe so a tool's own complaints appear in a failed
  // expectation's message. If popen fails the result is empty and every later find on it fails.
  FILE* pipe = popen((cmd + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  pclose(pipe);
  return out;
}

TEST(ReportPDFText, EachCellIsFoldedToASCIIFittedAndEscaped) {
  struct Case {
    const char* in;
    const char* ascii;
  } cases[] = {
      {"\xE2\x82\xA6" "1,500", "NGN 1,500"},
      {"\xE2\x82\xAC" "9 and \xC2\xA3" "3", "EUR 9 and GBP 3"},
      {"rice \xF0\x9F\x8D\x9A bag", "rice  bag"},
      {"two\tlines\r\nhere", "two lines  here"},
      {"caf\xC3\xA9", "caf"},
  };
  // The cases show currency signs becoming a letter code and a blank, other non-ASCII characters
  // dropped, and tab, CR and LF each turned into a blank, so CRLF gives two blanks.
  for (const auto& c : cases) EXPECT_EQ(AsciiForPDF(c.in), c.ascii) << c.in;
  EXPECT_EQ(PdfEscape("a (b) \\ c"), "a \\(b\\) \\\\ c");
  // Widths add per character in thousandths of the size: at size 1000 the blank gives 278 and W
  // gives 944.
  EXPECT_DOUBLE_EQ(TextWidth(" W", 1000), 278 + 944);

  // A long text in a narrow column ends in dots with no blank before them, within the width.
  const std::string fitted = FitToWidth("Premium basmati rice in a fifty kilogram sack", 60, 9);
  EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
  // This check makes sure trimming also drops a blank that was left at the cut.
  EXPECT_NE(fitted[fitted.size() - 4], ' ');
  EXPECT_LE(TextWidth(fitted, 9), 60);
  EXPECT_EQ(FitToWidth("short", 60, 9), "short");
  // When not even the dots fit, the cell is empty rather than overflowing.
  EXPECT_EQ(FitToWidth("anything", 5, 9), "");
}

TEST(ReportPDFLayout, ColumnsAndFileNames) {
  // Columns start at 36 and share 770 points, so the right edge is 806, a 36-point margin on an
  // 842-point-wide page.
  EXPECT_EQ(ColumnStarts(4), (std::vector<double>{36, 174.6, 482.6, 644.3}));
  const auto eight = ColumnStarts(8);  // seven fixed starts would not rise: evenly spaced
  for (size_t i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(eight[i], 36 + i * 770.0 / 8) << i;
  EXPECT_EQ(ColumnStarts(7), (std::vector<double>{36, 113, 190, 405.6, 498, 652, 729}));
  EXPECT_EQ(ColumnStarts(0).size(), 1u);
  EXPECT_EQ(DefaultReportFileName("Daily Sales"), "daily_sales_report.pdf");
}

// 21 rows fit a page: 22 rows need a second page, 43 = 21 + 21 + 1 need a third, and an empty
// table still makes one page.
TEST(ReportPDFLayout, PagesHoldTwentyOneRowsAndCarryTheirNumbers) {
  struct Case {
    size_t rows, pages;
  } cases[] = {{0, 1}, {21, 1}, {22, 2}, {43, 3}};
  for (const auto& c : cases) {
    const std::string pdf = BuildReportPDF(sales(c.rows));
    EXPECT_EQ(count(pdf, "/Type /Page "), c.pages) << c.rows;
    EXPECT_EQ(count(pdf, "(Daily Sales) Tj"), 1u) << c.rows;  // the title on the first page only
    EXPECT_NE(pdf.find("(Page " + std::to_string(c.pages) + " of " + std::to_string(c.pages) + ")"), std::string::npos);
  }
  // The second page of 22 rows starts its table at 559 (header band at 539) and holds one row.
  const std::string two = BuildReportPDF(sales(22));
  // The header band is a filled rectangle spanning the full 770-point table width, 24 points tall.
  EXPECT_NE(two.find("36.00 539.00 770.00 24.00 re f"), std::string::npos);
  EXPECT_NE(two.find("(R-1021) Tj"), std::string::npos);
  EXPECT_NE(two.find("(NGN 1,500.00) Tj"), std::string::npos);
  EXPECT_NE(two.find("(Ada \\(till 1\\)) Tj"), std::string::npos);
}

TEST(ReportPDFFile, CrossReferencesPointAtTheirObjects) {
  const std::string pdf = BuildReportPDF(sales(30));
  // If the marker is missing, find returns npos and adding one wraps to 0, which the next
  // assertion catches.
  const size_t xref = pdf.find("\nxref\n") + 1;
  ASSERT_NE(xref, 0u);
  std::smatch m;
  const std::string tail = pdf.substr(xref);
  ASSERT_TRUE(std::regex_search(tail, m, std::regex("startxref\\n(\\d+)\\n%%EOF\\n$")));
  EXPECT_EQ(std::stoul(m[1]), xref);
  std::istringstream table(pdf.substr(xref));
  std::string line;
  std::getline(table, line);  // xref
  std::getline(table, line);  // 0 N
  // The subsection line reads "0 N", so the count starts after that two-character prefix. Thirty
  // rows make two pages, and the test expects two objects per page plus four, counting the free
  // object 0.
  const size_t n = std::stoul(line.substr(2));
  EXPECT_EQ(n, 2 * 2 + 4u);
  std::getline(table, line);  // the free entry
  for (size_t object = 1; object < n; ++object) {
    std::getline(table, line);
    // Every cross-reference entry is a fixed 20 bytes; getline drops the line feed, leaving 19.
    ASSERT_EQ(line.size(), 19u) << object;  // 20 bytes with the line feed
    const size_t at = std::stoul(line.substr(0, 10));
    // " 0 obj" is six characters, so the compared span is the object number's digits plus six.
    EXPECT_EQ(pdf.compare(at, std::to_string(object).size() + 6, std::to_string(object) + " 0 obj"), 0) << object;
  }
}

TEST(ReportPDFFile, AOneRowReportMatchesItsGoldenFile) {
  ReportTable t{"Stock Count", {"Product", "Counted", "Expected", "Difference", "Reason"},
                {{"Bottled Water (50cl)", "34", "36", "-2", "Breakage \xE2\x80\x94 dropped crate"}}};
  const std::string pdf = BuildReportPDF(t);
  const auto golden = std::filesystem::path(ZENTREL_TEST_GOLDEN_DIR) / "one_row_report.pdf";
  // With the variable set, the golden file is rewritten from the current output before being read,
  // so that run always matches.
  if (std::getenv("ZENTREL_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << pdf;
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << golden << " (run once with ZENTREL_UPDATE_GOLDEN=1)";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(pdf, want.str());
}

TEST(ReportPDFFile, PopplerReadsTwoLandscapePagesWithTheMoneyAndTheFooter) {
  zentrel::testing::TempDir tmp("zentrel-pdf");
  const std::string file = tmp.file("daily.pdf");
  std::ofstream(file, std::ios::binary) << BuildReportPDF(sales(22));
  const std::string info = run("pdfinfo '" + file + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+2\\n"))) << info;
  // 842 by 595 points is A4 turned sideways, the width the column layout divides.
  EXPECT_NE(info.find("842 x 595 pts"), std::string::npos) << info;
  const std::string text = run("pdftotext -layout '" + file + "' -");
  EXPECT_NE(text.find("NGN 1,500.00"), std::string::npos) << text;
  EXPECT_NE(text.find("Page 2 of 2"), std::string::npos) << text;
  EXPECT_NE(text.find("Ada (till 1)"), std::string::npos) << text;
  const std::string check = run("qpdf --check '" + file + "'");
  EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
}

}  // namespace
}  // namespace zentrel::exports
