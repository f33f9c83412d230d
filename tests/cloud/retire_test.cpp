// Leaving the tenant: the unsynced count, the archive, the safe reset and the retirement
// of a deleted tenant.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "cloud_fixture.h"
#include "models/sales.h"
#include "server_fixture.h"

namespace zentrel::cloud::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for leaving a tenant: each test starts from a seeded tenant 7, branch 1 with a bearer
// token and terminal ID, leaving one tenant_configs row as the failed-reset test confirms.
class RetireTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    seed(7, 1, "secret-bearer-token-123", "me-terminal");
  }

  // Writes a completed sale for this terminal with no synced_at, so it counts as unsynced work:
  // two calls give an unsynced count of 2 below. ASSERT_TRUE here only returns from this helper,
  // not from the test.
  void addSale(const std::string& id) {
    auto lease = cell_->Current()->Acquire();
    models::Sale sale;
    sale.ID = id;
    sale.TerminalID = "me-terminal";
    sale.TotalAmount = 12.5;
    sale.Status = "Completed";
    sale.CreatedAt = clock_.Now();
    ASSERT_TRUE(db::Create(**lease, sale).ok());
  }

  std::vector<fs::path> archives() {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overload makes a missing archive folder give an empty list instead of
    // throwing, which the no-archive test relies on.
    for (auto& e : fs::directory_iterator(dir_.path() + "/archive", ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Makes the archive folder unwritable: read-only, or, where the tests run as root (who
  // writes anyway), a plain file standing where the folder must go.
  void blockArchiveFolder() {
    const std::string folder = dir_.path() + "/archive";
    // As non-root, owner read and execute without write lets the folder be listed but stops any
    // new file inside it.
    if (::geteuid() != 0) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
      return;
    }
    // As root, permission bits are ignored, so a regular file at the folder's path is what makes
    // creating the folder fail.
    std::FILE* f = std::fopen(folder.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
  }

  static std::string fileText(const fs::path& p) {
    // Reads raw bytes in binary mode, so a search can find the token anywhere in the database
    // file, not only in readable rows.
    std::string text(fs::file_size(p), '\0');
    std::ifstream in(p, std::ios::binary);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
  }
};

// With no unsynced work the reset writes no archive at all but still removes the tenant
// configuration.
TEST_F(RetireTest, NothingUnsyncedGivesNoArchive) {
  EXPECT_EQ(cloud_->retirement().unsyncedTradeCount(), 0);
  ASSERT_TRUE(cloud_->retirement().resetTerminalDataSafely("setup for another tenant", 7).ok());
  EXPECT_TRUE(archives().empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM tenant_configs"), 0);
}

TEST_F(RetireTest, ArchiveHoldsTheUnsentSalesAndNoToken) {
  addSale("sale-1");
  addSale("sale-2");
  EXPECT_EQ(cloud_->retirement().unsyncedTradeCount(), 2);
  ASSERT_TRUE(cloud_->retirement().resetTerminalDataSafely("terminal sign-out", 7).ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM sales"), 0);

  auto files = archives();
  ASSERT_EQ(files.size(), 1u);
  // The name carries the tenant ID and a UTC stamp of eight date digits, T, six time digits and Z.
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex(R"(branch-tenant-7-deleted-\d{8}T\d{6}Z\.db)")))
      << files[0];
  // Masking with perms::all drops special bits, so the folder must be exactly owner read, write
  // and execute and nothing for group or others.
  EXPECT_EQ(fs::status(files[0].parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  // The token must be absent from the file bytes, not just from the column, so freed pages may not
  // keep it either.
  EXPECT_EQ(fileText(files[0]).find("secret-bearer-token-123"), std::string::npos);

  auto archived = db::Connection::Open(files[0].string());
  ASSERT_TRUE(archived.ok());
  EXPECT_EQ(
      std::get<int64_t>(*(*archived)->Scalar("SELECT count(*) FROM sales WHERE synced_at IS NULL")),
      2);
  // The token column is emptied while terminal_id is kept, so the archive still says which
  // terminal the unsent sales came from.
  EXPECT_EQ(std::get<std::string>(*(*archived)->Scalar("SELECT access_token FROM tenant_configs")),
            "");
  EXPECT_EQ(std::get<std::string>(*(*archived)->Scalar("SELECT terminal_id FROM tenant_configs")),
            "me-terminal");
}

// Two archives for the same tenant within one second must get distinct paths, and both files stay
// on disk.
TEST_F(RetireTest, ArchivesInOneSecondDoNotCollide) {
  auto a = cloud_->retirement().archiveLocalDatabase(7);
  auto b = cloud_->retirement().archiveLocalDatabase(7);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(archives().size(), 2u);
}

TEST_F(RetireTest, AnUnwritableArchiveRefusesTheResetWhenWorkIsUnsynced) {
  addSale("sale-1");
  blockArchiveFolder();
  Status s = cloud_->retirement().resetTerminalDataSafely("setup for another tenant", 7);
  ASSERT_FALSE(s.ok());
  // rfind with position 0 tests that the message starts with this text; the unsynced count (here
  // 1) leads the message.
  EXPECT_EQ(s.error().Message().rfind(
                "1 record(s) have not reached the cloud and could not be archived: ", 0),
            0u)
      << s.error().Message();
  EXPECT_EQ(scalar("SELECT count(*) FROM sales"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM tenant_configs"), 1);

  // With nothing unsynced the same folder does not stand in the way.
  {
    auto lease = cell_->Current()->Acquire();
    // Marking every sale synced brings the unsynced count to zero, so the reset no longer needs
    // the blocked archive.
    ASSERT_TRUE((*lease)->Exec("UPDATE sales SET synced_at = '2026-01-01 00:00:00+00:00'").ok());
  }
  EXPECT_TRUE(cloud_->retirement().resetTerminalDataSafely("setup for another tenant", 7).ok());
}

TEST_F(RetireTest, OnlyThisTerminalsShiftsAndTimeCardsCount) {
  auto lease = cell_->Current()->Acquire();
  int n = 0;
  // Loop numbers n run 1 to 4, so shifts and cards get distinct cloud UIDs; the terminal list
  // holds one own ID, one empty and two foreign.
  for (const char* terminal : {"me-terminal", "", "other-terminal", "other-terminal"}) {
    ++n;
    models::Shift shift;
    shift.CloudUID = "shift-" + std::to_string(n);
    shift.TerminalID = terminal;
    shift.OpenedAt = clock_.Now();
    ASSERT_TRUE(db::Create(**lease, shift).ok());
    models::TimeCard card;
    card.CloudUID = "card-" + std::to_string(n);
    card.TerminalID = terminal;
    card.ClockIn = clock_.Now();
    ASSERT_TRUE(db::Create(**lease, card).ok());
  }
  // Two of each are this terminal's (its own ID, or none); the others' are theirs to send.
  EXPECT_EQ(cloud_->retirement().unsyncedTradeCount(), 4);
}

TEST_F(RetireTest, ATableWithoutSyncMarksDoesNotBlock) {
  auto lease = cell_->Current()->Acquire();
  // Replaces layaways with a table lacking sync columns; its row must not be counted as unsynced.
  ASSERT_TRUE((*lease)
                  ->Exec("DROP TABLE layaways; CREATE TABLE layaways (id INTEGER PRIMARY KEY);"
                         "INSERT INTO layaways (id) VALUES (1)")
                  .ok());
  EXPECT_EQ(cloud_->retirement().unsyncedTradeCount(), 0);
}

TEST_F(RetireTest, DeletedTenantIsRetiredAfterThreeSignalsOverTenMinutes) {
  LocalCloud server(dir_.path() + "/cloud.db");
  ASSERT_TRUE(server.ok());
  auto owner = server.SignUp("gone@example.com", "correct horse");
  {
    auto lease = cell_->Current()->Acquire();
    // Points the local configuration at the tenant and token the test server just signed up.
    ASSERT_TRUE((*lease)
                    ->Run("UPDATE tenant_configs SET tenant_id = ?, access_token = ?",
                          {db::V(owner.tenantID), db::V(owner.token)})
                    .ok());
  }
  baseURL_ = server.URL();
  addSale("sale-1");

  // An ordinary answer first: a fresh token is stored and nothing is counted.
  auto answer = cloud_->requests().validateTenant(owner.tenantID);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 200);
  EXPECT_FALSE(cloud_->requests().observeTenantExistence(owner.tenantID, *answer));
  EXPECT_NE(config().AccessToken, owner.token);

  ASSERT_EQ(
      server.Call("POST", "/__test/tenants/" + std::to_string(owner.tenantID) + "/deleted", "")
          ->status,
      200);
  // Deleted signals arrive at minutes 0, 5 and 10 because the clock advances after each; only the
  // third retires, removing the config and archiving the unsynced sale.
  for (int i = 0; i < 3; ++i) {
    answer = cloud_->requests().validateTenant(owner.tenantID);
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(Requests::isTenantDeletedResponse(*answer));
    bool retired = cloud_->requests().observeTenantExistence(owner.tenantID, *answer);
    EXPECT_EQ(retired, i == 2) << "signal " << i;
    EXPECT_EQ(scalar("SELECT count(*) FROM tenant_configs"), i == 2 ? 0 : 1);
    clock_.Advance(std::chrono::minutes(5));
  }
  ASSERT_EQ(archives().size(), 1u);
  EXPECT_EQ(events().back(), (std::pair<std::string, json>{"tenant-retirement", "tenant_deleted"}));
}

TEST_F(RetireTest, RetirementKeepsDataWhenTheArchiveFailsWithUnsyncedWork) {
  addSale("sale-1");
  blockArchiveFolder();
  // With an unsynced sale and no writable archive, retirement reports false and keeps the sale.
  EXPECT_FALSE(cloud_->retirement().retireDeletedTenant(7));
  EXPECT_EQ(scalar("SELECT count(*) FROM sales"), 1);
  EXPECT_EQ(events().back(),
            (std::pair<std::string, json>{"tenant-retirement", "tenant_deleted_wipe_blocked"}));
}

}  // namespace
}  // namespace zentrel::cloud::testing
