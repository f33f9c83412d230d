// App operations of the configuration area.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/binding.h"
#include "db/mapper.h"
#include "models/config.h"

namespace zentrel {

Result<models::TenantConfig> App::GetTenantConfig() {
  ensureDBConnected();
  db::DbPtr database = currentDB();
  if (!database) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, database->Acquire());
  // No row means "not configured": the mapper's not-found error, which callers test for.
  return db::Query<models::TenantConfig>(*lease).First();
}

void App::registerConfigOperations(OperationRegistry& registry) {
  Bind(registry, "GetTenantConfig", access::Open(), [this] { return GetTenantConfig(); });
}

}  // namespace zentrel
