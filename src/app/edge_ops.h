// Registers the operations of the customer display area: what the till tells the display
// (its state and events), the cloud checkout link, and the display and phone links the
// screens show (see edge_ops.cpp).
#pragma once

#include <functional>
#include <string>

#include "app/registry.h"
#include "core/result.h"

namespace zentrel {

namespace edge {
class DisplayFeed;
class EdgeServer;
}  // namespace edge

struct EdgeDeps {
  // The program's display feed.
  edge::DisplayFeed* feed = nullptr;
  // The running edge server, or null when it is not up.
  std::function<edge::EdgeServer*()> server;
  // The cloud checkout link (App::GetCloudCheckoutURL).
  std::function<Result<std::string>()> cloudCheckoutURL;
};

void RegisterEdgeOps(OperationRegistry& registry, const EdgeDeps& deps);

}  // namespace zentrel
