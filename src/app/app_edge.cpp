// The App's side of the customer display: starting and stopping the edge server, and the
// cloud checkout link with its cache.
#include <cstdlib>

#include "app/app.h"
#include "app/config.h"
#include "cloud/cloud.h"
#include "edge/checkout_link.h"
#include "edge/display_state.h"
#include "edge/edge_server.h"
#include "models/config.h"

namespace zentrel {

namespace {
// The cloud request for the checkout link is allowed 3000 ms.
constexpr std::chrono::milliseconds kCheckoutLinkLimit{3000};
// The link is fetched again every 300 s.
constexpr std::chrono::seconds kCheckoutLinkRefresh{300};
}  // namespace

void App::startEdgeServer() {
  {
    std::lock_guard lock(mu_);
    // A second call, or a call after shutdown, starts nothing. The lock is released before the
    // server is built and started.
    if (edge_ || shutDown_) return;
  }
  edge::EdgeServerOptions options;
  // Where the listeners bind: every interface unless told (tests and kiosks use loopback).
  if (const char* host = std::getenv("ZENTREL_EDGE_HOST"); host && *host) options.bindHost = host;
  auto server = std::make_unique<edge::EdgeServer>(db_, posService_, [this] { return context(); },
                                                   edge::DefaultDisplayFeed(), options);
  auto link = server->Start();
  // On failure edge_ stays null, so a later call may try again, and no refresh tasks are
  // scheduled.
  if (!link.ok()) {
    logger::Error("failed to start edge server", {logger::Err(link.error())});
    return;
  }
  // The link carries the session token: the log names the address only.
  logger::Info("edge server started", {logger::Str("url", edge::WithoutQuery(*link))});
  {
    // The URL and the server are published together, and only after Start succeeded.
    std::lock_guard lock(mu_);
    edgeServerURL_ = *link;
    edge_ = std::move(server);
  }
  (void)tasks_.PostKeyed("checkout link refresh", [this](std::stop_token) { refreshCheckoutLink(); });
  (void)tasks_.Every("checkout link refresh", kCheckoutLinkRefresh,
                     [this](std::stop_token) { refreshCheckoutLink(); });
}

void App::stopEdgeServer() {
  edge::EdgeServer* server = nullptr;
  {
    std::lock_guard lock(mu_);
    // The pointer is taken under the lock and Stop runs outside it, so a slow Stop does not block
    // edgeServer(). edge_ is not reset, so startEdgeServer still returns early afterwards.
    server = edge_.get();
  }
  if (server) server->Stop();
}

edge::EdgeServer* App::edgeServer() const {
  std::lock_guard lock(mu_);
  return edge_.get();
}

Result<std::string> App::GetCloudCheckoutURL() {
  std::shared_ptr<edge::CheckoutLinkCache> cache;
  {
    std::lock_guard lock(mu_);
    // The cache is made on the first call and then shared. It is copied out so Get runs without
    // holding mu_, because the fetch calls GetTenantConfig and the cloud.
    if (!checkoutLink_) checkoutLink_ = std::make_shared<edge::CheckoutLinkCache>(options_.clock);
    cache = checkoutLink_;
  }
  return cache->Get([this]() -> Result<edge::CheckoutLink> {
    auto cfg = GetTenantConfig();
    if (!cfg.ok() || cfg->TenantID == 0 || cfg->BranchID == 0)
      return Error("this terminal is not set up yet");
    cloud::CloudReply reply = cloud_->requests().cloudRequestWithConfig(
        "GET", "/api/v1/tenant/checkout-link", nullptr, *cfg, kCheckoutLinkLimit);
    // Status 0 means the cloud gave no answer; any other status that is not 200 is reported with
    // its code.
    if (reply.status == 0) return Wrapf(reply.error, "cloud unreachable");
    if (reply.status != 200) return Errorf("cloud refused the checkout link (HTTP %ld)", reply.status);
    // The base is the configured cloud URL, or the resolved server URL when none is set.
    std::string base = options_.cloudURL.empty() ? config::ResolveCloudServerURL() : options_.cloudURL;
    return edge::ParseCheckoutLinkAnswer(base, reply.body);
  });
}

void App::refreshCheckoutLink() {
  auto cfg = GetTenantConfig();
  // Inactive or unconfigured terminals skip the fetch. A failed or empty link leaves the display
  // feed's current link unchanged.
  if (!cfg.ok() || !cfg->IsActive || cfg->TenantID == 0) return;
  auto link = GetCloudCheckoutURL();
  if (link.ok() && !link->empty()) edge::DefaultDisplayFeed().SetCloudCheckoutURL(*link);
}

}  // namespace zentrel
