// Registers the operations of the inventory area (see inventory_ops.cpp for what each does).
#pragma once

#include <memory>

#include "app/area.h"

namespace zentrel {

namespace services {
class InventoryService;
}  // namespace services

struct InventoryDeps : AreaDeps {
  std::shared_ptr<services::InventoryService> inventory;
};

void RegisterInventoryOps(OperationRegistry& registry, const InventoryDeps& deps);

}  // namespace zentrel
