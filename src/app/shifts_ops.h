// The shift area: cash shifts and their closing, the count after an automatic close, the
// auto-close daemon, branch operating hours and time cards (shifts_ops.cpp).
#pragma once

#include <functional>
#include <memory>

#include "app/area.h"

namespace zentrel {

class TaskGroup;
namespace cloud {
class Cloud;
}  // namespace cloud
namespace models {
struct TenantConfig;
}  // namespace models
namespace services {
class ShiftService;
class StaffService;
}  // namespace services

struct ShiftsDeps : AreaDeps {
  std::shared_ptr<services::ShiftService> shifts;
  // The PIN pad's clock-in checks the PIN under the staff throttle.
  std::shared_ptr<services::StaffService> staff;
  // Operating hours go up to the cloud in the background, or wait in its queue.
  std::shared_ptr<cloud::Cloud> cloud;
  TaskGroup* tasks = nullptr;
  std::function<Result<models::TenantConfig>()> tenantConfig;
  // Starts the auto-close daemon (once).
  std::function<void()> startAutoClose;
};

void RegisterShiftsOps(OperationRegistry& registry, const ShiftsDeps& deps);

}  // namespace zentrel
