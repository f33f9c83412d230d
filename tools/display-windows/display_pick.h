// The monitor record of the display helper and the choice of the monitor to open on. Kept
// apart from the window code so that it can be tested without a display.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace displaypick {

struct Display {
  std::string ID;  // position in the sorted list, in decimal
  int Index = 0;   // the same position; -1 in the empty result of a failed pick
  std::string Name;
  std::string Resolution;  // "1920 x 1080"
  bool IsPrimary = false;
  bool IsBuiltIn = false;
  std::string ConnectionType;
  double X = 0, Y = 0, Width = 0, Height = 0;
  std::string Device;  // the connector ("HDMI-1"); not printed
  int toolkitIndex = -1;  // the toolkit's own monitor number; not printed
};

// Sorts primary monitors first, then by X, then by Y (stable), and numbers them: ID, Index,
// Name ("Monitor N" when it has none), Resolution, IsBuiltIn and ConnectionType.
void SortAndNumber(std::vector<Display>& monitors);

// The `--list` output: a JSON array indented by two blanks per level, or "null" when empty.
std::string ToJson(const std::vector<Display>& monitors);

// The x and y at the start of a bounds text "x,y,width,height", when there are at least two
// numbers.
std::optional<std::pair<double, double>> ParseOrigin(const std::string& bounds);

// The monitor to open on: by ID, device name or index; else by name ignoring case; else the
// one within 50 pixels of the bounds' origin; else the first that is not primary; else the
// first. Not found only for an empty list.
std::pair<Display, bool> Pick(const std::vector<Display>& monitors, const std::string& targetID,
                              const std::string& name, const std::string& bounds);

}  // namespace displaypick
