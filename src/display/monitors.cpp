/*
 * Describes the monitor record for JSON, parses the display helper's monitor list into records,
 * supplies a fixed fallback monitor and picks the target monitor. ParseMonitorList converts each
 * array element through the spec built in ConnectedDisplay::Spec, so the keys it reads are the
 * ones registered there.
 */
#include "display/monitors.h"

#include <nlohmann/json.hpp>

#include "db/record_json.h"
#include "db/schema_builder.h"

namespace zentrel::display {

const db::TableSpec& ConnectedDisplay::Spec() {
  using D = ConnectedDisplay;
  // Built once, on the first call, as a function-local static. Each field is mapped for JSON only
  // under its snake_case key; for example, IsPrimary is read from "is_primary".
  static const db::TableSpec spec =
      db::SchemaBuilder<D>("ConnectedDisplay")
          .JsonOnly("ID", &D::ID, "id")
          .JsonOnly("Index", &D::Index, "index")
          .JsonOnly("Name", &D::Name, "name")
          .JsonOnly("Resolution", &D::Resolution, "resolution")
          .JsonOnly("IsPrimary", &D::IsPrimary, "is_primary")
          .JsonOnly("IsBuiltIn", &D::IsBuiltIn, "is_built_in")
          .JsonOnly("ConnectionType", &D::ConnectionType, "connection_type")
          .JsonOnly("X", &D::X, "x")
          .JsonOnly("Y", &D::Y, "y")
          .JsonOnly("Width", &D::Width, "width")
          .JsonOnly("Height", &D::Height, "height")
          .Build();
  return spec;
}

std::optional<std::vector<ConnectedDisplay>> ParseMonitorList(const std::string& text) {
  // Parsing runs with exceptions off, so malformed text gives a discarded value instead of
  // throwing, and the next line tests for that.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array() || doc.empty()) return std::nullopt;
  std::vector<ConnectedDisplay> out;
  for (const nlohmann::json& item : doc) {
    // One bad element rejects the whole list instead of being skipped, so the caller gets every
    // monitor or none.
    if (!item.is_object()) return std::nullopt;
    ConnectedDisplay d;
    if (!db::FromJson(item, d).ok()) return std::nullopt;
    out.push_back(std::move(d));
  }
  return out;
}

ConnectedDisplay FallbackMonitor() {
  ConnectedDisplay d;
  d.ID = "0";
  d.Index = 0;
  d.Name = "Primary Display";
  d.Resolution = "Auto-detect";
  d.IsPrimary = true;
  d.IsBuiltIn = true;
  d.ConnectionType = "System Display";
  // X and Y keep their default 0, so the fallback sits at the desktop origin.
  d.Width = 1440;
  d.Height = 900;
  return d;
}

std::optional<ConnectedDisplay> ChooseTargetMonitor(const std::vector<ConnectedDisplay>& monitors,
                                                    const std::string& targetID) {
  if (monitors.empty()) return std::nullopt;
  if (!targetID.empty()) {
    for (const ConnectedDisplay& m : monitors) {
      // Each monitor is tested in all three forms before the next one is tried, so the earliest
      // monitor with any match wins. With targetID "1", a monitor whose ID is "1" and another
      // whose Index is 1 are both candidates, and whichever comes first in the list is returned.
      if (m.ID == targetID || std::to_string(m.Index) == targetID || m.Name == targetID) return m;
    }
  }
  for (const ConnectedDisplay& m : monitors) {
    // With no target, or no match, the first monitor that is neither built in nor primary is
    // preferred.
    if (!m.IsBuiltIn && !m.IsPrimary) return m;
  }
  // When every monitor is built in or primary, the first listed is used.
  return monitors.front();
}

}  // namespace zentrel::display
