// The accounting documents as the front end reaches them: through the App's registry, with
// the acting user taken from the session and each write behind "accounting:write".
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "accounting/ledger.h"
#include "app/app_fixture.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

// Both users sign in with PIN 1234 on branch 2. The owner has the admin role, while the clerk's
// role has only "accounting:read", so the clerk can read but not write.
class BooksDocsAppTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    configure();
    owner_ = user("owner", adminRole(), "1234", 2);
    clerk_ = user("clerk", role("Books reader", {"accounting:read"}), "1234", 2);
  }
  uint64_t acct(const char* code) {
    return accounting::Ledger(app_->currentDB()).LookupAccount(code)->ID;
  }
  models::User owner_, clerk_;
};

TEST_F(BooksDocsAppTest, WritesActAsTheSignedInUserAndNeedTheWritePermission) {
  SessionPtr owner = signIn(owner_);
  SessionPtr clerk = signIn(clerk_);
  json vendor = call(owner, "CreateVendor", {"Acme", "", "", "", "", ""});
  // One line of 2 × 50 makes the 100 total.
  json bill = call(owner, "CreateBill",
                   {vendor["id"], "Paper", "", json::array({{{"description", "Paper"},
                                                             {"quantity", 2},
                                                             {"unit_price", 50},
                                                             {"account_id", acct("5700")}}}),
                    nullptr});
  EXPECT_EQ(bill["total_amount"].get<double>(), 100);

  // Even the owner is refused when naming another user as the actor. Passing null acts as the
  // signed-in user, who is recorded as poster.
  EXPECT_EQ(refusal(owner, "PostBill", {bill["id"], clerk_.ID}),
            "you can act only as the signed-in user");
  json posted = call(owner, "PostBill", {bill["id"], nullptr});
  EXPECT_EQ(posted["status"], "posted");
  EXPECT_EQ(posted["posted_by_id"].get<uint64_t>(), owner_.ID);

  EXPECT_EQ(call(clerk, "GetBills", {nullptr, "all", "", 0}).size(), 1u);
  // The clerk lacks "accounting:write", so paying is refused while reading the bills above works.
  EXPECT_EQ(refusal(clerk, "PayBill", {bill["id"], 10, "cash", ""}),
            "your role does not allow this");
  // Paying 10 of the 100 leaves the bill partially paid.
  EXPECT_EQ(call(owner, "PayBill", {bill["id"], 10, "cash", ""})["status"], "partially_paid");

  json in = {{"account_id", acct("5760")}, {"amount", 40}, {"paid_from", "cash"},
             {"recorded_by", 0}, {"branch_id", nullptr}};
  json expense = call(owner, "RecordExpense", json::array({in}));
  EXPECT_EQ(expense["recorded_by_id"].get<uint64_t>(), owner_.ID);
  in["recorded_by"] = clerk_.ID;
  EXPECT_EQ(refusal(owner, "RecordExpense", json::array({in})), "you can act only as the signed-in user");

  json bank = call(owner, "CreateBankAccount", {"Main", acct("1060"), 0});
  // LF line ends this time; both lines have non-zero amounts, so both are stored.
  EXPECT_EQ(call(owner, "ImportBankTransactionsCSV",
                 {bank["id"], "Date,Description,Reference,Out,In\n2026-01-05,Fuel,T1,\"1,250.00\",\n"
                              "2026-01-06,Takings,T2,,300\n"}),
            2);
  // Reading needs only "accounting:read". With nothing matched, both imported lines remain
  // unreconciled.
  json summary = call(clerk, "GetReconciliationSummary", {bank["id"], 0, "2026-01-31"});
  EXPECT_EQ(summary["unreconciled_count"].get<int>(), 2);
}

// The cloud's journal upload endpoint: keeps every body it is sent and accepts it.
class JournalCloud {
 public:
  JournalCloud() {
    server_.Post("/api/v1/tenant/accounting/sync",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   {
                     std::lock_guard lock(mu_);
                     bodies_ += req.body;
                   }
                   changed_.notify_all();
                   res.set_content("{}", "application/json");
                 });
    // Binding to any free loopback port lets the server start without a fixed port; url() reports
    // the port chosen.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~JournalCloud() {
    // stop() ends listen_after_bind on the server thread so that the join can return.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Whether an upload holding `text` arrives within a generous bound.
  bool receives(const std::string& text) {
    std::unique_lock lock(mu_);
    // Returns false if 30 seconds pass without the text appearing in any body received so far.
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return bodies_.find(text) != std::string::npos; });
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string bodies_;  // GUARDED_BY(mu_)
};

class BooksDocsUploadTest : public BooksDocsAppTest {
 protected:
  // The App under test is pointed at the local JournalCloud, not a remote service.
  std::string cloudURL() const override { return cloud_.url(); }
  JournalCloud cloud_;
};

TEST_F(BooksDocsUploadTest, PostingsReachTheCloudThroughTheJournalUpload) {
  SessionPtr owner = signIn(owner_);
  json vendor = call(owner, "CreateVendor", {"Acme", "", "", "", "", ""});
  json bill = call(owner, "CreateBill",
                   {vendor["id"], "Paper", "", json::array({{{"description", "Paper"},
                                                             {"quantity", 1},
                                                             {"unit_price", 80},
                                                             {"account_id", acct("5700")}}}),
                    nullptr});
  call(owner, "PostBill", {bill["id"], nullptr});
  call(owner, "PayBill", {bill["id"], 80, "bank transfer", ""});
  json in = {{"account_id", acct("5760")}, {"amount", 40}, {"paid_from", "bank"},
             {"recorded_by", 0}, {"branch_id", nullptr}};
  json expense = call(owner, "RecordExpense", json::array({in}));
  // Expected uploads: the posted bill, its payment (the bill's reference with "PAY-" in front),
  // and the expense.
  for (const std::string& reference :
       {bill["reference"].get<std::string>(), "PAY-" + bill["reference"].get<std::string>(),
        expense["reference"].get<std::string>()}) {
    EXPECT_TRUE(cloud_.receives(reference)) << reference;
  }
}

}  // namespace
}  // namespace zentrel::testing
