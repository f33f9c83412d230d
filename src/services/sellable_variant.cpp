/*
 * Loads catalogue variants by ID for sale, return and exchange lines, each joined to its product's
 * name, in one IN query. The batch loader builds one placeholder per non-zero ID, binds the IDs in
 * order, and turns each returned row into a SellableVariant keyed by its ID. The single-ID loader
 * reuses the batch loader and picks its one entry out.
 */
#include "services/sellable_variant.h"

#include <utility>

namespace zentrel::services {

Result<std::map<uint64_t, SellableVariant>> LoadSellableVariants(db::Connection& conn,
                                                                 const std::vector<uint64_t>& ids) {
  std::vector<db::Value> args;
  std::string marks;
  for (uint64_t id : ids) {
    // ID 0 gets no placeholder, so it is never queried and never appears in the result.
    if (id == 0) continue;
    marks += marks.empty() ? "?" : ",?";
    args.push_back(db::V(id));
  }
  std::map<uint64_t, SellableVariant> out;
  // With no usable ID the statement is never prepared, because "IN ()" would not be valid SQL; the
  // result is then an empty map.
  if (args.empty()) return out;
  // The LEFT JOIN keeps a variant whose product is deleted or missing, with a NULL product name,
  // instead of dropping the variant.
  ASSIGN_OR_RETURN(
      db::Statement st,
      conn.Prepare("SELECT v.id, v.product_id, v.name, v.sku, v.price, v.cost_price, v.quantity,"
                   " v.track_inventory, v.is_available, p.name"
                   " FROM product_variants v"
                   " LEFT JOIN products p ON p.id = v.product_id AND p.deleted_at IS NULL"
                   " WHERE v.deleted_at IS NULL AND v.id IN (" +
                   marks + ")"));
  RETURN_IF_ERROR(st.BindAll(args));
  for (;;) {
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) break;
    SellableVariant v;
    v.id = static_cast<uint64_t>(st.Int(0));
    v.productID = static_cast<uint64_t>(st.Int(1));
    v.name = st.Text(2);
    v.sku = st.Text(3);
    v.price = st.Real(4);
    v.costPrice = st.Real(5);
    v.quantity = static_cast<int>(st.Int(6));
    v.tracksStock = st.Int(7) != 0;
    v.available = st.Int(8) != 0;
    v.productName = st.Text(9);
    // An ID passed twice still gives one row, because IN matches each variant row once.
    out.emplace(v.id, std::move(v));
  }
  return out;
}

Result<std::optional<SellableVariant>> LoadSellableVariant(db::Connection& conn, uint64_t id) {
  ASSIGN_OR_RETURN(auto found, LoadSellableVariants(conn, {id}));
  auto it = found.find(id);
  if (it == found.end()) return std::optional<SellableVariant>();
  return std::optional<SellableVariant>(std::move(it->second));
}

}  // namespace zentrel::services
