// The stock journal: movements, counts arriving out of order, and what the re-base counts as
// having left or come back to the shelf after a count.
#include "services/stock_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "service_fixture.h"
#include "services/pos_service.h"

namespace zentrel::services {
namespace {

// All events fall on one local day, so their minutes alone order them.
Time at(int hour, int minute) { return Time::Local(2026, 3, 2, hour, minute); }

// Each test gets the config row that RecordMovement takes, and a POS service on the manual clock
// so sales carry the time set in sell.
class StockJournalTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    cfg_ = config();
  }

  // Records and applies one movement in its own transaction, as the stock operations and
  // the movement pull do.
  Status record(const models::ProductVariant& v, std::string_view kind, int value, Time when) {
    auto l = lease();
    auto tx = db::Transaction::Begin(*l);
    if (!tx.ok()) return tx.error();
    // Loads the variant again inside the transaction rather than trusting v's fields. This query
    // is scoped, unlike reload, so a soft-deleted variant comes back as not found.
    auto loaded = db::Query<models::ProductVariant>(*l).Where("id = ?", {db::V(v.ID)}).First();
    // Any early return leaves the transaction uncommitted; the missing-variant test expects no
    // journal row to survive.
    if (!loaded.ok()) return loaded.error();
    auto m = stock::RecordMovement(*l, kind, value, "test", when, cfg_, *loaded);
    if (!m.ok()) return m.error();
    return (*tx)->Commit();
  }

  std::string sell(const models::ProductVariant& v, int quantity, Time when) {
    // The sale takes the clock's time, so the clock is moved first.
    clock_.Set(when);
    auto id = pos_.CompleteSale(db_, 0, std::nullopt, {{0, v.ID, quantity, v.Price}}, 0, "cash");
    EXPECT_TRUE(id.ok()) << id.error().Message();
    return id.ok() ? *id : "";
  }

  testing::ManualClock clock_{at(9, 0)};
  POSService pos_{clock_.Ptr()};
  std::optional<models::TenantConfig> cfg_;
};

// Traced: a transfer out of 5 from 3 stops at 0. Deliveries dated at or before the last count, and
// counts older than it, leave 3 and the counted time unchanged. A newer count replaces the
// quantity and moves the counted time. A count of -2 stores 0.
TEST_F(StockJournalTest, MovementRules) {
  const struct {
    const char* name;
    int onHand;
    std::optional<Time> countedAt;
    std::string_view kind;
    int value;
    Time when;
    int want;
    std::optional<Time> wantCountedAt;
  } cases[] = {
      {"delivery adds", 3, std::nullopt, stock::kDelivery, 5, at(10, 0), 8, std::nullopt},
      {"transfer in adds", 3, at(9, 0), stock::kTransferIn, 4, at(10, 0), 7, at(9, 0)},
      {"transfer out never goes below zero", 3, std::nullopt, stock::kTransferOut, -5, at(10, 0), 0,
       std::nullopt},
      {"delivery before the last count changes nothing", 3, at(10, 0), stock::kDelivery, 5,
       at(9, 59), 3, at(10, 0)},
      {"delivery at the count's own time is in the count", 3, at(10, 0), stock::kDelivery, 5,
       at(10, 0), 3, at(10, 0)},
      {"count older than the last count changes nothing", 3, at(10, 0), stock::kCount, 40,
       at(9, 30), 3, at(10, 0)},
      {"count re-bases and moves the counted time", 3, at(10, 0), stock::kCount, 40, at(10, 30), 40,
       at(10, 30)},
      {"first count of a variant", 3, std::nullopt, stock::kCount, 12, at(10, 30), 12, at(10, 30)},
      {"negative count reads as zero", 3, std::nullopt, stock::kCount, -2, at(10, 30), 0,
       at(10, 30)},
  };
  for (const auto& c : cases) {
    // A fresh variant per case, named after the case so its product and SKU differ from every
    // other case's.
    auto v = variant(std::string("Item ") + c.name, "Standard", 100, c.onHand);
    if (c.countedAt) {
      // Sets the counted time directly, as UTC storage text, so the case starts as counted with no
      // count row in the journal.
      exec("UPDATE product_variants SET stock_counted_at = '" + c.countedAt->InUTC().StorageText() +
           "' WHERE id = " + std::to_string(v.ID));
    }
    Status s = record(v, c.kind, c.value, c.when);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    auto after = reload(v);
    EXPECT_EQ(after.Quantity, c.want) << c.name;
    // A variant never counted keeps a default Time.
    EXPECT_EQ(after.StockCountedAt, c.wantCountedAt.value_or(Time())) << c.name;
  }
  // Every movement is in the journal, unsynced, with a client UID, whatever its effect.
  EXPECT_EQ(
      count("SELECT count(*) FROM stock_movements WHERE synced_at IS NULL AND client_uid <> ''"),
      static_cast<int64_t>(std::size(cases)));
}

TEST_F(StockJournalTest, MovementForAMissingVariantFails) {
  auto v = variant("Gone", "Standard", 100, 3);
  // Soft-deletes the variant after it was created.
  exec("UPDATE product_variants SET deleted_at = '2026-03-01 00:00:00+00:00' WHERE id = " +
       std::to_string(v.ID));
  Status s = record(v, stock::kDelivery, 5, at(10, 0));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(db::IsNotFound(s.error()));
  EXPECT_EQ(count("SELECT count(*) FROM stock_movements"), 0)
      << "the recording transaction must roll back";
}

// Counted at 10:00 with 20 on hand, a delivery of 5 at 10:05, a sale of 3 at 10:10; then a
// count of 18 that occurred at 10:02 arrives: 18 + 5 - 3 = 20, counted at 10:02.
TEST_F(StockJournalTest, LateCountReappliesWhatHappenedAfterIt) {
  auto v = variant("Flour", "Standard", 100, 20);
  ASSERT_TRUE(record(v, stock::kCount, 20, at(10, 0)).ok());
  ASSERT_TRUE(record(v, stock::kDelivery, 5, at(10, 5)).ok());
  sell(v, 3, at(10, 10));
  // The sale goes through CompleteSale, not record, yet it still lowers the quantity: 20 + 5 - 3 =
  // 22 before the late count.
  EXPECT_EQ(reload(v).Quantity, 22);
  ASSERT_TRUE(record(v, stock::kCount, 18, at(10, 2)).ok());
  auto after = reload(v);
  EXPECT_EQ(after.Quantity, 20);
  EXPECT_EQ(after.StockCountedAt, at(10, 2));
}

// The same events reach a terminal in every possible order (movements from the cloud, the
// sale made here at its own moment): the variant ends on the same quantity every time.
TEST_F(StockJournalTest, CountsAndMovementsConvergeInAnyArrivalOrder) {
  struct Event {
    std::string_view kind;
    int value;
    Time when;
  };
  std::vector<Event> events = {{stock::kCount, 20, at(10, 0)},
                               {stock::kDelivery, 5, at(10, 5)},
                               {stock::kCount, 18, at(10, 2)},
                               {stock::kTransferOut, -2, at(10, 7)}};
  // Last count 18 at 10:02, then +5, -2 and the sale of 3 at 10:10.
  constexpr int kWant = 18;
  // Sorted first, so next_permutation walks all 24 orders. With five places for the sale that
  // gives 120 runs, each on its own variant.
  std::vector<int> order = {0, 1, 2, 3};
  int run = 0;
  do {
    // salePos runs up to order.size() so the sale can also come after the last event; run keeps
    // every variant's name unique.
    for (size_t salePos = 0; salePos <= order.size(); ++salePos, ++run) {
      auto v = variant("Sugar " + std::to_string(run), "Standard", 100, 20);
      std::string arrival;
      for (size_t i = 0; i <= order.size(); ++i) {
        if (i == salePos) {
          sell(v, 3, at(10, 10));
          arrival += "sale ";
        }
        // The extra pass exists only so the sale can come last; there is no event at this index.
        if (i == order.size()) break;
        const Event& e = events[static_cast<size_t>(order[i])];
        ASSERT_TRUE(record(v, e.kind, e.value, e.when).ok()) << arrival;
        arrival += std::string(e.kind) + "@" + std::to_string(e.when.Fields().minute) + " ";
      }
      // Whenever the 10:00 count arrives, the 10:02 count is newer, so the counted time ends at
      // 10:02.
      auto after = reload(v);
      EXPECT_EQ(after.Quantity, kWant) << "arrival order: " << arrival;
      EXPECT_EQ(after.StockCountedAt, at(10, 2)) << "arrival order: " << arrival;
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// What the re-base counts after a count at 10:00 that arrives late. Each case leaves the
// records an event would leave (sale, return, layaway, void), then applies the count.
TEST_F(StockJournalTest, RebaseCountsEachUnitThatLeftOrCameBackOnce) {
  // Writes the rows each event leaves straight into the tables, so the count sees them only
  // through the database. lastItem links a return to the latest sale item.
  struct Ctx {
    StockJournalTest* t;
    models::ProductVariant v;
    // Branch 1 is the config's branch; any other branch stands for a sale made elsewhere.
    std::string sale(int qty, Time when, uint64_t branch = 1, const std::string& method = "cash",
                     const std::string& breakdown = "") {
      models::Sale s;
      s.ID = models::NewUUID();
      s.BranchID = branch;
      s.Status = "Completed";
      s.PaymentMethod = method;
      s.PaymentBreakdown = breakdown;
      s.CreatedAt = when;
      s = t->create(s);
      models::SaleItem i;
      i.SaleID = s.ID;
      i.VariantID = v.ID;
      i.Quantity = qty;
      i = t->create(i);
      lastItem = i.ID;
      return s.ID;
    }
    void returned(int qty, const char* disposition, Time when, uint64_t branch = 1) {
      models::SaleReturn r;
      r.ClientUID = models::NewUUID();
      r.BranchID = branch;
      r.CreatedAt = when;
      r = t->create(r);
      models::SaleReturnItem ri;
      ri.ReturnID = r.ID;
      ri.SaleItemID = lastItem;
      ri.VariantID = v.ID;
      ri.Quantity = qty;
      ri.Disposition = disposition;
      t->create(ri);
      // Raises the sale item's returned quantity, so the item agrees with its return rows.
      t->exec("UPDATE sale_items SET returned_quantity = returned_quantity + " +
              std::to_string(qty) + " WHERE id = " + std::to_string(lastItem));
    }
    // A sale made and voided after the count nets to 10, even with no void time. One made before
    // the count and voided after it puts 3 back: 13.
    void voided(const std::string& saleID, std::optional<Time> when) {
      t->exec("UPDATE sales SET status = 'Voided', voided_at = " +
              (when ? "'" + when->InUTC().StorageText() + "'" : std::string("NULL")) +
              " WHERE id = '" + saleID + "'");
    }
    // Status is left as the row stores it; the cases set completed or cancelled afterwards.
    uint64_t layaway(int qty, Time created, const std::string& ref) {
      models::Layaway l;
      l.ClientUID = models::NewUUID();
      l.BranchID = 1;
      l.Reference = ref;
      l.CustomerID = 1;
      l.CreatedAt = created;
      l = t->create(l);
      models::LayawayItem li;
      li.LayawayID = l.ID;
      li.VariantID = v.ID;
      li.Quantity = qty;
      t->create(li);
      return l.ID;
    }
    uint64_t lastItem = 0;
  };
  const struct {
    const char* name;
    std::function<void(Ctx&)> events;
    int want;  // after a count of 10 at 10:00
  } cases[] = {
      {"sale after the count", [](Ctx& c) { c.sale(3, at(10, 5)); }, 7},
      {"sale before the count is in the count", [](Ctx& c) { c.sale(3, at(9, 55)); }, 10},
      {"restocked return after the count",
       [](Ctx& c) {
         // 3 leave after the count and 2 come back: 10 - 3 + 2 = 9.
         c.sale(3, at(10, 5));
         c.returned(2, "restock", at(10, 6));
       },
       9},
      {"damaged return never came back",
       [](Ctx& c) {
         c.sale(3, at(10, 5));
         // Damaged units do not return: 10 - 3 = 7.
         c.returned(2, "damaged", at(10, 6));
       },
       7},
      {"damaged in any letter case",
       [](Ctx& c) {
         c.sale(3, at(10, 5));
         // The disposition matches with spaces trimmed and in any letter case.
         c.returned(2, " Damaged ", at(10, 6));
       },
       7},
      {"restocked return of a sale made before the count",
       [](Ctx& c) {
         // The sale is already inside the count, but the later return adds 2: 12.
         c.sale(3, at(9, 50));
         c.returned(2, "restock", at(10, 6));
       },
       12},
      {"sale made and voided after the count",
       [](Ctx& c) { c.voided(c.sale(3, at(10, 5)), at(10, 6)); }, 10},
      {"sale voided after the count without a void time",
       [](Ctx& c) { c.voided(c.sale(3, at(10, 5)), std::nullopt); }, 10},
      {"sale made before the count, voided after",
       [](Ctx& c) { c.voided(c.sale(3, at(9, 50)), at(10, 6)); }, 13},
      {"cancelled sale does not count",
       [](Ctx& c) {
         // A cancelled sale takes nothing: 10.
         std::string id = c.sale(3, at(10, 5));
         c.t->exec("UPDATE sales SET status = 'Cancelled' WHERE id = '" + id + "'");
       },
       10},
      {"sale of another branch", [](Ctx& c) { c.sale(3, at(10, 5), /*branch=*/2); }, 10},
      {"layaway set aside after the count", [](Ctx& c) { c.layaway(2, at(10, 3), "LAY-A"); }, 8},
      {"layaway set aside before, completed after the count",
       [](Ctx& c) {
         // The 2 set aside before 10:00 are already off the shelf at the count, so the completion
         // sale takes nothing more: 10.
         uint64_t l = c.layaway(2, at(9, 50), "LAY-B");
         std::string s = c.sale(2, at(10, 5), 1, "layaway", "LAY-B");
         c.t->exec("UPDATE layaways SET status = 'completed', completed_sale_id = '" + s +
                   "' WHERE id = " + std::to_string(l));
       },
       10},
      {"layaway completion whose layaway was never marked",
       [](Ctx& c) {
         // Without a completed mark, the layaway-method sale carrying LAY-C in its breakdown still
         // takes nothing: 10.
         c.layaway(2, at(9, 50), "LAY-C");
         c.sale(2, at(10, 5), 1, "layaway", "LAY-C");
       },
       10},
      {"layaway set aside and completed after the count",
       [](Ctx& c) {
         // Set aside after the count and then sold, the 2 leave once: 10 - 2 = 8.
         uint64_t l = c.layaway(2, at(10, 3), "LAY-D");
         std::string s = c.sale(2, at(10, 5), 1, "layaway", "LAY-D");
         c.t->exec("UPDATE layaways SET status = 'completed', completed_sale_id = '" + s +
                   "' WHERE id = " + std::to_string(l));
       },
       8},
      {"layaway set aside before, cancelled after the count",
       [](Ctx& c) {
         // Set aside before the count and cancelled after it, the 2 come back: 10 + 2 = 12.
         uint64_t l = c.layaway(2, at(9, 50), "LAY-E");
         c.t->exec("UPDATE layaways SET status = 'cancelled', cancelled_at = '" +
                   at(10, 4).InUTC().StorageText() + "' WHERE id = " + std::to_string(l));
       },
       12},
  };
  // Each case starts a fresh variant at 0. The count of 10 at 10:00 is applied after its events,
  // so each event must be weighed by its own time.
  for (const auto& c : cases) {
    Ctx ctx{this, variant(std::string("Rebase ") + c.name, "Standard", 100, 0)};
    c.events(ctx);
    ASSERT_TRUE(record(ctx.v, stock::kCount, 10, at(10, 0)).ok()) << c.name;
    EXPECT_EQ(reload(ctx.v).Quantity, c.want) << c.name;
  }
}

}  // namespace
}  // namespace zentrel::services
