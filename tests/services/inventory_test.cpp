// The catalogue service: products, variants, categories, counts and deliveries.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "service_fixture.h"
#include "services/inventory_service.h"

namespace zentrel::services {
namespace {

// Each test gets a service bound to the fixture's cell_ and a manual clock that moves only when a
// test advances it, so stored times such as CatalogueEditedAt and StockCountedAt can be compared
// with clock_.Now() exactly.
class InventoryTest : public testing::ServiceTest {
 protected:
  // This member is declared before inv_ because members are built in declaration order, so the
  // clock exists by the time inv_ takes its pointer. The delivery reference that
  // ReceiveDeliveryIsAllOrNothing expects is built from this start time.
  testing::ManualClock clock_{Time::Local(2026, 12, 14, 6, 1, 2)};
  InventoryService inv_{cell_, clock_.Ptr()};
};

// Runs of spaces and punctuation each become one hyphen, leading and trailing hyphens are trimmed,
// and letters are lowered. The two escaped non-ASCII bytes are dropped, not kept. A name with
// nothing left, the empty one included, falls back to "product"; for example "Size 10/12" gives
// "size-10-12".
TEST(SlugTest, SlugBaseRules) {
  const struct {
    const char* name;
    const char* slug;
  } cases[] = {
      {"Caf\xC3\xA9 Latte!!", "caf-latte"},
      {"  Big   Box  ", "big-box"},
      {"!!!", "product"},
      {"", "product"},
      {"Size 10/12", "size-10-12"},
      {"--Already-Slugged--", "already-slugged"},
  };
  // The name is streamed after the check so that a failing case is labelled, since one loop covers
  // them all.
  for (const auto& c : cases) EXPECT_EQ(SlugBase(c.name), c.slug) << c.name;
}

TEST_F(InventoryTest, SlugsStayUniqueAmongLiveProducts) {
  const char* latte = "Caf\xC3\xA9 Latte!!";
  ASSERT_TRUE(inv_.CreateProductFull(latte, "Drinks", 1500, "", {}, {}).ok());
  ASSERT_TRUE(inv_.CreateProductFull(latte, "Drinks", 1500, "", {}, {}).ok());
  ASSERT_TRUE(inv_.CreateProductFull("???", "Drinks", 1500, "", {}, {}).ok());
  auto products = inv_.GetProducts();
  ASSERT_TRUE(products.ok());
  std::vector<std::string> slugs;
  for (const auto& p : *products) slugs.push_back(p.Slug);
  EXPECT_EQ(slugs, (std::vector<std::string>{"product", "caf-latte", "caf-latte-2"}));

  // Renaming a product to its own name keeps its slug; a deleted product frees its slug.
  const auto& second = (*products)[2];
  // Index 2 is the product that holds "caf-latte-2" and index 1 holds "caf-latte". The reference
  // `second` stays valid because `products` is never reassigned.
  ASSERT_TRUE(inv_.UpdateProduct(second.ID, latte, "Drinks", 1600, "", {}).ok());
  ASSERT_TRUE(inv_.DeleteProduct((*products)[1].ID).ok());
  // EnsureUniqueSlug is static and works on a leased connection, so the test calls it directly to
  // see which slug the next product would get.
  auto l = lease();
  EXPECT_EQ(*InventoryService::EnsureUniqueSlug(*l, latte), "caf-latte");
  // The third argument names a product whose own row does not count as a clash; with it the answer
  // is still the base slug.
  EXPECT_EQ(*InventoryService::EnsureUniqueSlug(*l, latte, second.ID), "caf-latte");
}

// Stock tracking follows the tenant's business type. Retail, an empty type and no configuration at
// all track stock and keep the 12 passed in. Services and food-and-hospitality store an untracked
// variant with quantity 0. The padded, mixed-case " Food_Hospitality " case shows the type is
// matched after trimming and without regard to case.
TEST_F(InventoryTest, AddProductTracksStockByBusinessType) {
  const struct {
    const char* name;
    std::optional<std::string> businessType;  // nullopt: no configuration row
    bool tracks;
    int quantity;
  } cases[] = {
      {"retail", "retail", true, 12},
      {"empty type is retail", "", true, 12},
      {"services", "services", false, 0},
      {"food and hospitality", " Food_Hospitality ", false, 0},
      {"no configuration", std::nullopt, true, 12},
  };
  for (const auto& c : cases) {
    // The table is emptied each round so the previous case's business type cannot leak into this
    // one.
    exec("DELETE FROM tenant_configs");
    if (c.businessType) config(0, 1, *c.businessType);
    // The case name goes into the product name and the SKU so the rounds never collide with one
    // another's rows.
    auto p = inv_.AddProduct(std::string("Widget ") + c.name, std::string("W-") + c.name, "Tools",
                             250, 12);
    ASSERT_TRUE(p.ok()) << c.name << ": " << p.error().Message();
    ASSERT_EQ(p->Variants.size(), 1u) << c.name;
    // reload reads the variant back from the database, so these checks cover what was stored
    // rather than the returned copy. The single variant that AddProduct makes is named "Standard".
    const auto stored = reload(p->Variants[0]);
    EXPECT_EQ(stored.Name, "Standard") << c.name;
    EXPECT_EQ(stored.ProductID, p->ID) << c.name;
    EXPECT_DOUBLE_EQ(stored.Price, 250) << c.name;
    EXPECT_TRUE(stored.IsAvailable) << c.name;
    EXPECT_EQ(stored.TrackInventory, c.tracks) << c.name;
    EXPECT_EQ(stored.Quantity, c.quantity) << c.name;
  }
}

// AddProduct writes a product and then its variant. The trigger makes the variant insert abort. A
// product count of zero shows that both writes share one transaction, which rolls back as a whole,
// and the database's own message is passed through.
TEST_F(InventoryTest, AddProductWritesNothingWhenTheVariantCannotBeStored) {
  config();
  exec(
      "CREATE TRIGGER refuse_variants BEFORE INSERT ON product_variants BEGIN SELECT RAISE(ABORT, "
      "'disk full'); END");
  auto p = inv_.AddProduct("Orphan", "O-1", "Tools", 100, 1);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "disk full");
  EXPECT_EQ(count("SELECT count(*) FROM products"), 0)
      << "the product must not outlive its failed variant";
}

// DeleteVariant is a soft delete that sets DeletedAt. Repeating it, or naming an unknown id,
// returns ok, but a real write failure must come back as an error.
TEST_F(InventoryTest, DeleteVariantReportsOnlyRealFailures) {
  auto v = variant("Lamp", "Red", 100, 1);
  ASSERT_TRUE(inv_.DeleteVariant(v.ID).ok());
  EXPECT_TRUE(reload(v).DeletedAt.has_value());
  EXPECT_TRUE(inv_.DeleteVariant(v.ID).ok()) << "already deleted counts as done";
  EXPECT_TRUE(inv_.DeleteVariant(424242).ok()) << "not found counts as done";

  auto w = variant("Lamp", "Blue", 100, 1);
  // Aborting every UPDATE on product_variants makes the soft delete itself fail; the call must
  // then report an error while DeletedAt stays empty.
  exec(
      "CREATE TRIGGER refuse_updates BEFORE UPDATE ON product_variants BEGIN SELECT RAISE(ABORT, "
      "'disk I/O error'); END");
  Status s = inv_.DeleteVariant(w.ID);
  ASSERT_FALSE(s.ok()) << "a failed delete must not be reported as done";
  EXPECT_EQ(s.error().Message(), "disk I/O error");
  EXPECT_FALSE(reload(w).DeletedAt.has_value());
}

// The cases run in order against the same variant v, so the checks after the loop see their
// combined effect.
TEST_F(InventoryTest, VariantAndProductUpdatesNeedALiveRow) {
  auto v = variant("Kettle", "Steel", 100, 1);
  const struct {
    const char* name;
    std::function<Status()> op;
    const char* error;  // empty: succeeds
  } cases[] = {
      {"update variant", [&] { return inv_.UpdateVariant(v.ID, "Chrome", "K-2", 120, 60); }, ""},
      {"update missing variant", [&] { return inv_.UpdateVariant(999, "x", "x", 1, 1); },
       "variant not found"},
      {"toggle variant", [&] { return inv_.ToggleVariantAvailability(v.ID, false); }, ""},
      {"toggle missing variant", [&] { return inv_.ToggleVariantAvailability(999, true); },
       "variant not found"},
      {"toggle product", [&] { return inv_.ToggleProductAvailability(v.ProductID, true); }, ""},
      {"toggle missing product", [&] { return inv_.ToggleProductAvailability(999, true); },
       "product not found"},
      {"update missing product", [&] { return inv_.UpdateProduct(999, "x", "", 1, "", {}); },
       "product not found"},
      {"delete missing product", [&] { return inv_.DeleteProduct(999); }, ""},
  };
  for (const auto& c : cases) {
    Status s = c.op();
    // An empty error string marks a case that must succeed.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().Message(), c.error) << c.name;
    }
  }
  // The variant ends up available although it was toggled off, because the later product toggle to
  // available reached it too. Its name and cost come from the first case, and the edit time is the
  // clock's unchanged start.
  auto after = reload(v);
  EXPECT_EQ(after.Name, "Chrome");
  EXPECT_DOUBLE_EQ(after.CostPrice, 60);
  EXPECT_TRUE(after.IsAvailable);
  EXPECT_EQ(after.CatalogueEditedAt, clock_.Now());
}

// Banana gets a second variant, Green, which is then deleted, and Cherry's whole product is
// deleted. The listing must hold only Apple and Banana, sorted by name even though Apple was
// created later, and Banana must show only its live variant.
TEST_F(InventoryTest, GetProductsListsLiveProductsByNameWithLiveVariants) {
  auto b = variant("Banana", "Ripe", 100, 1);
  // Only the product, name and SKU are set, and create writes the row directly rather than through
  // the service.
  models::ProductVariant green;
  green.ProductID = b.ProductID;
  green.Name = "Green";
  green.SKU = "B-G";
  auto b2 = create(green);
  auto a = variant("Apple", "Red", 100, 1);
  auto gone = variant("Cherry", "Dark", 100, 1);
  ASSERT_TRUE(inv_.DeleteProduct(gone.ProductID).ok());
  ASSERT_TRUE(inv_.DeleteVariant(b2.ID).ok());
  auto products = inv_.GetProducts();
  ASSERT_TRUE(products.ok());
  ASSERT_EQ(products->size(), 2u);
  EXPECT_EQ((*products)[0].Name, "Apple");
  EXPECT_EQ((*products)[1].Name, "Banana");
  ASSERT_EQ((*products)[1].Variants.size(), 1u);
  EXPECT_EQ((*products)[1].Variants[0].ID, b.ID);
  EXPECT_EQ(inv_.FindVariantBySKU(a.SKU)->ID, a.ID);
  // A variant whose product was deleted is no longer found by its SKU, and the error is a
  // not-found error rather than some other failure.
  EXPECT_TRUE(db::IsNotFound(inv_.FindVariantBySKU(gone.SKU).error()));
}

// The three counts run in order on one variant holding 10. A matching count passes with no reason.
// A count of 8 without a reason is refused and writes nothing. The same count with a reason sets
// the quantity to 8, with variance 8 - 10 = -2.
TEST_F(InventoryTest, CommitAuditNeedsAReasonOnlyForADiscrepancy) {
  config();
  auto v = variant("Soap", "Bar", 100, 10);
  const struct {
    const char* name;
    int counted;
    const char* reason;
    const char* error;
  } cases[] = {
      {"matching count needs no reason", 10, "", ""},
      {"discrepancy without reason", 8, "", "reason is mandatory for inventory discrepancies"},
      {"discrepancy with reason", 8, "two broken", ""},
  };
  for (const auto& c : cases) {
    // Moving the clock a minute each round gives every audit its own time, so StockCountedAt can
    // be matched to the last one and the logs can be ordered by time.
    clock_.Advance(std::chrono::minutes(1));
    Status s = inv_.CommitAudit(v.ID, c.counted, c.reason);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().Message(), c.error) << c.name;
    }
  }
  EXPECT_EQ(reload(v).Quantity, 8);
  EXPECT_EQ(reload(v).StockCountedAt, clock_.Now());
  auto logs = inv_.GetAuditLogs();
  ASSERT_TRUE(logs.ok());
  // There are two logs, not three: the refused count left no row, while the matching count still
  // logged one with no variance. Each of the two also left one 'count' stock movement.
  ASSERT_EQ(logs->size(), 2u);
  EXPECT_EQ((*logs)[0].Variance, -2) << "newest first";
  EXPECT_EQ((*logs)[0].Reason, "two broken");
  ASSERT_TRUE((*logs)[0].Variant != nullptr);
  ASSERT_TRUE((*logs)[0].Variant->Product != nullptr);
  EXPECT_EQ((*logs)[0].Variant->Product->Name, "Soap");
  EXPECT_EQ(count("SELECT count(*) FROM stock_movements WHERE kind = 'count'"), 2);
  EXPECT_TRUE(inv_.CommitAudit(999, 1, "x").error().Message() == "variant not found");
}

TEST_F(InventoryTest, UpdateStockRecordsACount) {
  config();
  auto v = variant("Salt", "Bag", 100, 10);
  // Setting the level by hand is recorded like a count, with the observed value and a fixed
  // reason, as the query below checks.
  ASSERT_TRUE(inv_.UpdateStock(v.ID, 4).ok());
  EXPECT_EQ(reload(v).Quantity, 4);
  EXPECT_EQ(count("SELECT count(*) FROM stock_movements WHERE kind = 'count' AND observed = 4"
                  " AND reason = 'Stock level set by hand'"),
            1);
  EXPECT_EQ(inv_.UpdateStock(999, 1).error().Message(), "variant not found");
}

// Each refused delivery must leave Milk at 5 and write no audit and no movement. The third case
// puts a valid line before the unknown variant, so its +4 must be undone as well.
TEST_F(InventoryTest, ReceiveDeliveryIsAllOrNothing) {
  config();
  auto a = variant("Milk", "1L", 100, 5);
  auto b = variant("Eggs", "Tray", 100, 0);
  const struct {
    const char* name;
    ReceiveDeliveryInput input;
    const char* error;
  } failures[] = {
      {"no lines", {"R1", "", "", {}}, "delivery must contain at least one item"},
      {"every line zero or negative",
       {"R2", "", "", {{a.ID, 0}, {b.ID, -3}}},
       "all items in delivery had zero or negative quantities"},
      {"unknown variant after a good line",
       {"R3", "", "", {{a.ID, 4}, {999, 2}}},
       "variant ID 999 not found: record not found"},
  };
  for (const auto& c : failures) {
    auto r = inv_.ReceiveDelivery(c.input);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
    EXPECT_EQ(reload(a).Quantity, 5) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM inventory_audits"), 0) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM stock_movements"), 0) << c.name;
  }

  // The first field is the reference, and a blank one is replaced by a reference built from the
  // clock. The zero line for b is dropped, so two lines count: TotalUnits is 4 + 12 = 16, Milk
  // goes from 5 to 9 and Eggs from 0 to 12, each with a 'delivery' movement that names the
  // reference.
  auto r = inv_.ReceiveDelivery({"  ", "Acme", "", {{a.ID, 4}, {b.ID, 0}, {b.ID, 12}}});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->Success);
  EXPECT_EQ(r->Reference, "DEL-20261214-060102");
  EXPECT_EQ(r->TotalItems, 2);
  EXPECT_EQ(r->TotalUnits, 16);
  EXPECT_EQ(r->AuditLogIDs.size(), 2u);
  EXPECT_EQ(reload(a).Quantity, 9);
  EXPECT_EQ(reload(b).Quantity, 12);
  EXPECT_EQ(count("SELECT count(*) FROM stock_movements WHERE kind = 'delivery'"
                  " AND reason = 'Received (DEL-20261214-060102)'"),
            2);
}

// Stock quantities are whole numbers of at least zero that the column can hold; a bad one is
// refused with nothing written, never skipped while the call reports success.
TEST_F(InventoryTest, ImpossibleQuantitiesAreRefused) {
  config();
  auto milk = variant("Milk", "1L", 100, 5);
  // AddProduct, AddVariant and CreateProductFull each refuse a negative quantity, and
  // CreateProductFull names the offending variant in its message.
  EXPECT_EQ(inv_.AddProduct("Tea", "T1", "Drinks", 100, -1).error().Message(),
            "the quantity cannot be negative");
  EXPECT_EQ(inv_.AddVariant(milk.ProductID, "2L", "M2", 150, -3).error().Message(),
            "the quantity cannot be negative");
  models::VariantInput bad;
  bad.Name = "Small";
  bad.Quantity = -2;
  EXPECT_EQ(inv_.CreateProductFull("Juice", "Drinks", 100, "", {}, {bad}).error().Message(),
            "variant Small: quantity cannot be negative");
  // CommitAudit and UpdateStock refuse a negative count, each with its own wording.
  EXPECT_EQ(inv_.CommitAudit(milk.ID, -1, "broken").error().Message(),
            "the counted quantity cannot be negative");
  EXPECT_EQ(inv_.UpdateStock(milk.ID, -1).error().Message(), "the quantity cannot be negative");
  // Adding the largest int to the 5 on hand would overflow the quantity, so the delivery is
  // refused as beyond what can be recorded.
  auto over = inv_.ReceiveDelivery({"R9", "", "", {{milk.ID, std::numeric_limits<int>::max()}}});
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().Message().find("beyond what can be recorded"), std::string::npos);
  // None of the refused calls wrote anything: Milk is still 5, Tea and Juice created no product,
  // and no audit exists.
  EXPECT_EQ(reload(milk).Quantity, 5);
  EXPECT_EQ(count("SELECT count(*) FROM products"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM inventory_audits"), 0);

  // From the page: a delivery line too big for the column is refused, not wrapped.
  ReceiveDeliveryInput input;
  // 3000000000 does not fit in an int, so converting this JSON into ReceiveDeliveryInput must
  // throw nlohmann's type_error instead of yielding a quantity.
  EXPECT_THROW(
      nlohmann::json::parse(R"({"items":[{"variant_id":1,"quantity":3000000000}]})").get_to(input),
      nlohmann::json::type_error);
}

// Two screens loading the categories at once create each missing one once.
TEST_F(InventoryTest, ConcurrentListingsCreateAMissingCategoryOnce) {
  // Milk's product is moved to a category that has no row, so every GetCategories call finds that
  // category missing and tries to create it. Four threads do so at once, and only one row may
  // result.
  config();
  variant("Milk", "1L", 100, 5);
  exec("UPDATE products SET category = 'Dairy'");  // a category with no row yet
  exec("DELETE FROM categories");
  std::vector<std::thread> screens;
  for (int i = 0; i < 4; ++i) {
    // Each thread reports its own failure through EXPECT_TRUE, and all four are joined before the
    // row count is read.
    screens.emplace_back([this] { EXPECT_TRUE(inv_.GetCategories().ok()); });
  }
  for (auto& t : screens) t.join();
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 1);
}

// GetCategories creates rows for categories that products name but that have no row yet, here
// Tools, and a second call reuses that row instead of adding another.
TEST_F(InventoryTest, CategoriesFollowProductsAndRefuseDeletionWhileUsed) {
  config();
  variant("Hammer", "Standard", 100, 1);
  exec("UPDATE products SET category = 'Tools'");
  auto listed = inv_.GetCategories();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Name, "Tools");
  EXPECT_EQ((*listed)[0].TenantID, 7u);
  EXPECT_EQ(inv_.GetCategories()->size(), 1u) << "created once";

  // Deleting a category that a product still names is refused, and the message carries how many
  // products use it.
  Status s = inv_.DeleteCategory((*listed)[0].ID);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "cannot delete category because 1 products are using it");

  // UpdateCategory replaces both the name and the whole list of default variations, so only "One
  // size" remains. Once the category is deleted, neither a second delete nor an update can find
  // it.
  auto made = inv_.CreateCategory("Garden", {"Small", "Large"});
  ASSERT_TRUE(made.ok());
  auto renamed = inv_.UpdateCategory(made->ID, "Outdoor", {"One size"});
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->DefaultVariations, std::vector<std::string>{"One size"});
  EXPECT_TRUE(inv_.DeleteCategory(made->ID).ok());
  EXPECT_EQ(inv_.DeleteCategory(made->ID).error().Message(), "category not found");
  EXPECT_EQ(inv_.UpdateCategory(made->ID, "x", {}).error().Message(), "category not found");

  exec("DELETE FROM tenant_configs");
  // Creating a category needs the tenant configuration and is refused without it.
  EXPECT_EQ(inv_.CreateCategory("Kitchen", {}).error().Message(), "tenant config not found");
}

}  // namespace
}  // namespace zentrel::services
