// The ledger core against a real database file: the posting checks in their order, shared
// UIDs, reversal, void, opening balances, custom accounts, cached balances, Movements and
// period locks.
#include "accounting/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "accounting/postings.h"
#include "core/money.h"
#include "ledger_fixture.h"

namespace zentrel::accounting {
namespace {

using testing::LedgerTest;

// Each case posts one entry and expects either success, with every line kept, or the exact error
// with the journal left untouched. The cases run in the order of the checks: line count, date,
// balance, account existence, heading or total, then period lock. Two cases prove that order:
// "date in another form" is also unbalanced but gets the date error, and "balanced after rounding"
// passes because 100.004 rounds to the 100.00 credited. All-zero lines count as balanced and are
// accepted.
TEST_F(LedgerTest, PostingChecksRefuseInTheirOrder) {
  // Only the "locked" status refuses postings; April is "closed", and the "closed period" case
  // still posts into it on 2019-04-01.
  addPeriod("March 2019", 2019, 3, 1, 2019, 3, 31, "locked");
  addPeriod("April 2019", 2019, 4, 1, 2019, 4, 30, "closed");
  const uint64_t cash = acct("1030"), sales = acct("4200");
  struct {
    const char* name;
    std::string day;
    std::vector<LineInput> lines;
    std::string want;  // error message; empty for success
  } cases[] = {
      {"single line",
       "2019-05-13",
       {{cash, 100, 0}},
       "a journal entry must contain at least 2 lines (debit and credit)"},
      // A bad date and an imbalance are both present: the date is checked first.
      {"date in another form",
       "13/05/2025",
       {{cash, 100.01, 0}, {sales, 0, 100}},
       "transaction date \"13/05/2025\" is not a valid date (expected YYYY-MM-DD)"},
      {"impossible date",
       "2019-02-29",
       {{cash, 1, 0}, {sales, 0, 1}},
       "transaction date \"2019-02-29\" is not a valid date (expected YYYY-MM-DD)"},
      {"unbalanced by a kobo",
       "2019-05-13",
       {{cash, 100.01, 0}, {sales, 0, 100}},
       "unbalanced entry: total debits (100.01) do not equal total credits (100.00)"},
      {"balanced after rounding", "2019-05-13", {{cash, 100.004, 0}, {sales, 0, 100}}, ""},
      {"unknown account",
       "2019-05-13",
       {{cash, 5, 0}, {999999, 0, 5}},
       "account ID 999999 not found"},
      {"heading",
       "2019-05-13",
       {{acct("1000"), 5, 0}, {sales, 0, 5}},
       "cannot post to 1000 Current Assets — it is a heading or total, not an account you can post "
       "to"},
      {"subtotal",
       "2019-05-13",
       {{cash, 5, 0}, {acct("1070"), 0, 5}},
       "cannot post to 1070 Total Cash — it is a heading or total, not an account you can post to"},
      {"locked period",
       "2019-03-31",
       {{cash, 5, 0}, {sales, 0, 5}},
       "March 2019 is locked, so nothing more can be posted into it — reopen the period first"},
      {"closed period", "2019-04-01", {{cash, 5, 0}, {sales, 0, 5}}, ""},
      {"all-zero lines", "2019-05-13", {{cash, 0, 0}, {sales, 0, 0}}, ""},
  };
  // The count is read fresh before each posting, so a refused case can show that it added no row.
  for (const auto& c : cases) {
    const int64_t before = count("SELECT count(*) FROM journal_entries");
    // The case name becomes the reference, which keeps the references of successful cases distinct
    // from one another.
    auto posted = ledger().PostJournalEntry(c.day, std::string("T-") + c.name, "test", c.lines);
    if (c.want.empty()) {
      ASSERT_TRUE(posted.ok()) << c.name << ": " << posted.error().Message();
      EXPECT_EQ(posted->Lines.size(), c.lines.size()) << c.name;
      // The stored debit is compared with the rounded input, so a case such as 100.004 must come
      // back as RoundKobo of it and not as the raw amount.
      EXPECT_EQ(posted->Lines[0].Debit, RoundKobo(c.lines[0].Debit)) << c.name;
      continue;
    }
    ASSERT_FALSE(posted.ok()) << c.name;
    EXPECT_EQ(posted.error().Message(), c.want) << c.name;
    // An unchanged count shows that every refusal happens before anything is written.
    EXPECT_EQ(count("SELECT count(*) FROM journal_entries"), before)
        << c.name << ": nothing may be written";
  }
}

// The period, branch, tenant and terminal are not passed to PostJournalEntry. The period is the
// one whose dates hold the entry's day. Branch 2, tenant 1 and terminal "term-A" are the ones the
// fixture's ledger carries.
TEST_F(LedgerTest, EntryCarriesDayPeriodBranchAndTerminal) {
  const uint64_t april = addPeriod("April 2019", 2019, 4, 1, 2019, 4, 30, "open");
  auto inPeriod = ledger().PostJournalEntry("2019-04-30", "R1", "d",
                                            {{acct("1030"), 5, 0}, {acct("4200"), 0, 5}});
  ASSERT_TRUE(inPeriod.ok()) << inPeriod.error().Message();
  // The day is stored at noon UTC, and DocDate reads the same day back out of it.
  EXPECT_EQ(inPeriod->TransactionDate.InUTC().StorageText(), "2019-04-30 12:00:00+00:00");
  EXPECT_EQ(DocDate(inPeriod->TransactionDate), "2019-04-30");
  ASSERT_TRUE(inPeriod->FiscalPeriodID.has_value());
  EXPECT_EQ(*inPeriod->FiscalPeriodID, april);
  EXPECT_EQ(inPeriod->BranchID, 2u);
  EXPECT_EQ(inPeriod->TenantID, 1u);
  EXPECT_EQ(inPeriod->TerminalID, "term-A");
  EXPECT_EQ(inPeriod->Status, "posted");
  // 36 is the length of a UUID in its text form with hyphens.
  EXPECT_EQ(inPeriod->UID.size(), 36u);
  // A new entry starts unsynced.
  EXPECT_FALSE(inPeriod->SyncedAt.has_value());

  // A UID of only spaces counts as none, so a new one is generated. The explicit branch 7 replaces
  // the fixture's branch, and 2018 lies outside every period, which leaves FiscalPeriodID empty.
  auto outside = ledger().postForBranchWithUID("  ", 7, "2018-01-02", "R2", "d",
                                               {{acct("1030"), 5, 0}, {acct("4200"), 0, 5}});
  ASSERT_TRUE(outside.ok()) << outside.error().Message();
  EXPECT_FALSE(outside->FiscalPeriodID.has_value());
  EXPECT_EQ(outside->BranchID, 7u);
  EXPECT_NE(outside->UID, inPeriod->UID);
  EXPECT_EQ(outside->UID.size(), 36u);
}

// A shared posting takes its UID from the reference alone, so a second posting of "POS-web-1"
// collides with the first. It collides even with a different day and no branch.
TEST_F(LedgerTest, SharedPostingsOfOneReferenceCollide) {
  std::vector<LineInput> lines = {{acct("1060"), 50, 0}, {acct("4200"), 0, 50}};
  auto first = ledger().PostSharedForBranch(9, "2019-06-01", "POS-web-1", "online", lines);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // RFC 4122 version 5 of "POS-web-1" under the system's namespace, computed elsewhere.
  EXPECT_EQ(first->UID, "f845d79d-0641-54be-8593-8162fee84e25");
  // SharedEntryUID works out the same UID without posting anything.
  EXPECT_EQ(Ledger::SharedEntryUID("POS-web-1"), first->UID);
  EXPECT_EQ(first->BranchID, 9u);
  auto second =
      ledger().PostSharedForBranch(std::nullopt, "2019-06-02", "POS-web-1", "online", lines);
  ASSERT_FALSE(second.ok());
  // The refusal passes on the database's UNIQUE-constraint text rather than a ledger message.
  EXPECT_NE(second.error().Message().find("UNIQUE"), std::string::npos) << second.error().Message();
  EXPECT_EQ(entries("POS-web-1").size(), 1u);
  // The cash balance of 50 shows that the failed second posting changed no cached balance.
  EXPECT_EQ(ledger().LookupAccount("1060")->CurrentBalance, 50);
}

// PostingAccount refuses structural rows and names their type letter in the message. A missing
// code gets a message of its own.
TEST_F(LedgerTest, PostingAccountRefusesMissingAndStructuralRows) {
  struct {
    const char* code;
    std::string want;
  } cases[] = {
      {"1030", ""},
      {"1070",
       "account 1070 (Total Cash) is a structural row of type \"S\" and cannot be posted to"},
      {"5999",
       "account 5999 (Total General & Admin. Expenses) is a structural row of type \"T\" and "
       "cannot be posted to"},
      {"9999", "account 9999 is missing from the chart of accounts"},
  };
  for (const auto& c : cases) {
    auto a = ledger().PostingAccount(c.code);
    if (c.want.empty()) {
      ASSERT_TRUE(a.ok()) << c.code;
      EXPECT_EQ(a->Code, c.code);
    } else {
      ASSERT_FALSE(a.ok()) << c.code;
      EXPECT_EQ(a.error().Message(), c.want) << c.code;
    }
  }
  // For a missing code, LookupAccount gives an empty optional rather than an error.
  EXPECT_FALSE(ledger().LookupAccount("9999").has_value());
}

TEST_F(LedgerTest, ReversalRestoresBalancesAndMarksTheOriginalTogether) {
  const uint64_t cash = acct("1030"), sales = acct("4200");
  // Zero Times mean an unbounded window and branch 0 means every branch. This call only has to
  // succeed.
  auto before = ledger().Movements(Time(), Time(), 0, false, {}, false);
  ASSERT_TRUE(before.ok());
  auto entry =
      ledger().PostJournalEntry("2019-07-10", "INV-7", "sale", {{cash, 120, 0}, {sales, 0, 120}});
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(ledger().LookupAccount("1030")->CurrentBalance, 120);

  // The reversal prefixes the reference with "REV-", puts the reason into its description, keeps
  // the original's date and swaps each line's side.
  auto reversal = ledger().ReverseJournalEntry(entry->ID, "keyed twice");
  ASSERT_TRUE(reversal.ok()) << reversal.error().Message();
  EXPECT_EQ(reversal->Reference, "REV-INV-7");
  EXPECT_EQ(reversal->Description, "Reversal of INV-7: keyed twice");
  EXPECT_EQ(DocDate(reversal->TransactionDate), "2019-07-10");
  EXPECT_EQ(testing::LedgerTest::lineTexts(*reversal),
            (std::vector<std::string>{"C 1030 120.00", "D 4200 120.00"}));
  // The original is marked reversed and linked to its reversal by ReversedByID, while both cached
  // balances return to zero.
  auto original = entries("INV-7");
  ASSERT_EQ(original.size(), 1u);
  EXPECT_EQ(original[0].Status, "reversed");
  EXPECT_TRUE(original[0].IsReversed);
  ASSERT_TRUE(original[0].ReversedByID.has_value());
  EXPECT_EQ(*original[0].ReversedByID, reversal->ID);
  EXPECT_EQ(ledger().LookupAccount("1030")->CurrentBalance, 0);
  EXPECT_EQ(ledger().LookupAccount("4200")->CurrentBalance, 0);

  // Both entries still count, and cancel out.
  auto tb = ledger().GetTrialBalance("2019-12-31", 0);
  ASSERT_TRUE(tb.ok());
  for (const auto& row : (*tb)["accounts"]) {
    EXPECT_EQ(row["balance"].get<double>(), 0) << row.dump();
  }

  // A second reversal is refused on the original's status, before anything is posted.
  auto again = ledger().ReverseJournalEntry(entry->ID, "again");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "entry is already reversed");
  // The reversal is an ordinary entry: it can be voided on its own.
  ASSERT_TRUE(ledger().VoidJournalEntry(reversal->ID, "wrong reversal").ok());
  // Voiding the reversal leaves only the still-counted original, which brings cash back to 120.
  EXPECT_EQ(ledger().LookupAccount("1030")->CurrentBalance, 120);
}

// Two reversals of one entry racing: the check of the status and the mark are in the same
// transaction as the reversal, so exactly one of them posts.
TEST_F(LedgerTest, RacingReversalsPostOnce) {
  // Each of the ten rounds reverses a fresh entry, so the outcome of one round cannot carry into
  // the next.
  for (int round = 0; round < 10; ++round) {
    const std::string ref = Format("RACE-%d", round);
    auto entry = ledger().PostJournalEntry("2019-07-11", ref, "r",
                                           {{acct("1030"), 10, 0}, {acct("4200"), 0, 10}});
    ASSERT_TRUE(entry.ok());
    // The latch is counted down by both threads and releases them together, which makes the two
    // reversals overlap.
    std::latch start(2);
    // Both slots start as errors, so a thread that never stored a result cannot pass as the single
    // success.
    Result<models::JournalEntry> results[2] = {Error("not run"), Error("not run")};
    std::thread racers[2];
    for (int i = 0; i < 2; ++i) {
      racers[i] = std::thread([&, i] {
        start.arrive_and_wait();
        results[i] = ledger().ReverseJournalEntry(entry->ID, "race");
      });
    }
    for (auto& t : racers) t.join();
    // Exactly one of the two calls may succeed.
    EXPECT_NE(results[0].ok(), results[1].ok()) << ref;
    for (const auto& r : results) {
      if (!r.ok()) {
        EXPECT_EQ(r.error().Message(), "entry is already reversed") << ref;
      }
    }
    // Exactly one reversal entry exists for each round.
    EXPECT_EQ(entries("REV-" + ref).size(), 1u) << ref;
  }
  // Each round's 10 is reversed once, so the ten rounds net cash to 0.
  EXPECT_EQ(ledger().LookupAccount("1030")->CurrentBalance, 0);
}

// The lock is added after the posting. The reversal is dated 2019-08-10 like its original, so the
// posting check refuses it inside the reversal, with "failed to post reversal: " in front of the
// usual message.
TEST_F(LedgerTest, ReversalRefusedByALockedPeriodLeavesTheOriginalAlone) {
  auto entry = ledger().PostJournalEntry("2019-08-10", "INV-8", "sale",
                                         {{acct("1030"), 40, 0}, {acct("4200"), 0, 40}});
  ASSERT_TRUE(entry.ok());
  addPeriod("August 2019", 2019, 8, 1, 2019, 8, 31, "locked");
  auto reversal = ledger().ReverseJournalEntry(entry->ID, "late");
  ASSERT_FALSE(reversal.ok());
  EXPECT_EQ(reversal.error().Message(),
            "failed to post reversal: August 2019 is locked, so nothing more can be posted into it "
            "— reopen the period "
            "first");
  // The original stays posted and unmarked, so the status mark was undone together with the
  // refused reversal.
  auto original = entries("INV-8");
  ASSERT_EQ(original.size(), 1u);
  EXPECT_EQ(original[0].Status, "posted");
  EXPECT_FALSE(original[0].IsReversed);
  EXPECT_TRUE(entries("REV-INV-8").empty());

  // An unknown entry ID gives an error that db::IsNotFound recognises.
  auto missing = ledger().ReverseJournalEntry(424242, "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(db::IsNotFound(missing.error()));
}

TEST_F(LedgerTest, VoidRemovesTheEntryFromEveryBalance) {
  auto entry = ledger().PostJournalEntry("2019-09-03", "INV-9", "stock",
                                         {{acct("1520"), 75, 0}, {acct("2100"), 0, 75}});
  ASSERT_TRUE(entry.ok());
  // The entry is marked dirty before the void. After the void, SyncedAt is still expected to be
  // unset.
  ASSERT_TRUE(ledger().MarkEntryDirty(entry->ID).ok());
  ASSERT_TRUE(ledger().VoidJournalEntry(entry->ID, "duplicate bill").ok());
  auto voided = entries("INV-9");
  ASSERT_EQ(voided.size(), 1u);
  EXPECT_EQ(voided[0].Status, "voided");
  // Voiding appends " [VOIDED: reason]" to the description and takes the entry out of both cached
  // balances.
  EXPECT_EQ(voided[0].Description, "stock [VOIDED: duplicate bill]");
  EXPECT_FALSE(voided[0].SyncedAt.has_value());
  EXPECT_EQ(ledger().LookupAccount("1520")->CurrentBalance, 0);
  EXPECT_EQ(ledger().LookupAccount("2100")->CurrentBalance, 0);
  // Unlike a reversed entry, a voided one is left out of Movements altogether, so the
  // whole-journal map is empty.
  auto moves = ledger().Movements(Time(), Time(), 0, false, {}, false);
  ASSERT_TRUE(moves.ok());
  EXPECT_TRUE(moves->empty());
  // A voided entry still marks its event as booked.
  EXPECT_TRUE(*ledger().EntryExists("INV-9"));

  // A second void is refused on the entry's status.
  auto again = ledger().VoidJournalEntry(entry->ID, "twice");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "entry is already voided");

  // Void checks the lock of the entry's own period and words its refusal differently from a
  // posting refusal. The period is locked only after the posting, so that posting could still go
  // through.
  auto locked = ledger().PostJournalEntry("2019-10-03", "INV-10", "x",
                                          {{acct("1520"), 5, 0}, {acct("2100"), 0, 5}});
  ASSERT_TRUE(locked.ok());
  addPeriod("October 2019", 2019, 10, 1, 2019, 10, 31, "locked");
  Status refused = ledger().VoidJournalEntry(locked->ID, "late");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "October 2019 is locked, so this entry can no longer be voided");
}

TEST_F(LedgerTest, OpeningBalancesAreOneFlaggedEntry) {
  // An empty list is refused before any other check.
  auto none = ledger().PostOpeningBalances("2019-01-01", {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "no balances provided");
  // The reference is "OB-" plus the date, and the description and flag mark the entry as the
  // opening balances.
  auto ob = ledger().PostOpeningBalances(
      "2019-01-01", {{acct("1030"), 500, 0}, {acct("1520"), 2000, 0}, {acct("3010"), 0, 2500}});
  ASSERT_TRUE(ob.ok()) << ob.error().Message();
  EXPECT_EQ(ob->Reference, "OB-2019-01-01");
  EXPECT_EQ(ob->Description, "Opening Balances");
  EXPECT_TRUE(ob->IsOpeningBalance);
  // An unbalanced set fails the same balance check, with the same message as an ordinary posting.
  auto unbalanced =
      ledger().PostOpeningBalances("2019-01-01", {{acct("1030"), 1, 0}, {acct("3010"), 0, 2}});
  ASSERT_FALSE(unbalanced.ok());
  EXPECT_EQ(unbalanced.error().Message(),
            "unbalanced entry: total debits (1.00) do not equal total credits (2.00)");
  // An empty date falls back to today's local day, as DocDate of Time::Now gives it.
  auto today = ledger().PostOpeningBalances("", {{acct("1030"), 1, 0}, {acct("3010"), 0, 1}});
  ASSERT_TRUE(today.ok());
  EXPECT_EQ(today->Reference, "OB-" + DocDate(Time::Now()));
}

// The checks run in this order: required fields, where a type of only a space counts as missing;
// category; type letter; and finally a code that already exists. Category and type are accepted in
// any case and stored normalised: "Expense" and "g" come back as "expense" and "G". The code 6100
// is free until the accepted case creates it, after which "same code again" is refused.
TEST_F(LedgerTest, CustomAccountsAreCheckedBeforeTheyAreCreated) {
  struct {
    const char* name;
    std::string code, accountName, category, type;
    std::string want;  // error, or "" for success
  } cases[] = {
      {"missing name", "6100", "", "expense", "G",
       "account code, name, category, and type are required"},
      {"missing type", "6100", "Tips", "expense", " ",
       "account code, name, category, and type are required"},
      {"unknown category", "6100", "Tips", "income", "G",
       "account category \"income\" is not one of asset, liability, equity, revenue, expense"},
      {"unknown type", "6100", "Tips", "expense", "X",
       "account type \"X\" is not one of A, G, H, S, T"},
      {"existing code", "1030", "Another drawer", "asset", "A",
       "account code '1030' already exists"},
      {"accepted in any case", "6100", "Tips Paid", "Expense", "g", ""},
      {"same code again", "6100", "Tips again", "expense", "G",
       "account code '6100' already exists"},
  };
  for (const auto& c : cases) {
    auto a = ledger().CreateCustomAccount(c.code, c.accountName, c.category, "operating_expense",
                                          c.type);
    if (!c.want.empty()) {
      ASSERT_FALSE(a.ok()) << c.name;
      EXPECT_EQ(a.error().Message(), c.want) << c.name;
      continue;
    }
    // A created account belongs to the fixture's tenant 1 and is not a system account.
    ASSERT_TRUE(a.ok()) << c.name << ": " << a.error().Message();
    EXPECT_EQ(a->Category, "expense") << c.name;
    EXPECT_EQ(a->AccountType, "G") << c.name;
    EXPECT_FALSE(a->IsSystem) << c.name;
    EXPECT_EQ(a->TenantID, 1u) << c.name;
  }
  auto chart = ledger().ChartAccounts();
  ASSERT_TRUE(chart.ok());
  // The chart holds the standard chart plus the one account created above, sorted by code.
  EXPECT_EQ(chart->size(), models::StandardChart().size() + 1);
  EXPECT_TRUE(std::is_sorted(
      chart->begin(), chart->end(),
      [](const models::Account& a, const models::Account& b) { return a.Code < b.Code; }));
}

TEST_F(LedgerTest, OnlyTouchedAccountsAreRefreshed) {
  const uint64_t rent = acct("5760");
  // A stale cached balance on an account the posting does not touch stays as it is until a
  // full recalculation.
  Status s = withConn([&](db::Connection& c) -> Status {
    // 99 is written straight into 5760's cached balance. The account has no lines, so the value is
    // stale.
    auto n = db::UpdateColumns(c, models::Account::Spec(), db::V(rent),
                               {{"current_balance", db::V(99.0)}});
    return n.ok() ? Ok() : Status(n.error());
  });
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(
      ledger()
          .PostJournalEntry("2019-05-01", "X", "x", {{acct("1030"), 30, 0}, {acct("4200"), 0, 30}})
          .ok());
  // The posting refreshes only the two accounts it touches. 4200 shows 30 although it was
  // credited.
  EXPECT_EQ(ledger().LookupAccount("1030")->CurrentBalance, 30);
  EXPECT_EQ(ledger().LookupAccount("4200")->CurrentBalance, 30);
  EXPECT_EQ(ledger().LookupAccount("5760")->CurrentBalance, 99);
  // GetChartOfAccounts recalculates every cached balance, so 5760 falls back to 0, the value its
  // lines give.
  auto chart = ledger().GetChartOfAccounts();
  ASSERT_TRUE(chart.ok());
  EXPECT_EQ(ledger().LookupAccount("5760")->CurrentBalance, 0);
}

TEST_F(LedgerTest, MovementsFilterByWindowBranchAndClosing) {
  const uint64_t cash = acct("1030"), sales = acct("4200"), earnings = acct("3560");
  // The helper returns 0 for a failed posting, after the EXPECT has reported it.
  auto post = [&](const char* day, std::optional<uint64_t> branch, const char* ref, double amount) {
    auto e = ledger().postForBranchWithUID("", branch, day, ref, "m",
                                           {{cash, amount, 0}, {sales, 0, amount}});
    EXPECT_TRUE(e.ok()) << ref;
    return e.ok() ? e->ID : 0;
  };
  post("2019-01-10", 2, "B2-JAN", 10);
  post("2019-02-10", 3, "B3-FEB", 20);
  // A branch of 0 is passed explicitly, so this entry is stored with branch 0 and counts as
  // unassigned.
  post("2019-02-11", 0, "NOBRANCH", 40);
  // The closing entry gets the fixture's branch 2 and is flagged as closing by a direct update
  // afterwards. Its debit of 70 is the only debit to sales.
  auto closing = ledger().PostJournalEntry("2019-02-28", "CLOSE", "year end",
                                           {{sales, 70, 0}, {earnings, 0, 70}});
  ASSERT_TRUE(closing.ok());
  ASSERT_TRUE(withConn([&](db::Connection& c) -> Status {
                auto n = db::UpdateColumns(c, models::JournalEntry::Spec(), db::V(closing->ID),
                                           {{"is_closing_entry", db::V(true)}});
                return n.ok() ? Ok() : Status(n.error());
              }).ok());

  struct {
    const char* name;
    Time from, to;
    uint64_t branch;
    bool unassigned, excludeClosing;
    double cashDebit, salesDebit;
    bool cashListed;
  } cases[] = {
      {"everything", Time(), Time(), 0, false, false, 70, 70, true},
      {"closing excluded", Time(), Time(), 0, false, true, 70, 0, true},
      {"branch 3", Time(), Time(), 3, false, false, 20, 0, true},
      {"no branch only", Time(), Time(), 5, true, false, 40, 0, true},
      {"february", ReportStart("2019-02-01"), ReportEnd("2019-02-28"), 0, false, false, 60, 70,
       true},
      {"up to 10 january", Time(), ReportEnd("2019-01-10"), 0, false, false, 10, 0, true},
      {"after everything", ReportStart("2019-03-01"), Time(), 0, false, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    auto m = ledger().Movements(c.from, c.to, c.branch, c.unassigned, {}, c.excludeClosing);
    ASSERT_TRUE(m.ok()) << c.name;
    EXPECT_EQ(m->count(cash) == 1, c.cashListed) << c.name;
    // For an account left out of the map, operator[] inserts a zero Movement. That is why the
    // window after everything reads 0 after count has already been checked.
    EXPECT_DOUBLE_EQ((*m)[cash].Debit, c.cashDebit) << c.name;
    EXPECT_DOUBLE_EQ((*m)[sales].Debit, c.salesDebit) << c.name;
  }
  // A list of accounts limits the map to those accounts, even though sales moved too.
  auto onlyCash = ledger().Movements(Time(), Time(), 0, false, {cash}, false);
  ASSERT_TRUE(onlyCash.ok());
  EXPECT_EQ(onlyCash->size(), 1u);
}

// The last nanosecond of a day must not compare as the next midnight, where SQLite's
// millisecond rounding would put it.
TEST_F(LedgerTest, DayBoundsStopBeforeTheNextMidnight) {
  auto e = ledger().PostJournalEntry("2019-03-02", "MIDNIGHT", "m",
                                     {{acct("1030"), 9, 0}, {acct("4200"), 0, 9}});
  ASSERT_TRUE(e.ok());
  // Moving the entry to local midnight at the start of 2019-03-02 puts it one nanosecond after
  // ReportEnd("2019-03-01").
  ASSERT_TRUE(withConn([&](db::Connection& c) -> Status {
                auto n =
                    db::UpdateColumns(c, models::JournalEntry::Spec(), db::V(e->ID),
                                      {{"transaction_date", db::V(ReportStart("2019-03-02"))}});
                return n.ok() ? Ok() : Status(n.error());
              }).ok());
  struct {
    const char* asAt;
    bool counted;
  } cases[] = {{"2019-03-01", false}, {"2019-03-02", true}};
  // Movements and GetJournalEntries must agree on which day the entry belongs to: it is outside
  // when as at the 1st and inside when as at the 2nd.
  for (const auto& c : cases) {
    auto m = ledger().Movements(Time(), ReportEnd(c.asAt), 0, false, {}, false);
    ASSERT_TRUE(m.ok()) << c.asAt;
    EXPECT_EQ(m->count(acct("1030")) == 1, c.counted) << c.asAt;
    auto listed = ledger().GetJournalEntries("", c.asAt, 0);
    ASSERT_TRUE(listed.ok()) << c.asAt;
    EXPECT_EQ(listed->size(), c.counted ? 1u : 0u) << c.asAt;
  }
}

// 4240 is debited 10 out of cash. Net income is 100 − 10 = 90, and 4240's cached balance is −10,
// which is negative because it was debited rather than credited.
TEST_F(LedgerTest, ContraRevenueLowersNetIncome) {
  ASSERT_TRUE(ledger()
                  .PostJournalEntry("2019-05-02", "S", "s",
                                    {{acct("1030"), 100, 0}, {acct("4200"), 0, 100}})
                  .ok());
  ASSERT_TRUE(
      ledger()
          .PostJournalEntry("2019-05-02", "D", "d", {{acct("4240"), 10, 0}, {acct("1030"), 0, 10}})
          .ok());
  // NetIncomeIn takes the same filter arguments as Movements. Here they select the whole journal.
  auto ni = ledger().NetIncomeIn(Time(), Time(), 0, false, {}, false);
  ASSERT_TRUE(ni.ok());
  EXPECT_DOUBLE_EQ(*ni, 90);
  EXPECT_DOUBLE_EQ(ledger().LookupAccount("4240")->CurrentBalance, -10);
}

TEST_F(LedgerTest, JournalListingIsBoundedAndNewestFirst) {
  const uint64_t cash = acct("1030"), sales = acct("4200");
  // 505 entries written directly: the listing's limits, not the posting, are under test.
  Status s = withConn([&](db::Connection& c) -> Status {
    // All 505 rows go in one transaction, through db::Create rather than the posting path.
    ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(c));
    for (int i = 0; i < 505; ++i) {
      models::JournalEntry e;
      e.UID = Ledger::entryUID("");
      e.TenantID = 1;
      e.BranchID = 2;
      // i % 12 and i % 28 spread the entries over every month and over days 1 to 28 of 2019.
      e.TransactionDate = AccountingNoon(2019, 1 + i % 12, 1 + i % 28);
      e.Reference = Format("BULK-%d", i);
      RETURN_IF_ERROR(db::Create(c, e));
      // Each entry gets a debit line of 1 to cash and a credit line of 1 to sales, using the
      // entry's ID as filled in by its Create above.
      models::JournalLine d{0, e.ID, cash, "1030", "Cash Draws", 1, 0, Time()};
      models::JournalLine k{0, e.ID, sales, "4200", "Sales", 0, 1, Time()};
      RETURN_IF_ERROR(db::Create(c, d));
      RETURN_IF_ERROR(db::Create(c, k));
    }
    return tx->Commit();
  });
  ASSERT_TRUE(s.ok()) << s.error().Message();
  struct {
    int limit;
    size_t want;
  } cases[] = {{0, 500}, {5000, 500}, {3, 3}, {2000, 505}};
  for (const auto& c : cases) {
    auto list = ledger().GetJournalEntries("", "", c.limit);
    ASSERT_TRUE(list.ok()) << c.limit;
    EXPECT_EQ(list->size(), c.want) << "limit " << c.limit;
  }
  // December holds the entries with i % 12 == 11. They must come newest first and carry their
  // lines.
  auto december = ledger().GetJournalEntries("2019-12-01", "2019-12-31", 0);
  ASSERT_TRUE(december.ok());
  ASSERT_FALSE(december->empty());
  for (size_t i = 1; i < december->size(); ++i) {
    EXPECT_GE((*december)[i - 1].TransactionDate, (*december)[i].TransactionDate);
  }
  EXPECT_EQ(december->front().Lines.size(), 2u);
}

TEST_F(LedgerTest, SourceOfAnEntryIsFoundByItsReference) {
  testing::SaleSpec sale;
  sale.id = "src-sale";
  sale.total = 10;
  sale.items = {{1, 10, 4}};
  // Posting the sale gives an entry with the reference "POS-" plus the sale's id.
  addSale(sale);
  ASSERT_TRUE(postSaleToLedger(database(), "src-sale").ok());
  auto posted = entries("POS-src-sale");
  ASSERT_EQ(posted.size(), 1u);
  auto manual = ledger().PostJournalEntry("2019-05-02", "", "no reference",
                                          {{acct("1030"), 1, 0}, {acct("4200"), 0, 1}});
  ASSERT_TRUE(manual.ok());

  // For an entry posted from a sale, the result gives the kind "sale", the sale with its items and
  // the entry with its four lines.
  auto fromSale = ledger().GetJournalEntrySource(posted[0].ID);
  ASSERT_TRUE(fromSale.ok());
  EXPECT_EQ((*fromSale)["source_kind"].get<std::string>(), "sale");
  EXPECT_EQ((*fromSale)["source"]["id"].get<std::string>(), "src-sale");
  EXPECT_EQ((*fromSale)["source"]["items"].size(), 1u);
  EXPECT_EQ((*fromSale)["entry"]["lines"].size(), 4u);
  // An entry with no reference is reported as plain "journal" with a null source. An unknown entry
  // ID fails.
  auto plain = ledger().GetJournalEntrySource(manual->ID);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)["source_kind"].get<std::string>(), "journal");
  EXPECT_TRUE((*plain)["source"].is_null());
  EXPECT_FALSE(ledger().GetJournalEntrySource(777777).ok());
}

TEST_F(LedgerTest, DateFunctionsUseTheLocalDay) {
  // Africa/Lagos is UTC+1 all year.
  EXPECT_EQ(ReportStart("2025-03-01").StorageText(), "2025-03-01 00:00:00+01:00");
  EXPECT_EQ(ReportEnd("2025-03-31").StorageText(), "2025-03-31 23:59:59.999999999+01:00");
  // An empty or impossible date gives a zero Time, and DocDate of a zero Time is empty.
  EXPECT_TRUE(ReportStart("").IsZero());
  EXPECT_TRUE(ReportEnd("2025-13-01").IsZero());
  EXPECT_EQ(DocDate(Time()), "");
  // 23:30 UTC is already the next local day.
  EXPECT_EQ(DocDate(Time(DaysFromCivil(2025, 5, 13) * 86400 + 23 * 3600 + 1800, 0, 0)),
            "2025-05-14");
  // AddMonthsLocal keeps the day of the month. Going back one month from January lands in December
  // of the year before.
  EXPECT_EQ(DocDate(AddMonthsLocal(Time::Local(2025, 3, 15, 10), -1)), "2025-02-15");
  EXPECT_EQ(DocDate(AddMonthsLocal(Time::Local(2025, 1, 10, 10), -1)), "2024-12-10");
}

}  // namespace
}  // namespace zentrel::accounting
