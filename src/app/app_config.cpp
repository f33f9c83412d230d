// App operations of the config area.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/binding.h"

namespace zentrel {

void App::registerConfigOperations(OperationRegistry& registry) { (void)registry; }

}  // namespace zentrel
