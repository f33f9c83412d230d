// App operations of the customers area: the customer list, its edits and a customer's
// purchase history, each on the current database.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/binding.h"
#include "services/customer_service.h"

namespace zentrel {

namespace {
// The area guard returns this while customerService_ is null.
const Error errCustomersNotReady("the customer service is not ready");
}  // namespace

void App::registerCustomerOperations(OperationRegistry& r) {
  // The guard tests customerService_ on each call, so the bound lambdas below dereference it
  // without checking it themselves.
  Area area(r, areaGuard([this] { return customerService_ != nullptr; }, errCustomersNotReady));
  area.Bind("GetCustomers", access::Need(perm::kCustomersRead),
            [this]() -> Result<std::vector<models::Customer>> {
              // The handle is read per call and handed to the service as it is.
              db::DbPtr database = currentDB();
              return customerService_->GetAllCustomers(database);
            });
  area.Bind("AddCustomer", access::Need(perm::kCustomersWrite),
            Params("name", "email", "phone", "notes", "gender", "birthday"), [this](std::string name, std::string email, std::string phone, std::string notes,
                   std::string gender, std::string birthday) -> Result<models::Customer> {
              db::DbPtr database = currentDB();
              // The fields follow the Params order (name, email, phone, notes, gender, birthday);
              // the Params names, the lambda arguments and this list must stay aligned.
              return customerService_->CreateCustomer(
                  database, {name, email, phone, notes, gender, birthday});
            });
  area.Bind(
      "UpdateCustomer", access::Need(perm::kCustomersWrite),
      Params("id", "name", "email", "phone", "notes", "gender", "birthday"), [this](uint64_t id, std::string name, std::string email, std::string phone, std::string notes,
             std::string gender, std::string birthday) -> Result<models::Customer> {
        db::DbPtr database = currentDB();
        return customerService_->UpdateCustomer(database, id,
                                                {name, email, phone, notes, gender, birthday});
      });
  // Deletion returns only a Status, with no customer body.
  area.Bind("DeleteCustomer", access::Need(perm::kCustomersDelete), Params("id"), [this](uint64_t id) -> Status {
    db::DbPtr database = currentDB();
    return customerService_->DeleteCustomer(database, id);
  });
  area.Bind("GetCustomerHistory", access::Need(perm::kCustomersRead),
            Params("id"), [this](uint64_t id) -> Result<std::vector<services::SaleHistoryDetail>> {
              db::DbPtr database = currentDB();
              return customerService_->GetCustomerHistory(database, id);
            });
}

}  // namespace zentrel
