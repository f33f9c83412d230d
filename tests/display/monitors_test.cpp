// Choosing the monitor that faces the shopper: the till's choice from its settings, and the
// display helper's own pick from its command line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "display/monitors.h"
#include "display_pick.h"

namespace zentrel::display {
namespace {

// Builds a ConnectedDisplay from a numeric id, because Index comes from std::stoi(id) and a
// non-numeric id would throw. IsBuiltIn is set only for a primary monitor whose id is "0". Every
// monitor is 1920x1080, and monitors differ only by their left edge x.
ConnectedDisplay monitor(std::string id, std::string name, bool primary, double x) {
  ConnectedDisplay m;
  m.ID = id;
  m.Index = std::stoi(id);
  m.Name = std::move(name);
  m.IsPrimary = primary;
  m.IsBuiltIn = primary && id == "0";
  m.X = x;
  m.Width = 1920;
  m.Height = 1080;
  return m;
}

// Against the two-monitor list, a target that matches an ID ("1", "0") or a name ("HDMI-1") picks
// that monitor. An unknown or empty target falls back to monitor "1". A single monitor is picked
// whatever the target, and an empty list yields no choice.
TEST(TargetMonitorTest, SettingsNameTheMonitorByIDIndexOrName) {
  const std::vector<ConnectedDisplay> two = {monitor("0", "Built-in", true, 0),
                                             monitor("1", "HDMI-1", false, 1920)};
  const std::vector<ConnectedDisplay> single = {monitor("0", "Built-in", true, 0)};
  // wantID is nullopt only where ChooseTargetMonitor must return nothing.
  struct Case {
    std::vector<ConnectedDisplay> monitors;
    std::string target;
    std::optional<std::string> wantID;
  } cases[] = {
      {two, "1", "1"},
      {two, "HDMI-1", "1"},
      {two, "0", "0"},
      {two, "unknown", "1"},  // neither primary nor built-in
      {two, "", "1"},
      {single, "1", "0"},
      {{}, "1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = ChooseTargetMonitor(c.monitors, c.target);
    // The presence of a result is asserted first, so *c.wantID below is dereferenced only when
    // both sides hold a value.
    ASSERT_EQ(got.has_value(), c.wantID.has_value()) << c.target;
    if (got) {
      EXPECT_EQ(got->ID, *c.wantID) << c.target;
    }
  }
}

TEST(TargetMonitorTest, TheHelpersListIsReadAndAnythingElseIsRefused) {
  // The first entry gives its coordinates as 0.0 and 1280.0 and the second as plain integers, so
  // the parser must accept both number forms.
  auto list = ParseMonitorList(R"([{"id":"0","index":0,"name":"screen","resolution":"1280 x 1024",
      "is_primary":true,"is_built_in":true,"connection_type":"Built-in Display",
      "x":0.0,"y":0.0,"width":1280.0,"height":1024.0},
     {"id":"1","index":1,"name":"HDMI-1","resolution":"1024 x 768","is_primary":false,
      "is_built_in":false,"connection_type":"External Monitor","x":1280,"y":0,"width":1024,"height":768}])");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Name, "HDMI-1");
  EXPECT_EQ((*list)[1].X, 1280);
  EXPECT_EQ((*list)[1].Height, 768);
  // The literal null, an empty array, an object, non-JSON text and an empty string all count as no
  // list. So does the "null" that ToJson prints for an empty list.
  for (const char* bad : {"null", "[]", "{}", "not json", ""}) {
    EXPECT_FALSE(ParseMonitorList(bad).has_value()) << bad;
  }
  // FallbackMonitor is a fixed 1440x900 "Primary Display" and does not depend on any list.
  ConnectedDisplay fallback = FallbackMonitor();
  EXPECT_EQ(fallback.Name, "Primary Display");
  EXPECT_EQ(fallback.Width, 1440);
  EXPECT_EQ(fallback.Height, 900);
}

using displaypick::Display;

// Builds a displaypick::Display before SortAndNumber runs, so ID, Index, Resolution,
// ConnectionType and IsBuiltIn are left for SortAndNumber to fill in. Y defaults to 0.
Display raw(std::string device, std::string name, bool primary, double x, double y = 0) {
  Display d;
  d.Device = std::move(device);
  d.Name = std::move(name);
  d.IsPrimary = primary;
  d.X = x;
  d.Y = y;
  d.Width = 1920;
  d.Height = 1080;
  return d;
}

TEST(HelperPickTest, MonitorsAreListedPrimaryFirstThenLeftToRight) {
  // The input is out of order on purpose. The primary goes first, then the others by ascending X:
  // DP-1 at -1920 comes before DP-2 at 1920.
  std::vector<Display> monitors = {raw("DP-2", "", false, 1920), raw("eDP-1", "Panel", true, 0),
                                   raw("DP-1", "Dell", false, -1920)};
  displaypick::SortAndNumber(monitors);
  ASSERT_EQ(monitors.size(), 3u);
  EXPECT_EQ(monitors[0].Device, "eDP-1");
  // The primary monitor is the one marked as built in.
  EXPECT_EQ(monitors[0].ConnectionType, "Built-in Display");
  EXPECT_TRUE(monitors[0].IsBuiltIn);
  EXPECT_EQ(monitors[1].Device, "DP-1");
  // IDs are the position after sorting, as text, so DP-1 in second place gets "1".
  EXPECT_EQ(monitors[1].ID, "1");
  EXPECT_EQ(monitors[2].Device, "DP-2");
  // DP-2 had an empty name and gets "Monitor " plus its position counted from one, here 3.
  EXPECT_EQ(monitors[2].Name, "Monitor 3");
  EXPECT_EQ(monitors[2].ConnectionType, "External Monitor");
  // Resolution is written as "<width> x <height>" from the 1920x1080 set by raw().
  EXPECT_EQ(monitors[2].Resolution, "1920 x 1080");

  // The JSON is parsed back rather than compared as text, so key order and spacing do not matter.
  nlohmann::json printed = nlohmann::json::parse(displaypick::ToJson(monitors));
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[1]["x"], -1920);
  // The device name stays inside the helper and is left out of the printed JSON.
  EXPECT_FALSE(printed[1].contains("device"));
  EXPECT_EQ(displaypick::ToJson({}), "null");
}

// After sorting, "three" is eDP-1 (ID 0, primary), DP-1 (ID 1, x -1920) and DP-2 (ID 2, x 1920). A
// target that matches nothing ("HDMI-9") gives way to a case-insensitive name match. Bounds whose
// origin (1925,3) lies within 50 px of DP-2's (1920,0) choose DP-2. A bounds string with only one
// number is ignored, and the pick falls back to the first non-primary monitor, DP-1.
TEST(HelperPickTest, TheCommandLineChoosesTheMonitor) {
  std::vector<Display> three = {raw("eDP-1", "Panel", true, 0), raw("DP-1", "Dell", false, -1920),
                                raw("DP-2", "LG", false, 1920)};
  displaypick::SortAndNumber(three);
  std::vector<Display> single = {raw("eDP-1", "Panel", true, 0)};
  displaypick::SortAndNumber(single);
  struct Case {
    const char* what;
    std::vector<Display> monitors;
    std::string target, name, bounds;
    std::string wantDevice;
    bool wantFound;
  } cases[] = {
      {"by ID", three, "1", "", "", "DP-1", true},
      {"by device", three, "DP-2", "", "", "DP-2", true},
      {"by name in other case", three, "HDMI-9", "lg", "", "DP-2", true},
      {"by bounds within 50 px", three, "", "", "1925,3,1280,1024", "DP-2", true},
      {"one number is no origin", three, "", "", "1925", "DP-1", true},
      {"first that is not primary", three, "", "", "", "DP-1", true},
      {"a single primary", single, "", "", "", "eDP-1", true},
      {"nothing to pick", {}, "1", "", "", "", false},
  };
  for (const Case& c : cases) {
    // Pick returns the chosen Display and a found flag. When nothing is found, the Display has an
    // empty Device and Index -1.
    auto [got, found] = displaypick::Pick(c.monitors, c.target, c.name, c.bounds);
    EXPECT_EQ(found, c.wantFound) << c.what;
    EXPECT_EQ(got.Device, c.wantDevice) << c.what;
    if (!found) {
      EXPECT_EQ(got.Index, -1) << c.what;
    }
  }
}

}  // namespace
}  // namespace zentrel::display
