// Registers the operations of receipts on paper (see printing_ops.cpp). They need no database.
#pragma once

#include "app/registry.h"

namespace zentrel {

void RegisterPrintingOps(OperationRegistry& registry);

}  // namespace zentrel
