// Our own PDF writer for tabular reports. See report_pdf.h.
#include "exports/report_pdf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace zentrel::exports {

namespace {

// A4 landscape in points; kLeft + kTableWidth = kRight leaves 36 pt margins either side, and the
// first page's table starts lower to leave room for the title.
constexpr double kPageWidth = 842, kPageHeight = 595;
constexpr double kLeft = 36, kRight = 806, kTableWidth = 770;
constexpr double kFirstTop = 521, kLaterTop = 559;
// BuildReportPDF's page count and pageContent's row indexing both use this, so one value keeps
// them in step.
constexpr size_t kRowsPerPage = 21;
constexpr double kRowHeight = 20, kCellFont = 9;

// Helvetica's advance widths of the printable ASCII characters (32 to 126) in the standard
// encoding, in thousandths of the font size.
constexpr int kHelvetica[95] = {
    278, 278, 355, 556, 556, 889, 667, 222, 333, 333, 389, 584, 278, 333, 278, 278,   // ' ' to '/'
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556,                                 // '0' to '9'
    278, 278, 584, 584, 584, 556, 1015,                                               // ':' to '@'
    667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667,   // 'A' to 'P'
    778, 722, 667, 611, 722, 667, 944, 667, 667, 611,                                 // 'Q' to 'Z'
    278, 278, 278, 469, 556, 222,                                                     // '[' to '`'
    556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556,   // 'a' to 'p'
    556, 333, 500, 278, 556, 500, 722, 500, 500, 500,                                 // 'q' to 'z'
    334, 260, 334, 584};                                                              // '{' to '~'

std::string fmt(const char* format, double a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}

std::string num(double v) { return fmt("%.2f", v); }

std::string textLine(double size, double x, double y, const std::string& text) {
  return "BT /F1 " + fmt("%.0f", size) + " Tf " + num(x) + " " + num(y) + " Td (" + text + ") Tj ET\n";
}

std::string rect(double x, double y, double w, double h) {
  return num(x) + " " + num(y) + " " + num(w) + " " + num(h) + " re f\n";
}

std::string rule(double x1, double y1, double x2, double y2) {
  return num(x1) + " " + num(y1) + " m " + num(x2) + " " + num(y2) + " l S\n";
}

// Order matters: reduce to ASCII first so the width is measured from table characters only, and
// escape last so the added backslashes are neither measured nor cut off.
std::string cellText(const std::string& text, double width) {
  return PdfEscape(FitToWidth(AsciiForPDF(text), width, kCellFont));
}

std::string pageContent(const ReportTable& t, const std::vector<double>& starts, size_t page, size_t pages) {
  std::string out;
  const double top = page == 0 ? kFirstTop : kLaterTop;
  if (page == 0) {
    out += textLine(16, kLeft, 543, PdfEscape(AsciiForPDF(t.Title)));
    out += "0.80 0.82 0.85 RG\n" + rule(kLeft, 535, kRight, 535) + "0 0 0 RG\n";
  }
  // The gap to the next start, or kRight for the last column, minus 8 pt padding on each side;
  // with 4 columns, column 0 runs 36 to 174.6, leaving 122.6 pt of text.
  auto width = [&](size_t i) { return (i + 1 < starts.size() ? starts[i + 1] : kRight) - starts[i] - 16; };
  // Header band 24 pt tall from top - 20 to top + 4, filled light; the fill colour then turns dark
  // for the header text and back to black after it.
  out += "0.93 0.94 0.96 rg\n" + rect(kLeft, top - 20, kTableWidth, 24) + "0.15 0.20 0.30 rg\n";
  for (size_t i = 0; i < starts.size(); ++i) {
    out += textLine(kCellFont, starts[i] + 8, top - 15, cellText(i < t.Headers.size() ? t.Headers[i] : "", width(i)));
  }
  out += "0 0 0 rg\n";
  for (size_t r = 0; r < kRowsPerPage; ++r) {
    // Page p shows rows p*21 through p*21+20; the last page stops early at the first missing row.
    const size_t index = page * kRowsPerPage + r;
    if (index >= t.Rows.size()) break;
    const auto& row = t.Rows[index];
    // On the first page row 0 has base 521 - 26 - 20 = 475: text at 483, the rule under it at 479,
    // and an odd row's stripe from 479 to 499.
    const double base = top - 26 - kRowHeight * static_cast<double>(r + 1);
    if (r % 2 == 1) out += "0.98 0.98 0.99 rg\n" + rect(kLeft, base + 4, kTableWidth, kRowHeight) + "0 0 0 rg\n";
    for (size_t i = 0; i < starts.size(); ++i) {
      out += textLine(kCellFont, starts[i] + 8, base + 8, cellText(i < row.size() ? row[i] : "", width(i)));
    }
    out += "0.88 0.90 0.92 RG\n" + rule(kLeft, base + 4, kRight, base + 4) + "0 0 0 RG\n";
  }
  char footer[64];
  std::snprintf(footer, sizeof footer, "Page %zu of %zu", page + 1, pages);
  out += textLine(8, kLeft, 20, footer);
  return out;
}

}  // namespace

std::string AsciiForPDF(const std::string& text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const std::string_view rest(text.data() + i, text.size() - i);
    // Currency signs are swapped before the byte filter below, which would otherwise drop their
    // bytes; any other non-ASCII byte is dropped, and tab, newline and carriage return become
    // spaces.
    if (rest.starts_with("\xE2\x82\xA6")) {  // naira sign
      replaced += "NGN ";
      i += 3;
    } else if (rest.starts_with("\xE2\x82\xAC")) {  // euro sign
      replaced += "EUR ";
      i += 3;
    } else if (rest.starts_with("\xC2\xA3")) {  // pound sign
      replaced += "GBP ";
      i += 2;
    } else {
      replaced += text[i++];
    }
  }
  std::string out;
  out.reserve(replaced.size());
  for (unsigned char c : replaced) {
    if (c >= 32 && c <= 126) {
      out += static_cast<char>(c);
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    }
  }
  return out;
}

double TextWidth(const std::string& text, double fontSize) {
  double units = 0;
  for (unsigned char c : text) {
    // Bytes outside 32..126 add nothing; "Hi" at 10 pt is (722 + 222) * 10 / 1000 = 9.44 pt.
    if (c >= 32 && c <= 126) units += kHelvetica[c - 32];
  }
  return units * fontSize / 1000;
}

std::string FitToWidth(const std::string& text, double width, double fontSize) {
  // A width of zero or less means no limit.
  if (width <= 0 || TextWidth(text, fontSize) <= width) return text;
  // Keeps the longest prefix that fits beside "...", which is 3 * 278 * 9 / 1000 = 7.506 pt at
  // cell size; if even "..." does not fit, the cell is empty.
  const double room = width - TextWidth("...", fontSize);
  if (room <= 0) return "";
  std::string out;
  double used = 0;
  for (char c : text) {
    const double w = TextWidth(std::string(1, c), fontSize);
    if (used + w > room) break;
    used += w;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "...";
}

std::string PdfEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Literal strings are delimited by parentheses, so these three characters need a backslash.
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

std::vector<double> ColumnStarts(size_t n) {
  // Zero columns count as one, so a table without headers still gets a column at kLeft.
  n = std::max<size_t>(n, 1);
  std::vector<double> starts(n);
  for (size_t i = 0; i < n; ++i) starts[i] = kLeft + static_cast<double>(i) * kTableWidth / static_cast<double>(n);
  std::vector<double> chosen = starts;
  if (n == 4) {
    chosen = {36, 174.6, 482.6, 644.3};
  } else if (n >= 7) {
    const double seven[] = {36, 113, 190, 405.6, 498, 652, 729};
    std::copy(std::begin(seven), std::end(seven), chosen.begin());
  }
  for (size_t i = 1; i < n; ++i) {
    if (chosen[i] <= chosen[i - 1]) return starts;
  }
  return chosen;
}

std::string DefaultReportFileName(const std::string& title) {
  std::string out;
  // Whitespace becomes "_", and every other byte is lower-cased.
  for (unsigned char c : title) out += std::isspace(c) ? '_' : static_cast<char>(std::tolower(c));
  return out + "_report.pdf";
}

std::string BuildReportPDF(const ReportTable& table) {
  const std::vector<double> starts = ColumnStarts(table.Headers.size());
  // Ceiling division with at least one page: 43 rows give 3 pages, and an empty table still gets a
  // page with its title and header.
  const size_t pages = std::max<size_t>(1, (table.Rows.size() + kRowsPerPage - 1) / kRowsPerPage);
  // Object 1 is the catalog, 2 the page tree, 3 the font, and page p is object 4 + 2p with its
  // content stream at 5 + 2p; 3 pages make 9 objects.
  const size_t objects = 2 * pages + 3;
  std::vector<size_t> offsets(objects + 1, 0);
  std::string out = "%PDF-1.4\n";
  auto object = [&](size_t number, const std::string& body) {
    // Each object's byte offset is recorded before it is written; the xref table lists these,
    // indexed by object number.
    offsets[number] = out.size();
    out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t p = 0; p < pages; ++p) kids += (p == 0 ? "" : " ") + std::to_string(4 + 2 * p) + " 0 R";
  object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t p = 0; p < pages; ++p) {
    object(4 + 2 * p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + fmt("%.0f", kPageWidth) + " " +
                          fmt("%.0f", kPageHeight) + "] /Contents " + std::to_string(5 + 2 * p) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    const std::string content = pageContent(table, starts, p, pages);
    object(5 + 2 * p, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  const size_t xref = out.size();
  // Each xref entry is exactly 20 bytes; entry 0 is the free-list head and startxref points back
  // at the xref's own offset.
  out += "xref\n0 " + std::to_string(objects + 1) + "\n0000000000 65535 f \n";
  for (size_t i = 1; i <= objects; ++i) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[i]);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

}  // namespace zentrel::exports
