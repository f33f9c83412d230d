// Bank accounts, statement lines and reconciliation on a real database file.
#include "accounting/banking.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounting/docs_fixture.h"

namespace zentrel::accounting::testing {
namespace {

// Each call builds a Banking on the DocsTest database.
class BankingTest : public DocsTest {
 protected:
  Banking banking() { return Banking(database()); }

  uint64_t account(double opening) {
    // The bank account is tied to ledger account 1060 and starts at `opening`.
    auto b = banking().CreateBankAccount("Main", acct("1060"), opening);
    EXPECT_TRUE(b.ok()) << b.error().Message();
    return b.ok() ? b->ID : 0;
  }

  uint64_t line(uint64_t bank, const std::string& day, double amount, const char* type) {
    auto tx = banking().AddBankTransaction(bank, {day, "line", "R", amount, type});
    EXPECT_TRUE(tx.ok()) << tx.error().Message();
    return tx.ok() ? tx->ID : 0;
  }

  uint64_t anEntry() {
    // The empty date and the debit of 10 to 1060 make this entry the match candidate for a 10
    // credit line on the same account.
    auto e = ledger().PostJournalEntry("", "J-1", "deposit",
                                       {{acct("1060"), 10, 0}, {acct("4460"), 0, 10}});
    EXPECT_TRUE(e.ok()) << e.error().Message();
    return e.ok() ? e->ID : 0;
  }
};

TEST_F(BankingTest, ClearedBalanceCountsMatchedLinesUpToTheDay) {
  const uint64_t bank = account(100000);
  const uint64_t entry = anEntry();
  const std::string asAt = dayFromToday(-1);
  // Each of these lines is matched to the one entry. Cleared as at yesterday: 100000 + 30000 +
  // 20000 − 20000 = 130000. Today's 7000 credit is matched but falls after the day, so it is
  // excluded.
  for (uint64_t id : {line(bank, dayFromToday(-3), 30000, "credit"),
                      line(bank, dayFromToday(-1), 20000, "credit"),
                      line(bank, dayFromToday(-2), 20000, "debit"),
                      line(bank, dayFromToday(0), 7000, "credit")}) {
    ASSERT_TRUE(banking().MatchBankTransaction(id, entry).ok());
  }
  // The only unmatched line on or before the day, so it is the single unreconciled line.
  const uint64_t open = line(bank, dayFromToday(-2), 444, "debit");
  line(bank, dayFromToday(0), 555, "debit");  // after the day: neither cleared nor listed

  const struct {
    double statement;
    bool reconciled;
  } cases[] = {{130000.005, true}, {130000.02, false}, {130000, true}};
  for (const auto& c : cases) {
    auto s = banking().GetReconciliationSummary(bank, c.statement, asAt);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_DOUBLE_EQ((*s)["cleared_balance"].get<double>(), 130000) << c.statement;
    EXPECT_EQ((*s)["is_reconciled"].get<bool>(), c.reconciled) << c.statement;
    EXPECT_EQ((*s)["unreconciled_count"].get<int>(), 1);
    EXPECT_EQ((*s)["unreconciled"][0]["id"].get<uint64_t>(), open);
    EXPECT_EQ((*s)["as_at"], asAt);
  }
  // A mismatched statement can still be saved; it is stored as not reconciled with the cleared
  // balance computed as above.
  auto saved = banking().SaveReconciliation(bank, 130000.02, asAt, "March");
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  EXPECT_FALSE(saved->IsReconciled);
  EXPECT_DOUBLE_EQ(saved->ClearedBalance, 130000);
  // The period end, read back in local time, is the as-at day.
  EXPECT_EQ(DocDate(saved->PeriodEndDate.InLocal()), asAt);
}

TEST_F(BankingTest, ImportsStatementLinesOnce) {
  const uint64_t bank = account(0);
  const std::string day = dayFromToday(-4);
  // CRLF line ends and quoted amounts with thousands separators. "Money out" becomes a debit and
  // "Money in" a credit. The all-zero line is not stored, which is why two lines are expected.
  const std::string csv = "Date,Description,Reference,Money out,Money in\r\n" + day +
                          ",Generator fuel,TRF-1,\"1,250.00\",\r\n" + day +
                          ",Takings,DEP-9,,\"12,000.50\"\r\n" + day + ",Nothing,Z-0,0,0\r\n" +
                          day + ",Short line,S\r\n";
  // The short last line makes the whole file unreadable, and nothing is stored.
  auto refused = banking().ImportBankTransactionsCSV(bank, csv);
  ASSERT_FALSE(refused.ok());
  // Records are counted with the header as record 1, so the short line is record 5.
  EXPECT_EQ(refused.error().Message(), "invalid CSV: record 5 has 3 fields, the first has 5");

  // Cut just before the short line, leaving the header and the three readable lines.
  const std::string good = csv.substr(0, csv.rfind(day + ",Short"));
  auto first = banking().ImportBankTransactionsCSV(bank, good);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(*first, 2);
  auto again = banking().ImportBankTransactionsCSV(bank, good);
  ASSERT_TRUE(again.ok());
  // Importing the same lines again stores nothing new.
  EXPECT_EQ(*again, 0);

  auto lines = banking().GetBankTransactions(bank, true);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 2u);
  for (const auto& l : *lines) {
    EXPECT_EQ(l.Source, "csv_import");
    EXPECT_EQ(DocDate(l.TxDate.InLocal()), day);
    if (l.Reference == "TRF-1") {
      EXPECT_EQ(l.TxType, "debit");
      EXPECT_DOUBLE_EQ(l.Amount, 1250);
    } else {
      EXPECT_EQ(l.TxType, "credit");
      EXPECT_DOUBLE_EQ(l.Amount, 12000.5);
    }
  }
}

TEST_F(BankingTest, MatchingNeedsALineAndAnEntryThatExist) {
  const uint64_t bank = account(0);
  const uint64_t tx = line(bank, dayFromToday(0), 10, "credit");
  const uint64_t entry = anEntry();
  const struct {
    const char* name;
    uint64_t tx, entry;
    const char* message;
  } cases[] = {
      {"unknown entry", tx, 999999, "journal entry not found"},
      {"unknown line", 999999, entry, "bank transaction not found"},
  };
  for (const auto& c : cases) {
    auto got = banking().MatchBankTransaction(c.tx, c.entry);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
  }
  auto candidates = banking().MatchCandidates(tx, 7);
  ASSERT_TRUE(candidates.ok()) << candidates.error().Message();
  ASSERT_FALSE(candidates->empty());
  // The candidate list is ordered so that an entry on the same account with the same amount comes
  // first.
  EXPECT_EQ(candidates->front().ID, entry) << "same account and amount comes first";

  auto matched = banking().MatchBankTransaction(tx, entry);
  ASSERT_TRUE(matched.ok());
  EXPECT_TRUE(matched->Reconciled);
  EXPECT_EQ(matched->JournalEntryID, entry);
  auto unmatched = banking().UnmatchBankTransaction(tx);
  ASSERT_TRUE(unmatched.ok());
  EXPECT_FALSE(unmatched->Reconciled);
  // Unmatching clears both the reconciled flag and the link to the entry.
  EXPECT_FALSE(unmatched->JournalEntryID.has_value());

  auto bad = banking().AddBankTransaction(bank, {"", "x", "", 0, "credit"});
  ASSERT_FALSE(bad.ok());
  // A zero amount is refused; the empty date and reference are not what this case tests.
  EXPECT_EQ(bad.error().Message(), "the amount must be greater than zero");
}

}  // namespace
}  // namespace zentrel::accounting::testing
