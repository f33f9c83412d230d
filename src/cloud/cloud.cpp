#include "cloud/cloud.h"

namespace zentrel::cloud {

Cloud::Cloud(CloudDeps deps) : requests_(std::move(deps)) {
  // The request layer hears the terminal's standing in every answer and notices a deleted
  // tenant; the parts that keep those act on it.
  Requests::Hooks hooks;
  hooks.suspended = [this](const std::string& body, const models::TenantConfig& cfg) {
    terminal_.applySuspension(body, cfg);
  };
  hooks.deregistered = [this](const std::string& body, const models::TenantConfig& cfg) {
    terminal_.applyDeregistration(body, cfg);
  };
  hooks.answered = [this](const models::TenantConfig& cfg) { terminal_.clearDeregistration(cfg); };
  hooks.retireDeletedTenant = [this](uint64_t tenantID) {
    return retirement_.retireDeletedTenant(tenantID);
  };
  requests_.SetHooks(std::move(hooks));
}

}  // namespace zentrel::cloud
