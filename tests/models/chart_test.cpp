// The standard chart of accounts: its size, order, codes and the accounts the postings rely
// on, and that it seeds into the accounts table as written.
#include "models/chart_of_accounts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "db/mapper.h"
#include "models/model_fixture.h"

namespace zentrel::models {
namespace {

// Per-row rules checked here apply to every row of the chart: codes are unique, four characters,
// strictly ascending, and the category, sub-category and account type come from the fixed sets
// below.
TEST(StandardChartTest, HasEveryRowOnceInOrder) {
  const auto& chart = StandardChart();
  // ASSERT rather than EXPECT, because the anchors below index the chart directly and would read
  // past the end of a shorter chart.
  ASSERT_EQ(chart.size(), 141u);

  // Spot checks that pin the order: a shift anywhere moves one of these.
  struct {
    // Position in StandardChart(); each anchor must stay below the size checked above.
    size_t index;
    const char* code;
    const char* name;
  } anchors[] = {
      {0, "1000", "Current Assets"},
      {14, "1095", "Unsettled Takings"},
      {46, "2000", "Current Liabilities"},
      {66, "3000", "Owner/Partner Equity"},
      {84, "4000", "Sales Revenue"},
      {97, "5000", "Cost of Goods Sold"},
      {121, "5635", "Damaged & Written-off Stock"},
      {140, "5999", "Total General & Admin. Expenses"},
  };
  // EXPECT_STREQ compares text, not pointers, so the chart's strings need not be the same objects
  // as these literals.
  for (const auto& a : anchors) {
    EXPECT_STREQ(chart[a.index].code, a.code) << "row " << a.index;
    EXPECT_STREQ(chart[a.index].name, a.name) << "row " << a.index;
  }

  const std::set<std::string> categories = {"asset", "liability", "equity", "revenue", "expense"};
  const std::map<std::string, std::set<std::string>> subCategories = {
      {"asset", {"current_asset", "fixed_asset", "contra_asset", "other_asset"}},
      {"liability", {"current_liability", "long_term_liability"}},
      {"equity", {"equity"}},
      {"revenue", {"operating_revenue", "contra_revenue", "other_income"}},
      {"expense", {"cogs", "operating_expense"}},
  };
  std::set<std::string> seen;
  // Starts empty so the first code passes EXPECT_LT. Codes compare as strings, which matches
  // numeric order only because every code has four characters: "1095" < "1200", whereas "995"
  // would sort after "1200".
  std::string previous;
  for (const auto& row : chart) {
    const std::string code = row.code;
    // insert().second is false when the code is already in the set, so each repeat is reported
    // once per extra copy.
    EXPECT_TRUE(seen.insert(code).second) << code << " appears twice";
    EXPECT_EQ(code.size(), 4u) << code;
    EXPECT_LT(previous, code) << code << " is out of order";
    previous = code;
    // ASSERT stops the test on an unknown category before subCategories.at() could throw.
    ASSERT_EQ(categories.count(row.category), 1u) << code << ": category " << row.category;
    EXPECT_EQ(subCategories.at(row.category).count(row.subCategory), 1u)
        << code << ": " << row.subCategory << " under " << row.category;
    // The length check matters: for an empty type, strchr would find the string's terminating null
    // and return non-null, so "" would otherwise pass.
    EXPECT_TRUE(std::strlen(row.accountType) == 1 &&
                std::strchr("HASGT", row.accountType[0]) != nullptr)
        << code << ": type " << row.accountType;
  }
}

// Looks up the accounts other code finds by code and pins every field of each one, so a renumbered
// or recategorised account fails here by code.
TEST(StandardChartTest, HoldsTheAccountsThePostingsFindByCode) {
  struct {
    const char* code;
    const char* name;
    const char* category;
    const char* subCategory;
    const char* type;
  } cases[] = {
      {"1030", "Cash Draws", "asset", "current_asset", "A"},
      {"1060", "Chequing Bank Account", "asset", "current_asset", "A"},
      {"1095", "Unsettled Takings", "asset", "current_asset", "A"},
      {"1200", "Accounts Receivable", "asset", "current_asset", "A"},
      {"1520", "Inventory A", "asset", "current_asset", "G"},
      {"2100", "Accounts Payable", "liability", "current_liability", "G"},
      {"2200", "VAT on Purchases", "liability", "current_liability", "A"},
      {"2300", "VAT on Sales", "liability", "current_liability", "A"},
      {"2460", "Prepaid Sales/ Deposits", "liability", "current_liability", "G"},
      {"3560", "Retained Earnings - Previous Year", "equity", "equity", "G"},
      {"4200", "Sales", "revenue", "operating_revenue", "G"},
      {"4460", "Miscellaneous Revenue", "revenue", "other_income", "G"},
      {"5020", "Inventory A Cost", "expense", "cogs", "G"},
      {"5630", "Cash Short/Over", "expense", "operating_expense", "G"},
      {"5635", "Damaged & Written-off Stock", "expense", "operating_expense", "G"},
  };
  // Keyed by code; the pointers refer to rows of the container StandardChart() returns by
  // reference, which is used within this test only.
  std::map<std::string, const StandardAccount*> byCode;
  for (const auto& row : StandardChart()) byCode[row.code] = &row;
  for (const auto& c : cases) {
    auto it = byCode.find(c.code);
    // ASSERT because the next line dereferences the iterator.
    ASSERT_NE(it, byCode.end()) << c.code << " missing";
    const StandardAccount& row = *it->second;
    EXPECT_STREQ(row.name, c.name) << c.code;
    EXPECT_STREQ(row.category, c.category) << c.code;
    EXPECT_STREQ(row.subCategory, c.subCategory) << c.code;
    EXPECT_STREQ(row.accountType, c.type) << c.code;
  }
  // The cash and card accounts of the cash-flow statement take postings.
  for (const char* code :
       {"1020", "1030", "1050", "1055", "1060", "1065", "1067", "1080", "1083", "1087", "1089"}) {
    // Checked before byCode[code], because operator[] on a missing code would insert a null
    // pointer that the next line dereferences.
    ASSERT_NE(byCode.count(code), 0u) << code << " missing";
    EXPECT_STREQ(byCode[code]->accountType, "A") << code;
  }
}

// Uses ModelTest for conn() and migrate<T>().
class StandardChartSeedTest : public testing::ModelTest {};

TEST_F(StandardChartSeedTest, SeedsAsSystemAccountsOfTheTenant) {
  migrate<Account>();
  for (const auto& row : StandardChart()) {
    Account a = ToAccount(row, 4);
    EXPECT_TRUE(a.IsSystem) << row.code;
    EXPECT_EQ(a.CurrentBalance, 0) << row.code;
    // ASSERT stops at the first failed insert, so the comparison below never runs on a partly
    // seeded table.
    ASSERT_TRUE(db::Create(conn(), a).ok()) << row.code;
  }
  // Ordering by id lines stored row i up with chart row i, relying on ids growing in insert order.
  auto stored = db::Query<Account>(conn()).Order("id").All();
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  ASSERT_EQ(stored->size(), StandardChart().size());
  for (size_t i = 0; i < stored->size(); ++i) {
    const Account& a = (*stored)[i];
    const StandardAccount& row = StandardChart()[i];
    // Account strings are compared with the chart's const char* fields by content.
    EXPECT_EQ(a.Code, row.code) << "row " << i;
    EXPECT_EQ(a.Name, row.name) << row.code;
    EXPECT_EQ(a.Category, row.category) << row.code;
    EXPECT_EQ(a.SubCategory, row.subCategory) << row.code;
    EXPECT_EQ(a.AccountType, row.accountType) << row.code;
    EXPECT_EQ(a.TenantID, 4u) << row.code;
    EXPECT_TRUE(a.IsSystem) << row.code;
  }
}

}  // namespace
}  // namespace zentrel::models
