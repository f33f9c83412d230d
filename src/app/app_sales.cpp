// App operations of the sales area.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/binding.h"

namespace zentrel {

void App::registerSalesOperations(OperationRegistry& registry) { (void)registry; }

}  // namespace zentrel
