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
  auto ready = [this]() -> Result<db::DbPtr> {
    ensureDBConnected();
    if (!customerService_) return errCustomersNotReady;
    db::DbPtr database = currentDB();
    if (!database) return Error("the local database is not open");
    return database;
  };
  Bind(r, "GetCustomers", access::Need("customers:read"),
       [this, ready]() -> Result<std::vector<models::Customer>> {
         ASSIGN_OR_RETURN(db::DbPtr database, ready());
         return customerService_->GetAllCustomers(database);
       });
  Bind(r, "AddCustomer", access::Need("customers:write"),
       [this, ready](std::string name, std::string email, std::string phone, std::string notes,
                     std::string gender, std::string birthday) -> Result<models::Customer> {
         ASSIGN_OR_RETURN(db::DbPtr database, ready());
         return customerService_->CreateCustomer(database,
                                                 {name, email, phone, notes, gender, birthday});
       });
  Bind(r, "UpdateCustomer", access::Need("customers:write"),
       [this, ready](uint64_t id, std::string name, std::string email, std::string phone,
                     std::string notes, std::string gender,
                     std::string birthday) -> Result<models::Customer> {
         ASSIGN_OR_RETURN(db::DbPtr database, ready());
         return customerService_->UpdateCustomer(database, id,
                                                 {name, email, phone, notes, gender, birthday});
       });
  Bind(r, "DeleteCustomer", access::Need("customers:delete"), [this, ready](uint64_t id) -> Status {
    ASSIGN_OR_RETURN(db::DbPtr database, ready());
    return customerService_->DeleteCustomer(database, id);
  });
  Bind(r, "GetCustomerHistory", access::Need("customers:read"),
       [this, ready](uint64_t id) -> Result<std::vector<services::SaleHistoryDetail>> {
         ASSIGN_OR_RETURN(db::DbPtr database, ready());
         return customerService_->GetCustomerHistory(database, id);
       });
}

}  // namespace zentrel
