// Configuration, identity and sync records: JSON shape against golden files, storage, the
// token fields that never leave the terminal, the time-card cursor's two spellings, and the
// list of migrated record types.
#include "models/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/mapper.h"
#include "db/record_json.h"
#include "models/all_models.h"
#include "models/model_fixture.h"

namespace zentrel::models {
namespace {

using nlohmann::json;

// Fixed texts shared by the examples and the assertions, so stored and returned values can be
// compared as exact strings.
constexpr const char* kCreated = "2026-03-01T09:15:02Z";
constexpr const char* kUpdated = "2026-03-02T10:00:00.5Z";
constexpr const char* kTerminal = "0b7e3c1a-5d2f-4e8a-9c61-3f0d2a7b8e14";
// The token that must reach the database but never appear in JSON;
// AccessTokenIsStoredButNeverInJson searches the JSON text for it.
constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.secret-token";
constexpr const char* kTokenExpiry = "2026-04-01T00:00:00Z";

// Used only with the fixed texts in this file, which are taken to parse.
Time At(const char* text) { return Time::Parse(text).value(); }

using testing::ExpectMatchesGolden;

// Every field holds a distinct, non-default value so a swapped, missing or misspelt key or column
// shows up in the golden and round-trip tests.
TenantConfig ExampleTenantConfig() {
  TenantConfig c;
  c.ID = 1;
  c.TenantID = 3;
  c.BranchID = 2;
  c.BranchName = "Ikeja";
  c.Reference = "BR-IKJ";
  c.IsActive = true;
  c.CompanyName = "Zentrel Foods";
  c.CompanyLogo = "data:image/png;base64,iVBORw0KGgo=";
  c.VatRate = 7.5;
  c.BusinessType = "food_hospitality";
  c.TerminalID = kTerminal;
  c.TerminalName = "Till 1";
  c.TerminalStatus = "suspended";
  c.SuspendedReason = "subscription unpaid";
  c.AccessToken = kToken;
  c.AccessTokenExpiresAt = kTokenExpiry;
  c.LastSalesPullAt = "2026-03-01T09:00:01Z";
  c.LastCustomersPullAt = "2026-03-01T09:00:02Z";
  c.LastAccountingPullAt = "2026-03-01T09:00:03Z";
  c.LastDebtorPaymentsPullAt = "2026-03-01T09:00:04Z";
  c.LastLayawaysPullAt = "2026-03-01T09:00:05Z";
  c.LastSaleReturnsPullAt = "2026-03-01T09:00:06Z";
  // This cursor has a different text layout from the others; it is a plain string field, so the
  // round trip compares it as text.
  c.LastCataloguePullAt = "2026-03-01 09:00:07.123456 +0000 UTC";
  // Negative, to check the sign survives JSON and storage.
  c.ServerClockOffsetMs = -1999;
  c.LastStockMovementsPullAt = "2026-03-01T09:00:08Z";
  c.LastShiftsPullAt = "2026-03-01T09:00:09Z";
  c.LastTimeCardsPullAt = "2026-03-01T09:00:10.5Z";
  return c;
}

MachineIdentity ExampleMachineIdentity() {
  MachineIdentity m;
  m.ID = 1;
  m.TerminalID = kTerminal;
  m.TerminalName = "Till 1";
  return m;
}

SyncTask ExampleSyncTask() {
  SyncTask t;
  t.ID = 5;
  t.Method = "PUT";
  t.Endpoint = "/api/v1/tenant/users/12";
  t.Payload = R"({"name":"Ada"})";
  t.CreatedAt = At(kCreated);
  t.Attempts = 3;
  t.LastError = "server refused with 503";
  t.LastTriedAt = "2026-03-02T10:00:00Z";
  return t;
}

AbandonedSyncChange ExampleAbandonedSyncChange() {
  AbandonedSyncChange a;
  a.ID = 6;
  a.Method = "POST";
  a.Endpoint = "/api/v1/tenant/sales";
  a.Payload = R"({"id":"abc"})";
  a.Reason = "server refused with 422";
  a.Attempts = 10;
  a.AbandonedAt = At(kUpdated);
  return a;
}

// No ID field; ProductID is the key, as CataloguePushStateIsKeyedByProduct shows.
CataloguePushState ExampleCataloguePushState() {
  CataloguePushState p;
  p.ProductID = 42;
  p.Fingerprint = "9f86d081884c7d65";
  return p;
}

HelpQueryMiss ExampleHelpQueryMiss() {
  HelpQueryMiss h;
  h.ID = 8;
  h.Query = "how to refund a layaway";
  h.CreatedAt = At(kCreated);
  h.SyncedAt = At(kUpdated);
  return h;
}

DisplaySetting ExampleDisplaySetting() {
  DisplaySetting d;
  d.ID = 1;
  d.DisplayType = "pole";
  d.GraphicalMode = "slideshow";
  d.TargetDisplayID = "2";
  d.Fullscreen = true;
  d.SerialPort = "COM3";
  d.BaudRate = 19200;
  d.Protocol = "cd5220";
  d.GreetingLine1 = "Welcome to";
  d.GreetingLine2 = "Zentrel";
  d.AutoLaunch = true;
  return d;
}

AppliedRepair ExampleAppliedRepair() {
  AppliedRepair r;
  r.Name = "2026-09-damaged-stock-account";
  r.AppliedAt = At(kCreated);
  return r;
}

// Built for JSON only: its Case passes stored = false, so it has no table round trip.
TerminalSignOutStatus ExampleSignOutStatus() {
  TerminalSignOutStatus s;
  s.UnsyncedSales = 2;
  s.UnsyncedRecords = 5;
  s.QueuedTasks = 1;
  s.OpenShift = true;
  s.OpenShiftUser = "amaka";
  s.Safe = false;
  s.CompanyName = "Zentrel Foods";
  s.BranchName = "Ikeja";
  s.TerminalName = "Till 1";
  return s;
}

// One record type's test data: its name for messages, golden file, JSON builder, optional storage
// round trip and table spec.
struct RecordCase {
  std::string name;
  std::string golden;
  std::function<json()> toJson;
  // Migrates the table, stores the example and reads it back; empty for JSON-only shapes.
  std::function<Status(db::Connection&, json& original, json& stored)> roundTrip;
  // Points at T::Spec(); the round-trip test walks its fields to compare column by column.
  const db::TableSpec* spec;
};

// Wraps an example factory; with stored false, roundTrip stays empty and
// EveryStoredFieldReadsBackUnchanged skips the case.
template <typename T>
RecordCase Case(std::string name, std::string golden, T (*make)(), bool stored = true) {
  RecordCase c;
  c.name = std::move(name);
  c.golden = std::move(golden);
  // Calls make() on each use, so every JSON comes from a fresh example.
  c.toJson = [make] { return db::ToJson(make()); };
  if (stored) {
    c.roundTrip = [make](db::Connection& conn, json& original, json& back) -> Status {
      RETURN_IF_ERROR(db::Migrate(conn, T::Spec()));
      T rec = make();
      original = db::ToJson(rec);
      RETURN_IF_ERROR(db::Create(conn, rec));
      // First() is enough: each case migrates its own table, so the table holds only this one row.
      ASSIGN_OR_RETURN(T got, db::Query<T>(conn).First());
      back = db::ToJson(got);
      return Ok();
    };
  }
  c.spec = &T::Spec();
  return c;
}

std::vector<RecordCase> ConfigCases() {
  return {
      Case("TenantConfig", "tenant_configs.json", ExampleTenantConfig),
      Case("MachineIdentity", "machine_identities.json", ExampleMachineIdentity),
      Case("SyncTask", "sync_tasks.json", ExampleSyncTask),
      Case("AbandonedSyncChange", "abandoned_sync_changes.json", ExampleAbandonedSyncChange),
      Case("CataloguePushState", "catalogue_push_states.json", ExampleCataloguePushState),
      Case("HelpQueryMiss", "help_query_misses.json", ExampleHelpQueryMiss),
      Case("DisplaySetting", "display_settings.json", ExampleDisplaySetting),
      Case("AppliedRepair", "applied_repairs.json", ExampleAppliedRepair),
      Case("TerminalSignOutStatus", "terminal_sign_out_status.json", ExampleSignOutStatus, false),
  };
}

class ConfigRecordsTest : public testing::ModelTest {
 protected:
  // One stored value as SQLite's text of it, or the error.
  std::string Stored(const std::string& sql, const std::vector<db::Value>& args = {}) {
    // Scalar yields a variant. Only a string is returned as is, so callers CAST numeric columns to
    // TEXT.
    auto v = conn().Scalar(sql, args);
    // Errors and non-text values become bracketed markers, so a failed query shows in the
    // EXPECT_EQ message instead of stopping the test.
    if (!v.ok()) return "<" + v.error().Message() + ">";
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    if (std::holds_alternative<db::Null>(*v)) return "<null>";
    return "<not text>";
  }
};

TEST(ConfigJsonTest, MatchesGolden) {
  for (const auto& c : ConfigCases()) {
    // Each record's JSON is compared with its golden file; the name labels any failure.
    ExpectMatchesGolden(c.name, c.toJson(), c.golden);
  }
}

// Each column that also has a JSON key must read back with the same JSON value it was written
// with.
TEST_F(ConfigRecordsTest, EveryStoredFieldReadsBackUnchanged) {
  for (const auto& c : ConfigCases()) {
    if (!c.roundTrip) continue;
    json original, stored;
    Status s = c.roundTrip(conn(), original, stored);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    for (const auto& f : c.spec->fields) {
      // Fields with no column or no JSON key cannot be compared through JSON and are skipped here.
      if (!f.Stored() || f.jsonKey.empty()) continue;
      // operator[] on these non-const objects yields null for an absent key, so a key missing from
      // both sides compares equal.
      EXPECT_EQ(stored[f.jsonKey], original[f.jsonKey]) << c.name << ": column " << f.column;
    }
  }
}

TEST_F(ConfigRecordsTest, AccessTokenIsStoredButNeverInJson) {
  ASSERT_TRUE(db::Migrate(conn(), TenantConfig::Spec()).ok());
  TenantConfig cfg = ExampleTenantConfig();
  ASSERT_TRUE(db::Create(conn(), cfg).ok());
  // Reads the raw columns to show the token and its expiry do reach disk.
  EXPECT_EQ(Stored("SELECT access_token FROM tenant_configs"), kToken);
  EXPECT_EQ(Stored("SELECT access_token_expires_at FROM tenant_configs"), kTokenExpiry);

  auto got = db::Query<TenantConfig>(conn()).First();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->AccessToken, kToken);
  // Searches the whole dumped text, so neither the key name nor the token value can appear under
  // any other key.
  const std::string text = db::ToJson(*got).dump();
  EXPECT_EQ(text.find("access_token"), std::string::npos) << text;
  EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  EXPECT_EQ(text.find(kTokenExpiry), std::string::npos) << text;

  // Nor can JSON from outside set them.
  TenantConfig in = ExampleTenantConfig();
  json forged = {{"access_token", "forged"}, {"access_token_expires_at", "2099-01-01T00:00:00Z"}};
  // FromJson onto a filled record still succeeds; the forged keys are ignored and the stored token
  // and expiry stay.
  Status s = db::FromJson(forged, in);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(in.AccessToken, kToken);
  EXPECT_EQ(in.AccessTokenExpiresAt, kTokenExpiry);
}

TEST_F(ConfigRecordsTest, TimeCardCursorColumnAndJsonKeyDiffer) {
  ASSERT_TRUE(db::Migrate(conn(), TenantConfig::Spec()).ok());
  TenantConfig cfg = ExampleTenantConfig();
  ASSERT_TRUE(db::Create(conn(), cfg).ok());
  EXPECT_EQ(Stored("SELECT last_time_cards_pull_at FROM tenant_configs"), "2026-03-01T09:00:10.5Z");
  EXPECT_EQ(Stored("SELECT CAST(count(*) AS TEXT) FROM pragma_table_info('tenant_configs') "
                   "WHERE name = 'last_timecards_pull_at'"),
            "0")
      << "the JSON spelling must not become a column";

  json j = db::ToJson(cfg);
  EXPECT_EQ(j["last_timecards_pull_at"], "2026-03-01T09:00:10.5Z");
  EXPECT_FALSE(j.contains("last_time_cards_pull_at"));

  TenantConfig in;
  // The JSON spelling is also the one FromJson reads into LastTimeCardsPullAt.
  ASSERT_TRUE(db::FromJson(json{{"last_timecards_pull_at", "2026-05-05T05:05:05Z"}}, in).ok());
  EXPECT_EQ(in.LastTimeCardsPullAt, "2026-05-05T05:05:05Z");
}

// Default-built records are inserted, and their empty or zero fields take the columns' defaults:
// business_type "" becomes "retail", while a false is_active stays "0".
TEST_F(ConfigRecordsTest, ZeroFieldsTakeTheColumnDefaults) {
  ASSERT_TRUE(db::Migrate(conn(), TenantConfig::Spec()).ok());
  ASSERT_TRUE(db::Migrate(conn(), DisplaySetting::Spec()).ok());
  TenantConfig cfg;
  ASSERT_TRUE(db::Create(conn(), cfg).ok());
  DisplaySetting ds;
  ASSERT_TRUE(db::Create(conn(), ds).ok());
  struct {
    const char* table;
    const char* column;
    const char* want;
  } cases[] = {
      {"tenant_configs", "business_type", "retail"},
      {"tenant_configs", "terminal_status", "active"},
      {"tenant_configs", "is_active", "0"},
      {"display_settings", "display_type", "graphical"},
      {"display_settings", "graphical_mode", "cart"},
      {"display_settings", "target_display_id", "1"},
      {"display_settings", "fullscreen", "1"},
      {"display_settings", "baud_rate", "9600"},
      {"display_settings", "protocol", "esc_pos"},
      {"display_settings", "auto_launch", "0"},
  };
  for (const auto& c : cases) {
    // CAST to TEXT lets Stored return integer and boolean columns as text such as "9600" or "1".
    EXPECT_EQ(Stored(std::string("SELECT CAST(") + c.column + " AS TEXT) FROM " + c.table), c.want)
        << c.table << "." << c.column;
  }
  // Create writes the defaults back into the record, not only into the row.
  EXPECT_EQ(ds.DisplayType, "graphical") << "the record holds the defaulted values after insert";
  EXPECT_EQ(ds.BaudRate, 9600);
}

TEST_F(ConfigRecordsTest, CataloguePushStateIsKeyedByProduct) {
  ASSERT_TRUE(db::Migrate(conn(), CataloguePushState::Spec()).ok());
  // Aggregate order is ProductID, then Fingerprint.
  CataloguePushState first{42, "aaaa"};
  ASSERT_TRUE(db::Create(conn(), first).ok());
  // Create keeps the supplied key rather than assigning one.
  EXPECT_EQ(first.ProductID, 42u);

  CataloguePushState changed{42, "bbbb"};
  // Save on a key already stored updates that row, so product 42 ends with "bbbb" and still one
  // row.
  ASSERT_TRUE(db::Save(conn(), changed).ok());
  CataloguePushState other{7, "cccc"};
  ASSERT_TRUE(db::Save(conn(), other).ok()) << "saving an unknown product inserts it";

  auto rows = db::Query<CataloguePushState>(conn()).Order("product_id").All();
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].ProductID, 7u);
  EXPECT_EQ((*rows)[1].ProductID, 42u);
  EXPECT_EQ((*rows)[1].Fingerprint, "bbbb");
  // The product key is unique, so a second Create for 42 fails.
  EXPECT_FALSE(db::Create(conn(), first).ok()) << "two states for one product";
}

TEST_F(ConfigRecordsTest, AppliedRepairIsFoundByName) {
  ASSERT_TRUE(db::Migrate(conn(), AppliedRepair::Spec()).ok());
  AppliedRepair r = ExampleAppliedRepair();
  ASSERT_TRUE(db::Create(conn(), r).ok());
  // Name is the lookup key; db::V wraps the string as a key value.
  auto got = db::FindByID<AppliedRepair>(conn(), db::V("2026-09-damaged-stock-account"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->AppliedAt, At(kCreated));
  // IsNotFound tells an absent row apart from other lookup errors.
  EXPECT_TRUE(db::IsNotFound(db::FindByID<AppliedRepair>(conn(), db::V("2026-09-other")).error()));
  EXPECT_FALSE(db::Create(conn(), r).ok()) << "a repair is recorded once";
}

TEST_F(ConfigRecordsTest, AllModelSpecsMigrateInOrder) {
  // The expected migration order; std::size(want) must equal the spec count, so adding a model
  // means adding its table here in position.
  const char* want[] = {
      "branches", "roles", "users", "categories", "tenant_configs", "customers", "products",
      "catalogue_push_states", "product_variants", "sales", "sale_items", "shifts", "time_cards",
      "inventory_audits", "stock_movements", "abandoned_sync_changes", "damaged_inventories",
      "sale_returns", "sale_return_items", "sale_exchange_items", "sync_tasks", "help_query_misses",
      "display_settings", "accounts", "journal_entries", "journal_lines", "expenses", "vendors",
      "bills", "bill_items", "bill_payments", "ar_invoices", "ar_invoice_items", "ar_payments",
      "debtor_payments", "layaways", "layaway_items", "layaway_payments", "fiscal_years",
      "fiscal_periods", "bank_accounts", "bank_transactions", "bank_reconciliations", "budgets",
      "fixed_assets", "depreciation_entries", "held_carts", "held_cart_items",
      "till_approvals", "open_cart_sets",
  };
  const auto& specs = AllModelSpecs();
  ASSERT_EQ(specs.size(), std::size(want));
  for (size_t i = 0; i < specs.size(); ++i) {
    // Positions are reported counting from one.
    EXPECT_EQ(specs[i]->table, want[i]) << "position " << i + 1;
  }
  EXPECT_EQ(MachineIdentitySpec().table, "machine_identities");
  // Neither the identity nor the applied repairs are in this list; the identity migrates
  // separately through MachineIdentitySpec().
  for (const auto* s : specs) {
    EXPECT_NE(s->table, "machine_identities") << "the identity must survive a reset";
    EXPECT_NE(s->table, "applied_repairs") << "repairs must not run again after a reset";
  }

  // The second pass runs Migrate over tables that already exist and must succeed again.
  for (int pass = 1; pass <= 2; ++pass) {
    for (const auto* s : specs) {
      Status st = db::Migrate(conn(), *s);
      EXPECT_TRUE(st.ok()) << "pass " << pass << ", " << s->table << ": " << st.error().Message();
    }
    Status st = db::Migrate(conn(), MachineIdentitySpec());
    EXPECT_TRUE(st.ok()) << "pass " << pass << ", machine_identities";
  }
}

}  // namespace
}  // namespace zentrel::models
