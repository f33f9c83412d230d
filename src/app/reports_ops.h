// Registers the operations of the reports area (see reports_ops.cpp for what each does).
#pragma once

#include <memory>

#include "app/area.h"

namespace zentrel {

namespace services {
class ShiftService;
}  // namespace services

struct ReportsDeps : AreaDeps {
  std::shared_ptr<services::ShiftService> shifts;
};

void RegisterReportsOps(OperationRegistry& registry, const ReportsDeps& deps);

}  // namespace zentrel
