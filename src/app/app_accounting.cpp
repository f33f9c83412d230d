// App operations of the accounting area.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/binding.h"

namespace zentrel {

void App::registerAccountingOperations(OperationRegistry& registry) { (void)registry; }

}  // namespace zentrel
