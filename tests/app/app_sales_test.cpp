// Selling through the App with the shapes the till really sends, on a database the App opens
// itself, with a server clock that runs an hour ahead of the till's.
#include <gtest/gtest.h>

#include <cmath>

#include "app/app.h"
#include "db/mapper.h"
#include "models/catalogue.h"
#include "models/config.h"
#include "models/sales.h"
#include "services/cart_line.h"
#include "support/temp_dir.h"

namespace zentrel {
namespace {

// Each test gets its own App on a fresh database file, with one configured terminal, one tracked
// variant priced 1000 with 100 in stock, and one customer.
class AppSalesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppOptions options;
    options.dbPath = tmp_.file("branch.db");
    app_ = std::make_unique<App>(std::move(options));
    app_->ensureDBConnected();
    ASSERT_TRUE(app_->currentDB());
    auto lease = app_->currentDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    models::TenantConfig cfg;
    cfg.TenantID = 1;
    cfg.BranchID = 2;
    cfg.TerminalID = "term-A";
    // The server clock runs one hour (3,600,000 ms) ahead of the till, and every case below must
    // still sell and book its entry under that offset.
    cfg.ServerClockOffsetMs = 3'600'000;
    ASSERT_TRUE(db::Create(**lease, cfg).ok());
    models::Product p;
    p.Name = "Kettle";
    ASSERT_TRUE(db::Create(**lease, p).ok());
    variant_.ProductID = p.ID;
    variant_.Name = "Standard";
    variant_.SKU = "KET-1";
    variant_.Price = 1000;
    variant_.Quantity = 100;
    variant_.TrackInventory = true;
    variant_.IsAvailable = true;
    ASSERT_TRUE(db::Create(**lease, variant_).ok());
    models::Customer ada;
    ada.Name = "Ada";
    ada.Phone = "08031234567";
    ASSERT_TRUE(db::Create(**lease, ada).ok());
    // The ID is held as signed because CompleteSale's customer argument uses -1 for no customer,
    // as the cases pass it.
    adaID_ = static_cast<int64_t>(ada.ID);
  }
  void TearDown() override { app_.reset(); }

  // The newest sale, read back after the background work has finished.
  models::Sale newestSale() {
    auto lease = app_->currentDB()->Acquire();
    // Ordering by rowid descending returns the sale inserted last, so each case reads back the
    // sale it has just made. On a failed query an empty Sale is returned, so the checks that
    // follow fail instead of crashing.
    auto s = db::Query<models::Sale>(**lease).Order("rowid DESC").First();
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : models::Sale{};
  }
  // Debits and credits of the sale's "POS-" entry; {-1, -1} when there is none.
  std::pair<double, double> posEntryTotals(const std::string& saleID) {
    auto lease = app_->currentDB()->Acquire();
    // The row count tells a missing entry apart from one whose sums are zero, because COALESCE
    // turns the sums over no lines into 0.
    auto st = (*lease)->Prepare(
        "SELECT count(*), COALESCE(sum(l.debit),0), COALESCE(sum(l.credit),0) FROM journal_entries "
        "e "
        "JOIN journal_lines l ON l.journal_entry_id = e.id WHERE e.reference = ?");
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(st->Bind(1, db::V("POS-" + saleID)).ok());
    EXPECT_TRUE(st->Step().value_or(false));
    // Returning -1 makes the debit check of 1000 fail when no entry was booked.
    if (st->Int(0) == 0) return {-1, -1};
    return {st->Real(1), st->Real(2)};
  }

  testing::TempDir tmp_{"zentrel-app-sales"};
  std::unique_ptr<App> app_;
  models::ProductVariant variant_;
  int64_t adaID_ = 0;
};

TEST_F(AppSalesTest, TillShapesSellAndBookTheirEntry) {
  // A customer of -1 means none is attached. The paid amount of 300.333333 is expected back as
  // 300.33, and "Account" with no paid part expects 0.
  const struct {
    const char* name;
    std::string payment;
    int64_t customer;
    double wantPaid;
  } cases[] = {
      {"split with a zero tender", "split:{\"cash\":600,\"card\":400,\"transfer\":0}", -1, 1000},
      {"part payment with fractions of a kobo", "account:{\"paid\":300.333333,\"tender\":\"cash\"}",
       adaID_, 300.33},
      {"Account in capitals", "Account", adaID_, 0},
      {"plain cash, no customer", "cash", -1, 1000},
  };
  for (const auto& c : cases) {
    auto s = app_->CompleteSale(0, c.customer, {{variant_.ProductID, variant_.ID, 1, 1000}}, 0,
                                  c.payment);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    // The sale's journal entry is written by background work, so the test waits for it before
    // reading anything back.
    app_->tasks().WaitIdle();
    models::Sale sale = newestSale();
    EXPECT_DOUBLE_EQ(sale.AmountPaid, c.wantPaid) << c.name;
    auto [debit, credit] = posEntryTotals(sale.ID);
    // Every case books the full 1000 as debit, whatever was paid at the till. For example, the
    // part payment of 300.33 still debits 1000, and credits must match it within 1e-9.
    EXPECT_DOUBLE_EQ(debit, 1000) << c.name << ": the sale's entry is missing or wrong";
    EXPECT_NEAR(debit, credit, 1e-9) << c.name;
  }

  // "Account" without a customer is refused like "account": no sale, no entry.
  auto s = app_->CompleteSale(0, -1, {{variant_.ProductID, variant_.ID, 1, 1000}}, 0, "Account");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(),
            "cannot process 'on account' credit sale without a registered customer attached");
}

}  // namespace
}  // namespace zentrel
