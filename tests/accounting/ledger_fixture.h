// Test support for the ledger: a fresh local database file per test, opened the way the
// program opens it, with the standard chart, a terminal configuration (tenant 1, branch 2,
// terminal "term-A") and the process in a fixed time zone one hour east of UTC, so that
// local days and UTC days differ around midnight.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounting/ledger.h"
#include "core/result.h"
#include "db/database.h"
#include "db/mapper.h"
#include "models/accounting.h"
#include "models/all_models.h"
#include "models/chart_of_accounts.h"
#include "models/config.h"
#include "models/sales.h"
#include "store/localdb.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace zentrel::accounting::testing {

// The product schema once it lists the record types; until then the same record types
// with the chart seed alone.
inline const store::LocalDBSchema& ledgerSchema() {
  // The product schema is used when its model list is non-empty. Otherwise a static schema is
  // built once from all model specs, with MachineIdentitySpec as the survivor and one step that
  // seeds the standard chart under tenant 1.
  if (!store::ProductSchema().models.empty()) return store::ProductSchema();
  static const store::LocalDBSchema schema = [] {
    store::LocalDBSchema s;
    s.models = models::AllModelSpecs();
    s.survivors = {&models::MachineIdentitySpec()};
    s.steps.push_back({"seed chart", [](db::Connection& conn) {
                         auto n = db::Query<models::Account>(conn).Count();
                         // Seeding happens only on an empty accounts table, so reopening never
                         // duplicates the chart. A failed count skips it as well, and errors from
                         // Create are ignored.
                         if (!n.ok() || *n > 0) return;
                         for (const auto& row : models::StandardChart()) {
                           models::Account a = models::ToAccount(row, 1);
                           (void)db::Create(conn, a);
                         }
                       }});
    return s;
  }();
  return schema;
}

// One item of a test sale.
struct ItemSpec {
  int quantity = 1;
  double price = 0;
  double unitCost = 0;
};

struct SaleSpec {
  std::string id;
  double total = 0;
  double vat = 0;
  std::string method = "cash";
  std::string breakdown;
  // A negative value is the marker; addSale then stores the total as the amount paid.
  double amountPaid = -1;  // -1: the total
  std::vector<ItemSpec> items;
  Time created;  // zero: an hour ago
  std::string status = "Completed";
  std::string channel = "terminal";
  std::string terminal = "term-A";
  uint64_t branch = 2;
  std::string customer;

  SaleSpec& Vat(double v) {
    vat = v;
    return *this;
  }
  SaleSpec& Breakdown(std::string b) {
    breakdown = std::move(b);
    return *this;
  }
  SaleSpec& Paid(double v) {
    amountPaid = v;
    return *this;
  }
  SaleSpec& Items(std::vector<ItemSpec> v) {
    items = std::move(v);
    return *this;
  }
  SaleSpec& At(Time t) {
    created = t;
    return *this;
  }
  SaleSpec& Status(std::string v) {
    status = std::move(v);
    return *this;
  }
  SaleSpec& Channel(std::string v) {
    channel = std::move(v);
    return *this;
  }
  SaleSpec& Terminal(std::string v) {
    terminal = std::move(v);
    return *this;
  }
  SaleSpec& Branch(uint64_t v) {
    branch = v;
    return *this;
  }
  SaleSpec& Customer(std::string v) {
    customer = std::move(v);
    return *this;
  }
};

// A completed sale of this terminal, made an hour ago unless At() says otherwise.
inline SaleSpec Sale(std::string id, double total, std::string method) {
  SaleSpec s;
  s.id = std::move(id);
  s.total = total;
  s.method = std::move(method);
  return s;
}

struct ReturnItemSpec {
  // An index past the sale's items makes addReturn store SaleItemID 999999 and unit price 0.
  size_t saleItem = 0;  // index into the sale's items
  int quantity = 1;
  std::string disposition = "restock";
};

struct ReplacementSpec {
  int quantity = 1;
  double price = 0;
  double unitCost = 0;
};

class LedgerTest : public ::testing::Test {
 protected:
  // Each test gets its own database file in the fixture's temp folder and one TenantConfig row.
  // Tests needing another tenant rewrite that row with SQL.
  void SetUp() override {
    db_ = zentrel::testing::OpenTestDB(tmp_.file("branch.db"), ledgerSchema());
    ASSERT_TRUE(db_);
    models::TenantConfig cfg;
    cfg.TenantID = 1;
    cfg.BranchID = 2;
    cfg.IsActive = true;
    cfg.TerminalID = "term-A";
    cfg.TerminalName = "Till A";
    Status s = withConn([&](db::Connection& c) { return db::Create(c, cfg); });
    ASSERT_TRUE(s.ok()) << s.error().Message();
  }

  void TearDown() override { db_.reset(); }

  // A new Ledger is built on the shared database for every call, so nothing but the database
  // carries state between calls.
  Ledger ledger() const { return Ledger(db_); }
  // A path in the test's own temporary folder.
  std::string tempFile(const std::string& name) { return tmp_.file(name); }
  const db::DbPtr& database() const { return db_; }

  template <typename F>
  auto withConn(F f) -> decltype(f(std::declval<db::Connection&>())) {
    auto lease = db_->Acquire();
    if (!lease.ok()) return lease.error();
    return f(**lease);
  }

  uint64_t acct(const std::string& code) const {
    auto a = ledger().LookupAccount(code);
    EXPECT_TRUE(a.has_value()) << "account " << code;
    // An unknown code fails the expectation and yields ID 0, so a line posted with it is refused
    // rather than crashing the test.
    return a ? a->ID : 0;
  }

  // A fiscal period covering whole local days.
  uint64_t addPeriod(const std::string& name, int y1, int m1, int d1, int y2, int m2, int d2,
                     const std::string& status) {
    models::FiscalPeriod p;
    p.TenantID = 1;
    p.FiscalYearID = 1;
    p.Name = name;
    p.StartDate = Time::Local(y1, m1, d1);
    // The end at 23:59:59 local time covers the whole last day of the period.
    p.EndDate = Time::Local(y2, m2, d2, 23, 59, 59);
    p.Status = status;
    Status s = withConn([&](db::Connection& c) { return db::Create(c, p); });
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return p.ID;
  }

  std::string addSale(const SaleSpec& spec) {
    models::Sale sale;
    sale.ID = spec.id;
    sale.BranchID = spec.branch;
    sale.TerminalID = spec.terminal;
    sale.Channel = spec.channel;
    sale.PaymentMethod = spec.method;
    sale.PaymentBreakdown = spec.breakdown;
    sale.TotalAmount = spec.total;
    sale.VAT = spec.vat;
    // Subtotal is derived as total minus VAT; for example, 1075 with VAT 75 gives 1000.
    sale.Subtotal = spec.total - spec.vat;
    sale.AmountPaid = spec.amountPaid < 0 ? spec.total : spec.amountPaid;
    sale.Status = spec.status;
    sale.CustomerName = spec.customer;
    // A zero time becomes an hour ago, so by default a sale is in the past but recent.
    sale.CreatedAt = spec.created.IsZero() ? Time::Now().Add(-std::chrono::hours(1)) : spec.created;
    Status s = withConn([&](db::Connection& c) -> Status {
      RETURN_IF_ERROR(db::Create(c, sale));
      for (const auto& it : spec.items) {
        models::SaleItem item;
        item.SaleID = spec.id;
        item.ProductName = "Item";
        item.Quantity = it.quantity;
        item.Price = it.price;
        item.BasePrice = it.price;
        item.UnitCost = it.unitCost;
        RETURN_IF_ERROR(db::Create(c, item));
      }
      return Ok();
    });
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return spec.id;
  }

  std::vector<models::SaleItem> saleItems(const std::string& saleID) {
    auto items = withConn([&](db::Connection& c) {
      return db::Query<models::SaleItem>(c).Where("sale_id = ?", {db::V(saleID)}).Order("id").All();
    });
    EXPECT_TRUE(items.ok());
    return items.ok() ? *items : std::vector<models::SaleItem>{};
  }

  std::string addReturn(const std::string& uid, const std::string& saleID, double totalRefund,
                        const std::string& method, const std::vector<ReturnItemSpec>& items,
                        const std::vector<ReplacementSpec>& replacements = {},
                        Time created = Time(), const std::string& terminal = "term-A") {
    std::vector<models::SaleItem> lines = saleItems(saleID);
    models::SaleReturn ret;
    ret.ClientUID = uid;
    ret.TerminalID = terminal;
    ret.BranchID = 2;
    ret.SaleID = saleID;
    ret.TotalRefund = totalRefund;
    ret.PaymentMethod = method;
    ret.Reason = "customer changed mind";
    // A zero time becomes thirty minutes ago, which is later than a default sale made an hour ago.
    ret.CreatedAt = created.IsZero() ? Time::Now().Add(-std::chrono::minutes(30)) : created;
    Status s = withConn([&](db::Connection& c) -> Status {
      RETURN_IF_ERROR(db::Create(c, ret));
      for (const auto& it : items) {
        models::SaleReturnItem ri;
        ri.ReturnID = ret.ID;
        ri.SaleItemID = it.saleItem < lines.size() ? lines[it.saleItem].ID : 999999;
        ri.Quantity = it.quantity;
        ri.UnitPrice = it.saleItem < lines.size() ? lines[it.saleItem].Price : 0;
        ri.Disposition = it.disposition;
        RETURN_IF_ERROR(db::Create(c, ri));
      }
      for (const auto& r : replacements) {
        models::SaleExchangeItem x;
        x.ReturnID = ret.ID;
        x.Quantity = r.quantity;
        x.UnitPrice = r.price;
        x.UnitCost = r.unitCost;
        RETURN_IF_ERROR(db::Create(c, x));
      }
      return Ok();
    });
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return uid;
  }

  // The entries with this reference (not deleted), oldest first, with their lines.
  std::vector<models::JournalEntry> entries(const std::string& reference) {
    auto found = withConn([&](db::Connection& c) {
      return db::Query<models::JournalEntry>(c)
          .Where("reference = ?", {db::V(reference)})
          .Order("id")
          .Preload("Lines")
          .All();
    });
    EXPECT_TRUE(found.ok()) << found.error().Message();
    return found.ok() ? *found : std::vector<models::JournalEntry>{};
  }

  // Lines as "D 1030 1075.00" / "C 4200 1000.00", in order; a zero line shows as
  // "= 1030 0.00", and a line with both sides (never made by the ledger) shows both.
  static std::vector<std::string> lineTexts(const models::JournalEntry& e) {
    std::vector<std::string> out;
    for (const auto& l : e.Lines) {
      const char* code = l.AccountCode.c_str();
      // A zero line gives one "=" text. A line with both sides non-zero gives both a D and a C
      // text.
      if (l.Debit == 0 && l.Credit == 0) out.push_back(Format("= %s 0.00", code));
      if (l.Debit != 0) out.push_back(Format("D %s %.2f", code, l.Debit));
      if (l.Credit != 0) out.push_back(Format("C %s %.2f", code, l.Credit));
    }
    return out;
  }

  // Lines of the one entry with this reference; empty when there is none.
  std::vector<std::string> linesOf(const std::string& reference) {
    auto found = entries(reference);
    // More than one entry with the reference fails the expectation, and only the oldest is shown.
    EXPECT_LE(found.size(), 1u) << reference;
    return found.empty() ? std::vector<std::string>{} : lineTexts(found.front());
  }

  // Yields -1 when the query fails or its scalar is not an integer. Tests use it both for COUNT(*)
  // and for UPDATE … RETURNING 1.
  int64_t count(const std::string& sql, const std::vector<db::Value>& args = {}) {
    auto v = withConn([&](db::Connection& c) { return c.Scalar(sql, args); });
    EXPECT_TRUE(v.ok()) << sql;
    if (!v.ok()) return -1;
    if (auto* i = std::get_if<int64_t>(&*v)) return *i;
    return -1;
  }

  // Natural balances recomputed line by line from the journal, by account ID.
  std::map<uint64_t, double> recomputedBalances() {
    // Lines count only from entries that are not deleted and are posted or reversed, so voided
    // entries drop out. Asset and expense accounts take debit minus credit and all others its
    // negation; for example, a credit of 120 to 4200 gives +120.
    std::map<uint64_t, double> out;
    Status s = withConn([&](db::Connection& c) -> Status {
      ASSIGN_OR_RETURN(
          db::Statement st,
          c.Prepare("SELECT a.id, lower(a.category), jl.debit, jl.credit FROM journal_lines jl "
                    "JOIN journal_entries je ON je.id = jl.journal_entry_id "
                    "JOIN accounts a ON a.id = jl.account_id "
                    "WHERE je.deleted_at IS NULL AND je.status IN ('posted','reversed')"));
      for (;;) {
        ASSIGN_OR_RETURN(bool row, st.Step());
        if (!row) break;
        bool debitNatured = st.Text(1) == "asset" || st.Text(1) == "expense";
        double dc = st.Real(2) - st.Real(3);
        out[static_cast<uint64_t>(st.Int(0))] += debitNatured ? dc : -dc;
      }
      return Ok();
    });
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return out;
  }

 private:
  // Members initialize in declaration order, so the time zone is set before the temp folder and
  // database exist and is restored only after they are gone.
  zentrel::testing::ScopedTimeZone zone_{"Africa/Lagos"};
  zentrel::testing::TempDir tmp_{"zentrel-ledger"};
  db::DbPtr db_;
};

}  // namespace zentrel::accounting::testing
