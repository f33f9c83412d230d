// The PDF of a tabular report, drawn by our own small writer: A4 landscape pages, the
// built-in Helvetica font, a title on the first page, a header band on every page, 21
// zebra-striped rows per page with text cut to its column (with "..."), and "Page n of N".
//
// The whole file is built in memory; the bytes are fixed by the input alone (no dates, no
// random identifiers), so the same report always gives the same file. Text outside
// printable ASCII never reaches the file except the currency signs, written as NGN, EUR and
// GBP, so the PDF is well formed whatever the input. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace zentrel::exports {

struct ReportTable {
  std::string Title;
  std::vector<std::string> Headers;
  std::vector<std::vector<std::string>> Rows;  // cells matched to headers by position
};

// The bytes of the report's PDF.
std::string BuildReportPDF(const ReportTable& table);

// The steps the writer applies to each text, exposed for their tests.
std::string AsciiForPDF(const std::string& text);
double TextWidth(const std::string& text, double fontSize);  // in points, Helvetica
std::string FitToWidth(const std::string& text, double width, double fontSize);
std::string PdfEscape(const std::string& text);
// The left edge of each of n columns (n >= 1).
std::vector<double> ColumnStarts(size_t n);

// The file name a report is offered under: "daily_sales_report.pdf" for "Daily Sales".
std::string DefaultReportFileName(const std::string& title);

}  // namespace zentrel::exports
