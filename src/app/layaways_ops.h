// The layaways area: setting goods aside on a deposit, taking payments, completing a paid
// layaway into a sale and cancelling one (layaways.h), with the lists the till shows
// (layaways_ops.cpp). The acting user is always the signed-in one; handing money back on a
// cancellation needs a refund authoriser (refund_rules.h), and a discount the same permission
// or till approval as on a sale (till_approvals.h). After each change the layaways,
// and where they changed the sales and the journal, are uploaded in the background.
#pragma once

#include <functional>

#include "app/access.h"
#include "app/area.h"

namespace zentrel {

class TaskGroup;
namespace services {
class PINThrottle;
}  // namespace services

struct LayawaysDeps : AreaDeps {
  // The refund approvers' own PIN throttle.
  services::PINThrottle* approvers = nullptr;
  // The uploads run here, each as one keyed task.
  TaskGroup* tasks = nullptr;
  std::function<void()> uploadLayaways;
  std::function<void()> uploadSales;
  std::function<void()> uploadJournal;
  // Whether a user may do what `access` names (the registry's gate): a discount on a
  // layaway needs "sales:discount" or a manager's approval at the till, as on a sale.
  std::function<AccessVerdict(uint64_t userID, const Access& access)> verdict;
};

void RegisterLayawaysOps(OperationRegistry& registry, const LayawaysDeps& deps);

}  // namespace zentrel
