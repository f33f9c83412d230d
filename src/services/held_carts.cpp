/*
 * Keeps parked carts in an in-memory list guarded by one mutex, mirrored into the held_carts and
 * held_cart_items tables when a database is attached. Hold validates a cart, puts it at the front
 * and stores it; Recall and Delete take it out of memory and delete its stored copy, remembering
 * in buried_ any ID whose deletion failed so later loads skip it and retry the deletion. List
 * loads from the database on first use, drops phone orders older than kPhoneCartLifetime, then
 * describes each line from the catalogue outside the lock.
 */
#include "services/held_carts.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "db/mapper.h"
#include "logger/logger.h"
#include "models/catalogue.h"
#include "models/ids.h"
#include "models/sales.h"

namespace zentrel::services {

namespace {

// Phone orders are recognised by a label that starts with this byte sequence.
constexpr std::string_view kPhonePictograph = "\xF0\x9F\x93\xB1";  // U+1F4F1 in UTF-8
constexpr const char* kUnknownProduct = "Unknown Product";

// Fills the catalogue part of a listed line: the variant and its product when the variant
// still exists; otherwise the product (by the line's product ID, then by its variant ID)
// with the SKU of its first variant.
void describeLine(db::Connection& conn, const SaleItemInput& line, HeldCartItemDetail& d) {
  // With a variant ID of 0 the variant lookup is skipped and only product lookups are tried.
  if (line.VariantID != 0) {
    auto variant =
        db::Query<models::ProductVariant>(conn).Where("id = ?", {db::V(line.VariantID)}).First();
    if (variant.ok()) {
      auto product =
          db::Query<models::Product>(conn).Where("id = ?", {db::V(variant->ProductID)}).First();
      // A variant whose product is gone still shows its own name and SKU, under "Unknown Product".
      d.ProductName = product.ok() ? product->Name : kUnknownProduct;
      d.VariantName = variant->Name;
      d.SKU = variant->SKU;
      return;
    }
  }
  auto fromProduct = [&](uint64_t productID) {
    auto product = db::Query<models::Product>(conn)
                       .Where("id = ?", {db::V(productID)})
                       .Preload("Variants")
                       .First();
    if (!product.ok()) return false;
    d.ProductName = product->Name;
    d.SKU = product->Variants.empty() ? "" : product->Variants.front().SKU;
    return true;
  };
  if (line.ProductID != 0 && fromProduct(line.ProductID)) return;
  // The variant ID is tried as a product ID only after both lookups above found nothing; if this
  // also fails, the caller's defaults stay, including the name "Unknown Product".
  if (line.VariantID != 0 && fromProduct(line.VariantID)) return;
}

}  // namespace

void to_json(nlohmann::json& j, const HeldCartItemDetail& v) {
  j = nlohmann::json{{"variant_id", v.VariantID},
                     {"product_name", v.ProductName},
                     {"variant_name", v.VariantName},
                     {"sku", v.SKU},
                     {"price", v.Price},
                     {"quantity", v.Quantity}};
}

void to_json(nlohmann::json& j, const HeldCartSummary& v) {
  j = nlohmann::json{
      {"id", v.ID},
      {"label", v.Label},
      {"held_at", v.HeldAt.JsonText()},
      {"items", v.Items},
      {"total", v.Total},
      {"customer_id", v.CustomerID ? nlohmann::json(*v.CustomerID) : nlohmann::json(nullptr)},
      {"payment_method", v.PaymentMethod}};
}

bool IsPhoneOrderLabel(const std::string& label) {
  // The label must be longer than the marker, so a label made of the marker alone does not count.
  return label.size() > kPhonePictograph.size() &&
         label.compare(0, kPhonePictograph.size(), kPhonePictograph) == 0;
}

HeldCarts::HeldCarts(ClockPtr clock) : clock_(std::move(clock)) {}

// Callers must hold mu_; with no cell set there is no attached database.
db::DbPtr HeldCarts::currentLocked() const { return cell_ ? cell_->Current() : nullptr; }

void HeldCarts::SetDB(std::shared_ptr<db::DbCell> cell) {
  std::lock_guard lock(mu_);
  cell_ = std::move(cell);
  // Attaching a database reloads the carts from it at once, under the same lock.
  loadFromDBLocked(currentLocked());
}

void HeldCarts::loadFromDBLocked(const db::DbPtr& database) {
  if (!database) return;
  // Retry the deletions that failed before; what still cannot be deleted stays buried.
  for (auto it = buried_.begin(); it != buried_.end();) {
    // Each buried ID is retried; a successful deletion drops it from the set, a failure keeps it.
    it = removeCart(database, *it).ok() ? buried_.erase(it) : std::next(it);
  }
  auto lease = database->Acquire();
  if (!lease.ok()) return;
  auto stored = db::Query<models::HeldCart>(**lease)
                    .Order("created_at DESC, rowid DESC")
                    .Preload("Items")
                    .All();
  if (!stored.ok()) {
    logger::Warn("could not load held carts", {logger::Err(stored.error())});
    return;
  }
  // loaded_ is set once the query succeeds, even on an empty table, so List stops reloading; a
  // failed Acquire or query returns before this, so a later List tries again.
  loaded_ = true;
  // An empty table keeps what memory holds (carts that could not be stored).
  if (stored->empty()) return;
  carts_.clear();
  for (auto& c : *stored) {
    // Buried carts stay hidden although their rows are still stored.
    if (buried_.count(c.ID) != 0) continue;
    // A row with no held time falls back to its creation time.
    Entry e{c.ID, c.Label,      c.HeldAt.IsZero() ? c.CreatedAt : c.HeldAt,
            {},   c.CustomerID, c.PaymentMethod};
    for (const auto& item : c.Items)
      e.Items.push_back({item.ProductID, item.VariantID, item.Quantity, item.Price});
    carts_.push_back(std::move(e));
  }
}

Status HeldCarts::storeCart(const db::DbPtr& database, const Entry& cart) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  // The cart row and all its item rows go in one transaction, committed only after every row is
  // written.
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*lease));
  models::HeldCart row;
  row.ID = cart.ID;
  row.Label = cart.Label;
  row.HeldAt = cart.HeldAt;
  row.CustomerID = cart.CustomerID;
  row.PaymentMethod = cart.PaymentMethod;
  // Both stamps are the hold time, so the load's created_at ordering follows hold order.
  row.CreatedAt = cart.HeldAt;
  row.UpdatedAt = cart.HeldAt;
  RETURN_IF_ERROR(db::Create(*lease, row));
  for (const auto& line : cart.Items) {
    models::HeldCartItem item;
    item.HeldCartID = cart.ID;
    item.ProductID = line.ProductID;
    item.VariantID = line.VariantID;
    item.Quantity = line.Quantity;
    item.Price = line.Price;
    RETURN_IF_ERROR(db::Create(*lease, item));
  }
  return tx->Commit();
}

Status HeldCarts::removeCart(const db::DbPtr& database, const std::string& id) {
  ASSIGN_OR_RETURN(db::Database::Lease lease, database->Acquire());
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*lease));
  ASSIGN_OR_RETURN(int64_t lines,
                   lease->Run("DELETE FROM held_cart_items WHERE held_cart_id = ?", {db::V(id)}));
  ASSIGN_OR_RETURN(int64_t carts, lease->Run("DELETE FROM held_carts WHERE id = ?", {db::V(id)}));
  (void)lines;
  (void)carts;
  return tx->Commit();
}

Result<std::string> HeldCarts::Hold(const std::string& label,
                                    const std::vector<SaleItemInput>& lines,
                                    std::optional<uint64_t> customerID,
                                    const std::string& paymentMethod) {
  // An empty cart is refused before validation and before taking the lock.
  if (lines.empty()) return Error("cannot hold an empty cart");
  RETURN_IF_ERROR(ValidateCartLines(lines));
  std::lock_guard lock(mu_);
  // Each cart gets a fresh UUID and goes to the front, so the list runs newest first like the
  // load's order.
  Entry cart{models::NewUUID(), label, clock_->Now(), lines, customerID, paymentMethod};
  carts_.push_front(cart);
  if (db::DbPtr database = currentLocked()) {
    // A store failure is only logged: the hold still succeeds and the cart is kept in memory only.
    if (Status s = storeCart(database, cart); !s.ok()) {
      logger::Warn("held cart kept in memory only: could not store it",
                   {logger::Str("cart_id", cart.ID), logger::Err(s.error())});
    }
  }
  return cart.ID;
}

Result<HeldCarts::Entry> HeldCarts::takeLocked(const std::string& id) {
  // A second Recall or Delete of the same ID fails with "cart not found", because the first took
  // it out of the list.
  auto it = std::find_if(carts_.begin(), carts_.end(), [&](const Entry& e) { return e.ID == id; });
  if (it == carts_.end()) return Error("cart not found");
  Entry cart = std::move(*it);
  carts_.erase(it);
  if (db::DbPtr database = currentLocked()) {
    // The cart leaves memory first, so even when its stored copy cannot be deleted it cannot be
    // taken twice while this list is in memory.
    removeOrBuryLocked(database, id,
                       "held cart taken off the list but its stored copy could not be deleted");
  }
  return cart;
}

void HeldCarts::removeOrBuryLocked(const db::DbPtr& database, const std::string& id,
                                   const char* why) {
  // A copy left in the database would bring the cart back at the next load, where it could
  // be sold a second time.
  if (Status s = removeCart(database, id); !s.ok()) {
    buried_.insert(id);
    logger::Error(why, {logger::Str("cart_id", id), logger::Err(s.error())});
  }
}

Result<std::vector<SaleItemInput>> HeldCarts::Recall(const std::string& id) {
  std::lock_guard lock(mu_);
  ASSIGN_OR_RETURN(Entry cart, takeLocked(id));
  // Only the lines are returned; label, customer and payment method are discarded.
  return std::move(cart.Items);
}

Status HeldCarts::Delete(const std::string& id) {
  std::lock_guard lock(mu_);
  ASSIGN_OR_RETURN(Entry cart, takeLocked(id));
  (void)cart;
  return Ok();
}

void HeldCarts::ClearAll() {
  std::lock_guard lock(mu_);
  carts_.clear();
  // buried_ is emptied too, since the table-wide delete below covers those rows; a failed delete
  // is logged while memory stays empty.
  buried_.clear();
  db::DbPtr database = currentLocked();
  if (!database) return;
  Status s = database->InTx([](db::Connection& conn) -> Status {
    RETURN_IF_ERROR(conn.Exec("DELETE FROM held_cart_items"));
    return conn.Exec("DELETE FROM held_carts");
  });
  if (!s.ok()) logger::Error("could not clear the stored held carts", {logger::Err(s.error())});
}

std::vector<HeldCartSummary> HeldCarts::List(const db::DbPtr& database) {
  std::vector<Entry> carts;
  {
    std::lock_guard lock(mu_);
    // A database passed to List becomes the attached one when none is set, so later Hold, Recall
    // and Delete write to it.
    if (!cell_ && database) cell_ = std::make_shared<db::DbCell>(database);
    // The passed database is preferred for the first load; otherwise the attached one is used.
    if (!loaded_) loadFromDBLocked(database ? database : currentLocked());
    const Time now = clock_->Now();
    for (auto it = carts_.begin(); it != carts_.end();) {
      // Only phone-order carts expire, measured from HeldAt against the injected clock's current
      // time.
      const bool expired =
          IsPhoneOrderLabel(it->Label) &&
          std::chrono::nanoseconds(now.UnixNanos() - it->HeldAt.UnixNanos()) > kPhoneCartLifetime;
      if (!expired) {
        ++it;
        continue;
      }
      // Without a passed database an expired cart leaves memory, but its stored copy is not
      // touched here.
      if (database) {
        removeOrBuryLocked(
            database, it->ID,
            "expired phone order dropped from the list but its stored copy could not be deleted");
      }
      it = carts_.erase(it);
    }
    // The entries are copied under the lock so the catalogue lookups below run without holding
    // mu_.
    carts.assign(carts_.begin(), carts_.end());
  }

  std::optional<db::Database::Lease> lease;
  if (database) {
    // If no connection can be had, every line keeps the defaults set below.
    if (auto l = database->Acquire(); l.ok()) lease.emplace(std::move(l).value());
  }
  std::vector<HeldCartSummary> out;
  out.reserve(carts.size());
  for (const auto& cart : carts) {
    HeldCartSummary s{cart.ID, cart.Label, cart.HeldAt, {}, 0, cart.CustomerID, cart.PaymentMethod};
    for (const auto& line : cart.Items) {
      // The total uses the held prices, not the catalogue: 2 × 3.50 plus 1 × 1.00 gives 8.00
      // whether or not the lookups succeed.
      s.Total += line.Price * line.Quantity;
      HeldCartItemDetail d;
      d.VariantID = line.VariantID;
      d.ProductName = kUnknownProduct;
      d.Price = line.Price;
      d.Quantity = line.Quantity;
      // A missing lease skips describeLine, so the name stays "Unknown Product" and the variant
      // name and SKU stay as default-constructed.
      if (lease) describeLine(**lease, line, d);
      s.Items.push_back(std::move(d));
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace zentrel::services
