// Registers the operations of the till area (see till_ops.cpp for what each does).
#pragma once

#include <memory>

#include "app/area.h"

namespace zentrel {

struct TillDeps : AreaDeps {};

void RegisterTillOps(OperationRegistry& registry, const TillDeps& deps);

}  // namespace zentrel
