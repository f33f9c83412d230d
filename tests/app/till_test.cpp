// The till's compact catalogue against the full one: the same products and variants, in the
// same order, with the same values, and nothing deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "app_fixture.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

class TillCatalogueTest : public AppFixture {};

TEST_F(TillCatalogueTest, MatchesTheFullCatalogueWithoutDeletedRecords) {
  configure();
  SessionPtr admin = signIn(user("ada", adminRole("Admin")));
  // Builds one variant's JSON for CreateProductFull, with the cost price fixed at 1.
  auto variant = [](const std::string& name, const std::string& sku, double price, int qty,
                    bool track, bool available) {
    return json{{"name", name},
                {"sku", sku},
                {"price", price},
                {"cost_price", 1},
                {"quantity", qty},
                {"track_inventory", track},
                {"is_available", available}};
  };
  call(admin, "CreateProductFull",
       {"Tee",
        "Clothing",
        4000,
        "",
        "",
        json::array(),
        {variant("Large", "TEE-L", 4200, 3, true, true),
         variant("Small", "TEE-S", 0, 0, true, false)}});
  // A name with double quotes, whose value must reach the till catalogue unchanged.
  call(admin, "CreateProductFull",
       {"Anchovy \"Paste\"",
        "Food",
        900,
        "",
        "",
        json::array(),
        {variant("Standard", "ANC-1", 900, 7, false, true)}});
  call(admin, "CreateProductFull",
       {"Gone",
        "Food",
        10,
        "",
        "",
        json::array(),
        {variant("Standard", "GONE-1", 10, 1, false, true)}});

  json full = call(admin, "GetProducts", json::array());
  // Deletes the whole "Gone" product and the Tee's second listed variant, Small. This leaves two
  // products, Tee and the anchovy paste, each with one variant.
  for (const json& p : full) {
    if (p["name"] == "Gone") call(admin, "DeleteProduct", json::array({p["id"]}));
    if (p["name"] == "Tee") call(admin, "DeleteVariant", json::array({p["variants"][1]["id"]}));
  }
  full = call(admin, "GetProducts", json::array());

  SessionPtr cashier = signIn(user("bola", role("Cashier", {"pos:read"})));
  json till = call(cashier, "GetTillCatalogue", json::array());
  json products = json::array();
  json variants = json::array();
  // Builds the rows the till should return as positional arrays, taking the full catalogue's
  // fields in the till's column order. The product rows keep the full catalogue's order.
  for (const json& p : full) {
    products.push_back({p["id"], p["name"], p["category"], p["base_price"]});
    for (const json& v : p["variants"]) {
      variants.push_back({v["id"], v["product_id"], v["name"], v["sku"], v["price"], v["quantity"],
                          v["track_inventory"], v["is_available"]});
    }
  }
  EXPECT_EQ(till["products"], products);
  // Variants come by product ID (the till groups them under their product).
  std::vector<json> got = till["variants"];
  std::vector<json> want = variants;
  // nlohmann::json arrays compare element by element, so this sorts the expected rows by their
  // first field, the variant ID, and then by the fields after it.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  ASSERT_EQ(till["products"].size(), 2u);
  EXPECT_EQ(till["variants"].size(), 2u);  // the small tee and the deleted product's are gone

  SessionPtr nobody = signIn(user("cy", role("Stock taker", {"inventory:read"})));
  // A role without pos:read, here only inventory:read, is refused the till catalogue.
  EXPECT_EQ(refusal(nobody, "GetTillCatalogue", json::array()), "your role does not allow this");
}

}  // namespace
}  // namespace zentrel::testing
