// Tender words and the payment text forms.
#include "services/tender.h"

#include <gtest/gtest.h>

namespace zentrel::services {
namespace {

TEST(TenderTest, PaymentTextIsSplitIntoMethodAndBreakdown) {
  const struct {
    const char* name;
    const char* received;
    const char* method;
    const char* breakdown;
  } cases[] = {
      {"split with amounts", "split:{\"cash\":500,\"card\":1500}", "split",
       "{\"cash\":500,\"card\":1500}"},
      {"split with nothing after", "split:", "split", ""},
      {"account with breakdown", "account:{\"paid\":1000}", "account", "{\"paid\":1000}"},
      {"account alone", "account", "account", ""},
      {"prefix is case-sensitive", "Split:{}", "Split:{}", ""},
      {"plain tender kept as received", " Card ", " Card ", ""},
  };
  for (const auto& c : cases) {
    PaymentText p = SplitPaymentMethod(c.received);
    EXPECT_EQ(p.method, c.method) << c.name;
    EXPECT_EQ(p.breakdown, c.breakdown) << c.name;
  }
}

TEST(TenderTest, AccountBreakdownReadsPaidAndTender) {
  const struct {
    const char* name;
    const char* breakdown;
    double paid;
    const char* tender;
  } cases[] = {
      {"paid and tender", "{\"paid\":1500.5,\"tender\":\"card\"}", 1500.5, "card"},
      {"paid only", "{\"paid\":200}", 200, ""},
      {"not JSON", "{paid:", 0, ""},
      {"paid not a number", "{\"paid\":\"lots\"}", 0, ""},
      {"empty", "", 0, ""},
  };
  for (const auto& c : cases) {
    AccountBreakdown b = ParseAccountBreakdown(c.breakdown);
    EXPECT_DOUBLE_EQ(b.paid, c.paid) << c.name;
    EXPECT_EQ(b.tender, c.tender) << c.name;
  }
}

TEST(TenderTest, WordsAreClassifiedAfterTrimmingAndLowerCasing) {
  const struct {
    const char* word;
    Tender tender;
    bool onAccount;
  } cases[] = {
      {"cash", Tender::kCash, false},     {" CARD ", Tender::kCard, false},
      {"pos", Tender::kCard, false},      {"Transfer", Tender::kTransfer, false},
      {"bank", Tender::kTransfer, false}, {"online", Tender::kOnline, false},
      {"split", Tender::kSplit, false},   {"Account", Tender::kAccount, true},
      {"credit", Tender::kOther, true},   {"on_account", Tender::kOther, true},
      {"layaway", Tender::kOther, true},  {"voucher", Tender::kOther, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyTender(c.word), c.tender) << c.word;
    EXPECT_EQ(TakenOnAccount(c.word), c.onAccount) << c.word;
  }
}

TEST(TenderTest, SplitBreakdownMapsTendersToAmounts) {
  auto m = ParseSplitBreakdown("{\"Cash\":500,\"card\":1500,\"note\":\"x\"}");
  EXPECT_EQ(m.size(), 2u);
  EXPECT_DOUBLE_EQ(m["cash"], 500);
  EXPECT_DOUBLE_EQ(m["card"], 1500);
  EXPECT_TRUE(ParseSplitBreakdown("not json").empty());
}

}  // namespace
}  // namespace zentrel::services
