// The pole display's bytes, read back from the other end of a pseudo-terminal, and the
// names a serial port may and may not have.
#include <gtest/gtest.h>

#include <string>

#include "display/pole_display.h"
#include "display/serial_port.h"
#include "display/pty_pair.h"
#include "support/temp_dir.h"

namespace zentrel::display {
namespace {

// Turns a list of byte values into a std::string of those exact bytes. It does not parse
// hexadecimal text.
std::string hex(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

// Pad20 counts UTF-8 code points, not bytes. "Café crème brûlée à la carte" is cut after its
// twentieth code point, the space after "à", so the result is longer than 20 bytes.
TEST(PoleDisplayTest, LinesArePaddedOrCutToTwentyCodePoints) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Tea", "Tea                 "},
      {"Extra Large Hoodie Blue", "Extra Large Hoodie B"},  // 23 -> 20
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRST"},
      {"", std::string(20, ' ')},
      {"Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e \u00e0 la carte", "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e \u00e0 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Pad20(c.in), c.want) << c.in;
}

// Each protocol wraps the two padded lines in its own control bytes. A protocol name that is not
// recognised gets the same bytes as esc_pos.
TEST(PoleDisplayTest, EachProtocolSendsItsExactBytesToTheSerialLine) {
  const std::string l1 = Pad20("Milk 1L");
  const std::string l2 = Pad20("Price: 1,200.00");
  struct Case {
    std::string protocol, want;
  } cases[] = {
      {"esc_pos", hex({0x1B, 0x40, 0x0C, 0x1F, 0x24, 0x01, 0x01}) + l1 + hex({0x1F, 0x24, 0x01, 0x02}) + l2},
      {"CD5220", hex({0x0C, 0x1B, 0x51, 0x41}) + l1 + hex({0x0D}) + l2},
      {"dsp800", hex({0x04, 0x01, 0x43, 0x31, 0x58, 0x17, 0x04, 0x01, 0x50, 0x31, 0x58}) + l1 +
                     hex({0x04, 0x01, 0x50, 0x32, 0x58}) + l2},
      {"something-else", hex({0x1B, 0x40, 0x0C, 0x1F, 0x24, 0x01, 0x01}) + l1 + hex({0x1F, 0x24, 0x01, 0x02}) + l2},
  };
  // Each case gets a fresh pseudo-terminal, so readAll sees only that case's bytes.
  for (const Case& c : cases) {
    testing::PtyPair pty;
    // The formatted bytes are checked before sending, so a mismatch points at formatting rather
    // than at the serial write.
    std::string bytes = FormatPoleDisplayData(c.protocol, "Milk 1L", "Price: 1,200.00");
    ASSERT_EQ(bytes, c.want) << c.protocol;
    // 4800 and the odd 7200 baud: a standard speed and one set through termios2.
    ASSERT_TRUE(SendToSerialPort(pty.path(), c.protocol == "dsp800" ? 7200 : 4800, bytes).ok())
        << c.protocol;
    // The leader side is in raw mode, so the bytes read back must equal the formatted bytes with
    // no translation.
    EXPECT_EQ(pty.readAll(), c.want) << c.protocol;
  }
}

// PoleLinesForEvent takes the event, the label, the amount, the total ("1,700.00"), the change
// ("300.00") and the two idle lines. Each event fills its two lines from a different subset of
// these.
TEST(PoleDisplayTest, TillEventsChooseTheirLines) {
  struct Case {
    std::string event, line1, line2;
  } cases[] = {
      {"item_scan", "Bread", "Price: 500.00"},
      {"subtotal", "Items: 3", "Subtotal: 1,700.00"},
      {"total_due", "TOTAL DUE:", "1,700.00"},
      {"paid_change", "Paid: 2,000.00", "Change: 300.00"},
      {"idle", "Welcome to", "Zentrel"},
  };
  for (const Case& c : cases) {
    // Only the subtotal event reads the label as an item count, so its first line becomes "Items:
    // 3".
    std::string label = c.event == "subtotal" ? "3" : "Bread";
    // paid_change shows the amount as what was paid and the change argument as the change.
    std::string amount = c.event == "paid_change" ? "2,000.00" : "500.00";
    PoleLines got = PoleLinesForEvent(c.event, label, amount, "1,700.00", "300.00", "Welcome to",
                                      "Zentrel");
    EXPECT_EQ(got.line1, c.line1) << c.event;
    EXPECT_EQ(got.line2, c.line2) << c.event;
  }
}

// COMn names map to /dev/ttyS(n-1) whatever the letter case, and an empty name means COM1. COM17
// is beyond the sixteen ports. A home path, a system file, a regular file and a path that climbs
// out of /dev are refused by name. /dev/null passes this check and is refused only when sending.
TEST(SerialPortTest, OnlyTerminalDevicesAreAccepted) {
  testing::TempDir dir;
  const std::string plain = dir.path() + "/not-a-port";
  { FILE* f = std::fopen(plain.c_str(), "w"); std::fclose(f); }
  struct Case {
    std::string name;
    std::string wantPath;   // when accepted
    std::string wantError;  // part of the refusal
  } cases[] = {
      {"COM1", "/dev/ttyS0", ""},
      {"com16", "/dev/ttyS15", ""},
      {"", "/dev/ttyS0", ""},
      {"COM17", "", "not one of this computer's serial ports"},
      {"~/.bashrc", "", "is not a serial port"},
      {"/etc/passwd", "", "is not a serial port"},
      {plain, "", "is not a serial port"},
      {"/dev/../etc/passwd", "", "is not a serial port"},
      {"/dev/null", "", ""},  // a character device, but not a terminal: refused on sending
  };
  for (const Case& c : cases) {
    Result<std::string> got = ResolveSerialPort(c.name);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_NE(got.error().Message().find(c.wantError), std::string::npos)
          << c.name << ": " << got.error().Message();
      continue;
    }
    // For COM names and the empty name, the mapping is checked either way. If the device is
    // absent, the error message must still name the mapped path.
    if (c.name.rfind("COM", 0) == 0 || c.name.rfind("com", 0) == 0 || c.name.empty()) {
      // The on-board ports may be missing on this machine; the mapping is what counts.
      if (got.ok()) {
        EXPECT_EQ(*got, c.wantPath) << c.name;
      } else {
        EXPECT_NE(got.error().Message().find(c.wantPath), std::string::npos) << got.error().Message();
      }
      continue;
    }
    // Only /dev/null reaches this point, and resolving it must succeed.
    ASSERT_TRUE(got.ok()) << c.name;
  }
  // Sending opens the device and refuses it when it is not a terminal, which is why /dev/null
  // fails here.
  Status sent = SendToSerialPort("/dev/null", 9600, "x");
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(sent.error().Message().find("is not a serial port"), std::string::npos);
  // The offered port names are exactly COM1 to COM16 in order.
  EXPECT_EQ(AvailableSerialPorts().size(), 16u);
  EXPECT_EQ(AvailableSerialPorts().front(), "COM1");
  EXPECT_EQ(AvailableSerialPorts().back(), "COM16");
}

}  // namespace
}  // namespace zentrel::display
