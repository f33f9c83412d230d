// The master data exchange against zentrel-cloud over loopback: which products go up again,
// how downloaded products, variants, roles, staff and categories merge with the local ones,
// staff changes made while the cloud is away, renamed staff, and paged downloads of large
// catalogues (including what a failed page leaves behind).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cloud_fixture.h"
#include "models/catalogue.h"
#include "models/staff.h"
#include "server_fixture.h"
#include "storage.h"
#include "store/localdb.h"
#include "support/loopback.h"

namespace zentrel::cloud::testing {
namespace {

// Runs the Cloud against a LocalCloud server on loopback instead of the base fixture's scripted
// Responder. Each test starts with a signed-up account and a config row for branch 1 on terminal
// "till-1".
class BranchConfigTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    ASSERT_TRUE(local_.ok());
    // A zero tenantID means the sign-up failed, and every call below would then run with an
    // unusable token.
    account_ = local_.SignUp("owner@shop.test", "long enough");
    ASSERT_NE(account_.tenantID, 0u);
    // This replaces the Cloud built on the Responder's URL. The Cloud reads baseURL_ through a
    // lambda on each use, so tests can later reassign baseURL_ to take the cloud away and bring it
    // back.
    makeCloud(local_.URL());
    seed(account_.tenantID, 1, account_.token, "till-1");
    // seed does not set the row active, and uploads depend on it: with is_active = 0 nothing goes
    // up (see the end of OnlyChangedProductsGoUpAgain).
    db(("UPDATE tenant_configs SET is_active = 1"));
  }

  // Each entry of args binds in order to a '?' in sql. A failing statement fails the test and
  // prints the SQL.
  void db(const std::string& sql, std::vector<db::Value> args = {}) {
    auto lease = cell_->Current()->Acquire();
    ASSERT_TRUE((*lease)->Run(sql, args).ok()) << sql;
  }
  template <typename T>
  std::vector<T> rows(const std::string& where = "1 = 1") {
    auto lease = cell_->Current()->Acquire();
    auto all = db::Query<T>(**lease).Where(where).Order("id").All();
    return all.ok() ? *all : std::vector<T>{};
  }
  template <typename T>
  T create(T record) {
    auto lease = cell_->Current()->Acquire();
    EXPECT_TRUE(db::Create(**lease, record).ok());
    return record;
  }
  models::ProductVariant variant(uint64_t product, const std::string& sku, int quantity) {
    models::ProductVariant v;
    v.ProductID = product;
    v.Name = "Large";
    v.SKU = sku;
    v.Price = 25;
    v.Quantity = quantity;
    return create(v);
  }
  models::Product product(const std::string& name, const std::string& category = "Clothing") {
    models::Product p;
    p.Name = name;
    p.Category = category;
    p.BasePrice = 25;
    return create(p);
  }
  // As another terminal of the tenant (branch 2) would speak to the cloud.
  json cloudGet(const std::string& path) {
    // A missing or non-200 answer gives a null json. Its size is 0, so callers' size checks fail
    // instead of parse throwing.
    auto res = local_.Call("GET", path, account_.token);
    return res && res->status == 200 ? json::parse(res->body) : json();
  }
  void cloudWrite(const std::string& method, const std::string& path, const json& body) {
    auto res = local_.Call(method, path, account_.token, body);
    ASSERT_TRUE(res && res->status < 300) << path << (res ? res->body : "");
  }
  // Asks LocalCloud's test-only endpoint to answer the next matching request with this status and
  // an empty object body.
  void forceNext(const std::string& method, const std::string& path, int status) {
    httplib::Client c(local_.URL());
    json in = {{"method", method}, {"path", path}, {"status", status}, {"body", "{}"}};
    ASSERT_TRUE(c.Post("/__test/force", in.dump(), "application/json"));
  }

  // skip is how many matching requests are served normally before the forced answer. With paged
  // downloads, that is the number of pages that arrive before the failure.
  void forceNext(const std::string& method, const std::string& path, int status, int skip,
                 const std::string& body = "{}") {
    httplib::Client c(local_.URL());
    json in = {
        {"method", method}, {"path", path}, {"status", status}, {"body", body}, {"skip", skip}};
    ASSERT_TRUE(c.Post("/__test/force", in.dump(), "application/json"));
  }
  // Uploads products as branch 1 would, at most 200 a request.
  void cloudProducts(const json& products) {
    httplib::Client c(local_.URL());
    // For 1200 products this posts 6 chunks of 200. For the 1000-product catalogue it posts 5
    // chunks, each holding 20,000 variants.
    for (size_t start = 0; start < products.size(); start += 200) {
      json chunk = json::array();
      for (size_t i = start; i < std::min(products.size(), start + 200); ++i)
        chunk.push_back(products[i]);
      // X-Branch-ID 1 uploads the products as the branch this terminal is seeded for, so its
      // downloads for branch 1 return them.
      auto res = c.Post("/api/v1/tenant/products/sync",
                        {{"Authorization", "Bearer " + account_.token}, {"X-Branch-ID", "1"}},
                        chunk.dump(), "application/json");
      ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    }
  }
  std::vector<std::string> localUsernames() {
    std::vector<std::string> out;
    for (const auto& u : rows<models::User>()) out.push_back(u.Username);
    return out;
  }
  std::vector<std::string> cloudUsernames() {
    std::vector<std::string> out;
    for (const auto& u : cloudGet("/api/v1/tenant/users")) out.push_back(u["username"]);
    return out;
  }
  models::User reload(uint64_t id) {
    auto lease = cell_->Current()->Acquire();
    // The result of FindByID is dereferenced without a check, so id must be a user that exists.
    return *db::FindByID<models::User>(**lease, id);
  }

  // The cloud's store lives in the fixture's temp dir.
  // StaffFromBeforeTheCloudNumberedThemKeepWorking opens the same file directly.
  LocalCloud local_{dir_.path() + "/cloud.db"};
  LocalCloud::Account account_;
};

TEST_F(BranchConfigTest, OnlyChangedProductsGoUpAgain) {
  models::Product tee = product("Tee");
  models::ProductVariant large = variant(tee.ID, "TEE-L", 5);
  const std::string sync = "/api/v1/tenant/products/sync";
  // The first upload sends the tee with quantity 5, which records it as uploaded.
  ASSERT_TRUE(cloud_->masterData().UploadLocalProductsToCloud().ok());
  json there = cloudGet("/api/v1/tenant/products?branch_id=1");
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0]["variants"][0]["quantity"], 5);

  // The cloud would refuse the next upload: nothing is sent while nothing changed.
  forceNext("POST", sync, 500);
  // An ok result here proves nothing was posted, because any POST to sync would have hit the
  // forced 500.
  EXPECT_TRUE(cloud_->masterData().UploadLocalProductsToCloud().ok());
  // A sale changes only the quantity: the product is sent (refused here, so it stays pending)
  // and goes up with the next pass.
  db("UPDATE product_variants SET quantity = 4 WHERE id = ?", {db::V(large.ID)});
  // The forced 500 is consumed here, the only changed product is sent, and the error carries the
  // HTTP status.
  Status refused = cloud_->masterData().UploadLocalProductsToCloud();
  EXPECT_EQ(refused.error().Message(), "catalogue push refused (HTTP 500)");
  // The refused product is still pending, so this pass sends it again and the cloud now shows
  // quantity 4.
  ASSERT_TRUE(cloud_->masterData().UploadLocalProductsToCloud().ok());
  EXPECT_EQ(cloudGet("/api/v1/tenant/products?branch_id=1")[0]["variants"][0]["quantity"], 4);

  // The fingerprint is stable for equal data and moves with any uploaded field.
  auto loaded = [&] {
    auto lease = cell_->Current()->Acquire();
    return *db::Query<models::Product>(**lease).Preload("Variants").First();
  };
  models::Product p = loaded();
  const std::string fp = MasterData::catalogueFingerprint(p);
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(MasterData::catalogueFingerprint(loaded()), fp);
  // Only the in-memory copy changes. The stored row still gives fp.
  p.Variants[0].Quantity += 1;
  EXPECT_NE(MasterData::catalogueFingerprint(p), fp);

  // Not active, or no tenant: nothing is uploaded.
  db("UPDATE tenant_configs SET is_active = 0");
  // The quantity change would normally make the product pending, and the forced 500 would make any
  // send fail. An ok result therefore means no upload was attempted.
  db("UPDATE product_variants SET quantity = 1");
  forceNext("POST", sync, 500);
  EXPECT_TRUE(cloud_->masterData().UploadLocalProductsToCloud().ok());
}

TEST_F(BranchConfigTest, DownloadMergesByNameAndSku) {
  // Local: "Cashier" and a variant with SKU MUG-1 under another product.
  models::Role cashier;
  cashier.Name = "Cashier";
  cashier.Permissions = {"pos:read"};
  // The local role is created first, so it has the lowest id. The roles[0] checks below rely on
  // that ordering.
  cashier = create(cashier);
  models::Product old = product("Old mug", "Kitchen");
  models::ProductVariant mug = variant(old.ID, "MUG-1", 9);
  models::Product tee = product("Tee");
  models::ProductVariant teeL = variant(tee.ID, "TEE-L", 3);

  // The cloud: role "cashier" (another terminal's spelling), a user in it with the cloud's
  // own role number, the mug now under "Mug", and the tee with new prices and other stock.
  cloudWrite("POST", "/api/v1/tenant/roles", {{"name", "Till Lead"}, {"permissions", {"a"}}});
  cloudWrite("POST", "/api/v1/tenant/roles",
             {{"name", "cashier"}, {"permissions", {"pos:read", "pos:write"}}});
  cloudWrite("POST", "/api/v1/tenant/users",
             {{"username", "Ada"},
              {"role_id", 1},
              {"role", {{"name", "CASHIER"}}},
              {"branch_id", 1},
              {"pin_hash", "$2b$10$fromcloud"}});
  // MUG-1 belongs locally to "Old mug", while in the cloud it sits under "Mug". The tee comes with
  // a new base price, a new price for TEE-L and a new variant TEE-S.
  json products = json::array(
      {{{"name", "Mug"},
        {"category", "Kitchen"},
        {"base_price", 8},
        {"variants", {{{"name", "Standard"}, {"sku", "MUG-1"}, {"price", 8}, {"quantity", 50}}}}},
       {{"name", "Tee"},
        {"category", "Clothing"},
        {"base_price", 30},
        {"variants",
         {{{"name", "Large"}, {"sku", "TEE-L"}, {"price", 30}, {"quantity", 77}},
          {{"name", "Small"}, {"sku", "TEE-S"}, {"price", 28}, {"quantity", 2}}}}}});
  {
    httplib::Client c(local_.URL());
    auto res = c.Post("/api/v1/tenant/products/sync",
                      {{"Authorization", "Bearer " + account_.token}, {"X-Branch-ID", "1"}},
                      products.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200);
  }
  cloudWrite("POST", "/api/v1/tenant/categories/sync",
             json::array({{{"name", "Kitchen"}, {"default_variations", {"Standard"}}}}));

  ASSERT_TRUE(cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1).ok());

  auto roles = rows<models::Role>();
  ASSERT_EQ(roles.size(), 2u);
  // Two roles remain: the merged one and "Till Lead". The merged role keeps the local id but takes
  // the cloud's name and permission list.
  EXPECT_EQ(roles[0].ID, cashier.ID) << "\"cashier\" merged with \"Cashier\"";
  EXPECT_EQ(roles[0].Name, "cashier");
  EXPECT_EQ(roles[0].Permissions, (std::vector<std::string>{"pos:read", "pos:write"}));
  auto ada = rows<models::User>("username = 'Ada'");
  ASSERT_EQ(ada.size(), 1u);
  EXPECT_EQ(ada[0].RoleID, cashier.ID) << "the role by name, not the cloud's number";
  EXPECT_EQ(ada[0].PINHash, "$2b$10$fromcloud");

  auto mugs = rows<models::Product>("name = 'Mug'");
  ASSERT_EQ(mugs.size(), 1u);
  auto moved = rows<models::ProductVariant>("sku = 'MUG-1'");
  ASSERT_EQ(moved.size(), 1u);
  // Matching is by SKU. The same row (mug.ID) now points at the new "Mug" product instead of
  // getting a duplicate.
  EXPECT_EQ(moved[0].ID, mug.ID);
  EXPECT_EQ(moved[0].ProductID, mugs[0].ID) << "the SKU moved its variant";
  // The cloud sent 50, but the local stock of 9 for an already known variant is kept.
  EXPECT_EQ(moved[0].Quantity, 9) << "a known variant's stock stays local";
  auto tees = rows<models::ProductVariant>("product_id = " + std::to_string(tee.ID));
  ASSERT_EQ(tees.size(), 2u);
  EXPECT_EQ(tees[0].ID, teeL.ID);
  // The price follows the cloud (30), while the quantity stays at the local 3 rather than the
  // cloud's 77.
  EXPECT_EQ(tees[0].Price, 30);
  EXPECT_EQ(tees[0].Quantity, 3);
  EXPECT_EQ(tees[1].SKU, "TEE-S");
  EXPECT_EQ(tees[1].Quantity, 2) << "a new variant comes with the branch's quantity";
  EXPECT_EQ(rows<models::Product>("name = 'Tee'")[0].BasePrice, 30);
  EXPECT_EQ(rows<models::Category>("name = 'Kitchen'").size(), 1u);

  // The cursor is the server's time, kept as sent; the next download asks from two minutes
  // before it, so a product changed since comes down and an unchanged one does not.
  const std::string cursor = config().LastCataloguePullAt;
  EXPECT_FALSE(cursor.empty());
  EXPECT_TRUE(Time::Parse(cursor).has_value()) << cursor;
  // The local price now differs from the cloud's 30. The Tee was uploaded to the cloud moments
  // before the cursor, inside the two-minute rewind, so the next download brings it again and
  // restores 30.
  db("UPDATE products SET base_price = 1 WHERE name = 'Tee'");
  ASSERT_TRUE(cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1).ok());
  EXPECT_EQ(rows<models::Product>("name = 'Tee'")[0].BasePrice, 30)
      << "written within the two-minute rewind, so downloaded again";
}

TEST_F(BranchConfigTest, StaffChangesGoUpAtOnceOrWaitInTheQueue) {
  models::Role role;
  role.Name = "Cashier";
  role.Permissions = {"pos:read"};
  role = create(role);
  models::User ada;
  ada.Username = "ada";
  ada.RoleID = role.ID;
  ada.PIN = "1234";
  ada.BranchID = 1;
  ada = create(ada);

  // Sends the role first, so the cloud holds "Cashier" when the user arrives. The user's cloud
  // copy names its role as "Cashier".
  cloud_->masterData().syncRoleToCloud(role, "POST");
  cloud_->masterData().syncUserToCloud(ada, "POST");
  json users = cloudGet("/api/v1/tenant/users");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["role"]["name"], "Cashier");
  EXPECT_FALSE(users[0].contains("pin"));
  // The cloud copy holds a non-empty pin_hash and no plain pin field.
  EXPECT_FALSE(users[0].value("pin_hash", "").empty());

  // A renamed role is found in the cloud by its old name.
  role.Name = "Till Staff";
  // The local role now says "Till Staff", so the old name "Cashier" is how the cloud finds the
  // record. One role afterwards means it was updated, not added.
  cloud_->masterData().syncRoleToCloudAs(role, "PUT", "Cashier");
  json roles = cloudGet("/api/v1/tenant/roles");
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0]["name"], "Till Staff");

  // Offline: the change waits in the queue with its method and path, and goes up once the
  // cloud is back.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  baseURL_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ada.BranchID = 2;
  // The PUT cannot connect, so it is queued rather than lost.
  cloud_->masterData().syncUserToCloud(ada, "PUT");
  json pending = cloud_->queue().GetPendingSyncChanges();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["method"], "PUT");
  // The queued path uses the terminal's local user id.
  EXPECT_EQ(pending[0]["endpoint"], "/api/v1/tenant/users/" + std::to_string(ada.ID));

  baseURL_ = local_.URL();
  // drainSyncQueue takes the config row, which carries the tenant and token the queued request is
  // sent with.
  cloud_->queue().drainSyncQueue(config());
  EXPECT_EQ(cloud_->queue().GetPendingSyncChanges().size(), 0u);
  EXPECT_EQ(cloudGet("/api/v1/tenant/users")[0]["branch_id"], 2);
}

TEST_F(BranchConfigTest, RenamedStaffAreNotBroughtBack) {
  using Names = std::vector<std::string>;
  models::User bob;
  bob.Username = "Bob";
  bob.PIN = "1111";
  bob.BranchID = 1;
  bob = create(bob);
  cloud_->masterData().syncUserToCloud(bob, "POST");
  // Read back from the database: the sync stores the cloud's id on the local row.
  const uint64_t cloudID = reload(bob.ID).CloudID;
  ASSERT_NE(cloudID, 0u) << "the cloud's ID is kept once the cloud has named the user";
  // The new name is written straight to the table, then the reloaded row is synced. This way the
  // PUT carries the stored CloudID and PIN hash, as a real edit would.
  auto rename = [&](const std::string& to) {
    db("UPDATE users SET username = ? WHERE id = ?", {db::V(to), db::V(bob.ID)});
    cloud_->masterData().syncUserToCloud(reload(bob.ID), "PUT");
  };

  // Renamed here: the cloud renames the same account, and the next download does not bring
  // the old name back beside the new one.
  rename("Robert");
  EXPECT_EQ(cloudUsernames(), Names{"Robert"});
  ASSERT_TRUE(cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1).ok());
  EXPECT_EQ(localUsernames(), Names{"Robert"});

  // Renamed on another terminal: this terminal's user takes the new name.
  cloudWrite("PUT", "/api/v1/tenant/users/99",
             {{"username", "Bobby"}, {"cloud_id", cloudID}, {"pin_hash", reload(bob.ID).PINHash}});
  ASSERT_TRUE(cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1).ok());
  EXPECT_EQ(localUsernames(), Names{"Bobby"});
  // The rename lands on the same local row, and no second user appears.
  EXPECT_EQ(rows<models::User>()[0].ID, bob.ID);

  // Renamed while the cloud is away: a download before the change is delivered does not undo
  // it, and once it is delivered both sides agree.
  baseURL_ = ::zentrel::testing::ClosedLoopbackURL();
  rename("Bert");
  ASSERT_EQ(cloud_->queue().GetPendingSyncChanges().size(), 1u);
  baseURL_ = local_.URL();
  // The cloud still says "Bobby" here, but the pending change keeps the local "Bert".
  ASSERT_TRUE(cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1).ok());
  EXPECT_EQ(localUsernames(), Names{"Bert"});
  cloud_->queue().drainSyncQueue(config());
  ASSERT_TRUE(cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1).ok());
  EXPECT_EQ(localUsernames(), Names{"Bert"});
  EXPECT_EQ(cloudUsernames(), Names{"Bert"});
  // The PIN hash has been through several renames, syncs and downloads and still verifies against
  // "1111".
  EXPECT_TRUE(models::VerifyPIN("1111", reload(bob.ID).PINHash));
}

TEST_F(BranchConfigTest, StaffFromBeforeTheCloudNumberedThemKeepWorking) {
  using Names = std::vector<std::string>;
  // Stored before users had a cloud identity: the cloud's copy has no number, the local row
  // no cloud ID and no record of the name it was sent under.
  {
    // Writes straight into the cloud's storage a user document with no cloud id, as an older cloud
    // copy would hold.
    auto side = cloudserver::OpenSqliteStorage(dir_.path() + "/cloud.db");
    ASSERT_TRUE(side.ok());
    ASSERT_TRUE((*side)
                    ->PutDoc(account_.tenantID, "user", "old timer",
                             json{{"id", 4}, {"username", "Old Timer"}, {"pin_hash", "$2b$10$x"}}
                                 .dump())
                    .ok());
  }
  models::User old;
  old.Username = "Old Timer";
  old.PINHash = "$2b$10$x";
  old = create(old);
  // Clears the name the row was last sent under, so the row also has no record of its cloud name.
  db("UPDATE users SET cloud_username = NULL");
  // Opening the database again is what an upgraded terminal does.
  auto reopened = store::OpenLocalDB(dbPath_);
  ASSERT_TRUE(reopened.ok());
  // cell_ is the Cloud's db dependency, so the Cloud uses the reopened database from here on.
  cell_->Replace(*reopened);

  ASSERT_TRUE(cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1).ok());
  EXPECT_EQ(localUsernames(), Names{"Old Timer"});
  // The user is matched by name with no duplicate made, and the match alone does not assign a
  // CloudID.
  EXPECT_EQ(reload(old.ID).CloudID, 0u) << "an unnumbered user is matched by its name";

  db("UPDATE users SET username = 'Old Hand' WHERE id = ?", {db::V(old.ID)});
  cloud_->masterData().syncUserToCloud(reload(old.ID), "PUT");
  // An empty queue means the PUT was delivered. The cloud renames the matched account and the
  // local row gains a CloudID.
  EXPECT_EQ(cloud_->queue().GetPendingSyncChanges().size(), 0u);
  EXPECT_EQ(cloudUsernames(), Names{"Old Hand"});
  EXPECT_NE(reload(old.ID).CloudID, 0u);
  ASSERT_TRUE(cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1).ok());
  EXPECT_EQ(localUsernames(), Names{"Old Hand"});
}

TEST_F(BranchConfigTest, AFailedDownloadIsReportedAndStoresNoCursor) {
  // Three pages of products.
  json products = json::array();
  // Each product has one variant whose SKU is its name, giving 1200 variant rows in all.
  for (int i = 0; i < 1200; ++i) {
    const std::string name = "Item " + std::to_string(i);
    products.push_back(
        {{"name", name}, {"category", "Things"}, {"variants", {{{"sku", name}, {"price", 2}}}}});
  }
  cloudProducts(products);
  const std::string productsPath = "/api/v1/tenant/products";

  struct Case {
    const char* what;
    const char* path;
    int skip;  // pages served before the failure
    int status;
    std::string body;
    const char* message;
    bool productsComplete;
  } cases[] = {
      {"the first product page refused", "/api/v1/tenant/products", 0, 500, "{}",
       "could not download the products (HTTP 500)", false},
      {"a later product page refused with a reason", "/api/v1/tenant/products", 1, 503,
       R"({"error":"try again later"})", "could not download the products: try again later",
       false},
      {"a product page that is not a list", "/api/v1/tenant/products", 2, 200, R"({"x":1})",
       "could not download the products: the cloud's answer is not a list", false},
      {"the staff refused", "/api/v1/tenant/users", 0, 500, "{}",
       "could not download the staff accounts (HTTP 500)", true},
      {"the categories refused", "/api/v1/tenant/categories", 0, 500, "{}",
       "could not download the categories (HTTP 500)", true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty catalogue and no cursor, so the download begins again from
    // the first page.
    db("DELETE FROM products");
    db("DELETE FROM product_variants");
    db("UPDATE tenant_configs SET last_catalogue_pull_at = ''");
    forceNext("GET", c.path, c.status, c.skip, c.body);
    Status got = cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().Message(), c.message) << c.what;
    // The staff and categories cases fail only after the products went through, so a cursor is
    // stored even though the overall status is an error.
    EXPECT_EQ(config().LastCataloguePullAt.empty(), !c.productsComplete)
        << c.what << ": a cursor only for a download that went through";
    const size_t stored = rows<models::ProductVariant>().size();
    if (c.productsComplete) {
      EXPECT_EQ(stored, products.size()) << c.what;
    } else {
      // Pages received before the failure stay stored: skip 0 leaves none, and skip 2 leaves 2 *
      // kDownloadPage variants.
      EXPECT_EQ(stored, static_cast<size_t>(c.skip) * kDownloadPage) << c.what;
    }
  }

  // The next download goes through: everything, and the cursor.
  ASSERT_TRUE(cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1).ok());
  EXPECT_EQ(rows<models::ProductVariant>().size(), products.size());
  EXPECT_FALSE(config().LastCataloguePullAt.empty());
}

TEST_F(BranchConfigTest, AHundredThousandVariantCatalogueDownloadsOnAFreshTerminal) {
  constexpr int kProducts = 1000;
  constexpr int kVariants = 100;
  json products = json::array();
  for (int p = 0; p < kProducts; ++p) {
    json variants = json::array();
    for (int v = 0; v < kVariants; ++v) {
      variants.push_back({{"name", "Size " + std::to_string(v)},
                          {"sku", "SKU-" + std::to_string(p) + "-" + std::to_string(v)},
                          {"price", 10 + v},
                          {"cost_price", 5},
                          {"quantity", 3},
                          {"track_inventory", true},
                          {"is_available", true}});
    }
    products.push_back({{"name", "Product " + std::to_string(p)},
                        {"category", "Bulk"},
                        {"description", "A product of the bulk catalogue"},
                        {"base_price", 10},
                        {"variants", std::move(variants)}});
  }
  cloudProducts(products);
  // The large JSON is released before the download. Only the counts are checked afterwards.
  products = json();

  Status got = cloud_->masterData().DownloadBranchConfig(account_.tenantID, 1);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // scalar gives -1 on failure, which would never equal the expected counts.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM products"), kProducts);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM product_variants"), kProducts * kVariants);
  // 1000 products times 100 variants is 100,000 rows, each with quantity 3, so the sum is 300,000.
  EXPECT_EQ(scalar("SELECT SUM(quantity) FROM product_variants"), kProducts * kVariants * 3);
  EXPECT_FALSE(config().LastCataloguePullAt.empty());
}

}  // namespace
}  // namespace zentrel::cloud::testing
