// The till's side of the customer display. The till sends every change of the cart, the
// payment and the completed sale as one event; the display pages follow the feed.
#include "app/edge_ops.h"

#include <nlohmann/json.hpp>

#include "app/binding.h"
#include "core/permissions.h"
#include "edge/display_state.h"
#include "edge/edge_server.h"

namespace zentrel {

namespace {

// A payload as the page sends it: JSON text; text that does not decode is null.
nlohmann::json decodePayload(const std::string& text) {
  if (text.empty()) return nullptr;
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

}  // namespace

void RegisterEdgeOps(OperationRegistry& r, const EdgeDeps& deps) {
  Bind(r, "SyncCustomerDisplayState", access::Need(perm::kPosRead),
       Params("mode", "companyName", "companyLogo", "branchName"),
       [d = deps](std::string mode, std::string companyName, std::string companyLogo,
                  std::string branchName) {
         d.feed->UpdateDisplayState(mode, companyName, companyLogo, branchName, nullptr, nullptr,
                                    nullptr);
       });
  Bind(r, "SyncCustomerDisplayEvent", access::Need(perm::kPosRead),
       Params("eventType", "payloadJSON"), [d = deps](std::string eventType, std::string payloadJSON) {
         nlohmann::json payload = decodePayload(payloadJSON);
         if (eventType == edge::kModeChange || eventType == edge::kStoreInfoUpdate) {
           if (d.cloudCheckoutURL) {
             auto link = d.cloudCheckoutURL();
             if (link.ok() && !link->empty()) d.feed->SetCloudCheckoutURL(*link);
           }
         }
         d.feed->BroadcastDisplayEvent(eventType, payload);
       });
  Bind(r, "GetCloudCheckoutURL", access::Need(perm::kPosRead),
       [d = deps]() -> Result<std::string> { return d.cloudCheckoutURL(); });
  // What the display shows now (the till's panel reads the mode from it).
  Bind(r, "GetCustomerDisplayState", access::Need(perm::kPosRead), [d = deps] {
    return nlohmann::json::parse(edge::DisplayStateJSON(d.feed->GetCurrentDisplayState()));
  });
  // The links the screens hand out: "phone" (self-checkout), "local_display" (this
  // computer), "wireless_display" (another device on the shop's network); empty when the
  // edge server is not up.
  Bind(r, "GetCustomerDisplayLinks", access::Need(perm::kPosRead), [d = deps] {
    edge::EdgeServer* server = d.server ? d.server() : nullptr;
    nlohmann::json out = {{"phone", ""}, {"local_display", ""}, {"wireless_display", ""}};
    if (server) {
      out["phone"] = d.feed->GetCurrentDisplayState().MobileURL;
      out["local_display"] = server->LocalDisplayURL();
      out["wireless_display"] = server->WirelessDisplayURL();
    }
    return out;
  });
}

}  // namespace zentrel
