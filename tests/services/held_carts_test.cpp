// Held carts: in memory, mirrored to the database, newest first across restarts, phone
// orders expiring after 20 minutes.
#include "services/held_carts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "logger/logger.h"
#include "logger/logger_testing.h"
#include "service_fixture.h"
#include "services/pos_service.h"

namespace zentrel::services {
namespace {

// A label starting with this pictograph and followed by more text marks a phone order, which
// expires.
const std::string kPhone = "\xF0\x9F\x93\xB1";  // U+1F4F1

// A manual clock drives hold times and expiry, so ages are exact.
class HeldCartsTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    pos_ = std::make_unique<POSService>(clock_.Ptr());
    pos_->SetDB(cell_);
  }

  // A restart: the service and the database go away; a new service loads what was stored.
  void restart() {
    // The service is destroyed before the database closes, so nothing holds the old connection.
    pos_.reset();
    closeDB();
    openDB();
    pos_ = std::make_unique<POSService>(clock_.Ptr());
    pos_->SetDB(cell_);
  }

  // IDs in the order ListHeldCarts returns them.
  std::vector<std::string> listedIDs() {
    std::vector<std::string> ids;
    for (const auto& c : pos_->ListHeldCarts(db_)) ids.push_back(c.ID);
    return ids;
  }

  // The default line has no product or variant, one unit at 100. The clock moves on one second
  // after each hold, so every cart has a later HeldAt than the one before, and newest-first order
  // is fixed.
  std::string hold(const std::string& label, std::vector<SaleItemInput> lines = {{0, 0, 1, 100}}) {
    auto id = pos_->HoldCart(label, lines, std::nullopt, "cash");
    EXPECT_TRUE(id.ok()) << id.error().Message();
    clock_.Advance(std::chrono::seconds(1));
    return id.ok() ? *id : "";
  }

  testing::ManualClock clock_{Time::Local(2026, 3, 2, 12, 0)};
  std::unique_ptr<POSService> pos_;
};

TEST_F(HeldCartsTest, NewestFirstBeforeAndAfterARestart) {
  const std::string first = hold("Table 1");
  const std::string second = hold("Mrs Obi");
  const std::string third = hold(kPhone + " Self-Checkout");
  const std::vector<std::string> want = {third, second, first};
  EXPECT_EQ(listedIDs(), want);
  // After restart, order comes only from what was stored, since memory is gone.
  restart();
  EXPECT_EQ(listedIDs(), want);
}

TEST_F(HeldCartsTest, CartKeepsItsLinesCustomerAndTenderAcrossARestart) {
  auto shirt = variant("Shirt", "Blue", 1000, 5);
  std::vector<SaleItemInput> lines = {{shirt.ProductID, shirt.ID, 2, 950}, {0, 0, 1, 20.5}};
  // The customer and tender string are stored as given, and come back unchanged after the restart.
  auto id = pos_->HoldCart("Table 4", lines, 12, "split:{\"cash\":1000}");
  ASSERT_TRUE(id.ok());
  restart();
  auto listed = pos_->ListHeldCarts(db_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Label, "Table 4");
  EXPECT_EQ(listed[0].CustomerID, std::optional<uint64_t>(12));
  EXPECT_EQ(listed[0].PaymentMethod, "split:{\"cash\":1000}");
  // No hold() call advanced the clock here, so HeldAt is the clock's start.
  EXPECT_EQ(listed[0].HeldAt, Time::Local(2026, 3, 2, 12, 0));
  // The total comes from the line prices, not the catalogue: 2 × 950 + 20.5 = 1920.5.
  EXPECT_DOUBLE_EQ(listed[0].Total, 1920.5);
  ASSERT_EQ(listed[0].Items.size(), 2u);
  EXPECT_EQ(listed[0].Items[0].ProductName, "Shirt");
  EXPECT_EQ(listed[0].Items[0].VariantName, "Blue");
  // A line with neither product nor variant is named "Unknown Product".
  EXPECT_EQ(listed[0].Items[1].ProductName, "Unknown Product");
  auto recalled = pos_->RecallCart(*id);
  ASSERT_TRUE(recalled.ok());
  EXPECT_EQ(*recalled, lines);
}

// Holds happen at 12:00:00, 12:00:01, then after ten minutes at 12:10:02 and 12:10:03.
TEST_F(HeldCartsTest, PhoneOrdersExpireAfterTwentyMinutesAndCashierCartsNever) {
  const std::string cashier = hold("Table 1");
  const std::string phone = hold(kPhone + " #A12 - Ada");
  const std::string fresh = [&] {
    clock_.Advance(std::chrono::minutes(10));
    return hold(kPhone + " Cloud Self-Checkout (x)");
  }();
  const std::string bare = hold(kPhone);  // the pictograph alone is not a phone order

  // At 12:21 the phone cart is 20m59s old and goes. The fresh one is 10m58s old and stays.
  clock_.Set(Time::Local(2026, 3, 2, 12, 21));
  const std::vector<std::string> want = {bare, fresh, cashier};
  EXPECT_EQ(listedIDs(), want);
  // An expired cart is deleted from both tables, not just hidden from the list.
  EXPECT_EQ(count("SELECT count(*) FROM held_carts WHERE id = '" + phone + "'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM held_cart_items WHERE held_cart_id = '" + phone + "'"), 0);
  EXPECT_EQ(pos_->RecallCart(phone).error().Message(), "cart not found");

  // Days later the fresh phone cart has expired too, while the bare pictograph and cashier carts
  // remain.
  clock_.Set(Time::Local(2026, 3, 5, 12, 0));
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{bare, cashier}));
}

TEST_F(HeldCartsTest, RecallAndDeleteTakeTheCartOnce) {
  const std::string a = hold("Table 1", {{0, 5, 2, 100}});
  const std::string b = hold("Table 2");
  // Recall hands back the lines and removes the cart, so a second recall finds nothing.
  auto lines = pos_->RecallCart(a);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, (std::vector<SaleItemInput>{{0, 5, 2, 100}}));
  EXPECT_EQ(pos_->RecallCart(a).error().Message(), "cart not found");
  ASSERT_TRUE(pos_->DeleteHeldCart(b).ok());
  EXPECT_EQ(pos_->DeleteHeldCart(b).error().Message(), "cart not found");
  EXPECT_EQ(count("SELECT count(*) FROM held_carts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM held_cart_items"), 0);
  restart();
  EXPECT_TRUE(listedIDs().empty());
}

TEST_F(HeldCartsTest, UnsellableCartsAreRefused) {
  const struct {
    const char* name;
    std::vector<SaleItemInput> lines;
    const char* error;
  } cases[] = {
      {"no lines", {}, "cannot hold an empty cart"},
      {"zero quantity", {{0, 1, 0, 100}}, "cart line 1: quantity must be at least 1"},
      {"negative price", {{0, 1, 1, 100}, {0, 1, 1, -1}}, "cart line 2: price cannot be negative"},
  };
  // Line numbers in the messages count from 1, and a refused cart leaves nothing in memory or in
  // the database.
  for (const auto& c : cases) {
    auto id = pos_->HoldCart("x", c.lines, std::nullopt, "cash");
    ASSERT_FALSE(id.ok()) << c.name;
    EXPECT_EQ(id.error().Message(), c.error) << c.name;
  }
  EXPECT_TRUE(pos_->ListHeldCarts(db_).empty());
  EXPECT_EQ(count("SELECT count(*) FROM held_carts"), 0);
}

// Each line's names and SKU are looked up at listing time, skipping deleted rows.
TEST_F(HeldCartsTest, LinesAreDescribedFromTheCatalogueAsItIsNow) {
  auto kept = variant("Jacket", "M", 5000, 5);
  auto first = create([&] {
    models::ProductVariant v;
    v.ProductID = kept.ProductID;
    v.Name = "L";
    v.SKU = "JKT-L";
    return v;
  }());
  (void)first;
  auto deletedVariant = variant("Scarf", "Red", 900, 5);
  auto siblingOfDeleted = create([&] {
    models::ProductVariant v;
    v.ProductID = deletedVariant.ProductID;
    v.Name = "Blue";
    v.SKU = "SCARF-BLUE";
    return v;
  }());
  (void)siblingOfDeleted;
  exec("UPDATE product_variants SET deleted_at = '2026-03-01 00:00:00+00:00' WHERE id = " +
       std::to_string(deletedVariant.ID));
  auto orphan = variant("Hat", "Standard", 300, 5);
  exec("UPDATE products SET deleted_at = '2026-03-01 00:00:00+00:00' WHERE id = " +
       std::to_string(orphan.ProductID));

  // The lines are: a live variant, a deleted variant, a variant whose product is deleted, a
  // product with no variant, and nothing at all.
  hold("Mixed", {{kept.ProductID, kept.ID, 1, 5000},
                 {deletedVariant.ProductID, deletedVariant.ID, 1, 900},
                 {0, orphan.ID, 1, 300},
                 {kept.ProductID, 0, 1, 10},
                 {0, 0, 1, 1}});
  auto listed = pos_->ListHeldCarts(db_);
  ASSERT_EQ(listed.size(), 1u);
  const struct {
    const char* name;
    const char* product;
    const char* variantName;
    const char* sku;
  } want[] = {
      {"live variant", "Jacket", "M", "Jacket-M"},
      {"deleted variant of a live product", "Scarf", "", "SCARF-BLUE"},
      {"variant of a deleted product", "Unknown Product", "Standard", "Hat-Standard"},
      {"product only", "Jacket", "", "Jacket-M"},
      {"nothing to look up", "Unknown Product", "", ""},
  };
  // A deleted variant keeps its live product's name and takes the sibling's SKU. A product given
  // alone takes the M variant's SKU.
  ASSERT_EQ(listed[0].Items.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(listed[0].Items[i].ProductName, want[i].product) << want[i].name;
    EXPECT_EQ(listed[0].Items[i].VariantName, want[i].variantName) << want[i].name;
    EXPECT_EQ(listed[0].Items[i].SKU, want[i].sku) << want[i].name;
  }
}

TEST_F(HeldCartsTest, ClearAllEmptiesMemoryAndDatabase) {
  hold("Table 1");
  hold(kPhone + " Self-Checkout");
  pos_->ClearAllHeldCarts();
  EXPECT_TRUE(pos_->ListHeldCarts(db_).empty());
  EXPECT_EQ(count("SELECT count(*) FROM held_carts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM held_cart_items"), 0);
}

// A recalled cart whose stored copy cannot be deleted would come back at the next start
// and could be sold twice: the recall still succeeds, and the failure is logged.
TEST_F(HeldCartsTest, FailedDeleteAfterRecallIsLogged) {
  // The logger writes under APPDATA, so it is pointed into the test directory and restored
  // afterwards.
  const std::string appData = (dir() / "appdata").string();
  const char* oldAppData = std::getenv("APPDATA");
  const std::string saved = oldAppData ? oldAppData : "";
  ::setenv("APPDATA", appData.c_str(), 1);
  logger::resetForTest();
  ASSERT_TRUE(logger::Init("ZentrelTest").ok());

  const std::string id = hold("Table 9");
  // Every delete from held_carts now fails with this message, so the recall's cleanup cannot
  // remove the stored copy.
  exec(
      "CREATE TRIGGER keep_carts BEFORE DELETE ON held_carts BEGIN SELECT RAISE(ABORT, 'database "
      "is locked'); END");
  auto lines = pos_->RecallCart(id);
  EXPECT_TRUE(lines.ok());
  // The cart is already gone from memory even though its row stays.
  EXPECT_EQ(pos_->RecallCart(id).error().Message(), "cart not found");

  std::ifstream in(logger::LogFilePath());
  std::stringstream text;
  text << in.rdbuf();
  logger::resetForTest();
  if (oldAppData) {
    ::setenv("APPDATA", saved.c_str(), 1);
  } else {
    ::unsetenv("APPDATA");
  }
  EXPECT_NE(
      text.str().find("held cart taken off the list but its stored copy could not be deleted"),
      std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find(id), std::string::npos);
  EXPECT_NE(text.str().find("database is locked"), std::string::npos);

  // The list is now empty, and its stored copy is still there: it must stay gone, not come
  // back from the database to be sold a second time.
  EXPECT_TRUE(listedIDs().empty());
  // Listing twice shows that listing does not reload the row still in the table.
  EXPECT_TRUE(listedIDs().empty());
  EXPECT_EQ(pos_->RecallCart(id).error().Message(), "cart not found");
  // Once the database lets go, the buried copy is deleted at the next load.
  exec("DROP TRIGGER keep_carts");
  // Setting the database again reloads the carts, which deletes the buried copy now that the
  // trigger is gone.
  pos_->SetDB(cell_);
  EXPECT_TRUE(listedIDs().empty());
  EXPECT_EQ(count("SELECT count(*) FROM held_carts"), 0);
}

}  // namespace
}  // namespace zentrel::services
