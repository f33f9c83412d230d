// App operations of the customers area: the customer list, its edits and a customer's
// purchase history, each on the current database.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/binding.h"
#include "services/customer_service.h"

namespace zentrel {

namespace {
const Error errCustomersNotReady("the customer service is not ready");
}  // namespace

void App::registerCustomerOperations(OperationRegistry& r) {
  Area area(r, areaGuard([this] { return customerService_ != nullptr; }, errCustomersNotReady));
  area.Bind("GetCustomers", access::Need("customers:read"),
            [this]() -> Result<std::vector<models::Customer>> {
              db::DbPtr database = currentDB();
              return customerService_->GetAllCustomers(database);
            });
  area.Bind("AddCustomer", access::Need("customers:write"),
            [this](std::string name, std::string email, std::string phone, std::string notes,
                   std::string gender, std::string birthday) -> Result<models::Customer> {
              db::DbPtr database = currentDB();
              return customerService_->CreateCustomer(
                  database, {name, email, phone, notes, gender, birthday});
            });
  area.Bind(
      "UpdateCustomer", access::Need("customers:write"),
      [this](uint64_t id, std::string name, std::string email, std::string phone, std::string notes,
             std::string gender, std::string birthday) -> Result<models::Customer> {
        db::DbPtr database = currentDB();
        return customerService_->UpdateCustomer(database, id,
                                                {name, email, phone, notes, gender, birthday});
      });
  area.Bind("DeleteCustomer", access::Need("customers:delete"), [this](uint64_t id) -> Status {
    db::DbPtr database = currentDB();
    return customerService_->DeleteCustomer(database, id);
  });
  area.Bind("GetCustomerHistory", access::Need("customers:read"),
            [this](uint64_t id) -> Result<std::vector<services::SaleHistoryDetail>> {
              db::DbPtr database = currentDB();
              return customerService_->GetCustomerHistory(database, id);
            });
}

}  // namespace zentrel
