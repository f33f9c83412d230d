// The master data exchange against zentrel-cloud over loopback: which products go up again,
// how downloaded products, variants, roles, staff and categories merge with the local ones,
// and staff changes made while the cloud is away.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cloud_fixture.h"
#include "models/catalogue.h"
#include "models/staff.h"
#include "server_fixture.h"

namespace zentrel::cloud::testing {
namespace {

class BranchConfigTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    ASSERT_TRUE(local_.ok());
    account_ = local_.SignUp("owner@shop.test", "long enough");
    ASSERT_NE(account_.tenantID, 0u);
    makeCloud(local_.URL());
    seed(account_.tenantID, 1, account_.token, "till-1");
    db(("UPDATE tenant_configs SET is_active = 1"));
  }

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
    auto res = local_.Call("GET", path, account_.token);
    return res && res->status == 200 ? json::parse(res->body) : json();
  }
  void cloudWrite(const std::string& method, const std::string& path, const json& body) {
    auto res = local_.Call(method, path, account_.token, body);
    ASSERT_TRUE(res && res->status < 300) << path << (res ? res->body : "");
  }
  void forceNext(const std::string& method, const std::string& path, int status) {
    httplib::Client c(local_.URL());
    json in = {{"method", method}, {"path", path}, {"status", status}, {"body", "{}"}};
    ASSERT_TRUE(c.Post("/__test/force", in.dump(), "application/json"));
  }

  LocalCloud local_{dir_.path() + "/cloud.db"};
  LocalCloud::Account account_;
};

TEST_F(BranchConfigTest, OnlyChangedProductsGoUpAgain) {
  models::Product tee = product("Tee");
  models::ProductVariant large = variant(tee.ID, "TEE-L", 5);
  const std::string sync = "/api/v1/tenant/products/sync";
  ASSERT_TRUE(cloud_->UploadLocalProductsToCloud().ok());
  json there = cloudGet("/api/v1/tenant/products?branch_id=1");
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0]["variants"][0]["quantity"], 5);

  // The cloud would refuse the next upload: nothing is sent while nothing changed.
  forceNext("POST", sync, 500);
  EXPECT_TRUE(cloud_->UploadLocalProductsToCloud().ok());
  // A sale changes only the quantity: the product is sent (refused here, so it stays pending)
  // and goes up with the next pass.
  db("UPDATE product_variants SET quantity = 4 WHERE id = ?", {db::V(large.ID)});
  Status refused = cloud_->UploadLocalProductsToCloud();
  EXPECT_EQ(refused.error().Message(), "catalogue push refused (HTTP 500)");
  ASSERT_TRUE(cloud_->UploadLocalProductsToCloud().ok());
  EXPECT_EQ(cloudGet("/api/v1/tenant/products?branch_id=1")[0]["variants"][0]["quantity"], 4);

  // The fingerprint is stable for equal data and moves with any uploaded field.
  auto loaded = [&] {
    auto lease = cell_->Current()->Acquire();
    return *db::Query<models::Product>(**lease).Preload("Variants").First();
  };
  models::Product p = loaded();
  const std::string fp = Cloud::catalogueFingerprint(p);
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(Cloud::catalogueFingerprint(loaded()), fp);
  p.Variants[0].Quantity += 1;
  EXPECT_NE(Cloud::catalogueFingerprint(p), fp);

  // Not active, or no tenant: nothing is uploaded.
  db("UPDATE tenant_configs SET is_active = 0");
  db("UPDATE product_variants SET quantity = 1");
  forceNext("POST", sync, 500);
  EXPECT_TRUE(cloud_->UploadLocalProductsToCloud().ok());
}

TEST_F(BranchConfigTest, DownloadMergesByNameAndSku) {
  // Local: "Cashier" and a variant with SKU MUG-1 under another product.
  models::Role cashier;
  cashier.Name = "Cashier";
  cashier.Permissions = {"pos:read"};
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

  ASSERT_TRUE(cloud_->DownloadBranchConfig(account_.tenantID, 1).ok());

  auto roles = rows<models::Role>();
  ASSERT_EQ(roles.size(), 2u);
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
  EXPECT_EQ(moved[0].ID, mug.ID);
  EXPECT_EQ(moved[0].ProductID, mugs[0].ID) << "the SKU moved its variant";
  EXPECT_EQ(moved[0].Quantity, 9) << "a known variant's stock stays local";
  auto tees = rows<models::ProductVariant>("product_id = " + std::to_string(tee.ID));
  ASSERT_EQ(tees.size(), 2u);
  EXPECT_EQ(tees[0].ID, teeL.ID);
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
  db("UPDATE products SET base_price = 1 WHERE name = 'Tee'");
  ASSERT_TRUE(cloud_->DownloadBranchConfig(account_.tenantID, 1).ok());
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

  cloud_->syncRoleToCloud(role, "POST");
  cloud_->syncUserToCloud(ada, "POST");
  json users = cloudGet("/api/v1/tenant/users");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["role"]["name"], "Cashier");
  EXPECT_FALSE(users[0].contains("pin"));
  EXPECT_FALSE(users[0].value("pin_hash", "").empty());

  // A renamed role is found in the cloud by its old name.
  role.Name = "Till Staff";
  cloud_->syncRoleToCloudAs(role, "PUT", "Cashier");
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
  cloud_->syncUserToCloud(ada, "PUT");
  json pending = cloud_->GetPendingSyncChanges();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["method"], "PUT");
  EXPECT_EQ(pending[0]["endpoint"], "/api/v1/tenant/users/" + std::to_string(ada.ID));

  baseURL_ = local_.URL();
  cloud_->drainSyncQueue(config());
  EXPECT_EQ(cloud_->GetPendingSyncChanges().size(), 0u);
  EXPECT_EQ(cloudGet("/api/v1/tenant/users")[0]["branch_id"], 2);
}

}  // namespace
}  // namespace zentrel::cloud::testing
