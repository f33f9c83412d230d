// CustomerService: the tenant's customer list (for sales, credit sales and layaways) and a
// customer's purchase history.
//
// No two customers share a non-empty email or phone: the contact check runs in the same
// write transaction as the insert or update, so two tills adding the same phone at once
// cannot both pass it. A customer is deleted for good, but not while they owe money on a
// credit sale or hold an active layaway (their record is what repayments and layaways
// find them by).
//
// Thread-safety: no state; every operation is given the database and may run on any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "models/sales.h"

namespace zentrel::services {

// One entry of a purchase history. JSON: "sale", "items", "returns" (null: not filled).
struct SaleHistoryDetail {
  models::Sale Sale;
  std::vector<models::SaleItem> Items;
};
void to_json(nlohmann::json& j, const SaleHistoryDetail& v);

// The text fields of a customer as the front end sends them.
struct CustomerInput {
  std::string name, email, phone, notes, gender, birthday;
};

class CustomerService {
 public:
  Result<std::vector<models::Customer>> GetAllCustomers(const db::DbPtr& database) const;
  Result<models::Customer> CreateCustomer(const db::DbPtr& database, const CustomerInput& in) const;
  Result<models::Customer> UpdateCustomer(const db::DbPtr& database, uint64_t id,
                                          const CustomerInput& in) const;
  Status DeleteCustomer(const db::DbPtr& database, uint64_t id) const;
  Result<std::vector<SaleHistoryDetail>> GetCustomerHistory(const db::DbPtr& database,
                                                            uint64_t id) const;
};

// "%s is already on file for %s" when another customer (not `ignore`) has the email or,
// failing that, the phone; empty values are never checked.
Status checkContactFree(db::Connection& conn, const std::string& email, const std::string& phone,
                        std::optional<uint64_t> ignore = std::nullopt);

}  // namespace zentrel::services
