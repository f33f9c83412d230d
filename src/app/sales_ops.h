// The sales area: completing a sale with its follow-ups, till approvals, held carts and the
// carts each user has open (sales_ops.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/access.h"
#include "app/area.h"
#include "app/tasks.h"
#include "events/events.h"

namespace zentrel {

namespace services {
class PINThrottle;
class POSService;
struct SaleItemInput;
}  // namespace services

struct SalesDeps : AreaDeps {
  std::shared_ptr<services::POSService> pos;
  // The approvers' PIN throttle, shared with refund approvals.
  services::PINThrottle* approvers = nullptr;
  // The follow-ups of a sale (its posting and upload) run here.
  TaskGroup* tasks = nullptr;
  // Where events for the page go.
  std::function<events::Context()> context;
  // Whether a user may do what `access` names (the registry's gate).
  std::function<AccessVerdict(uint64_t userID, const Access& access)> verdict;
};

void RegisterSalesOps(OperationRegistry& registry, const SalesDeps& deps);

// Completes a sale and returns its ID, so that the till numbers its receipt after a record
// that can be found again, or the service's error unchanged. After the sale commits, its
// ledger posting and upload are queued for the background workers (queuing cannot fail the
// sale). A customer ID of 0 or less means no customer.
Result<std::string> CompleteSale(const SalesDeps& deps, uint64_t salesRepID, int64_t customerID,
                                 const std::vector<services::SaleItemInput>& items,
                                 double discount, const std::string& paymentMethod);
// After a local change to a sale: queues it for upload again (errors ignored) and asks for an
// upload run in the background (one run per burst).
void MarkSaleDirty(const SalesDeps& deps, const std::string& saleID);

}  // namespace zentrel
