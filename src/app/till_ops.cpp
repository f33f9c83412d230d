// The till's view of the catalogue in one compact answer: only what the product grid, the
// search and the cart need, as rows of values rather than objects, read straight from two
// queries. A catalogue of 100,000 variants is a few megabytes instead of tens, so the till
// opens in well under a second; the inventory screen keeps the full records (GetProducts).
#include <nlohmann/json.hpp>

#include "app/till_ops.h"
#include "app/binding.h"
#include "db/sqlite.h"

namespace zentrel {

namespace {


// {"products": [[id, name, category, base_price], ...],
//  "variants": [[id, product_id, name, sku, price, quantity, track_inventory, is_available], ...]}
// Both in the order GetProducts lists them; deleted products and variants are left out.
Result<nlohmann::json> tillCatalogue(db::Connection& conn) {
  nlohmann::json products = nlohmann::json::array();
  {
    ASSIGN_OR_RETURN(db::Statement st,
                     conn.Prepare("SELECT id, name, category, base_price FROM products"
                                  " WHERE deleted_at IS NULL ORDER BY name ASC, id ASC"));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      products.push_back({st.Int(0), st.Text(1), st.Text(2), st.Real(3)});
    }
  }
  nlohmann::json variants = nlohmann::json::array();
  {
    ASSIGN_OR_RETURN(
        db::Statement st,
        conn.Prepare("SELECT id, product_id, name, sku, price, quantity, track_inventory,"
                     " is_available FROM product_variants WHERE deleted_at IS NULL AND product_id"
                     " IN (SELECT id FROM products WHERE deleted_at IS NULL)"
                     " ORDER BY product_id, id"));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      variants.push_back({st.Int(0), st.Int(1), st.Text(2), st.Text(3), st.Real(4), st.Int(5),
                          st.Int(6) != 0, st.Int(7) != 0});
    }
  }
  return nlohmann::json{{"products", std::move(products)}, {"variants", std::move(variants)}};
}

}  // namespace

void RegisterTillOps(OperationRegistry& r, const TillDeps& deps) {
  Area area(r, deps.guard);
  area.Bind("GetTillCatalogue", access::Need(perm::kPosRead), [d = deps]() -> Result<nlohmann::json> {
    ASSIGN_OR_RETURN(db::Database::Lease lease, d.db->Current()->Acquire());
    return tillCatalogue(*lease);
  });
}

}  // namespace zentrel
