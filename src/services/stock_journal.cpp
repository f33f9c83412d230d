/*
 * Keeps a variant's quantity in step with a journal of stock movements. RecordMovement writes a
 * movement and hands it to ApplyMovementToVariant, which adds a non-count Delta (never below zero)
 * or, for a count, calls RebaseVariantOnCount. The re-base sets the quantity to the observed count
 * plus the later non-count movements (MovementsAfter) and this branch's later sales, voids,
 * restocked returns and layaways (ShelfChangeAfter), each summed in SQL through scalarInt. The
 * variant's stock_counted_at is the shared state: every path compares the movement's time with it,
 * so events at or before the last count change nothing.
 */
#include "services/stock_journal.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/normalise.h"
#include "db/mapper.h"
#include "models/ids.h"

namespace zentrel::services::stock {

namespace {

// ?1 variant, ?2 the count's time (UTC storage text), ?3 this terminal's branch. Each part
// keeps records of this branch: a record counts when either side has no branch (0) or both
// are the same.
constexpr const char* kShelfChangeSql =
    "SELECT "
    // Units put back by voids after T.
    " (SELECT COALESCE(SUM(si.quantity - si.returned_quantity), 0)"
    "    FROM sale_items si JOIN sales s ON s.id = si.sale_id"
    "   WHERE si.variant_id = ?1 AND lower(s.status) = 'voided'"
    "     AND COALESCE(s.voided_at, s.created_at) > ?2"
    "     AND (?3 = 0 OR COALESCE(s.branch_id, 0) = 0 OR s.branch_id = ?3))"
    // Units sold after T, except layaway completions (their units left with the layaway).
    " - (SELECT COALESCE(SUM(si.quantity), 0)"
    "    FROM sale_items si JOIN sales s ON s.id = si.sale_id"
    "   WHERE si.variant_id = ?1 AND s.created_at > ?2"
    "     AND lower(s.status) NOT IN ('cancelled', 'canceled')"
    "     AND (?3 = 0 OR COALESCE(s.branch_id, 0) = 0 OR s.branch_id = ?3)"
    "     AND NOT EXISTS (SELECT 1 FROM layaways l WHERE l.completed_sale_id = s.id"
    "                        OR (s.payment_method = 'layaway' AND s.payment_breakdown <> ''"
    "                            AND l.reference = s.payment_breakdown)))"
    // Units restocked by returns after T; damaged units never came back.
    " + (SELECT COALESCE(SUM(ri.quantity), 0)"
    "    FROM sale_return_items ri JOIN sale_returns r ON r.id = ri.return_id"
    "   WHERE ri.variant_id = ?1 AND r.created_at > ?2"
    "     AND lower(trim(ri.disposition)) <> 'damaged'"
    "     AND (?3 = 0 OR COALESCE(r.branch_id, 0) = 0 OR r.branch_id = ?3))"
    // Units set aside by layaways created after T.
    " - (SELECT COALESCE(SUM(li.quantity), 0)"
    "    FROM layaway_items li JOIN layaways l ON l.id = li.layaway_id"
    "   WHERE li.variant_id = ?1 AND l.created_at > ?2"
    "     AND (?3 = 0 OR COALESCE(l.branch_id, 0) = 0 OR l.branch_id = ?3))"
    // Units put back by layaways cancelled after T.
    " + (SELECT COALESCE(SUM(li.quantity), 0)"
    "    FROM layaway_items li JOIN layaways l ON l.id = li.layaway_id"
    "   WHERE li.variant_id = ?1 AND lower(l.status) = 'cancelled'"
    "     AND COALESCE(l.cancelled_at, l.created_at) > ?2"
    "     AND (?3 = 0 OR COALESCE(l.branch_id, 0) = 0 OR l.branch_id = ?3))";

// Counts are left out because their value is in Observed. A movement at exactly the count's time
// is treated as already in the count, the same way ApplyMovementToVariant treats it.
constexpr const char* kMovementsAfterSql =
    "SELECT COALESCE(SUM(delta), 0) FROM stock_movements"
    " WHERE variant_id = ? AND kind <> 'count' AND occurred_at > ?";

// Reduces a one-value query to an integer. An integer is returned as is, and a real is truncated
// toward zero (2.9 gives 2, -2.9 gives -2). Any other type, such as NULL, reads as 0, and query
// errors pass through.
Result<int64_t> scalarInt(db::Connection& conn, const char* sql,
                          const std::vector<db::Value>& args) {
  ASSIGN_OR_RETURN(db::Value v, conn.Scalar(sql, args));
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  return int64_t{0};
}

Result<models::ProductVariant> loadVariant(db::Connection& conn, uint64_t id) {
  return db::Query<models::ProductVariant>(conn).Where("id = ?", {db::V(id)}).First();
}

// Fits a 64-bit sum into an int quantity. For example, a count of 5 with 8 units sold after it
// gives -3, which is stored as 0; anything above INT_MAX is stored as INT_MAX.
int clampToInt(int64_t q) {
  return static_cast<int>(std::clamp<int64_t>(q, 0, std::numeric_limits<int>::max()));
}

}  // namespace

// Only a not-found error becomes an empty optional, so a terminal without configuration runs with
// zero IDs; any other read error is returned.
Result<std::optional<models::TenantConfig>> LoadTenantConfig(db::Connection& conn) {
  auto cfg = db::Query<models::TenantConfig>(conn).Order("id").First();
  if (cfg.ok()) return std::optional<models::TenantConfig>(std::move(cfg).value());
  if (db::IsNotFound(cfg.error())) return std::optional<models::TenantConfig>();
  return cfg.error();
}

// The offset is in milliseconds: an offset of -1500 moves 12:00:00.000 to 11:59:58.500.
Time ServerNow(const std::optional<models::TenantConfig>& cfg, Time localNow) {
  if (!cfg) return localNow;
  return localNow.Add(std::chrono::milliseconds(cfg->ServerClockOffsetMs));
}

bool TracksStockByDefault(const std::optional<models::TenantConfig>& cfg) {
  return !cfg || NormaliseBusinessType(cfg->BusinessType) == "retail";
}

Result<models::StockMovement> RecordMovement(db::Connection& tx, std::string_view kind, int value,
                                             const std::string& reason, Time occurredAt,
                                             const std::optional<models::TenantConfig>& cfg,
                                             const models::ProductVariant& variant) {
  models::StockMovement m;
  m.ClientUID = models::NewUUID();
  if (cfg) {
    m.TenantID = cfg->TenantID;
    m.BranchID = cfg->BranchID;
    m.TerminalID = cfg->TerminalID;
  }
  m.VariantID = variant.ID;
  m.SKU = variant.SKU;
  m.Kind = std::string(kind);
  // A count stores its value in Observed and leaves Delta at its default. Other kinds store the
  // signed change, so a transfer_out caller passes a negative value.
  if (kind == kCount) {
    m.Observed = value;
  } else {
    m.Delta = value;
  }
  m.OccurredAt = occurredAt;
  m.Reason = reason;
  // The row is written before it is applied, both on the transaction connection, so a failed apply
  // returns an error and the caller can discard both.
  RETURN_IF_ERROR(db::Create(tx, m));
  RETURN_IF_ERROR(ApplyMovementToVariant(tx, m));
  return m;
}

Status ApplyMovementToVariant(db::Connection& tx, const models::StockMovement& movement) {
  ASSIGN_OR_RETURN(models::ProductVariant variant, loadVariant(tx, movement.VariantID));
  if (movement.Kind == kCount) return RebaseVariantOnCount(tx, variant, movement);
  // The last count already includes anything that happened up to it.
  if (!variant.StockCountedAt.IsZero() && !(movement.OccurredAt > variant.StockCountedAt))
    return Ok();
  // The floor is applied in SQL against the stored quantity: 3 with a Delta of -5 becomes 0, not
  // -2.
  ASSIGN_OR_RETURN(
      int64_t changed,
      tx.Run("UPDATE product_variants SET quantity = MAX(0, quantity + ?) WHERE id = ?",
             {db::V(movement.Delta), db::V(variant.ID)}));
  (void)changed;
  return Ok();
}

Status RebaseVariantOnCount(db::Connection& tx, const models::ProductVariant& variant,
                            const models::StockMovement& count) {
  // A count at or before the last count is ignored, so of two counts arriving in either order the
  // later one stays in force.
  if (!variant.StockCountedAt.IsZero() && !(count.OccurredAt > variant.StockCountedAt)) return Ok();
  ASSIGN_OR_RETURN(auto cfg, LoadTenantConfig(tx));
  // A branch of 0 makes the shelf query count records of every branch.
  const uint64_t branch = cfg ? cfg->BranchID : 0;
  ASSIGN_OR_RETURN(int64_t moved, MovementsAfter(tx, variant.ID, count.OccurredAt));
  ASSIGN_OR_RETURN(int64_t shelf, ShelfChangeAfter(tx, variant.ID, branch, count.OccurredAt));
  // Worked example: counted 10 at T, a delivery of +4 after T, 6 sold after T and a layaway of 2
  // created after T give 10 + 4 + (-6 - 2) = 6.
  const int quantity = clampToInt(int64_t{count.Observed} + moved + shelf);
  ASSIGN_OR_RETURN(
      int64_t changed,
      tx.Run("UPDATE product_variants SET quantity = ?, stock_counted_at = ? WHERE id = ?",
             {db::V(quantity), db::V(count.OccurredAt.InUTC()), db::V(variant.ID)}));
  // No affected row means the variant row is gone, which is reported as not found.
  if (changed == 0) return db::errNotFound;
  return Ok();
}

Result<int64_t> ShelfChangeAfter(db::Connection& conn, uint64_t variantID, uint64_t branchID,
                                 Time after) {
  return scalarInt(conn, kShelfChangeSql,
                   {db::V(variantID), db::V(after.InUTC()), db::V(branchID)});
}

Result<int64_t> MovementsAfter(db::Connection& conn, uint64_t variantID, Time after) {
  return scalarInt(conn, kMovementsAfterSql, {db::V(variantID), db::V(after.InUTC())});
}

Status EnsureJournalIndexes(db::Connection& conn) {
  static constexpr const char* kIndexes[] = {
      "CREATE INDEX IF NOT EXISTS \"idx_sale_items_variant_id\" ON \"sale_items\" (\"variant_id\")",
      "CREATE INDEX IF NOT EXISTS \"idx_sale_items_sale_id\" ON \"sale_items\" (\"sale_id\")",
      "CREATE INDEX IF NOT EXISTS \"idx_stock_movements_variant_id\" ON \"stock_movements\" "
      "(\"variant_id\")",
      "CREATE INDEX IF NOT EXISTS \"idx_sale_return_items_variant_id\" ON \"sale_return_items\" "
      "(\"variant_id\")",
      "CREATE INDEX IF NOT EXISTS \"idx_layaway_items_variant_id\" ON \"layaway_items\" "
      "(\"variant_id\")",
      "CREATE INDEX IF NOT EXISTS \"idx_layaways_completed_sale_id\" ON \"layaways\" "
      "(\"completed_sale_id\")",
  };
  // IF NOT EXISTS makes a repeat run do nothing. The loop stops at the first failure and leaves
  // the earlier indexes in place.
  for (const char* sql : kIndexes) RETURN_IF_ERROR(conn.Exec(sql));
  return Ok();
}

}  // namespace zentrel::services::stock
