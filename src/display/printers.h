// The printers the settings screen offers and its test slip. Printers come from CUPS
// (platform/printer.h); each gets a guess of its kind from its name and device address,
// and a state the screen can show.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"

namespace zentrel::db {
struct TableSpec;
}

namespace zentrel::display {

// One printer as the settings screen shows it. `Driver` and `Port` are empty when unknown.
struct ConnectedPrinter {
  std::string Name;
  std::string Type;  // "usb", "bluetooth", "network" or "system"
  bool IsDefault = false;
  std::string Status;  // "ready", "busy" or "offline"
  std::string Driver;
  std::string Port;  // the queue's device address

  static const db::TableSpec& Spec();
};

// "usb", "bluetooth", "network" or "system" from the printer's name and device address
// (compared in lower case; later rules win).
std::string ClassifyPrinterType(std::string_view name, std::string_view port);

// "offline" for a stopped queue, one that refuses jobs or reports itself offline or
// paused; "busy" while it prints; else "ready".
std::string PrinterStatus(int ippState, bool accepting, std::string_view reasons);

// Every printer CUPS has; empty when there are none or CUPS cannot be asked.
std::vector<ConnectedPrinter> GetConnectedPrinters();

// The plain-text test slip.
std::string TestSlipText(std::string_view companyName, std::string_view paperWidth,
                         std::string_view printer, const std::string& localDateTime);

// Prints the test slip on `printer` (the default printer when empty), which must be one of
// CUPS's printers. The slip is written to a private temporary file that is removed again.
// Returns the print system's answer; every failure is an error.
Result<std::string> PrintTestSlip(const std::string& printer, const std::string& slip);

}  // namespace zentrel::display
