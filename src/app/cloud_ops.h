// The cloud connection's operations (cloud_ops.cpp) and onboarding's: signing up or in to a
// tenant, binding the terminal, the tenant's settings and the master-data exchange
// (onboarding_ops.cpp). Neither runs behind the database guard: signing up and binding
// replace the database, and cloud calls must not hold it in place while they wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/access.h"
#include "app/registry.h"
#include "core/result.h"

namespace zentrel {

namespace cloud {
class Cloud;
class CloudCalls;
}  // namespace cloud
namespace models {
struct TenantConfig;
}  // namespace models
namespace services {
class StaffService;
}  // namespace services

struct CloudOpsDeps {
  std::shared_ptr<cloud::Cloud> cloud;
  // Where calls that wait on the cloud run.
  std::shared_ptr<cloud::CloudCalls> calls;
};

void RegisterCloudOps(OperationRegistry& registry, const CloudOpsDeps& deps);

struct OnboardingDeps : CloudOpsDeps {
  // Tells whether set-up is still running.
  std::shared_ptr<services::StaffService> staff;
  std::function<Result<models::TenantConfig>()> tenantConfig;
  // Whether a user may do what `access` names (the registry's gate).
  std::function<AccessVerdict(uint64_t userID, const Access& access)> verdict;
};

void RegisterOnboardingOps(OperationRegistry& registry, const OnboardingDeps& deps);

}  // namespace zentrel
