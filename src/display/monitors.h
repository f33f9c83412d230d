// The monitors attached to the till, as the display helper's `--list` reports them, and the
// choice of the monitor that faces the shopper.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zentrel::db {
struct TableSpec;
}

namespace zentrel::display {

// One monitor; the same keys as the helper's `--list` output. Coordinates are pixels of the
// whole desktop.
struct ConnectedDisplay {
  std::string ID;
  int Index = 0;
  std::string Name;
  std::string Resolution;  // "1920 x 1080"
  bool IsPrimary = false;
  bool IsBuiltIn = false;
  std::string ConnectionType;
  double X = 0, Y = 0, Width = 0, Height = 0;

  static const db::TableSpec& Spec();
};

// The helper's `--list` answer, or nothing when it is not a JSON list of at least one monitor.
std::optional<std::vector<ConnectedDisplay>> ParseMonitorList(const std::string& json);

// What is used when no monitor can be listed: one 1440 x 900 "Primary Display" at 0,0.
ConnectedDisplay FallbackMonitor();

// The monitor the settings name by `targetID` (its ID, its index in decimal or its name,
// tried in that order on each monitor); else the first that is neither built-in nor primary;
// else the first; nothing for an empty list.
std::optional<ConnectedDisplay> ChooseTargetMonitor(const std::vector<ConnectedDisplay>& monitors,
                                                    const std::string& targetID);

}  // namespace zentrel::display
