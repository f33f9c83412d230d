// Registers the operations of the customers area (see customers_ops.cpp for what each does).
#pragma once

#include <memory>

#include "app/area.h"

namespace zentrel {

namespace services {
class CustomerService;
}  // namespace services

struct CustomersDeps : AreaDeps {
  std::shared_ptr<services::CustomerService> customers;
};

void RegisterCustomersOps(OperationRegistry& registry, const CustomersDeps& deps);

}  // namespace zentrel
