// The App's side of the customer display: what its operations are given, the automatic
// launch after start and the close at shutdown.
#include "app/app.h"
#include "app/display_ops.h"
#include "display/display_windows.h"
#include "models/config.h"

namespace zentrel {

DisplayDeps App::displayDeps() {
  DisplayDeps deps;
  static_cast<AreaDeps&>(deps) = areaDeps();
  deps.windows = displayWindows_;
  deps.links.edgeURL = [this] { return GetEdgeServerURL(); };
  deps.tenantConfig = [this] { return GetTenantConfig(); };
  return deps;
}

void App::startCustomerDisplayAutoLaunch() {
  (void)tasks_.Post("customer display auto-launch", [deps = displayDeps()](std::stop_token stop) {
    AutoLaunchCustomerDisplayOnStartup(deps, stop);
  });
}

void App::closeCustomerDisplay() { displayWindows_->Close(); }

}  // namespace zentrel
