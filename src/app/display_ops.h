// Registers the operations of the customer display and the till's peripherals: the display
// window on the second monitor, the display settings, the pole display and the printers
// (see display_ops.cpp).
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "app/area.h"
#include "core/result.h"

namespace zentrel {

namespace display {
class DisplayWindows;
}  // namespace display
namespace models {
struct DisplaySetting;
struct TenantConfig;
}  // namespace models

// Where the display links come from: the edge server that serves the display page, and the
// display state it feeds. Every hook may be empty; the links then fall back to
// 127.0.0.1:8080 and the display-state steps are skipped.
struct DisplayLinkSource {
  std::function<int()> localHTTPPort;                      // the plain HTTP port, 0 when none
  std::function<std::string()> boundIP;                    // the shop-network address, or ""
  std::function<std::string()> edgeURL;                    // the App's phone link, or ""
  std::function<std::string(const std::string&)> withSessionToken;
  std::function<std::string()> cloudCheckoutURL;           // "" when unknown
  std::function<void(const std::string&)> setCloudCheckoutURL;
  // Tells open display pages to switch mode ("MODE_CHANGE" with mode and cloudCheckoutUrl).
  std::function<void(const std::string& mode, const std::string& cloudURL)> broadcastModeChange;
};

struct DisplayDeps : AreaDeps {
  std::shared_ptr<display::DisplayWindows> windows;
  DisplayLinkSource links;
  std::function<Result<models::TenantConfig>()> tenantConfig;
};

// The display window manager of the running program.
std::shared_ptr<display::DisplayWindows> MakeDisplayWindows();

void RegisterDisplayOps(OperationRegistry& registry, const DisplayDeps& deps);

// The settings row, or the fallback values when there is none or no database.
models::DisplaySetting GetDisplaySettings(const DisplayDeps& deps);
std::string GetCustomerDisplayURL(const DisplayDeps& deps);
std::string GetWirelessCustomerDisplayURL(const DisplayDeps& deps);
Result<std::string> OpenCustomerDisplayWindow(const DisplayDeps& deps);
// Waits 1.5 s (or until `stop`), then opens the display when the settings ask for it.
void AutoLaunchCustomerDisplayOnStartup(const DisplayDeps& deps, std::stop_token stop);

}  // namespace zentrel
