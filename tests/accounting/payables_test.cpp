// Vendors, bills and invoices on a real database file: posting, payment, void, ageing and the
// bill CSV import, with the ledger entries each makes.
#include "accounting/payables.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "accounting/docs_fixture.h"
#include "accounting/postings.h"
#include "core/money.h"
#include "models/sales.h"

namespace zentrel::accounting::testing {
namespace {

class PayablesTest : public DocsTest {
 protected:
  Payables payables() { return Payables(database()); }

  uint64_t vendor() {
    auto v = payables().CreateVendor("Acme Supplies", "Ada", "0800", "a@acme.test", "Lagos", "TX1");
    EXPECT_TRUE(v.ok()) << v.error().Message();
    return v.ok() ? v->ID : 0;
  }

  // A draft bill of 3 x 1,000.00 office supplies and one 500.00 desk: 3,500.00.
  models::Bill draftBill(const std::string& dueDay = "") {
    auto b = payables().CreateBill(vendor(), "March supplies", dueDay,
                                   {{"Paper", 3, 1000, acct("5700")}, {"Desk", 1, 500, acct("1820")}},
                                   std::nullopt);
    EXPECT_TRUE(b.ok()) << b.error().Message();
    return b.ok() ? *b : models::Bill{};
  }

  models::Bill postedBill(const std::string& dueDay = "") {
    models::Bill b = draftBill(dueDay);
    auto posted = payables().PostBill(b.ID, 7);
    EXPECT_TRUE(posted.ok()) << posted.error().Message();
    return posted.ok() ? *posted : b;
  }

  models::ARInvoice invoice(double amount, const std::string& dueDay, bool post) {
    models::Customer c;
    c.Name = "Bola";
    EXPECT_TRUE(withConn([&](db::Connection& conn) { return db::Create(conn, c); }).ok());
    auto inv = payables().CreateARInvoice(static_cast<int64_t>(c.ID), "Catering", dueDay,
                                          {{"Event", 1, amount, acct("4460")}}, std::nullopt);
    EXPECT_TRUE(inv.ok()) << inv.error().Message();
    if (!inv.ok()) return {};
    if (!post) return *inv;
    auto sent = payables().PostARInvoice(inv->ID, 7);
    EXPECT_TRUE(sent.ok()) << sent.error().Message();
    return sent.ok() ? *sent : *inv;
  }

  double agingTotal(const nlohmann::json& aging) {
    double total = 0;
    for (const auto& [bucket, amount] : aging["buckets"].items()) total += amount.get<double>();
    return RoundKobo(total);
  }
};

// A draft carries a reference and a total but books nothing. Posting it sets the status to posted
// and books one entry: each bill line is debited, and the whole total is credited to 2100.
TEST_F(PayablesTest, PostingABillDebitsItsLinesAndCreditsPayables) {
  models::Bill draft = draftBill();
  // The reference sequence starts at 0001 in a fresh database.
  EXPECT_EQ(draft.Reference, "BILL-TERMA-0001");
  EXPECT_EQ(draft.Status, "draft");
  EXPECT_DOUBLE_EQ(draft.TotalAmount, 3500);
  EXPECT_TRUE(entries(draft.Reference).empty()) << "a draft posts nothing";

  auto posted = payables().PostBill(draft.ID, 7);
  ASSERT_TRUE(posted.ok()) << posted.error().Message();
  EXPECT_EQ(posted->Status, "posted");
  EXPECT_EQ(posted->PostedByID, 7u);
  EXPECT_EQ(linesOf(draft.Reference),
            (std::vector<std::string>{"D 5700 3000.00", "D 1820 500.00", "C 2100 3500.00"}));
  ASSERT_EQ(entries(draft.Reference).size(), 1u);
  // Branch 2 is recorded on the entry even though CreateBill was given no branch.
  EXPECT_EQ(entries(draft.Reference).front().BranchID, 2u);

  // A second post is refused by the status check and books no second entry.
  auto again = payables().PostBill(draft.ID, 7);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "only draft bills can be posted");
  EXPECT_EQ(entries(draft.Reference).size(), 1u);
  // The next draft takes 0002, so the refused post neither used up nor reused a number.
  EXPECT_EQ(draftBill().Reference, "BILL-TERMA-0002");
}

// Each case pays a freshly posted 3500 bill once. The amount is cut to what is owed, and the
// method word chooses the money account credited in the PAY- entry.
TEST_F(PayablesTest, PaymentsAreCutToWhatIsOwedAndBookedByMethod) {
  // 5000 is cut to 3500 and settles the bill. 3499.995 rounds to 3500.00 and also settles it. 1000
  // leaves 2500 owed, so the bill is partially_paid. "Bank Transfer" and "card" credit 1060, and
  // "cash" credits 1030.
  const struct {
    double amount;
    const char* method;
    double paid;
    const char* status;
    const char* money;
  } cases[] = {
      {5000, "Bank Transfer", 3500, "paid", "1060"},
      {3499.995, "cash", 3500, "paid", "1030"},
      {1000, "card", 1000, "partially_paid", "1060"},
  };
  for (const auto& c : cases) {
    models::Bill b = postedBill();
    auto paid = payables().PayBill(b.ID, c.amount, c.method, "chq 1");
    ASSERT_TRUE(paid.ok()) << c.method << ": " << paid.error().Message();
    EXPECT_DOUBLE_EQ(paid->AmountPaid, c.paid) << c.amount;
    EXPECT_EQ(paid->Status, c.status) << c.amount;
    ASSERT_EQ(paid->Payments.size(), 1u);
    // The payment row points at the journal entry booked under "PAY-" plus the bill's reference.
    EXPECT_EQ(paid->Payments.front().JournalEntryID, entries("PAY-" + b.Reference).front().ID);
    // 2100 is debited to clear what is owed and the money account is credited. Both lines are at
    // the amount actually paid, not the amount offered.
    EXPECT_EQ(linesOf("PAY-" + b.Reference),
              (std::vector<std::string>{Format("D 2100 %.2f", c.paid),
                                        Format("C %s %.2f", c.money, c.paid)}))
        << c.method;
  }
  // Card money lands where a card sale's does.
  EXPECT_EQ(DocumentMoneyAccountCode("card"), settlementCodeFor("card"));
  EXPECT_EQ(DocumentMoneyAccountCode("cash"), settlementCodeFor("cash"));
}

// Each refused call runs once, in the listed order, while the cases array is built; the loop then
// only reads the stored errors. A bill with any payment cannot be voided, and every refusal books
// nothing.
TEST_F(PayablesTest, RefusesPaymentsAndVoidsThatWouldUnbalanceTheBooks) {
  models::Bill draft = draftBill();
  models::Bill part = postedBill();
  // One payment of 1000 leaves this bill with a payment on it but not fully paid when the void is
  // tried.
  ASSERT_TRUE(payables().PayBill(part.ID, 1000, "cash", "").ok());
  models::Bill posted = postedBill();
  const struct {
    const char* name;
    Result<models::Bill> got;
    const char* message;
  } cases[] = {
      {"pay a draft", payables().PayBill(draft.ID, 100, "cash", ""),
       "only posted bills can be paid — post this bill first"},
      {"pay nothing", payables().PayBill(posted.ID, 0, "cash", ""),
       "the amount must be greater than zero"},
      {"pay a negative amount", payables().PayBill(posted.ID, -50, "cash", ""),
       "the amount must be greater than zero"},
      {"void with payments", payables().VoidBill(part.ID),
       "this bill has payments — reverse the payments first"},
      {"unknown bill", payables().PostBill(9999, 7), "bill not found"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.name;
    EXPECT_EQ(c.got.error().Message(), c.message) << c.name;
  }
  // None of the refused payments on the posted bill left a PAY- entry behind.
  EXPECT_TRUE(entries("PAY-" + posted.Reference).empty());
}

// Voiding a posted bill books a REV- entry with every line on the other side. A second void is
// refused, and a draft is voided without any entry.
TEST_F(PayablesTest, VoidingAPostedBillReversesItsEntry) {
  models::Bill b = postedBill();
  auto voided = payables().VoidBill(b.ID);
  ASSERT_TRUE(voided.ok()) << voided.error().Message();
  EXPECT_EQ(voided->Status, "voided");
  EXPECT_EQ(linesOf("REV-" + b.Reference),
            (std::vector<std::string>{"C 5700 3000.00", "C 1820 500.00", "D 2100 3500.00"}));
  // Only this bill has been posted so far, so its 3500 credit and the 3500 reversal debit net to
  // zero on 2100.
  EXPECT_NEAR(balanceOf("2100"), 0, 1e-9);
  auto twice = payables().VoidBill(b.ID);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().Message(), "bill is already voided");
  // A draft has nothing in the ledger to take back.
  models::Bill draft = draftBill();
  ASSERT_TRUE(payables().VoidBill(draft.ID).ok());
  EXPECT_TRUE(entries("REV-" + draft.Reference).empty());
}

// Three bills of 3500 are posted and one stays a draft. After each step the ageing report's total
// must equal the 2100 balance, and the draft must never appear as owed.
TEST_F(PayablesTest, PayablesAgeingEqualsTheLedgerAfterEveryStep) {
  models::Bill draft = draftBill(dayFromToday(-40));
  models::Bill old = postedBill(dayFromToday(-40));
  models::Bill current = postedBill(dayFromToday(5));
  models::Bill voided = postedBill(dayFromToday(-1));
  // Worked: 3 x 3500 = 10500 is owed. Paying 1200 on the old bill leaves 9300. Voiding an unpaid
  // bill removes its 3500, leaving 2 x 3500 - 1200 = 5800. That void is allowed only because the
  // bill has no payments.
  const struct {
    const char* step;
    std::function<bool()> act;
    double owed;
  } steps[] = {
      {"posted", [] { return true; }, 3 * 3500},
      {"part-paid", [&] { return payables().PayBill(old.ID, 1200, "bank", "").ok(); }, 3 * 3500 - 1200},
      {"voided", [&] { return payables().VoidBill(voided.ID).ok(); }, 2 * 3500 - 1200},
  };
  for (const auto& s : steps) {
    // Each step's action runs before its report, so the steps build on one another in the listed
    // order.
    ASSERT_TRUE(s.act()) << s.step;
    // No as-at day is given here; the day form is used after the loop.
    auto aging = payables().APAging("", 0);
    ASSERT_TRUE(aging.ok()) << aging.error().Message();
    EXPECT_DOUBLE_EQ(agingTotal(*aging), s.owed) << s.step;
    // The ledger side is compared within half a kobo. The ageing side is rounded by agingTotal and
    // compared exactly.
    EXPECT_NEAR(balanceOf("2100"), s.owed, 0.005) << s.step;
    for (const auto& row : (*aging)["rows"]) {
      EXPECT_NE(row["bill_id"].get<uint64_t>(), draft.ID) << "drafts are not owed: " << s.step;
    }
  }
  // As at today, the old bill (due 40 days ago) sits in 31_60 with 3500 - 1200 = 2300 left. The
  // bill due in 5 days is current at 3500. The voided bill was due yesterday but no longer counts.
  auto aging = payables().APAging(dayFromToday(0), 0);
  ASSERT_TRUE(aging.ok());
  EXPECT_DOUBLE_EQ((*aging)["buckets"]["31_60"].get<double>(), 3500 - 1200);
  EXPECT_DOUBLE_EQ((*aging)["buckets"]["current"].get<double>(), 3500);
  // Five buckets are reported even though only two of them hold anything here.
  EXPECT_EQ((*aging)["buckets"].size(), 5u);
  for (const auto& row : (*aging)["rows"]) {
    if (row["bill_id"] == old.ID) {
      // Days overdue run from the due day to the as-at day: a due day 40 days back gives 40.
      EXPECT_EQ(row["days_overdue"].get<int>(), 40);
    }
    EXPECT_EQ(row["vendor"], "Acme Supplies");
  }
  // As at a day before any bill was dated, nothing is owed yet.
  auto before = payables().APAging(dayFromToday(-1), 0);
  ASSERT_TRUE(before.ok());
  // No bill exists as at yesterday, so no row is listed.
  EXPECT_TRUE((*before)["rows"].empty());
}

// Invoices are numbered INV-TERMA-, read as overdue once their due day has passed, and paid
// through RCPT- entries. Drafts cannot be paid, and drafts and fully paid invoices stay out of the
// receivables ageing.
TEST_F(PayablesTest, InvoicesTurnOverdueAndDraftsStayOutOfTheAgeing) {
  // This invoice is due yesterday and posted. notYet is due today, and the draft is due yesterday
  // but never posted.
  models::ARInvoice due = invoice(2000, dayFromToday(-1), true);
  models::ARInvoice notYet = invoice(800, dayFromToday(0), true);
  models::ARInvoice draft = invoice(999, dayFromToday(-1), false);
  EXPECT_EQ(due.Reference, "INV-TERMA-0001");
  // A posted invoice debits 1200 and credits its line's account, 4460, with 2000.
  EXPECT_EQ(linesOf(due.Reference), (std::vector<std::string>{"D 1200 2000.00", "C 4460 2000.00"}));

  // Lists invoices of every status. The statuses checked below are the ones returned in this list.
  auto listed = payables().GetARInvoices("all", 0, 0);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  std::map<uint64_t, std::string> status;
  for (const auto& i : *listed) status[i.ID] = i.Status;
  EXPECT_EQ(status[due.ID], "overdue");
  EXPECT_EQ(status[notYet.ID], "sent") << "due today is not yet overdue";
  EXPECT_EQ(status[draft.ID], "draft");

  // 500 of 2000 arrives by transfer and is debited to 1060, leaving 1500 owed, so the invoice is
  // partially_paid.
  auto part = payables().ReceiveARPayment(due.ID, 500, "transfer", "");
  ASSERT_TRUE(part.ok()) << part.error().Message();
  EXPECT_EQ(part->Status, "partially_paid");
  EXPECT_EQ(linesOf("RCPT-" + due.Reference),
            (std::vector<std::string>{"D 1060 500.00", "C 1200 500.00"}));
  // 5000 is cut to the 1500 still owed. The second receipt's reference gets "-2" so it does not
  // clash with the first RCPT- entry.
  auto rest = payables().ReceiveARPayment(due.ID, 5000, "cash", "");
  ASSERT_TRUE(rest.ok()) << rest.error().Message();
  EXPECT_EQ(rest->Status, "paid");
  EXPECT_EQ(linesOf("RCPT-" + due.Reference + "-2"),
            (std::vector<std::string>{"D 1030 1500.00", "C 1200 1500.00"}));

  auto aging = payables().ARAging("", 0);
  ASSERT_TRUE(aging.ok()) << aging.error().Message();
  // Only notYet is left: due is paid in full and the draft is excluded. dump() prints the report
  // if the count differs.
  ASSERT_EQ((*aging)["rows"].size(), 1u) << (*aging).dump();
  EXPECT_EQ((*aging)["rows"][0]["invoice_id"].get<uint64_t>(), notYet.ID);
  EXPECT_EQ((*aging)["rows"][0]["customer"], "Bola");
  // notYet's 800 must match the balance on 1200 within half a kobo, since the draft booked nothing
  // there.
  EXPECT_NEAR(agingTotal(*aging), balanceOf("1200"), 0.005);

  auto refused = payables().ReceiveARPayment(draft.ID, 10, "cash", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "only posted invoices can be paid — post this invoice first");
}

// Four threads each make five bills for one vendor at once, each through its own Payables. All 20
// must get distinct references with no gap, so the highest is 0020.
TEST_F(PayablesTest, ReferencesStayUniqueWhenBillsAreMadeAtOnce) {
  const uint64_t v = vendor();
  const uint64_t account = acct("5700");
  std::vector<std::thread> makers;
  std::vector<std::vector<std::string>> made(4);
  for (size_t t = 0; t < made.size(); ++t) {
    // t is captured by value so each thread keeps its own index. Each thread writes only its own
    // made[t], so the vectors need no lock.
    makers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto b = Payables(database()).CreateBill(v, "x", "", {{"x", 1, 10, account}}, std::nullopt);
        // A failed creation is dropped here and then shows up as fewer than 20 distinct
        // references.
        if (b.ok()) made[t].push_back(b->Reference);
      }
    });
  }
  for (auto& m : makers) m.join();
  std::set<std::string> refs;
  for (const auto& list : made) refs.insert(list.begin(), list.end());
  EXPECT_EQ(refs.size(), 20u);
  EXPECT_EQ(*refs.rbegin(), "BILL-TERMA-0020");
  // The table itself refuses a second bill with a reference already given out.
  Status dup = withConn([&](db::Connection& c) {
    return c.Run("INSERT INTO bills (tenant_id, vendor_id, reference) VALUES (1, ?, ?)",
                 {db::V(v), db::V("BILL-TERMA-0001")})
        .ok()
        ? Status()
        : Status(Error("refused"));
  });
  EXPECT_FALSE(dup.ok());
}

// The header is the first record and yields no item. Rows end in CRLF, a quoted field may hold a
// comma, and account codes are looked up in the chart.
TEST_F(PayablesTest, ParsesBillLinesFromCSV) {
  auto items = ParseBillCSV(database(),
                            "description,quantity,unit price,account\r\n"
                            "\"Paper, A4\",3,1000,5700\r\n"
                            "Desk,1,500.50,\r\n"
                            "Mystery,two,1,9999\r\n");
  ASSERT_TRUE(items.ok()) << items.error().Message();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].Description, "Paper, A4");
  EXPECT_EQ((*items)[0].AccountID, acct("5700"));
  EXPECT_DOUBLE_EQ((*items)[1].UnitPrice, 500.5);
  // An empty account column leaves AccountID at 0 instead of failing the row.
  EXPECT_EQ((*items)[1].AccountID, 0u);
  // A quantity that is not a number reads as 0, and an account code not in the chart gives 0. The
  // row is still kept.
  EXPECT_DOUBLE_EQ((*items)[2].Quantity, 0);
  EXPECT_EQ((*items)[2].AccountID, 0u);

  // Every record must have as many fields as the first. The header is record 1, so "Paper,3" is
  // record 2.
  auto bad = ParseBillCSV(database(), "description,quantity,unit price\nPaper,3\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "invalid CSV: record 2 has 2 fields, the first has 3");
}

}  // namespace
}  // namespace zentrel::accounting::testing
