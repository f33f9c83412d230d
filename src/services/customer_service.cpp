/*
 * Manages customer records in the database. Create and update run the contact check, normalise
 * gender and birthday and write inside one transaction, turning a storage uniqueness failure back
 * into the same "already on file" message. Deletion is refused while credit-sale debt above 0.01
 * or an active layaway remains, both counted by queries in the same transaction as the delete.
 * History lists a customer's sales newest first, each with its item rows.
 */
#include "services/customer_service.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/normalise.h"
#include "db/mapper.h"
#include "db/record_json.h"

namespace zentrel::services {

namespace {


// The storage layer's text for a broken UNIQUE constraint.
bool isUniqueViolation(const Error& e) {
  // The match is on message text, so any storage error carrying this phrase is treated as a
  // contact clash.
  return e.Message().find("UNIQUE constraint failed") != std::string::npos;
}

// The contact message for a uniqueness rule of the database that refused a write the
// contact check let through (another till's write in between, or a rule that compares
// more loosely than the check). The error names the column ("customers.phone").
Error contactClash(db::Connection& conn, const Error& storage, const std::string& email,
                   const std::string& phone, std::optional<uint64_t> ignore) {
  // The exact-match check is run again first, inside the same transaction, so its usual message
  // wins whenever it can now see the clashing row.
  if (Status again = checkContactFree(conn, email, phone, ignore); !again.ok())
    return again.error();
  // Any message that does not name the email column is taken as a phone clash.
  const bool isEmail = storage.Message().find("customers.email") != std::string::npos;
  const char* what = isEmail ? "that email address" : "that phone number";
  auto q = db::Query<models::Customer>(conn).Where(
      isEmail ? "lower(email) = lower(?)" : "lower(phone) = lower(?)",
      {db::V(isEmail ? email : phone)});
  if (ignore) q.Where("id <> ?", {db::V(*ignore)});
  auto other = q.First();
  if (other.ok()) return Errorf("%s is already on file for %s", what, other->Name.c_str());
  // When the lookup finds no row or fails, the message names no customer.
  return Errorf("%s is already on file for another customer", what);
}

// Normalised gender and birthday, or the normaliser's error unchanged.
Status normalise(models::Customer& c, const CustomerInput& in) {
  // A gender error returns before the birthday is read, so only the first failing field is
  // reported.
  ASSIGN_OR_RETURN(c.Gender, NormaliseGender(in.gender));
  ASSIGN_OR_RETURN(c.Birthday, NormaliseBirthday(in.birthday));
  return Ok();
}

double numberOf(const db::Value& v) {
  // Scalar results come back as integer or real depending on the stored values; any other kind of
  // value counts as 0.
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

// What a customer owes on credit sales over all branches, net of repayments and of the part
// of each return not handed back as money.
Result<double> outstandingCredit(db::Connection& conn, uint64_t customerID) {
  // Per credit sale, owed is total minus paid minus, for each of its returns, the credit not paid
  // out in cash (never below 0 per return); only sales still owing more than 0.01 are summed.
  // Example: total 100, paid 20, one return of 30 with 10 refunded in cash gives 100 − 20 − 20 =
  // 60.
  ASSIGN_OR_RETURN(
      db::Value owed,
      conn.Scalar(
          "SELECT COALESCE(SUM(owed), 0) FROM ("
          "  SELECT s.total_amount - s.amount_paid - COALESCE("
          "    (SELECT SUM(MAX(COALESCE(r.total_refund, 0) - COALESCE(r.cash_refunded, 0), 0))"
          "     FROM sale_returns r WHERE r.sale_id = s.id), 0) AS owed"
          "  FROM sales s WHERE s.customer_id = ? AND lower(s.payment_method) = 'account'"
          "   AND s.voided_at IS NULL AND lower(COALESCE(s.status, '')) NOT IN ('voided', "
          "'cancelled')"
          ") WHERE owed > 0.01",
          {db::V(customerID)}));
  // Repayments are summed over all of the customer's payments, whichever sale they settle.
  ASSIGN_OR_RETURN(
      db::Value paid,
      conn.Scalar("SELECT COALESCE(SUM(amount), 0) FROM debtor_payments WHERE customer_id = ?",
                  {db::V(customerID)}));
  // The result is negative when repayments exceed the summed debt.
  return numberOf(owed) - numberOf(paid);
}

}  // namespace

void to_json(nlohmann::json& j, const SaleHistoryDetail& v) {
  j = nlohmann::json::object();
  j["sale"] = db::ToJson(v.Sale);
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : v.Items) items.push_back(db::ToJson(item));
  j["items"] = std::move(items);
  j["returns"] = nullptr;
}

Status checkContactFree(db::Connection& conn, const std::string& email, const std::string& phone,
                        std::optional<uint64_t> ignore) {
  // Email comes first in the array, so an email clash is reported before a phone clash.
  const struct {
    const char* column;
    const std::string& value;
    const char* what;
  } checks[] = {{"email", email, "that email address"}, {"phone", phone, "that phone number"}};
  for (const auto& c : checks) {
    // Empty values are skipped, so any number of customers may have no email or no phone.
    if (c.value.empty()) continue;
    auto q =
        db::Query<models::Customer>(conn).Where(std::string(c.column) + " = ?", {db::V(c.value)});
    if (ignore) q.Where("id <> ?", {db::V(*ignore)});
    auto other = q.First();
    if (other.ok()) return Errorf("%s is already on file for %s", c.what, other->Name.c_str());
    // Not-found means the value is free; any other query failure is passed up rather than treated
    // as free.
    if (!db::IsNotFound(other.error())) return other.error();
  }
  return Ok();
}

Result<std::vector<models::Customer>> CustomerService::GetAllCustomers(
    const db::DbPtr& database) const {
  if (!database) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto conn, database->Acquire());
  return db::Query<models::Customer>(*conn).Order("name ASC").All();
}

Result<models::Customer> CustomerService::CreateCustomer(const db::DbPtr& database,
                                                         const CustomerInput& in) const {
  if (!database) return db::errDatabaseNotOpen;
  models::Customer c;
  // The customer is built inside the callback and returned only if the whole transaction succeeds.
  Status s = database->InTx([&](db::Connection& conn) -> Status {
    RETURN_IF_ERROR(checkContactFree(conn, in.email, in.phone));
    RETURN_IF_ERROR(normalise(c, in));
    c.Name = in.name;
    c.Email = in.email;
    c.Phone = in.phone;
    c.Notes = in.notes;
    // Both stamps take one clock reading, so a new customer's created and updated times are equal.
    c.CreatedAt = c.UpdatedAt = database->Now();
    Status created = db::Create(conn, c);
    // A uniqueness rule in the database answers as the contact check would.
    if (!created.ok() && isUniqueViolation(created.error())) {
      return contactClash(conn, created.error(), in.email, in.phone, std::nullopt);
    }
    return created;
  });
  if (!s.ok()) return s.error();
  return c;
}

Result<models::Customer> CustomerService::UpdateCustomer(const db::DbPtr& database, uint64_t id,
                                                         const CustomerInput& in) const {
  if (!database) return db::errDatabaseNotOpen;
  models::Customer c;
  Status s = database->InTx([&](db::Connection& conn) -> Status {
    auto found = db::FindByID<models::Customer>(conn, id);
    // Any lookup failure, not only a missing row, is wrapped as "customer not found".
    if (!found.ok()) return Wrapf(found.error(), "customer not found");
    c = std::move(found).value();
    // Passing the customer's own ID lets them keep their current email and phone.
    RETURN_IF_ERROR(checkContactFree(conn, in.email, in.phone, id));
    RETURN_IF_ERROR(normalise(c, in));
    c.Name = in.name;
    c.Email = in.email;
    c.Phone = in.phone;
    c.Notes = in.notes;
    c.UpdatedAt = database->Now();
    c.SyncedAt.reset();
    Status saved = db::Save(conn, c);
    if (!saved.ok() && isUniqueViolation(saved.error()))
      return contactClash(conn, saved.error(), in.email, in.phone, id);
    return saved;
  });
  if (!s.ok()) return s.error();
  return c;
}

Status CustomerService::DeleteCustomer(const db::DbPtr& database, uint64_t id) const {
  if (!database) return db::errDatabaseNotOpen;
  return database->InTx([&](db::Connection& conn) -> Status {
    auto found = db::FindByID<models::Customer>(conn, id);
    // Deleting a customer who does not exist returns Ok, so a repeated delete succeeds.
    if (!found.ok()) return db::IsNotFound(found.error()) ? Ok() : Status(found.error());
    ASSIGN_OR_RETURN(double owed, outstandingCredit(conn, id));
    // The 0.01 threshold lets rounding leftovers through: 0.004 owed does not block the delete.
    // Both refusals come before the delete, so a refused call changes nothing.
    if (owed > 0.01) {
      return Errorf(
          "%s still owes %.2f on credit sales — record the repayment before deleting this customer",
          found->Name.c_str(), owed);
    }
    ASSIGN_OR_RETURN(
        db::Value layaways,
        conn.Scalar("SELECT COUNT(*) FROM layaways WHERE customer_id = ? AND status = 'active'",
                    {db::V(id)}));
    if (numberOf(layaways) > 0) {
      return Errorf(
          "%s has an active layaway — complete or cancel it before deleting this customer",
          found->Name.c_str());
    }
    return db::Delete(conn, *found, true);
  });
}

Result<std::vector<SaleHistoryDetail>> CustomerService::GetCustomerHistory(
    const db::DbPtr& database, uint64_t id) const {
  if (!database) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto conn, database->Acquire());
  // One item query follows for each sale, so the cost grows with the number of sales.
  ASSIGN_OR_RETURN(auto sales, db::Query<models::Sale>(*conn)
                                   .Where("customer_id = ?", {db::V(id)})
                                   .Order("created_at DESC")
                                   .All());
  std::vector<SaleHistoryDetail> out;
  out.reserve(sales.size());
  for (auto& sale : sales) {
    ASSIGN_OR_RETURN(
        auto items,
        db::Query<models::SaleItem>(*conn).Where("sale_id = ?", {db::V(sale.ID)}).All());
    // Sales are moved into the output in query order, keeping newest first.
    out.push_back({std::move(sale), std::move(items)});
  }
  return out;
}

}  // namespace zentrel::services
