// The nine kinds of synchronised record and their merge rules.
//
// A pulled record is read into its local type (keys the type does not know are ignored) and
// written through a fixed list of the kind's columns, never through the pulled JSON's keys.
// Identifiers that only mean something on the sending terminal (its row IDs, its customer
// and variant IDs, its ledger entry IDs) are mapped to this terminal's or dropped.
//
// Merges run inside the pull page's transaction (record_sync.cpp), so what one record does
// to several tables (a sale's lines and the shelf, a movement and its variant, a layaway and
// its lines and payments) is stored together or not at all.
#include "cloud/record_kinds.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "accounting/ledger.h"
#include "cloud/http.h"
#include "cloud/record_sync.h"
#include "core/text.h"
#include "db/mapper.h"
#include "db/record_json.h"
#include "logger/logger.h"
#include "models/accounting.h"
#include "models/catalogue.h"
#include "models/ids.h"
#include "models/sales.h"
#include "services/shift_service.h"
#include "services/stock_journal.h"

namespace zentrel::cloud {

using nlohmann::json;
using models::TenantConfig;

namespace {

// Gives the string under `key`, or an empty string when `rec` is not an object, lacks the key, or
// holds something other than a string there, so a number sent in place of a text field reads as
// absent rather than failing.
std::string text(const json& rec, const char* key) {
  if (!rec.is_object() || !rec.contains(key) || !rec[key].is_string()) return "";
  return rec[key].get<std::string>();
}

// Reads a pulled record into its local type; a record of the wrong shape is refused.
template <typename T>
Result<T> decode(const json& rec) {
  // Anything but a JSON object is refused before mapping; the target starts value-initialised, so
  // every field the record does not carry stays at its zero value.
  if (!rec.is_object()) return Error("the record is not an object");
  T out{};
  RETURN_IF_ERROR(db::FromJson(rec, out));
  return out;
}

// Returns the first row matching `condition`, with the named child relations preloaded. A
// not-found answer becomes an empty optional, so callers can branch on "no local copy", while any
// other database error is passed up and aborts the merge.
template <typename T>
Result<std::optional<T>> findBy(db::Connection& conn, const char* condition, db::Value value,
                                std::vector<std::string> preload = {}) {
  db::Query<T> q(conn);
  q.Where(condition, {std::move(value)});
  for (auto& p : preload) q.Preload(p);
  auto found = q.First();
  if (found.ok()) return std::optional<T>(std::move(*found));
  if (db::IsNotFound(found.error())) return std::optional<T>();
  return found.error();
}

// Of `columns`, those whose pulled value is not zero and differs from the local one.
std::vector<std::pair<std::string, db::Value>> changedNonZero(const db::TableSpec& spec,
                                                              const void* local, const void* pulled,
                                                              const std::vector<std::string>& columns) {
  // A column missing from the table spec is skipped, and a pulled value that is zero never
  // overwrites. A field the cloud left out, which decodes as zero, therefore keeps the local
  // value. Example: local discount 5, pulled 0 gives no entry; pulled 7 gives ("discount", 7).
  std::vector<std::pair<std::string, db::Value>> out;
  for (const auto& c : columns) {
    const db::FieldSpec* f = spec.Column(c);
    if (f == nullptr || f->isZero(pulled)) continue;
    db::Value theirs = f->get(pulled);
    if (theirs != f->get(local)) out.emplace_back(c, std::move(theirs));
  }
  return out;
}

// Of `columns`, those whose pulled value differs from the local one.
std::vector<std::pair<std::string, db::Value>> changed(const db::TableSpec& spec, const void* local,
                                                       const void* pulled,
                                                       const std::vector<std::string>& columns) {
  // Unlike changedNonZero, a zero or empty pulled value counts as a change, so the pulled copy can
  // clear a local figure. This is used where the local row is meant to follow the cloud exactly.
  std::vector<std::pair<std::string, db::Value>> out;
  for (const auto& c : columns) {
    const db::FieldSpec* f = spec.Column(c);
    if (f == nullptr) continue;
    db::Value theirs = f->get(pulled);
    if (theirs != f->get(local)) out.emplace_back(c, std::move(theirs));
  }
  return out;
}

// Picks rows whose synced_at is NULL, which is what marks a row as not yet pushed. An empty
// `where` adds no filter. Rows come in `order`, at most `limit` of them, with the named children
// preloaded.
template <typename T>
Result<std::vector<T>> unsynced(db::Connection& conn, const std::string& where,
                                std::vector<db::Value> args, const std::string& order, int limit,
                                std::vector<std::string> preload = {}) {
  db::Query<T> q(conn);
  q.Where("synced_at IS NULL");
  if (!where.empty()) q.Where(where, std::move(args));
  q.Order(order).Limit(limit);
  for (auto& p : preload) q.Preload(p);
  return q.All();
}

// Filler for an empty terminal_id column: this terminal's ID from the configuration.
db::Value terminalOf(const TenantConfig& cfg) { return db::V(cfg.TerminalID); }

// Drops the keys that only mean something on one terminal, so that two copies of a record
// compare by what they say.
void stripLocal(json& j) {
  // The row and foreign IDs, the sync stamps and the creation time are removed, because each
  // terminal assigns its own.
  static const char* kLocal[] = {"id", "layaway_id", "return_id", "journal_entry_id",
                                 "synced_at", "updated_at", "customer_id", "variant_id",
                                 "sale_item_id", "created_at"};
  if (j.is_object()) {
    for (const char* k : kLocal) j.erase(k);
    // Recurses into nested objects and arrays, so the child lines and payments lose these keys
    // too, not just the top-level record.
    for (auto& [k, v] : j.items()) stripLocal(v);
  } else if (j.is_array()) {
    for (auto& v : j) stripLocal(v);
  }
}

// ---- Sales ----

const std::vector<std::string> kSalePullColumns = {
    "branch_id",      "terminal_id",    "terminal_name",     "channel",        "voided_at",
    "voided_by",      "void_reason",    "sales_rep_id",      "sales_rep_name", "customer_id",
    "customer_name",  "customer_phone", "customer_email",    "payment_method", "payment_breakdown",
    "amount_paid",    "subtotal",       "discount",          "vat",            "total_amount",
    "total_upsell",   "status",         "payment_status",    "created_at"};

// The line columns that are compared against the pulled copy and written when a line is updated in
// place.
const std::vector<std::string> kSaleItemColumns = {
    "variant_id", "product_name", "variant_name", "sku",      "quantity",
    "returned_quantity", "base_price", "price",  "unit_cost", "upsell_amount"};

// Units still sold per local variant; a voided sale has put all of its units back.
std::map<uint64_t, int> soldPerVariant(db::Connection& conn, const std::vector<models::SaleItem>& items,
                                       bool voided) {
  // Sums quantity minus returned quantity per resolved local variant. Example: lines of variant 7
  // with 3 sold and 1 returned, and 2 sold and 0 returned, give {7: 4}. Lines whose variant cannot
  // be resolved are left out, and a voided sale gives an empty map.
  std::map<uint64_t, int> totals;
  if (voided) return totals;
  for (const auto& it : items) {
    auto v = resolveLocalVariant(conn, it.VariantID, it.SKU);
    if (v) totals[*v] += it.Quantity - it.ReturnedQuantity;
  }
  return totals;
}

// Two lines are the same sale line when SKU, product name and variant name agree. IDs and figures
// are not compared, so a line whose quantity or price changed is still the same line.
bool sameLine(const models::SaleItem& a, const models::SaleItem& b) {
  return a.SKU == b.SKU && a.ProductName == b.ProductName && a.VariantName == b.VariantName;
}

// Returns true only when something was written, and false for a skipped or unchanged record.
// Because the stored sale, its lines and the shelf counts are adjusted from the difference between
// the old and new units sold, pulling the same copy again changes nothing.
Result<bool> mergeSale(MergeContext& ctx, const json& rec) {
  ASSIGN_OR_RETURN(models::Sale pulled, decode<models::Sale>(rec));
  // A sale without an ID cannot be matched to anything and is skipped.
  if (Trimmed(pulled.ID).empty()) return false;
  db::Connection& tx = ctx.tx;
  // The local copy, if any, is looked up by the sale ID that every terminal shares, with its lines
  // loaded so they can be compared and diffed for stock.
  ASSIGN_OR_RETURN(auto local, findBy<models::Sale>(tx, "id = ?", db::V(pulled.ID), {"Items"}));
  // A local copy the cloud has not seen yet wins; it goes up with the next push.
  if (local && !local->SyncedAt) return false;

  // The sender's customer number is replaced by the local customer found by phone, then e-mail,
  // then name. This lookup may create a local customer.
  pulled.CustomerID = resolveLocalCustomer(tx, pulled.CustomerName, pulled.CustomerPhone,
                                           pulled.CustomerEmail, ctx.now);
  // Stamping synced_at marks the stored copy as already known to the cloud, so the next push does
  // not send it back.
  pulled.SyncedAt = ctx.now;
  pulled.SyncVersion = 0;
  // The lines are held apart from the sale and written separately below, after they have been
  // compared with the stored ones.
  std::vector<models::SaleItem> items = std::move(pulled.Items);
  pulled.Items.clear();
  // The pulled lines as they would be stored here.
  for (auto& it : items) {
    auto v = resolveLocalVariant(tx, it.VariantID, it.SKU);
    it.VariantID = v.value_or(0);
    it.SaleID = pulled.ID;
    it.ID = 0;  // the sender's line number; ours are given on insert
  }

  // For a new sale `before` stays empty, so every pulled unit counts as newly sold when the shelf
  // is adjusted.
  std::map<uint64_t, int> before;
  uint64_t branch = pulled.BranchID;
  if (!local) {
    RETURN_IF_ERROR(db::Create(tx, pulled));
  } else {
    // The units as stored before this merge, taken before the lines can be replaced. A stored void
    // counts as zero units.
    before = soldPerVariant(tx, local->Items, local->Status == "Voided");
    // A pulled copy without a branch is treated as belonging to the stored copy's branch, for the
    // shelf rule below.
    if (branch == 0) branch = local->BranchID;
    auto columns = changedNonZero(models::Sale::Spec(), &*local, &pulled, kSalePullColumns);
    bool linesDiffer = false;
    // An empty pulled line list says nothing about the lines, so only the header is compared.
    // Otherwise the lines are compared position by position, and a difference in count alone
    // already marks them as different.
    if (!items.empty()) {
      linesDiffer = items.size() != local->Items.size();
      for (size_t i = 0; !linesDiffer && i < items.size(); ++i) {
        linesDiffer = !sameLine(items[i], local->Items[i]) ||
                      !changed(models::SaleItem::Spec(), &local->Items[i], &items[i], kSaleItemColumns)
                           .empty();
      }
    }
    // Both the header and the lines match what is stored, so nothing is written and the stock is
    // not touched.
    if (columns.empty() && !linesDiffer) return false;  // nothing new: pulling twice is quiet
    // synced_at is always written alongside the changed columns, so an updated sale is not pushed
    // back.
    columns.emplace_back("synced_at", db::V(ctx.now));
    ASSIGN_OR_RETURN(int64_t n, db::UpdateColumns(tx, models::Sale::Spec(), db::V(pulled.ID), columns));
    (void)n;
    // Lines as stored here when the cloud's say nothing new (a void changes only the sale).
    if (!linesDiffer) items = local->Items;
  }

  // The same lines with new figures (a return on another till) are updated in place, so
  // the local returns that point at them keep pointing at them.
  const bool keepLines = local && items.size() == local->Items.size() &&
                         std::equal(items.begin(), items.end(), local->Items.begin(),
                                    [](const models::SaleItem& a, const models::SaleItem& b) {
                                      // Pulled lines had their IDs reset to 0, so equal non-zero
                                      // IDs occur only when `items` was replaced by the stored
                                      // lines because nothing in them changed. In that case they
                                      // are already in the table.
                                      return a.ID == b.ID && b.ID != 0;
                                    });
  // Same count and the same line at each position, so only figures differ. For example a returned
  // quantity recorded on another till.
  bool inPlace = local && items.size() == local->Items.size() &&
                 std::equal(items.begin(), items.end(), local->Items.begin(), sameLine);
  // When the stored lines are reused, only the header was updated and the lines are not rewritten.
  if (keepLines) {
    // Nothing to write: these are the stored lines.
  } else if (inPlace) {
    // Each line is updated by its local row ID, and only in the item columns that differ, so the
    // return items that point at these rows keep pointing at them.
    for (size_t i = 0; i < items.size(); ++i) {
      auto cols = changed(models::SaleItem::Spec(), &local->Items[i], &items[i], kSaleItemColumns);
      if (cols.empty()) continue;
      ASSIGN_OR_RETURN(int64_t n, db::UpdateColumns(tx, models::SaleItem::Spec(),
                                                    db::V(local->Items[i].ID), cols));
      (void)n;
    }
  } else {
    // The lines no longer correspond (added, removed or reordered), so all stored lines of the
    // sale are deleted and the pulled ones are inserted afresh with new row IDs.
    ASSIGN_OR_RETURN(int64_t n, tx.Run("DELETE FROM sale_items WHERE sale_id = ?", {db::V(pulled.ID)}));
    (void)n;
    for (auto& it : items) {
      // A zero ID lets the insert assign this terminal's own row number.
      it.ID = 0;
      RETURN_IF_ERROR(db::Create(tx, it));
    }
  }

  // This branch's shelf follows the change in units sold; another branch's never does.
  if (branch != 0 && branch == ctx.cfg.BranchID) {
    // The pulled status decides, then the stored one. A sale that ends up voided sells nothing, so
    // its `after` map stays empty.
    const std::string status = !pulled.Status.empty() ? pulled.Status : local ? local->Status : "";
    // The units per variant that are now stored, to compare with `before`. Lines without a local
    // variant are ignored.
    std::map<uint64_t, int> after;
    for (const auto& it : items)
      if (it.VariantID != 0 && status != "Voided") after[it.VariantID] += it.Quantity - it.ReturnedQuantity;
    // A variant whose units changed moves the shelf by old minus new. Example: before {7: 2} and
    // after {7: 5} takes 3 off the shelf; after {7: 1} puts 1 back.
    for (const auto& [variant, units] : after) {
      int old = before.count(variant) ? before[variant] : 0;
      if (old != units) RETURN_IF_ERROR(adjustShelfForRemoteSale(tx, variant, pulled.CreatedAt, old - units));
    }
    // Variants that dropped out of the sale entirely, or whose sale is now voided, return all
    // their units. Example: before {9: 4} with no 9 in after puts 4 back.
    for (const auto& [variant, units] : before) {
      if (!after.count(variant) && units != 0)
        RETURN_IF_ERROR(adjustShelfForRemoteSale(tx, variant, pulled.CreatedAt, units));
    }
  }
  // True means the sale or its lines were written, even when no stock moved.
  return true;
}

// Reads the page answer's "tombstones" array and deletes the local sale named by each sale_id. A
// missing or non-array field is a no-op, and entries without a sale_id are skipped;
// deleteLocalSale itself keeps sales not yet pushed.
Status applyTombstones(MergeContext& ctx, const json& answer) {
  if (!answer.is_object() || !answer.contains("tombstones") || !answer["tombstones"].is_array())
    return Ok();
  for (const auto& t : answer["tombstones"]) {
    const std::string id = text(t, "sale_id");
    if (!id.empty()) RETURN_IF_ERROR(deleteLocalSale(ctx.tx, id));
  }
  return Ok();
}

// ---- Customers ----

Result<bool> mergeCustomer(MergeContext& ctx, const json& rec) {
  // Customers have no shared identity key, so they are matched by their contact details.
  ASSIGN_OR_RETURN(models::Customer pulled, decode<models::Customer>(rec));
  db::Connection& tx = ctx.tx;
  std::optional<models::Customer> local;
  // Only the first non-empty key among phone, e-mail and name is used. A record with a phone that
  // matches no one is treated as new even if its e-mail matches someone here. A record with none
  // of the three is skipped.
  if (!pulled.Phone.empty()) {
    ASSIGN_OR_RETURN(local, findBy<models::Customer>(tx, "phone = ?", db::V(pulled.Phone)));
  } else if (!pulled.Email.empty()) {
    ASSIGN_OR_RETURN(local, findBy<models::Customer>(tx, "email = ?", db::V(pulled.Email)));
  } else if (!pulled.Name.empty()) {
    ASSIGN_OR_RETURN(local, findBy<models::Customer>(tx, "name = ?", db::V(pulled.Name)));
  } else {
    return false;
  }
  // A new customer gets its own local ID and is stamped synced so it is not pushed back. A missing
  // creation time becomes the merge time.
  if (!local) {
    pulled.ID = 0;
    pulled.SyncedAt = ctx.now;
    if (pulled.CreatedAt.IsZero()) pulled.CreatedAt = ctx.now;
    RETURN_IF_ERROR(db::Create(tx, pulled));
    return true;
  }
  // Name, e-mail, phone and notes follow the cloud exactly, so an empty pulled value clears them.
  // Gender and birthday are compared only when the pulled copy carries them, so a blank there
  // never erases local data.
  const bool differs = local->Name != pulled.Name || local->Email != pulled.Email ||
                       local->Phone != pulled.Phone || local->Notes != pulled.Notes ||
                       (!pulled.Gender.empty() && local->Gender != pulled.Gender) ||
                       (!pulled.Birthday.empty() && local->Birthday != pulled.Birthday);
  if (!differs) return false;
  // The same rule on write: the four contact fields are always set, and gender and birthday only
  // when present. updated_at is set to the merge time as well.
  std::vector<std::pair<std::string, db::Value>> cols = {
      {"name", db::V(pulled.Name)},   {"email", db::V(pulled.Email)},
      {"phone", db::V(pulled.Phone)}, {"notes", db::V(pulled.Notes)},
      {"synced_at", db::V(ctx.now)},  {"updated_at", db::V(ctx.now)}};
  if (!pulled.Gender.empty()) cols.emplace_back("gender", db::V(pulled.Gender));
  if (!pulled.Birthday.empty()) cols.emplace_back("birthday", db::V(pulled.Birthday));
  ASSIGN_OR_RETURN(int64_t n, db::UpdateColumns(tx, models::Customer::Spec(), db::V(local->ID), cols));
  (void)n;
  return true;
}

// ---- Debtor payments ----

Result<bool> mergeDebtorPayment(MergeContext& ctx, const json& rec) {
  // Repayments are matched by their client UID; a record without one is skipped.
  ASSIGN_OR_RETURN(models::DebtorPayment p, decode<models::DebtorPayment>(rec));
  if (Trimmed(p.ClientUID).empty()) return false;
  db::Connection& tx = ctx.tx;
  ASSIGN_OR_RETURN(auto existing, findBy<models::DebtorPayment>(tx, "client_uid = ?", db::V(p.ClientUID)));
  // An existing payment is never updated, so pulling it again is quiet.
  if (existing) return false;  // repayments never change once made
  // The debtor is whoever owes the sale here; the sender's customer number means nothing.
  p.CustomerID = 0;
  // The debtor is the local customer of the sale the payment is for. With no sale ID, no local
  // sale, or a sale without a customer, CustomerID stays 0.
  if (!p.SaleID.empty()) {
    ASSIGN_OR_RETURN(auto sale, findBy<models::Sale>(tx, "id = ?", db::V(p.SaleID)));
    if (sale && sale->CustomerID) p.CustomerID = *sale->CustomerID;
  }
  p.ID = 0;
  // The sender's ledger entry ID is dropped, since it names a row only on the sending terminal.
  p.JournalEntryID.reset();
  p.SyncedAt = ctx.now;
  RETURN_IF_ERROR(db::Create(tx, p));
  return true;
}

// ---- Layaways ----

Result<bool> mergeLayaway(MergeContext& ctx, const json& rec) {
  // A layaway is matched by client UID and loaded with its items and payments, which are replaced
  // as a whole when the record changes.
  ASSIGN_OR_RETURN(models::Layaway pulled, decode<models::Layaway>(rec));
  if (Trimmed(pulled.ClientUID).empty()) return false;
  db::Connection& tx = ctx.tx;
  ASSIGN_OR_RETURN(auto local, findBy<models::Layaway>(tx, "client_uid = ?", db::V(pulled.ClientUID),
                                                      {"Items", "Payments"}));
  // A local copy with changes the cloud has not seen is kept, to be pushed later.
  if (local && !local->SyncedAt) return false;  // paid here and not pushed yet: ours wins

  auto customer = resolveLocalCustomer(tx, pulled.CustomerName, pulled.CustomerPhone,
                                       pulled.CustomerEmail, ctx.now);
  // The customer resolved from the pulled contact details is preferred; otherwise the stored
  // copy's customer is kept, else 0.
  pulled.CustomerID = customer.value_or(local ? local->CustomerID : 0);
  // Unresolved variants become 0 rather than keeping a foreign ID that could name another product
  // here.
  for (auto& it : pulled.Items) it.VariantID = resolveLocalVariant(tx, it.VariantID, it.SKU).value_or(0);
  for (auto& p : pulled.Payments) p.JournalEntryID.reset();

  // Both copies are serialised and stripped of per-terminal keys before comparing. Copies that
  // differ only in row IDs, customer or variant IDs, or stamps count as equal and cause no write.
  if (local) {
    json a = db::ToJson(*local), b = db::ToJson(pulled);
    stripLocal(a);
    stripLocal(b);
    if (a == b) return false;
  }
  // Children are detached before the header is saved, then written below under the header's local
  // ID.
  std::vector<models::LayawayItem> items = std::move(pulled.Items);
  std::vector<models::LayawayPayment> payments = std::move(pulled.Payments);
  pulled.Items.clear();
  pulled.Payments.clear();
  pulled.SyncedAt = ctx.now;
  // An existing layaway keeps its local row ID; its items and payments are deleted and reinserted
  // from the pulled copy.
  if (local) {
    pulled.ID = local->ID;
    RETURN_IF_ERROR(db::Save(tx, pulled));
    ASSIGN_OR_RETURN(int64_t a, tx.Run("DELETE FROM layaway_items WHERE layaway_id = ?", {db::V(pulled.ID)}));
    ASSIGN_OR_RETURN(int64_t b, tx.Run("DELETE FROM layaway_payments WHERE layaway_id = ?", {db::V(pulled.ID)}));
    (void)a;
    (void)b;
  } else {
    // A new layaway gets an ID assigned on insert, which the child rows use below.
    pulled.ID = 0;
    RETURN_IF_ERROR(db::Create(tx, pulled));
  }
  // Every child row gets a fresh ID and points at the local header.
  for (auto& it : items) {
    it.ID = 0;
    it.LayawayID = pulled.ID;
    RETURN_IF_ERROR(db::Create(tx, it));
  }
  for (auto& p : payments) {
    p.ID = 0;
    p.LayawayID = pulled.ID;
    RETURN_IF_ERROR(db::Create(tx, p));
  }
  return true;
}

// ---- Sale returns ----

Result<bool> mergeSaleReturn(MergeContext& ctx, const json& rec) {
  // Returns are matched by client UID and, once stored, never changed, so a repeated pull is
  // quiet.
  ASSIGN_OR_RETURN(models::SaleReturn r, decode<models::SaleReturn>(rec));
  if (Trimmed(r.ClientUID).empty()) return false;
  db::Connection& tx = ctx.tx;
  ASSIGN_OR_RETURN(auto existing, findBy<models::SaleReturn>(tx, "client_uid = ?", db::V(r.ClientUID)));
  if (existing) return false;  // returns never change once made
  // The return items and replacement items are inserted after the header, because they need the
  // return's local ID.
  std::vector<models::SaleReturnItem> items = std::move(r.Items);
  std::vector<models::SaleExchangeItem> replacements = std::move(r.ReplacementItems);
  r.Items.clear();
  r.ReplacementItems.clear();
  r.ID = 0;
  r.SyncedAt = ctx.now;
  // db::Create is relied on to fill r.ID, which every child row below points at.
  RETURN_IF_ERROR(db::Create(tx, r));
  for (auto& it : items) {
    it.ID = 0;
    it.ReturnID = r.ID;
    it.VariantID = resolveLocalVariant(tx, it.VariantID, it.SKU).value_or(0);
    // The sale's line here, found by what it sold.
    auto line = tx.Scalar(
        "SELECT id FROM sale_items WHERE sale_id = ? AND sku = ? AND product_name = ? AND "
        "variant_name = ? ORDER BY id LIMIT 1",
        {db::V(r.SaleID), db::V(it.SKU), db::V(it.ProductName), db::V(it.VariantName)});
    // The return item points at the lowest-numbered local line of the same sale with the same SKU,
    // product and variant name, or at 0 when the query fails or yields no integer.
    it.SaleItemID = line.ok() && std::holds_alternative<int64_t>(*line)
                        ? static_cast<uint64_t>(std::get<int64_t>(*line))
                        : 0;
    RETURN_IF_ERROR(db::Create(tx, it));
  }
  // Replacement items carry no sale-line link, only the resolved local variant.
  for (auto& it : replacements) {
    it.ID = 0;
    it.ReturnID = r.ID;
    it.VariantID = resolveLocalVariant(tx, it.VariantID, it.SKU).value_or(0);
    RETURN_IF_ERROR(db::Create(tx, it));
  }
  return true;
}

// ---- Stock movements ----

Result<bool> mergeStockMovement(MergeContext& ctx, const json& rec) {
  // A movement without a client UID is skipped; its own terminal's movements were skipped on the
  // line above.
  ASSIGN_OR_RETURN(models::StockMovement m, decode<models::StockMovement>(rec));
  if (Trimmed(m.ClientUID).empty()) return false;
  // Our own movements are in our stock already.
  if (!ctx.cfg.TerminalID.empty() && m.TerminalID == ctx.cfg.TerminalID) return false;
  // A movement for another branch is skipped. When either the movement's branch or this terminal's
  // branch is 0, the movement is accepted. Example: movement branch 3 with configured branch 0 is
  // taken.
  if (m.BranchID != 0 && ctx.cfg.BranchID != 0 && m.BranchID != ctx.cfg.BranchID) return false;
  db::Connection& tx = ctx.tx;
  // Client UIDs make movements idempotent: one already stored is never applied twice.
  ASSIGN_OR_RETURN(auto existing, findBy<models::StockMovement>(tx, "client_uid = ?", db::V(m.ClientUID)));
  if (existing) return false;
  auto variant = resolveLocalVariant(tx, m.VariantID, m.SKU);
  // The sender's variant number could name another product here: kept only when resolved.
  m.VariantID = variant.value_or(0);
  m.ID = 0;
  m.SyncedAt = ctx.now;
  // The movement is stored even when its variant is unknown here, so it is not fetched again on a
  // later pull.
  RETURN_IF_ERROR(db::Create(tx, m));
  if (!variant) return false;  // kept, but it moves no stock here
  // A movement that cannot be applied is logged and reported as unchanged. The stored row stays,
  // and the rest of the page goes on.
  if (Status s = services::stock::ApplyMovementToVariant(tx, m); !s.ok()) {
    logger::Warn("a stock movement from the cloud could not be applied",
                 {logger::Str("client_uid", m.ClientUID), logger::Err(s.error())});
    return false;
  }
  return true;
}

// ---- Journal entries ----

Status backfillJournalUIDs(db::Connection& conn, const TenantConfig& cfg) {
  // Gives each journal entry that has no uid a fresh UUID and this terminal's ID, so the
  // accounting select, which takes only entries with a uid, can push it. The query is unscoped and
  // takes at most 500 rows per call; the rest are done on later pushes.
  ASSIGN_OR_RETURN(auto rows, db::Query<models::JournalEntry>(conn)
                                  .Unscoped()
                                  .Where("uid IS NULL OR uid = ''")
                                  .Limit(500)
                                  .All());
  for (const auto& e : rows) {
    ASSIGN_OR_RETURN(int64_t n, conn.Run("UPDATE journal_entries SET uid = ?, terminal_id = ? WHERE id = ?",
                                         {db::V(models::NewUUID()), db::V(cfg.TerminalID), db::V(e.ID)}));
    (void)n;
  }
  return Ok();
}

// Account IDs are local, so each line goes up by account code and name instead. Missing terminal
// and branch are filled from the configuration.
json entryPayload(db::Connection& conn, const models::JournalEntry& e, const TenantConfig& cfg) {
  json lines = json::array();
  for (const auto& l : e.Lines) {
    std::string code = l.AccountCode, name = l.AccountName;
    // A line stored without a code borrows its account's code and name. If the lookup fails, both
    // stay empty.
    if (code.empty() && l.AccountID != 0) {
      if (auto a = db::FindByID<models::Account>(conn, l.AccountID); a.ok()) {
        code = a->Code;
        name = a->Name;
      }
    }
    lines.push_back({{"account_code", code}, {"account_name", name}, {"debit", l.Debit}, {"credit", l.Credit}});
  }
  return {{"uid", e.UID},
          {"terminal_id", e.TerminalID.empty() ? cfg.TerminalID : e.TerminalID},
          {"branch_id", e.BranchID != 0 ? e.BranchID : cfg.BranchID},
          {"transaction_date", e.TransactionDate.JsonText()},
          {"reference", e.Reference},
          {"description", e.Description},
          {"status", e.Status},
          {"is_reversed", e.IsReversed},
          {"posted_by_id", e.PostedByID},
          {"created_at", e.CreatedAt.JsonText()},
          {"lines", std::move(lines)}};
}

// Gives 0.0 when the key is missing or does not hold a number.
double number(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_number() ? j[key].get<double>() : 0.0;
}

// The lines of a pulled entry, each on the local account of its code (made when missing).
Result<std::vector<models::JournalLine>> mirroredLines(MergeContext& ctx, const json& rec) {
  // A record without a lines array gives no lines.
  std::vector<models::JournalLine> lines;
  if (!rec.contains("lines") || !rec["lines"].is_array()) return lines;
  for (const auto& l : rec["lines"]) {
    models::JournalLine line;
    line.AccountCode = text(l, "account_code");
    line.AccountName = text(l, "account_name");
    // Each line's account is found by code, or created here. A line with an empty code gets
    // account 0.
    ASSIGN_OR_RETURN(line.AccountID, resolveMirroredAccount(ctx.tx, ctx.cfg, line.AccountCode, line.AccountName));
    line.Debit = number(l, "debit");
    line.Credit = number(l, "credit");
    lines.push_back(std::move(line));
  }
  return lines;
}

// Only non-negative integers count. A negative, fractional or string value gives 0.
uint64_t unsignedOf(const json& rec, const char* key) {
  return rec.contains(key) && rec[key].is_number_unsigned() ? rec[key].get<uint64_t>() : 0;
}

// Journal entries are read field by field from the JSON rather than decoded, and are matched by
// their shared uid.
Result<bool> mergeJournalEntry(MergeContext& ctx, const json& rec) {
  const std::string uid = text(rec, "uid");
  if (Trimmed(uid).empty()) return false;
  db::Connection& tx = ctx.tx;
  const std::string status = text(rec, "status");
  // Only a JSON boolean true counts as reversed. A missing or non-boolean value is false.
  const bool reversed = rec.contains("is_reversed") && rec["is_reversed"].is_boolean() &&
                        rec["is_reversed"].get<bool>();
  db::Query<models::JournalEntry> q(tx);
  // The lookup is unscoped, so a local entry a default scope would hide still matches, and no
  // duplicate is created for it.
  auto local = q.Unscoped().Where("uid = ?", {db::V(uid)}).Preload("Lines").First();
  if (local.ok()) {
    bool changedHere = false;
    // Lines are added to an existing entry only when it has none and the cloud sends some. Lines
    // that are already stored are never rewritten.
    if (local->Lines.empty() && rec.contains("lines") && rec["lines"].is_array() && !rec["lines"].empty()) {
      ASSIGN_OR_RETURN(auto lines, mirroredLines(ctx, rec));
      for (auto& l : lines) {
        l.JournalEntryID = local->ID;
        RETURN_IF_ERROR(db::Create(tx, l));
      }
      changedHere = true;
    }
    // A change in status or reversal rewrites those two fields and also the description, and
    // stamps the entry synced.
    if (local->Status != status || local->IsReversed != reversed) {
      ASSIGN_OR_RETURN(int64_t n, db::UpdateColumns(tx, models::JournalEntry::Spec(), db::V(local->ID),
                                                    {{"status", db::V(status)},
                                                     {"is_reversed", db::V(reversed)},
                                                     {"description", db::V(text(rec, "description"))},
                                                     {"synced_at", db::V(ctx.now)}}));
      (void)n;
      changedHere = true;
    }
    // ledgerChanged is only ever set within a page, never cleared, so one changed entry marks the
    // whole page.
    ctx.ledgerChanged = ctx.ledgerChanged || changedHere;
    return changedHere;
  }
  // Any lookup error other than not-found aborts the merge.
  if (!db::IsNotFound(local.error())) return local.error();

  models::JournalEntry e;
  e.UID = uid;
  // The transaction date decides the period check before anything is written.
  e.TransactionDate = parseCloudTime(text(rec, "transaction_date"));
  // A closed book is not reopened by a late copy: the entry is left out for good.
  if (accounting::Ledger(nullptr, tx).PeriodIsLocked(e.TransactionDate)) {
    logger::Printf("[PullJournalEntries] %s falls in a locked period; not mirrored", uid.c_str());
    return false;
  }
  // Lines and their accounts are resolved before the header, so a failing account lookup stops the
  // merge before the entry is created.
  ASSIGN_OR_RETURN(auto lines, mirroredLines(ctx, rec));
  e.TerminalID = text(rec, "terminal_id");
  e.BranchID = unsignedOf(rec, "branch_id");
  e.Reference = text(rec, "reference");
  e.Description = text(rec, "description");
  e.Status = status;
  e.IsReversed = reversed;
  e.PostedByID = unsignedOf(rec, "posted_by_id");
  e.CreatedAt = parseCloudTime(text(rec, "created_at"));
  e.TenantID = ctx.cfg.TenantID;
  e.SyncedAt = ctx.now;
  RETURN_IF_ERROR(db::Create(tx, e));
  for (auto& l : lines) {
    l.JournalEntryID = e.ID;
    RETURN_IF_ERROR(db::Create(tx, l));
  }
  // A new entry always counts as a ledger change.
  ctx.ledgerChanged = true;
  return true;
}

// ---- Shifts and time cards ----

bool ownCopy(const std::string& uid, const TenantConfig& cfg) {
  // True when the uid begins with this terminal's ID and a colon. Example: terminal "T1" owns
  // "T1:42" but not "T10:42". An empty terminal ID owns nothing.
  return !cfg.TerminalID.empty() && uid.rfind(cfg.TerminalID + ":", 0) == 0;
}

// A row of this terminal that has changes the cloud has not seen.
bool ownUnsynced(const std::string& terminal, const std::optional<Time>& syncedAt,
                 const TenantConfig& cfg) {
  // The row was made on this terminal, or carries no terminal, and has not been pushed.
  return !syncedAt && (terminal.empty() || terminal == cfg.TerminalID);
}

// The shift fields a pulled copy may change on a stored one, mostly those set when the shift
// closes.
const std::vector<std::string> kShiftPullColumns = {
    "status", "actual_cash", "shortage_overage", "total_sales", "is_auto_closed",
    "auto_close_reason", "needs_cash_reconciliation", "notes", "closed_at"};

// Shifts arriving from the cloud are matched by their cloud uid; the terminal's own copies coming
// back are ignored.
Result<bool> mergeShift(MergeContext& ctx, const json& rec) {
  const std::string uid = text(rec, "uid");
  if (Trimmed(uid).empty() || ownCopy(uid, ctx.cfg)) return false;
  // The cloud's uid and the sender's row ID are removed before decoding, so neither lands in a
  // local field. The uid is kept as CloudUID instead.
  json j = rec;
  j.erase("uid");
  j.erase("id");
  ASSIGN_OR_RETURN(models::Shift pulled, decode<models::Shift>(j));
  pulled.CloudUID = uid;
  db::Connection& tx = ctx.tx;
  ASSIGN_OR_RETURN(auto local, findBy<models::Shift>(tx, "cloud_uid = ?", db::V(uid)));
  // A new shift is stored unsynced with version 0. The shift push takes only closed shifts of this
  // terminal or without a terminal.
  if (!local) {
    pulled.ID = 0;
    pulled.SyncedAt.reset();
    pulled.SyncVersion = 0;
    RETURN_IF_ERROR(db::Create(tx, pulled));
    return true;
  }
  // A local shift with unpushed changes keeps them.
  if (ownUnsynced(local->TerminalID, local->SyncedAt, ctx.cfg)) return false;
  // A closed shift stays closed whatever copy arrives later.
  if (local->Status == "closed" && pulled.Status != "closed") return false;
  // Only the listed columns are compared and written, so zero values in the pulled copy can clear
  // them.
  auto cols = changed(models::Shift::Spec(), &*local, &pulled, kShiftPullColumns);
  if (cols.empty()) return false;
  ASSIGN_OR_RETURN(int64_t n, db::UpdateColumns(tx, models::Shift::Spec(), db::V(local->ID), cols));
  (void)n;
  return true;
}

// Time cards are matched by cloud uid, with the same handling as shifts.
Result<bool> mergeTimeCard(MergeContext& ctx, const json& rec) {
  const std::string uid = text(rec, "uid");
  if (Trimmed(uid).empty() || ownCopy(uid, ctx.cfg)) return false;
  json j = rec;
  j.erase("uid");
  j.erase("id");
  ASSIGN_OR_RETURN(models::TimeCard pulled, decode<models::TimeCard>(j));
  pulled.CloudUID = uid;
  db::Connection& tx = ctx.tx;
  ASSIGN_OR_RETURN(auto local, findBy<models::TimeCard>(tx, "cloud_uid = ?", db::V(uid)));
  if (!local) {
    pulled.ID = 0;
    pulled.SyncedAt.reset();
    pulled.SyncVersion = 0;
    RETURN_IF_ERROR(db::Create(tx, pulled));
    return true;
  }
  // A clock-out made here after the push survives the pull of the older copy.
  if (ownUnsynced(local->TerminalID, local->SyncedAt, ctx.cfg)) return false;
  // A local clock-out is never undone by a pulled copy that has none.
  if (local->ClockOut && !pulled.ClockOut) return false;
  // Only clock_out and duration are taken from a stored card's newer copy.
  auto cols = changed(models::TimeCard::Spec(), &*local, &pulled, {"clock_out", "duration"});
  if (cols.empty()) return false;
  ASSIGN_OR_RETURN(int64_t n, db::UpdateColumns(tx, models::TimeCard::Spec(), db::V(local->ID), cols));
  (void)n;
  return true;
}

// Takes this terminal's unsynced cards in ID order. A card without a cloud uid gets a UUID written
// to the row before sending, so a retried push reuses it. The push key is the local ID.
Result<std::vector<Outgoing>> selectTimeCards(db::Connection& conn, const TenantConfig& cfg, int limit) {
  ASSIGN_OR_RETURN(auto cards, unsynced<models::TimeCard>(conn, "terminal_id = ?", {db::V(cfg.TerminalID)},
                                                          "id", limit));
  std::vector<Outgoing> out;
  for (auto& c : cards) {
    if (Trimmed(c.CloudUID).empty()) {
      c.CloudUID = models::NewUUID();
      ASSIGN_OR_RETURN(int64_t n, conn.Run("UPDATE time_cards SET cloud_uid = ? WHERE id = ?",
                                           {db::V(c.CloudUID), db::V(c.ID)}));
      (void)n;
    }
    out.push_back({std::to_string(c.ID), c.SyncVersion, db::ToJson(c)});
  }
  return out;
}

// The select of a kind identified by its client UID: unsynced records that have one (older
// records made before identities were stamped never go up), with their child rows.
template <typename T>
std::function<Result<std::vector<Outgoing>>(db::Connection&, const TenantConfig&, int)> byClientUID(
    std::string order = "id", std::vector<std::string> preload = {}) {
  // Records are keyed by client UID and sent with version 0. Rows whose client_uid is empty are
  // never selected.
  return [order = std::move(order), preload = std::move(preload)](
             db::Connection& conn, const TenantConfig&, int limit) -> Result<std::vector<Outgoing>> {
    // The extra filter passes no arguments; `order` and `preload` come from the kind.
    ASSIGN_OR_RETURN(auto rows, unsynced<T>(conn, "client_uid <> ''", {}, order, limit, preload));
    std::vector<Outgoing> out;
    for (auto& r : rows) out.push_back({r.ClientUID, 0, db::ToJson(r)});
    return out;
  };
}

// Builds the table of nine kinds, each pairing a push path, a select, a pull path and cursor, and
// a merge. Each kind's index is its position in the list.
std::vector<RecordKind> buildKinds() {
  std::vector<RecordKind> kinds;

  {
    RecordKind k;
    k.name = "sales";
    k.pushPath = "/api/v1/tenant/sales/sync";
    k.table = &models::Sale::Spec();
    k.identityColumn = "id";
    k.versioned = true;
    k.listsAccepted = true;
    k.batch = 100;
    k.batches = 50;
    k.fillWhenEmpty = {{"terminal_id", terminalOf},
                       {"terminal_name", [](const TenantConfig& c) { return db::V(c.TerminalName); }}};
    // Terminal and branch are filled from the configuration only in the outgoing copy when the
    // sale has none; the stored row is not changed here.
    k.select = [](db::Connection& conn, const TenantConfig& cfg, int limit) -> Result<std::vector<Outgoing>> {
      // Unsynced sales go in creation order, with the ID breaking ties, and carry their lines.
      ASSIGN_OR_RETURN(auto sales, unsynced<models::Sale>(conn, "", {}, "created_at, id", limit, {"Items"}));
      std::vector<Outgoing> out;
      for (auto& s : sales) {
        if (Trimmed(s.TerminalID).empty()) {
          s.TerminalID = cfg.TerminalID;
          s.TerminalName = cfg.TerminalName;
        }
        if (s.BranchID == 0 && cfg.BranchID != 0) s.BranchID = cfg.BranchID;
        out.push_back({s.ID, s.SyncVersion, db::ToJson(s)});
      }
      return out;
    };
    k.pullPath = "/api/v1/tenant/sales";
    k.pageKey = "sales";
    k.cursorColumn = "last_sales_pull_at";
    k.cursor = &TenantConfig::LastSalesPullAt;
    k.cursorRule = CursorRule::kNewestOrServerTime;
    k.event = events::Event::kSalesUpdated;
    k.merge = mergeSale;
    // applyTombstones is the page hook, handling the deletions the page answer lists.
    k.afterPage = applyTombstones;
    kinds.push_back(std::move(k));
  }
  {
    RecordKind k;
    k.name = "customers";
    k.pushPath = "/api/v1/tenant/customers/sync";
    k.table = &models::Customer::Spec();
    k.identityColumn = "id";
    k.batch = 200;
    // Customers are keyed by their local row ID as a string, with version 0.
    k.select = [](db::Connection& conn, const TenantConfig&, int limit) -> Result<std::vector<Outgoing>> {
      ASSIGN_OR_RETURN(auto rows, unsynced<models::Customer>(conn, "", {}, "id", limit));
      std::vector<Outgoing> out;
      for (auto& c : rows) out.push_back({std::to_string(c.ID), 0, db::ToJson(c)});
      return out;
    };
    k.pullPath = "/api/v1/tenant/customers";
    k.pageKey = "customers";
    k.cursorColumn = "last_customers_pull_at";
    k.cursor = &TenantConfig::LastCustomersPullAt;
    k.cursorRule = CursorRule::kNewestOrServerTime;
    k.event = events::Event::kCustomersUpdated;
    k.merge = mergeCustomer;
    kinds.push_back(std::move(k));
  }
  {
    RecordKind k;
    k.name = "debtor-payments";
    k.pushPath = "/api/v1/tenant/debtor-payments/sync";
    k.table = &models::DebtorPayment::Spec();
    k.identityColumn = "client_uid";
    k.batch = 200;
    // Debtor payments go by client UID in ID order, with no child rows.
    k.select = byClientUID<models::DebtorPayment>();
    k.pullPath = "/api/v1/tenant/debtor-payments";
    k.pageKey = "payments";
    k.cursorColumn = "last_debtor_payments_pull_at";
    k.cursor = &TenantConfig::LastDebtorPaymentsPullAt;
    k.event = events::Event::kDebtorsUpdated;
    k.merge = mergeDebtorPayment;
    kinds.push_back(std::move(k));
  }
  {
    RecordKind k;
    k.name = "layaways";
    k.pushPath = "/api/v1/tenant/layaways/sync";
    k.table = &models::Layaway::Spec();
    k.identityColumn = "client_uid";
    k.batch = 100;
    // Items and payments are preloaded so the pushed layaway carries them.
    k.select = byClientUID<models::Layaway>("id", {"Items", "Payments"});
    k.pullPath = "/api/v1/tenant/layaways";
    k.pageKey = "layaways";
    k.cursorColumn = "last_layaways_pull_at";
    k.cursor = &TenantConfig::LastLayawaysPullAt;
    k.event = events::Event::kLayawaysUpdated;
    k.merge = mergeLayaway;
    kinds.push_back(std::move(k));
  }
  {
    RecordKind k;
    k.name = "sale-returns";
    k.pushPath = "/api/v1/tenant/sale-returns/sync";
    k.table = &models::SaleReturn::Spec();
    k.identityColumn = "client_uid";
    k.batch = 100;
    // Returns carry both their returned and their replacement items.
    k.select = byClientUID<models::SaleReturn>("id", {"Items", "ReplacementItems"});
    k.pullPath = "/api/v1/tenant/sale-returns";
    k.pageKey = "returns";
    k.cursorColumn = "last_sale_returns_pull_at";
    k.cursor = &TenantConfig::LastSaleReturnsPullAt;
    k.event = events::Event::kSaleReturnsUpdated;
    k.merge = mergeSaleReturn;
    kinds.push_back(std::move(k));
  }
  {
    RecordKind k;
    k.name = "stock-movements";
    k.pushPath = "/api/v1/tenant/stock-movements/sync";
    k.table = &models::StockMovement::Spec();
    k.identityColumn = "client_uid";
    k.listsAccepted = true;
    k.batch = 100;
    k.batches = 20;
    // Movements go in the order they happened, with the ID breaking ties.
    k.select = byClientUID<models::StockMovement>("occurred_at, id");
    k.pullPath = "/api/v1/tenant/stock-movements";
    k.pageKey = "movements";
    k.cursorColumn = "last_stock_movements_pull_at";
    k.cursor = &TenantConfig::LastStockMovementsPullAt;
    k.event = events::Event::kStockUpdated;
    k.merge = mergeStockMovement;
    kinds.push_back(std::move(k));
  }
  {
    RecordKind k;
    k.name = "accounting";
    k.pushPath = "/api/v1/tenant/accounting/sync";
    k.table = &models::JournalEntry::Spec();
    k.identityColumn = "uid";
    k.batch = 100;
    k.fillWhenEmpty = {{"terminal_id", terminalOf}};
    // The uid backfill runs before the select, whose uid <> '' filter would otherwise skip entries
    // made without one.
    k.beforePush = backfillJournalUIDs;
    k.select = [](db::Connection& conn, const TenantConfig& cfg, int limit) -> Result<std::vector<Outgoing>> {
      // Entries go up in the entryPayload shape, keyed by uid, with their lines preloaded.
      ASSIGN_OR_RETURN(auto rows, unsynced<models::JournalEntry>(conn, "uid <> ''", {}, "id", limit, {"Lines"}));
      std::vector<Outgoing> out;
      for (auto& e : rows) out.push_back({e.UID, 0, entryPayload(conn, e, cfg)});
      return out;
    };
    k.pullPath = "/api/v1/tenant/accounting";
    k.pageKey = "entries";
    k.cursorColumn = "last_accounting_pull_at";
    k.cursor = &TenantConfig::LastAccountingPullAt;
    k.cursorRule = CursorRule::kNewestOrServerTime;
    k.pages = 40;
    k.needsTerminalID = true;
    k.stopAtFailure = true;
    // The pull asks the cloud to leave out this terminal's own entries; the terminal ID is escaped
    // for the query.
    k.extraQuery = [](const TenantConfig& cfg) {
      return "exclude_terminal=" + escapePathSegment(cfg.TerminalID);
    };
    k.merge = mergeJournalEntry;
    kinds.push_back(std::move(k));
  }
  {
    RecordKind k;
    k.name = "shifts";
    k.pushPath = "/api/v1/tenant/shifts/sync";
    k.table = &models::Shift::Spec();
    k.identityColumn = "id";
    k.versioned = true;
    k.batch = 100;
    k.batches = 50;
    k.fillWhenEmpty = {{"terminal_id", terminalOf}};
    k.select = [](db::Connection& conn, const TenantConfig& cfg, int limit) -> Result<std::vector<Outgoing>> {
      // Open shifts wait until they are closed.
      ASSIGN_OR_RETURN(auto rows, unsynced<models::Shift>(
                                      conn,
                                      "status = 'closed' AND (terminal_id = ? OR terminal_id IS NULL OR "
                                      "terminal_id = '')",
                                      {db::V(cfg.TerminalID)}, "id", limit));
      // Shifts without a terminal are sent as this terminal's in the outgoing copy, keyed by local
      // ID with their sync version.
      std::vector<Outgoing> out;
      for (auto& s : rows) {
        if (s.TerminalID.empty()) s.TerminalID = cfg.TerminalID;
        out.push_back({std::to_string(s.ID), s.SyncVersion, db::ToJson(s)});
      }
      return out;
    };
    k.pullPath = "/api/v1/tenant/shifts";
    k.cursorColumn = "last_shifts_pull_at";
    k.cursor = &TenantConfig::LastShiftsPullAt;
    k.cursorRule = CursorRule::kNewestOnly;
    k.sendsLimit = false;
    k.merge = mergeShift;
    // Duplicate shifts are healed around the pull; a failure is only logged and does not stop it.
    k.aroundPull = [](db::Connection& conn) {
      if (Status s = services::HealShiftDuplicates(conn); !s.ok())
        logger::Warn("could not heal duplicate shifts", {logger::Err(s.error())});
    };
    kinds.push_back(std::move(k));
  }
  {
    RecordKind k;
    k.name = "timecards";
    k.pushPath = "/api/v1/tenant/timecards/sync";
    k.table = &models::TimeCard::Spec();
    k.identityColumn = "id";
    k.versioned = true;
    k.batch = 200;
    k.batches = 50;
    k.select = selectTimeCards;
    k.pullPath = "/api/v1/tenant/timecards";
    k.cursorColumn = "last_time_cards_pull_at";
    k.cursor = &TenantConfig::LastTimeCardsPullAt;
    k.cursorRule = CursorRule::kNewestOnly;
    k.sendsLimit = false;
    k.merge = mergeTimeCard;
    // Duplicate time cards are healed the same way; a failure is only logged.
    k.aroundPull = [](db::Connection& conn) {
      if (Status s = services::HealTimeCardDuplicates(conn); !s.ok())
        logger::Warn("could not heal duplicate time cards", {logger::Err(s.error())});
    };
    kinds.push_back(std::move(k));
  }
  // Each kind's index matches its position in the list.
  for (size_t i = 0; i < kinds.size(); ++i) {
    kinds[i].index = i;
    // A cursor column that the configuration does not have would fail every pull.
    if (TenantConfig::Spec().Column(kinds[i].cursorColumn) == nullptr) std::abort();
  }
  // The startup check above stops the program on a cursor column the configuration lacks, so the
  // list returned here always has valid cursor columns.
  return kinds;
}

}  // namespace

// Built once on first use; C++ static initialisation makes that first build happen exactly once
// even with concurrent callers.
const std::vector<RecordKind>& AllKinds() {
  static const std::vector<RecordKind> kinds = buildKinds();
  return kinds;
}

// ---- Shared merge rules ----

std::optional<uint64_t> resolveLocalVariant(db::Connection& conn, uint64_t variantID,
                                            const std::string& sku) {
  // A non-blank SKU decides alone: when it matches no variant, the variant ID is not tried.
  // Example: SKU "A1" unknown here gives nullopt even if ID 5 exists. The ID is used only when the
  // SKU is blank. Any lookup error gives nullopt.
  const std::string code = Trimmed(sku);
  Result<models::ProductVariant> found =
      !code.empty() ? db::Query<models::ProductVariant>(conn).Where("sku = ?", {db::V(code)}).First()
      : variantID != 0 ? db::FindByID<models::ProductVariant>(conn, variantID)
                       : Result<models::ProductVariant>(db::errNotFound);
  if (!found.ok()) return std::nullopt;
  return found->ID;
}

std::optional<uint64_t> resolveLocalCustomer(db::Connection& conn, const std::string& name,
                                             const std::string& phone, const std::string& email,
                                             const Time& now) {
  // With nothing to match on there is no customer.
  if (name.empty() && phone.empty() && email.empty()) return std::nullopt;
  // The same single-key order as mergeCustomer: phone, then e-mail, then name.
  Result<std::optional<models::Customer>> found =
      !phone.empty()   ? findBy<models::Customer>(conn, "phone = ?", db::V(phone))
      : !email.empty() ? findBy<models::Customer>(conn, "email = ?", db::V(email))
                       : findBy<models::Customer>(conn, "name = ?", db::V(name));
  // A lookup error gives no customer rather than failing the merge.
  if (!found.ok()) return std::nullopt;
  if (*found) return (*found)->ID;
  // A name alone never creates a customer, since names are too weak to identify one.
  if (phone.empty() && email.empty()) return std::nullopt;
  models::Customer c;
  // A missing name becomes "Customer " followed by the phone, or the e-mail when there is no
  // phone.
  c.Name = !name.empty() ? name : "Customer " + (!phone.empty() ? phone : email);
  c.Phone = phone;
  c.Email = email;
  c.CreatedAt = now;
  c.UpdatedAt = now;
  c.SyncedAt = now;  // the cloud has it already
  // A failed insert gives no customer rather than an error.
  if (!db::Create(conn, c).ok()) return std::nullopt;
  return c.ID;
}

// Adds `change` to the variant's stock: negative for units sold, positive for units put back.
Status adjustShelfForRemoteSale(db::Connection& conn, uint64_t variantID, const Time& saleTime,
                                int change) {
  if (change == 0) return Ok();
  auto v = db::Query<models::ProductVariant>(conn).Unscoped().Where("id = ?", {db::V(variantID)}).First();
  // An unknown variant is not an error; other lookup errors are passed up.
  if (!v.ok()) return db::IsNotFound(v.error()) ? Ok() : Status(v.error());
  // A count taken after the sale already holds it.
  if (!v->StockCountedAt.IsZero() && saleTime <= v->StockCountedAt) return Ok();
  // Stock never goes below zero. Example: quantity 2 with a change of -5 stores 0.
  const int quantity = std::max(0, v->Quantity + change);
  ASSIGN_OR_RETURN(int64_t n, db::UpdateColumns(conn, models::ProductVariant::Spec(), db::V(variantID),
                                                {{"quantity", db::V(quantity)}}));
  (void)n;
  return Ok();
}

// Deletes a sale and its lines by sale ID. A sale that is not stored here leads to deletes that
// match no rows.
Status deleteLocalSale(db::Connection& conn, const std::string& saleID) {
  ASSIGN_OR_RETURN(auto sale, findBy<models::Sale>(conn, "id = ?", db::V(saleID)));
  // A sale not yet pushed is kept.
  if (sale && !sale->SyncedAt) {
    logger::Printf("[sync] keeping sale %s: it has not reached the cloud, so this deletion cannot be about it",
                   saleID.c_str());
    return Ok();
  }
  // Lines are deleted before the sale that they belong to.
  ASSIGN_OR_RETURN(int64_t a, conn.Run("DELETE FROM sale_items WHERE sale_id = ?", {db::V(saleID)}));
  ASSIGN_OR_RETURN(int64_t b, conn.Run("DELETE FROM sales WHERE id = ?", {db::V(saleID)}));
  (void)a;
  (void)b;
  return Ok();
}

// Finds the local account with the given code, or creates one, so that mirrored lines always have
// an account.
Result<uint64_t> resolveMirroredAccount(db::Connection& conn, const TenantConfig& cfg,
                                        const std::string& code, const std::string& name) {
  // An empty code gives account 0 and creates nothing.
  if (code.empty()) return uint64_t{0};
  auto found = db::Query<models::Account>(conn).Where("code = ?", {db::V(code)}).First();
  if (found.ok()) return found->ID;
  // A lookup error other than not-found is passed up rather than leading to a second account with
  // the same code.
  if (!db::IsNotFound(found.error())) return found.error();
  models::Account a;
  // A configuration without a tenant gives the new account tenant 1.
  a.TenantID = cfg.TenantID != 0 ? cfg.TenantID : 1;
  a.Code = code;
  a.Name = !name.empty() ? name : "Account " + code;
  a.AccountType = "G";
  // The first character of the code chooses the category; the code is known to be non-empty here.
  // Example: "4100" becomes revenue, and "5200" or any code not starting with 1 to 4 becomes an
  // expense.
  switch (code[0]) {
    case '1': a.Category = "asset"; a.SubCategory = "current_asset"; break;
    case '2': a.Category = "liability"; a.SubCategory = "current_liability"; break;
    case '3': a.Category = "equity"; a.SubCategory = "equity"; break;
    case '4': a.Category = "revenue"; a.SubCategory = "operating_revenue"; break;
    default: a.Category = "expense"; a.SubCategory = "operating_expense"; break;
  }
  // The created account is logged, so accounts taken from mirrored entries can be found later.
  RETURN_IF_ERROR(db::Create(conn, a));
  logger::Info("adopted an account seen on a mirrored journal entry",
               {logger::Str("code", code), logger::Str("name", a.Name)});
  return a.ID;
}

}  // namespace zentrel::cloud
