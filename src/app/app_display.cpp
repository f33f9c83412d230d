// The App's side of the customer display: what its operations are given, the automatic
// launch after start and the close at shutdown.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/display_ops.h"
#include "display/display_windows.h"
#include "edge/display_state.h"
#include "edge/edge_server.h"
#include "models/config.h"

namespace zentrel {

DisplayDeps App::displayDeps() {
  DisplayDeps deps;
  static_cast<AreaDeps&>(deps) = areaDeps();
  deps.windows = displayWindows_;
  // The links come from the edge server while it runs; without it the links fall back.
  deps.links.localHTTPPort = [this] {
    edge::EdgeServer* server = edgeServer();
    return server ? server->GetLocalHTTPPort() : 0;
  };
  deps.links.boundIP = [this] {
    edge::EdgeServer* server = edgeServer();
    return server ? server->GetBoundIP() : std::string();
  };
  deps.links.edgeURL = [this] { return GetEdgeServerURL(); };
  deps.links.withSessionToken = [](const std::string& link) { return edge::WithSessionToken(link); };
  deps.links.cloudCheckoutURL = [this] {
    auto link = GetCloudCheckoutURL();
    return link.ok() ? *link : std::string();
  };
  deps.links.setCloudCheckoutURL = [](const std::string& link) {
    edge::DefaultDisplayFeed().SetCloudCheckoutURL(link);
  };
  deps.links.broadcastModeChange = [](const std::string& mode, const std::string& cloudURL) {
    edge::DefaultDisplayFeed().BroadcastDisplayEvent(
        edge::kModeChange, nlohmann::json{{"mode", mode}, {"cloudCheckoutUrl", cloudURL}});
  };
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
