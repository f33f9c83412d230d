// App operations of the inventory area.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/binding.h"

namespace zentrel {

void App::registerInventoryOperations(OperationRegistry& registry) { (void)registry; }

}  // namespace zentrel
