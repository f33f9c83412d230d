/*
 * Builds the byte stream for a two-row, 20-column pole display and picks the text for till events.
 * FormatPoleDisplayData pads both lines with Pad20, which counts UTF-8 code points through
 * sequenceLength. It then wraps them in the command bytes chosen by the lower-cased protocol name.
 * PoleLinesForEvent supplies the two lines from values that are already formatted.
 */
#include "display/pole_display.h"

#include <algorithm>
#include <cctype>

namespace zentrel::display {

namespace {

// Columns per row. Pad20 measures this in code points, not bytes.
constexpr size_t kWidth = 20;

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray continuation byte, so
// malformed text still advances one byte at a time).
size_t sequenceLength(unsigned char lead) {
  // Lead 0xC3 gives 2 and 0xE2 gives 3. Bytes 0xF8 and above, and continuation bytes 0x80 to 0xBF,
  // give 1.
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string bytes(std::initializer_list<unsigned char> list) {
  return std::string(list.begin(), list.end());
}

}  // namespace

std::string Pad20(std::string_view line) {
  std::string out;
  size_t points = 0;
  size_t i = 0;
  while (i < line.size() && points < kWidth) {
    // Clamped to the bytes that remain, so a sequence cut short at the end is copied as it is
    // instead of reading past the view. For example, a lone trailing 0xE2 gives min(3, 1) = 1.
    size_t n = std::min(sequenceLength(static_cast<unsigned char>(line[i])), line.size() - i);
    out.append(line.substr(i, n));
    i += n;
    ++points;
  }
  // points never exceeds kWidth, so this count cannot underflow. "Total" (5 points) gets 15
  // blanks. ASCII text ends up exactly 20 bytes, while multibyte characters make the result longer
  // in bytes.
  out.append(kWidth - points, ' ');
  return out;
}

std::string FormatPoleDisplayData(std::string_view protocol, std::string_view line1,
                                  std::string_view line2) {
  const std::string l1 = Pad20(line1);
  const std::string l2 = Pad20(line2);
  const std::string name = lower(protocol);
  // The match is exact after lower-casing. Any other name, including an empty one, falls through
  // to ESC/POS.
  if (name == "cd5220") {
    return bytes({0x0C, 0x1B, 0x51, 0x41}) + l1 + bytes({0x0D}) + l2;
  }
  if (name == "dsp800") {
    return bytes({0x04, 0x01, 0x43, 0x31, 0x58, 0x17}) + bytes({0x04, 0x01, 0x50, 0x31, 0x58}) +
           l1 + bytes({0x04, 0x01, 0x50, 0x32, 0x58}) + l2;
  }
  // ESC/POS: initialise, clear, cursor to row 1 column 1, line 1, row 2 column 1, line 2.
  return bytes({0x1B, 0x40, 0x0C, 0x1F, 0x24, 0x01, 0x01}) + l1 +
         bytes({0x1F, 0x24, 0x01, 0x02}) + l2;
}

PoleLines PoleLinesForEvent(std::string_view event, std::string_view label,
                            std::string_view amount, std::string_view total,
                            std::string_view change, std::string_view greeting1,
                            std::string_view greeting2) {
  auto join = [](std::string_view head, std::string_view value) {
    return std::string(head) + std::string(value);
  };
  // Event names are compared case-sensitively. For "paid_change" with amount "20.00" and change
  // "3.50", the lines are "Paid: 20.00" and "Change: 3.50". Text that is too long is cut later by
  // Pad20, not here.
  if (event == "item_scan") return {std::string(label), join("Price: ", amount)};
  if (event == "subtotal") return {join("Items: ", label), join("Subtotal: ", total)};
  if (event == "total_due") return {"TOTAL DUE:", std::string(total)};
  if (event == "paid_change") return {join("Paid: ", amount), join("Change: ", change)};
  return {std::string(greeting1), std::string(greeting2)};
}

}  // namespace zentrel::display
