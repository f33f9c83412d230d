// Operations of the customers area: the customer list, its edits and a customer's
// purchase history, each on the current database.
#include <nlohmann/json.hpp>

#include "app/customers_ops.h"
#include "app/binding.h"
#include "services/customer_service.h"

namespace zentrel {

// Every handler calls d.db->Current() on each call instead of holding a database, so a database
// swapped in later is the one used. Each lambda keeps its own copy of deps.
void RegisterCustomersOps(OperationRegistry& r, const CustomersDeps& deps) {
  // Operations are bound through an Area built on deps.guard, unlike the plain Bind calls of the
  // cloud operations.
  Area area(r, deps.guard);
  area.Bind("GetCustomers", access::Need(perm::kCustomersRead),
            [d = deps]() -> Result<std::vector<models::Customer>> {
              db::DbPtr database = d.db->Current();
              return d.customers->GetAllCustomers(database);
            });
  area.Bind("AddCustomer", access::Need(perm::kCustomersWrite),
            Params("name", "email", "phone", "notes", "gender", "birthday"), [d = deps](std::string name, std::string email, std::string phone, std::string notes,
                   std::string gender, std::string birthday) -> Result<models::Customer> {
              db::DbPtr database = d.db->Current();
              // The braced list is positional, so the six fields must stay in the order the input
              // type declares them. Swapping two of the strings would still compile.
              return d.customers->CreateCustomer(
                  database, {name, email, phone, notes, gender, birthday});
            });
  area.Bind(
      "UpdateCustomer", access::Need(perm::kCustomersWrite),
      Params("id", "name", "email", "phone", "notes", "gender", "birthday"), [d = deps](uint64_t id, std::string name, std::string email, std::string phone, std::string notes,
             std::string gender, std::string birthday) -> Result<models::Customer> {
        db::DbPtr database = d.db->Current();
        return d.customers->UpdateCustomer(database, id,
                                                {name, email, phone, notes, gender, birthday});
      });
  // Deleting needs its own permission; kCustomersWrite alone is not enough.
  area.Bind("DeleteCustomer", access::Need(perm::kCustomersDelete), Params("id"), [d = deps](uint64_t id) -> Status {
    db::DbPtr database = d.db->Current();
    return d.customers->DeleteCustomer(database, id);
  });
  // Returns the customer's sales as SaleHistoryDetail rows from the service, with the id passed on
  // as given.
  area.Bind("GetCustomerHistory", access::Need(perm::kCustomersRead),
            Params("id"), [d = deps](uint64_t id) -> Result<std::vector<services::SaleHistoryDetail>> {
              db::DbPtr database = d.db->Current();
              return d.customers->GetCustomerHistory(database, id);
            });
}

}  // namespace zentrel
