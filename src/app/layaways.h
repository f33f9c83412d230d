// Layaways: goods set aside for a registered customer who pays for them in instalments,
// then either completed into an ordinary sale or cancelled.
//
// Each operation is one BEGIN IMMEDIATE transaction with its ledger posting, written through
// a Ledger bound to that transaction's connection:
//   create    stock set aside, the layaway and its lines, the deposit's "DEP-<ref>" entry and
//             its payment row;
//   payment   the "PMT-<ref>-<terminal marker>-<n>" entry, the payment row, the amount paid;
//   complete  the sale, its "POS-<sale id>" entry and the layaway's status, all under the
//             ledger's sale-posting lock, so that no reconciliation pass books that sale a
//             second time;
//   cancel    stock put back, the layaway's status and the "CXL-<ref>" entry.
// A posting that fails rolls the whole operation back, so nothing is ever left half done
// (a layaway without its deposit, a cancellation without its entry) and a retry starts
// again from a clean state. Status changes are conditional on the layaway still being
// "active", so two tills (or a retry) cannot complete or cancel the same layaway twice;
// a create retried with the same client UID answers the layaway already made.
//
// References carry this terminal's marker (its id without hyphens, upper-cased, eight
// characters) and a number counted inside the writing transaction, so they are unique
// across terminals and never repeat within a second.
//
// Thread-safety: free functions over the database handle; each takes its own pooled
// connection. Callers start the uploads after a function returns.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "db/database.h"
#include "models/sales.h"

namespace zentrel::layaways {

// One line of a new layaway (JSON variant_id, quantity, price; a price of 0 or less takes
// the variant's own price).
struct LayawayItemInput {
  uint64_t VariantID = 0;
  int Quantity = 0;
  double Price = 0;
};
void to_json(nlohmann::json& j, const LayawayItemInput& line);
void from_json(const nlohmann::json& j, LayawayItemInput& line);

// The terminal's marker in references: the id trimmed, without "-", upper-cased, cut to
// eight characters.
std::string TerminalMarker(const std::string& terminalID);
// "<prefix>-<marker>-<n, four digits at least>", or "<prefix>-<n>" without a marker.
std::string ReferenceFor(const std::string& prefix, const std::string& terminalID, int n);
// The ledger account code money of this method goes to: "bank" or "transfer" in the
// trimmed, lower-cased method selects 1060, anything else 1030.
std::string MoneyAccountCode(const std::string& paymentMethod);

struct CreateInput {
  uint64_t SalesRepID = 0;
  uint64_t CustomerID = 0;
  std::vector<LayawayItemInput> Items;
  double Discount = 0;
  double Deposit = 0;
  std::string PaymentMethod;  // of the deposit; "cash" when empty
  std::string ClientUID;      // the till's id for this attempt; a new one when empty
};

// Each answers the layaway with its items and payments (or the new sale) after commit.
Result<models::Layaway> Create(const db::DbPtr& db, const Clock& clock, const CreateInput& in);
Result<models::Layaway> RecordPayment(const db::DbPtr& db, const Clock& clock, uint64_t layawayID,
                                      double amount, const std::string& paymentMethod,
                                      const std::string& reference, const std::string& notes,
                                      uint64_t recordedByID);
Result<models::Sale> Complete(const db::DbPtr& db, const Clock& clock, uint64_t layawayID,
                              uint64_t salesRepID);
// `cancelledByID` is whoever authorised money going back (the caller when nothing was paid).
Result<models::Layaway> Cancel(const db::DbPtr& db, const Clock& clock, uint64_t layawayID,
                               double refund, const std::string& paymentMethod,
                               const std::string& reason, uint64_t cancelledByID);

// The layaway with items and payments; "layaway not found" when missing.
Result<models::Layaway> Load(db::Connection& conn, uint64_t layawayID);
// Refuses a layaway that another branch holds (a terminal or layaway without a branch may).
Status OwnsLayaway(db::Connection& conn, const models::Layaway& layaway);

// The list rows (newest first): status "" or "active", "all", or any other status; branch 0
// for every branch.
Result<nlohmann::json> List(db::Connection& conn, const Clock& clock, const std::string& status,
                            uint64_t branch);
// One layaway as the detail screen shows it.
nlohmann::json Detail(const models::Layaway& layaway);

}  // namespace zentrel::layaways
