// What the settings screen shows of a printer, and the test slip.
#include <gtest/gtest.h>

#include "display/printers.h"

namespace zentrel::display {
namespace {

TEST(PrinterKindTest, NameAndDeviceAddressGiveTheKind) {
  struct Case {
    std::string name, port, want;
  } cases[] = {
      {"EPSON TM-T20II", "usb://EPSON/TM-T20II?serial=X1", "usb"},
      {"POS-80 Bluetooth", "bluetooth://00:11:22", "bluetooth"},
      {"Kitchen", "socket://10.0.0.9:9100", "network"},
      {"Office", "ipp://printer.local/ipp/print", "network"},
      {"XP-58 thermal", "ipp://127.0.0.1:631/printers/x", "network"},  // the address wins
      {"PDF", "cups-pdf:/", "system"},
      {"Reports", "file:///tmp/out.pdf", "system"},
      {"Xprinter", "serial:/dev/ttyS0", "usb"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyPrinterType(c.name, c.port), c.want) << c.name;
}

// State 3 gives ready, 4 busy and 5 offline. A queue that is not accepting jobs, or one with a
// reason such as "offline-report", is offline even in state 3 or 4.
TEST(PrinterKindTest, QueueStateGivesTheStatus) {
  struct Case {
    int state;
    bool accepting;
    std::string reasons, want;
  } cases[] = {
      {3, true, "none", "ready"},
      {4, true, "none", "busy"},
      {5, true, "paused", "offline"},
      {3, false, "none", "offline"},
      {4, true, "offline-report", "offline"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrinterStatus(c.state, c.accepting, c.reasons), c.want) << c.state << c.reasons;
  }
}

TEST(TestSlipTest, SlipNamesTheShopThePrinterAndTheWidth) {
  // The slip is framed by 32-character rules. The shop name and the heading are indented three
  // spaces, the footer six, and the slip ends with three newlines.
  std::string slip = TestSlipText("Mama Put Stores", "80mm", "Till", "2024-05-01 14:03:09");
  const std::string rule(32, '=');
  EXPECT_EQ(slip,
            rule + "\n   Mama Put Stores\n   THERMAL PRINTER TEST SLIP\n" + rule +
                "\nStatus: READY\nDate: 2024-05-01 14:03:09\nPaper Width: 80mm\nPrinter: Till\n\n"
                "[\u2713] Hardware Connection Active\n[\u2713] ESC/POS Feed & Cut Ready\n\n" +
                rule + "\n      Zentrel POS System\n" + rule + "\n\n\n");
  // An empty shop name is printed as "Your Store".
  EXPECT_NE(TestSlipText("", "58mm", "", "x").find("   Your Store\n"), std::string::npos);
}

}  // namespace
}  // namespace zentrel::display
