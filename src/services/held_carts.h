// Held carts: carts parked at the till, and orders from customers' phones waiting to be
// paid, kept in memory for speed and mirrored to the database so that they survive a
// restart.
//
// The in-memory list is the truth while the program runs; it is ordered newest first. The
// database copy (HeldCart with its HeldCartItem lines) is written when a cart is held and
// removed when it is recalled or deleted. A copy that cannot be written or removed is logged
// and otherwise ignored: a copy left behind after a recall would bring the cart back at the
// next start, so that failure is logged at error level.
//
// Phone orders are carts whose label starts with the mobile-phone pictograph U+1F4F1 and
// has text after it. A listing drops every phone order held for more than 20 minutes, from
// memory and from the database. Nothing else ages carts.
//
// Thread-safety: all methods may be called from any thread. mu_ guards the list and the
// database cell; it is held while the list changes and while the database copy is written,
// and released before the catalogue look-ups of a listing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "services/cart_line.h"

namespace zentrel::services {

// One line of a listed cart, with what the catalogue says about it now.
struct HeldCartItemDetail {
  uint64_t VariantID = 0;
  std::string ProductName;
  std::string VariantName;
  std::string SKU;
  double Price = 0;  // as held
  int Quantity = 0;
};

// What the front end lists. JSON: "id", "label", "held_at", "items", "total",
// "customer_id" (null when none), "payment_method".
struct HeldCartSummary {
  std::string ID;
  std::string Label;
  Time HeldAt;
  std::vector<HeldCartItemDetail> Items;
  double Total = 0;  // sum of held price x quantity
  std::optional<uint64_t> CustomerID;
  std::string PaymentMethod;
};

void to_json(nlohmann::json& j, const HeldCartItemDetail& v);
void to_json(nlohmann::json& j, const HeldCartSummary& v);

// A phone order waits this long before a listing drops it.
inline constexpr std::chrono::seconds kPhoneCartLifetime{1200};

// True for a label made of U+1F4F1 followed by at least one more character.
bool IsPhoneOrderLabel(const std::string& label);

class HeldCarts {
 public:
  explicit HeldCarts(ClockPtr clock = SystemClock());

  // Gives the carts their database and reloads the list from it (when it has carts).
  void SetDB(std::shared_ptr<db::DbCell> cell);

  // Parks a cart; its ID is a new UUID. No lines, or a line that is not sellable
  // (ValidateCartLines), fail and change nothing.
  Result<std::string> Hold(const std::string& label, const std::vector<SaleItemInput>& lines,
                           std::optional<uint64_t> customerID, const std::string& paymentMethod);
  // Removes the cart and returns its lines; "cart not found" when there is none.
  Result<std::vector<SaleItemInput>> Recall(const std::string& id);
  // Removes the cart; "cart not found" when there is none.
  Status Delete(const std::string& id);
  // Empties the list and the database copy (terminal reset).
  void ClearAll();
  // The carts, newest first, after dropping expired phone orders. `database` is used for
  // the catalogue look-ups and becomes the carts' database when they have none yet.
  std::vector<HeldCartSummary> List(const db::DbPtr& database);

 private:
  struct Entry {
    std::string ID;
    std::string Label;
    Time HeldAt;
    std::vector<SaleItemInput> Items;
    std::optional<uint64_t> CustomerID;
    std::string PaymentMethod;
  };

  db::DbPtr currentLocked() const;                   // REQUIRES(mu_)
  void loadFromDBLocked(const db::DbPtr& database);  // REQUIRES(mu_)
  Result<Entry> takeLocked(const std::string& id);   // REQUIRES(mu_)
  // Deletes the stored copy; on failure buries the ID (see buried_).
  void removeOrBuryLocked(const db::DbPtr& database, const std::string& id,
                          const char* why);  // REQUIRES(mu_)
  static Status storeCart(const db::DbPtr& database, const Entry& cart);
  static Status removeCart(const db::DbPtr& database, const std::string& id);

  ClockPtr clock_;
  mutable std::mutex mu_;
  std::shared_ptr<db::DbCell> cell_;  // GUARDED_BY(mu_)
  std::deque<Entry> carts_;           // GUARDED_BY(mu_); newest first
  // After the first load the list in memory is the truth: an empty list is never refilled
  // from the database, and carts taken off whose stored copy could not be deleted stay
  // buried (skipped by any later load, their deletion retried) so they cannot be sold twice.
  bool loaded_ = false;           // GUARDED_BY(mu_)
  std::set<std::string> buried_;  // GUARDED_BY(mu_)
};

}  // namespace zentrel::services
