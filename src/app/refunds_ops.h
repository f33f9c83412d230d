// The refunds area: whole and partial refunds, item exchanges and voids (refunds_ops.cpp).
// The acting user is always the signed-in one; the return is credited to them and money
// going back needs an authoriser (refund_rules.h). Each event is then booked in the ledger
// once and its sale queued for upload.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/area.h"

namespace zentrel {

class TaskGroup;
namespace services {
class POSService;
class PINThrottle;
}  // namespace services

struct RefundsDeps : AreaDeps {
  std::shared_ptr<services::POSService> pos;
  // The refund approvers' own PIN throttle.
  services::PINThrottle* approvers = nullptr;
  // Returns and exchanges are booked here, in the background.
  TaskGroup* tasks = nullptr;
  // Books a committed return (by its client UID) in the ledger.
  std::function<Status(const std::string& returnClientUID)> postReturn;
  // Queues a changed sale for upload again.
  std::function<void(const std::string& saleID)> markSaleDirty;
};

void RegisterRefundsOps(OperationRegistry& registry, const RefundsDeps& deps);

}  // namespace zentrel
