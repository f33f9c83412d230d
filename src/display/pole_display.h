// The pole display: a two-line, 20-character customer display on a serial port. This file
// turns two lines of text into the command bytes of the display's protocol and chooses the
// lines a till event shows; serial_port.h sends them.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zentrel::display {

// Each line is exactly 20 code points: shorter ones padded with blanks on the right, longer
// ones cut after the 20th code point. The result is UTF-8.
std::string Pad20(std::string_view line);

// The byte sequence for `protocol` ("cd5220", "dsp800", anything else ESC/POS; compared
// in lower case) showing `line1` on the first row and `line2` on the second.
std::string FormatPoleDisplayData(std::string_view protocol, std::string_view line1,
                                  std::string_view line2);

struct PoleLines {
  std::string line1;
  std::string line2;
};

// The two lines a till event shows ("item_scan", "subtotal", "total_due", "paid_change";
// anything else shows the greeting). The values are text the page already formatted.
PoleLines PoleLinesForEvent(std::string_view event, std::string_view label,
                            std::string_view amount, std::string_view total,
                            std::string_view change, std::string_view greeting1,
                            std::string_view greeting2);

}  // namespace zentrel::display
