// The tender module: what the till may send, how stored rows of every age are read, and how
// a payment settles by tender (the one reading the tally, the day close and the books use).
#include "services/tender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/sales.h"

namespace zentrel::services {
namespace {

// "card 1500, cash 500" and the like (a breakdown's tenders in the order of their words),
// for comparing settlements.
std::string describe(const std::vector<TenderAmount>& parts) {
  // Amounts are printed in hundredths, as kobo, by casting amount times 100 to a whole number, so
  // 1075 reads as "cash 107500". Parts join with ", " in the order the breakdown gives them, and
  // an empty breakdown gives "".
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += TenderWord(p.tender) + " " + std::to_string(static_cast<long long>(p.amount * 100));
  }
  return out;
}

// Each case parses a till string against a sale total. A refused case has a null method, and its
// breakdown column holds the expected refusal message instead of a stored breakdown.
TEST(TenderTest, WhatTheTillSendsIsReadOrRefused) {
  const struct {
    const char* name;
    const char* text;
    double total;
    const char* method;     // stored payment_method, or nullptr when refused
    const char* breakdown;  // stored payment_breakdown, or the refusal
    double paidNow;
    const char* settles;  // in kobo
  } cases[] = {
      {"cash", "cash", 1075, "cash", "", 1075, "cash 107500"},
      {"card in capitals with spaces", " CARD ", 100, "CARD", "", 100, "card 10000"},
      {"pos is card", "pos", 100, "pos", "", 100, "card 10000"},
      {"bank is transfer", "Bank", 100, "Bank", "", 100, "transfer 10000"},
      {"online settles to the bank", "online", 100, "online", "", 100, "online 10000"},
      {"card with its brand", "Card:Visa", 100, "Card:Visa", "", 100, "card 10000"},
      {"split that adds up", R"(split:{"cash":500,"card":1500,"transfer":0})", 2000, "split",
       R"({"cash":500,"card":1500,"transfer":0})", 2000, "card 150000, cash 50000"},
      {"split prefix in any case, pos counted as card", R"(Split:{"cash":600,"pos":400})", 1000,
       "split", R"({"cash":600,"pos":400})", 1000, "cash 60000, card 40000"},
      {"split one kobo off is refused", R"(split:{"cash":500,"card":499.99})", 1000, nullptr,
       "the split amounts add up to 999.99, not the total of 1000.00", 0, ""},
      {"split that pays more than the total", R"(split:{"cash":2000})", 1075, nullptr,
       "the split amounts add up to 2000.00, not the total of 1075.00", 0, ""},
      {"split of an unknown tender", R"(split:{"cash":500,"gift":500})", 1000, nullptr,
       "the split names \"gift\", which is not cash, card, transfer or online", 0, ""},
      {"split of words that are not amounts", R"(split:{"cash":"500"})", 500, nullptr,
       "the split amounts must be numbers of zero or more", 0, ""},
      {"split without amounts", "split", 500, nullptr,
       "the payment details after \"split\" are not readable", 0, ""},
      {"account alone", "account", 3000, "account", "", 0, "account 300000"},
      {"credit is account", "credit", 3000, "account", "", 0, "account 300000"},
      {"on_account is account", "ON_ACCOUNT", 3000, "account", "", 0, "account 300000"},
      {"part payment by transfer", R"(account:{"paid":1000,"tender":"transfer"})", 3000, "account",
       R"({"paid":1000,"tender":"transfer"})", 1000, "transfer 100000, account 200000"},
      {"part payment without a tender is cash", R"(Account:{"paid":1000})", 3000, "account",
       R"({"paid":1000})", 1000, "cash 100000, account 200000"},
      {"part payment above the total is the total", R"(account:{"paid":5000})", 3000, "account",
       R"({"paid":5000})", 3000, "cash 300000"},
      {"negative part payment is nothing", R"(account:{"paid":-20})", 3000, "account",
       R"({"paid":-20})", 0, "account 300000"},
      {"part payment in an unknown tender", R"(account:{"paid":1,"tender":"gift"})", 3000, nullptr,
       "\"gift\" is not a tender the part payment can be made in", 0, ""},
      {"part payment that is not JSON", "account:{paid:", 3000, nullptr,
       "the payment details after \"account\" are not readable", 0, ""},
      {"unknown word", "mobile money", 100, nullptr,
       "unknown payment method \"mobile money\" — use cash, card, transfer, online, split or "
       "account",
       0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The total is passed in because a split is checked against it and a part payment is capped by
    // it.
    auto p = ParsePayment(c.text, c.total);
    // For refusals only the message is compared; paidNow and settles are unused.
    if (c.method == nullptr) {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error().Message(), c.breakdown);
      continue;
    }
    // Printing the error message on failure shows why a case meant to be accepted was refused.
    ASSERT_TRUE(p.ok()) << p.error().Message();
    EXPECT_EQ(p->Method(), c.method);
    EXPECT_EQ(p->Breakdown(), c.breakdown);
    // MoneyNow is what changes hands at the till, not the total. For example, "account" alone on
    // 3000 gives 0, and a part payment of 5000 on 3000 is capped at 3000.
    EXPECT_DOUBLE_EQ(p->MoneyNow(c.total), c.paidNow);
    // Settlement splits the whole total by tender. A transfer part payment of 1000 on 3000 gives
    // transfer 100000 and account 200000 in kobo.
    EXPECT_EQ(describe(p->Settlement(c.total)), c.settles);
    // What is stored reads back as the same payment.
    const Payment stored = PaymentOf(p->Method(), p->Breakdown(), p->MoneyNow(c.total), c.total);
    EXPECT_EQ(describe(stored.Settlement(c.total)), c.settles);
  }
}

// Rows written in earlier forms must still settle as meant. PaymentOf gives the settlement, and
// MoneyTakenBy reads the same four fields off a Sale to give the money actually received.
TEST(TenderTest, StoredRowsOfEveryAgeAreReadAsTheyWereMeant) {
  const struct {
    const char* name;
    const char* method;
    const char* breakdown;
    double amountPaid;
    double total;
    const char* settles;
    double taken;  // MoneyTakenBy
  } cases[] = {
      {"account trusts its amount paid", "account", R"({"paid":9,"tender":"card"})", 300, 1000,
       "card 30000, account 70000", 300},
      {"Account in capitals with spaces", " Account ", "not json", 500, 3000,
       "cash 50000, account 250000", 500},
      // Stored as paid in full by older versions, though nothing was taken.
      {"credit", "credit", "", 1000, 1000, "account 100000", 0},
      {"on_account", "on_account", "", 1000, 1000, "account 100000", 0},
      {"breakdown inside the method", R"(Account:{"paid":400,"tender":"cash"})", "", 1075, 1075,
       "cash 40000, account 67500", 400},
      {"split with a remainder", "split", R"({"cash":500,"card":400})", 1000, 1000,
       "card 40000, cash 50000, other 10000", 1000},
      {"split that is not JSON", "split", "cash=500", 1000, 1000, "other 100000", 1000},
      {"split naming an unknown tender", "split", R"({"cash":500,"gift":500})", 1000, 1000,
       "cash 50000, other 50000", 1000},
      {"completed layaway", "layaway", "LAY-0001", 1000, 1000, "layaway 100000", 1000},
      {"unknown word", "mobile money", "", 100, 100, "other 10000", 100},
      {"cash stored without an amount paid", "cash", "", 0, 100, "cash 10000", 100},
      {"exchange paid out, the rest off the balance", "account",
       R"({"paid":-375,"tender":"cash"})", -375, -1612.5, "cash -37500, account -123750", -375},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For "split with a remainder", cash 500 plus card 400 leaves 100 of the 1000 total unnamed,
    // and that 100 settles as "other 10000".
    const Payment p = PaymentOf(c.method, c.breakdown, c.amountPaid, c.total);
    EXPECT_EQ(describe(p.Settlement(c.total)), c.settles);
    // The Sale carries the same method, breakdown, amount paid and total, so MoneyTakenBy sees the
    // row exactly as PaymentOf did. A "credit" row stored as 1000 paid still counts 0 taken.
    models::Sale sale;
    sale.PaymentMethod = c.method;
    sale.PaymentBreakdown = c.breakdown;
    sale.AmountPaid = c.amountPaid;
    sale.TotalAmount = c.total;
    EXPECT_DOUBLE_EQ(MoneyTakenBy(sale), c.taken);
  }
}

// Each word maps to one tender, and each tender to one tally bucket and one settlement code. The
// table also fixes which words count as taken on account.
TEST(TenderTest, EveryTenderHasOneBucketAndOneAccount) {
  const struct {
    const char* word;
    Tender tender;
    TenderBucket bucket;
    const char* code;
    bool onAccount;
  } cases[] = {
      {"cash", Tender::kCash, TenderBucket::kCash, "1030", false},
      {" CASH ", Tender::kCash, TenderBucket::kCash, "1030", false},
      {"card", Tender::kCard, TenderBucket::kCard, "1060", false},
      {"pos", Tender::kCard, TenderBucket::kCard, "1060", false},
      {"transfer", Tender::kTransfer, TenderBucket::kTransfer, "1060", false},
      {"bank", Tender::kTransfer, TenderBucket::kTransfer, "1060", false},
      // The tally and the books agree: online money is bank money.
      {"online", Tender::kOnline, TenderBucket::kTransfer, "1060", false},
      {"account", Tender::kAccount, TenderBucket::kOther, "1200", true},
      {"credit", Tender::kAccount, TenderBucket::kOther, "1200", true},
      {"on_account", Tender::kAccount, TenderBucket::kOther, "1200", true},
      {"layaway", Tender::kLayaway, TenderBucket::kOther, "1095", true},
      {"split", Tender::kSplit, TenderBucket::kOther, "1095", false},
      {"", Tender::kOther, TenderBucket::kOther, "1095", false},
      {":cash", Tender::kOther, TenderBucket::kOther, "1095", false},
      {"cash:", Tender::kCash, TenderBucket::kCash, "1030", false},
      {"cashback voucher", Tender::kOther, TenderBucket::kOther, "1095", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The cases show words are trimmed and case-folded (" CASH " is cash), and only text before a
    // colon is read: "cash:" is cash, while ":cash" and "" are other.
    EXPECT_EQ(ClassifyTender(c.word), c.tender);
    // Online falls in the transfer bucket, and account, layaway and split all fall in other.
    EXPECT_EQ(BucketOf(c.tender), c.bucket);
    // Online shares the card and transfer code, while account and layaway each get a code of their
    // own.
    EXPECT_EQ(SettlementCodeOf(c.tender), c.code);
    // This is read from the word, not the tender. Layaway counts as on account, while split and
    // unknown words do not.
    EXPECT_EQ(TakenOnAccount(c.word), c.onAccount);
  }
}

// Refunds are checked against three sale payments built the way stored rows are read.
TEST(TenderTest, RefundMoneyLeavesThroughTheTenderItCameIn) {
  const Payment split = PaymentOf("split", R"({"cash":1200,"card":800})", 2000, 2000);
  // This sale is on account for 3000 with 1000 paid now by transfer, the amount paid stored as
  // 1000.
  const Payment partPaid = PaymentOf("account", R"({"paid":1000,"tender":"transfer"})", 1000, 3000);
  const Payment cash = PaymentOf("cash", "", 1000, 1000);
  const struct {
    const char* name;
    const char* refundMethod;
    const Payment* sale;
    double money;
    const char* out;
  } cases[] = {
      {"split refunded in full in its own tender", "split", &split, 2000,
       "card 80000, cash 120000"},
      {"split refunded in part, pro rata", "split", &split, 1000, "card 40000, cash 60000"},
      {"split refunded in cash", "cash", &split, 1000, "cash 100000"},
      {"credit sale: back through the part payment's tender", "account", &partPaid, 500,
       "transfer 50000"},
      {"no tender named: the sale's own", "", &cash, 300, "cash 30000"},
      {"card refund of a cash sale", "card", &cash, 300, "card 30000"},
      {"nothing handed back", "cash", &cash, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // RefundMoneyOut takes the refund's method word, the sale's payment and the money handed back.
    // Refunding 1000 of the 1200 cash and 800 card split gives 600 cash and 400 card, in the same
    // 60/40 shares. An empty method falls back to the sale's own tender, and zero money gives no
    // parts.
    EXPECT_EQ(describe(RefundMoneyOut(c.refundMethod, *c.sale, c.money)), c.out);
  }
}

}  // namespace
}  // namespace zentrel::services
