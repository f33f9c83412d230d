// Master data shared by the terminals of a tenant: the download of the branch's roles,
// staff, products and categories and how they merge with the local ones; the upload of
// changed products and of the categories; and the staff and role changes sent one by one.
#include <openssl/evp.h>

#include <map>
#include <nlohmann/json.hpp>

#include "cloud/cloud.h"
#include "cloud/text.h"
#include "core/text.h"
#include "db/mapper.h"
#include "db/record_json.h"
#include "logger/logger.h"
#include "models/catalogue.h"
#include "models/config.h"
#include "models/staff.h"
#include "services/staff_service.h"

namespace zentrel::cloud {

using nlohmann::json;

namespace {

// Products are asked for as changed since the stored cursor minus these two minutes, so edits
// stamped just before the last pull's server time are fetched again rather than missed; a product
// fetched twice is merged twice, which rewrites the same local rows.
constexpr std::chrono::seconds kCursorRewind{120};

// SHA-256 of the whole text through OpenSSL's one-shot EVP_Digest; `n` receives the digest length
// (32 bytes for SHA-256), so the result is 64 lowercase hex characters.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
  return HexLower(digest, n);
}

// Percent-encodes every byte except letters, digits and - . _ ~, using upper-case hex; for example
// ':' becomes "%3A", '+' becomes "%2B" and a space becomes "%20". It is used on the updated_since
// time text, which holds such characters.
std::string queryEscape(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits pick the first hex digit and the low four bits the second: 0x3A gives
      // '3' then 'A'.
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// The stored cursor moved back by two minutes, as UTC text; empty when it cannot be read.
std::string rewoundCursor(const std::string& cursor) {
  // An unreadable cursor gives empty text, so the caller leaves updated_since out and asks for the
  // whole catalogue.
  auto t = Time::Parse(trim(cursor));
  if (!t) return "";
  return t->Add(-std::chrono::duration_cast<std::chrono::nanoseconds>(kCursorRewind))
      .InUTC()
      .JsonText();
}

// Returns nothing for a non-array. Each item is decoded into a fresh value-initialised record, so
// fields never carry over from the previous item. Items that fail to decode are dropped without a
// word, and the rest are still returned.
template <typename T>
std::vector<T> decodeList(const json& list) {
  std::vector<T> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    T record{};
    if (db::FromJson(item, record).ok()) out.push_back(std::move(record));
  }
  return out;
}

}  // namespace

// Each variant is hashed in the order it is held, so the same variants in another order give
// another fingerprint. UploadLocalProductsToCloud compares this value with the one stored after
// the last accepted push and sends only products whose fingerprint differs. The product's own ID
// is not in the hash, but each variant's ID is.
std::string Cloud::catalogueFingerprint(const models::Product& p) {
  std::string stream;
  stream += json::array({p.Name, p.Slug, p.Description, p.Category, p.BasePrice, p.Images}).dump();
  stream += '\n';
  for (const auto& v : p.Variants) {
    stream += json::array({v.ID, v.Name, v.SKU, v.Price, v.CostPrice, v.Quantity, v.TrackInventory,
                           v.IsAvailable, v.CatalogueEditedAt.UnixNanos()})
                  .dump();
    stream += '\n';
  }
  return sha256Hex(stream);
}

// ---- Download ----

Status Cloud::DownloadBranchConfig(uint64_t tenantID, uint64_t branchID) {
  // The steps run in order: roles, staff, products, then categories. A step whose request, status
  // or body fails is skipped and the next one still runs. An exception stops the remaining steps.
  // The call answers Ok in every case, so failures show only in the log.
  if (deps_.ensureDB) deps_.ensureDB();
  logger::Printf("[DownloadBranchConfig] Syncing for TenantID=%llu, BranchID=%llu",
                 static_cast<unsigned long long>(tenantID),
                 static_cast<unsigned long long>(branchID));
  // One step's answer; nothing when the request, its status or its body failed.
  auto download = [this](const std::string& path) -> std::optional<HttpResponse> {
    HttpRequest req = baseRequest("GET", path);
    authorizeCloudRequestFromDB(req);
    auto sent = Send(req, kMasterDataLimit);
    // Any answer means the cloud is reachable; no answer means this terminal is offline.
    if (!sent.ok()) {
      markOffline(sent.error().Message());
      return std::nullopt;
    }
    markOnline();
    if (sent->status != 200 || !sent->readError.empty()) return std::nullopt;
    return std::move(*sent);
  };
  try {
    if (auto res = download("/api/v1/tenant/roles")) {
      // Parsing without exceptions turns a malformed body into a discarded value that is not an
      // array, so the step is skipped instead of throwing.
      json list = json::parse(res->body, nullptr, false);
      if (list.is_array()) {
        auto roles = decodeList<models::Role>(list);
        logger::Printf("[DownloadBranchConfig] Received %zu roles from cloud", roles.size());
        applyCloudRoles(tenantID, roles);
      }
    }

    if (auto res = download("/api/v1/tenant/users")) {
      json list = json::parse(res->body, nullptr, false);
      if (list.is_array()) {
        auto users = decodeList<models::User>(list);
        logger::Printf("[DownloadBranchConfig] Received %zu users from cloud", users.size());
        if (db::DbPtr d = database()) {
          if (auto lease = d->Acquire(); lease.ok()) {
            for (auto& u : users) {
              // Each user is stored on its own; one that fails is logged and the others are still
              // applied.
              if (Status s = services::applyCloudUser(**lease, tenantID, std::move(u)); !s.ok())
                logger::Printf("[DownloadBranchConfig] could not store a user: %s",
                               s.error().Message().c_str());
            }
          }
        }
      }
    }

    // With branch 7 and a readable cursor the path becomes
    // "/api/v1/tenant/products?branch_id=7&updated_since=…". With branch 0 and no cursor it is the
    // bare path, and the whole catalogue comes back.
    std::vector<std::string> params;
    if (branchID != 0) params.push_back("branch_id=" + std::to_string(branchID));
    std::string cursor;
    if (auto cfg = firstConfig(); cfg.ok()) cursor = cfg->LastCataloguePullAt;
    if (!trim(cursor).empty()) {
      std::string since = rewoundCursor(cursor);
      if (!since.empty()) params.push_back("updated_since=" + queryEscape(since));
    }
    std::string path = "/api/v1/tenant/products";
    for (size_t i = 0; i < params.size(); ++i) path += (i == 0 ? "?" : "&") + params[i];
    if (auto res = download(path)) {
      json list = json::parse(res->body, nullptr, false);
      if (list.is_array()) {
        logger::Printf("[DownloadBranchConfig] Received %zu products from cloud catalog",
                       list.size());
        if (db::DbPtr d = database()) {
          if (auto lease = d->Acquire(); lease.ok()) {
            for (const auto& p : list) mergeProduct(**lease, p);
          }
        }
        // The cursor advances to the server's own clock from X-Server-Time, and only after the
        // merge has run. When the header is missing the cursor stays put, so the next pull asks
        // for the same range again. Products that failed to merge do not hold the cursor back, and
        // the result of the update is ignored.
        const std::string serverTime = res->Header("X-Server-Time");
        if (!trim(serverTime).empty()) {
          if (auto cfg = firstConfig(); cfg.ok()) {
            if (db::DbPtr d = database()) {
              if (auto lease = d->Acquire(); lease.ok()) {
                (void)db::UpdateColumns(**lease, models::TenantConfig::Spec(), db::V(cfg->ID),
                                        {{"last_catalogue_pull_at", db::V(serverTime)}});
              }
            }
            noteServerClock(serverTime);
          }
        }
      }
    }

    // Categories are fetched even when every earlier step got no answer.
    downloadCloudCategories();
  } catch (const std::exception& e) {
    logger::Printf("[DownloadBranchConfig] stopped: %s", e.what());
  }
  return Ok();
}

// A product is matched locally by exact name and category. A match gets its name, a non-empty
// category and a non-zero base price; its other fields stay local, and a cloud base price of 0
// never overwrites. A product with an empty name is skipped along with all its variants.
void Cloud::mergeProduct(db::Connection& conn, const json& in) {
  models::Product product;
  if (Status s = db::FromJson(in, product); !s.ok()) {
    logger::Printf("[DownloadBranchConfig] skipping a product: %s", s.error().Message().c_str());
    return;
  }
  uint64_t localID = 0;
  if (!product.Name.empty()) {
    auto local =
        db::Query<models::Product>(conn)
            .Where("name = ? AND category = ?", {db::V(product.Name), db::V(product.Category)})
            .First();
    if (local.ok()) {
      localID = local->ID;
      std::vector<std::pair<std::string, db::Value>> changes = {{"name", db::V(product.Name)}};
      if (!product.Category.empty()) changes.emplace_back("category", db::V(product.Category));
      if (product.BasePrice != 0) changes.emplace_back("base_price", db::V(product.BasePrice));
      (void)db::UpdateColumns(conn, models::Product::Spec(), db::V(localID), changes);
    } else {
      models::Product fresh = product;
      // The cloud's ID is dropped so the local database numbers the row. The variants are cleared
      // so they go through the matching below instead of being created with the product.
      fresh.ID = 0;
      fresh.Variants.clear();
      if (Status s = db::Create(conn, fresh); !s.ok()) {
        logger::Printf("[DownloadBranchConfig] create product %s: %s", Quote(product.Name).c_str(),
                       s.error().Message().c_str());
        return;
      }
      localID = fresh.ID;
    }
  }
  if (localID == 0) return;

  // A variant is looked for by SKU under this product, then by SKU under any product; a match of
  // the second kind is moved here through its product_id. Without a SKU it is looked for by name
  // under this product. A variant with neither SKU nor name is always created anew.
  for (auto& v : product.Variants) {
    std::optional<models::ProductVariant> found;
    if (!v.SKU.empty()) {
      auto mine = db::Query<models::ProductVariant>(conn)
                      .Where("product_id = ? AND sku = ?", {db::V(localID), db::V(v.SKU)})
                      .First();
      if (!mine.ok())
        mine = db::Query<models::ProductVariant>(conn).Where("sku = ?", {db::V(v.SKU)}).First();
      if (mine.ok()) found = std::move(*mine);
    } else if (!v.Name.empty()) {
      auto mine = db::Query<models::ProductVariant>(conn)
                      .Where("product_id = ? AND name = ?", {db::V(localID), db::V(v.Name)})
                      .First();
      if (mine.ok()) found = std::move(*mine);
    }
    if (found) {
      // Stock, tracking and availability are this branch's own and stay as they are.
      (void)db::UpdateColumns(conn, models::ProductVariant::Spec(), db::V(found->ID),
                              {{"name", db::V(v.Name)},
                               {"sku", db::V(v.SKU)},
                               {"product_id", db::V(localID)},
                               {"price", db::V(v.Price)},
                               {"cost_price", db::V(v.CostPrice)},
                               {"catalogue_edited_at", db::V(v.CatalogueEditedAt)}});
      continue;
    }
    // The cloud's variant ID and product link are replaced, so the new row gets a local ID under
    // the local product.
    v.ID = 0;
    v.ProductID = localID;
    v.Product.reset();
    if (Status s = db::Create(conn, v); !s.ok()) {
      logger::Printf("[DownloadBranchConfig] create variant %s: %s", Quote(v.Name).c_str(),
                     s.error().Message().c_str());
    }
  }
}

// Roles are matched by trimmed name without regard to case. A match takes the cloud's spelling,
// permissions and tenant; a miss is created. Local roles absent from the list are left alone. If
// the list repeats a name, the last one wins.
void Cloud::applyCloudRoles(uint64_t tenantID, const std::vector<models::Role>& roles) {
  db::DbPtr d = database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  db::Connection& conn = **lease;
  for (const auto& r : roles) {
    const std::string name = trim(r.Name);
    if (name.empty()) continue;
    auto local =
        db::Query<models::Role>(conn).Where("lower(name) = lower(?)", {db::V(name)}).First();
    if (!local.ok()) {
      models::Role fresh;
      fresh.TenantID = tenantID;
      fresh.Name = name;
      fresh.Permissions = r.Permissions;
      if (Status s = db::Create(conn, fresh); !s.ok()) {
        logger::Printf("[DownloadBranchConfig] could not create role %s: %s", Quote(name).c_str(),
                       s.error().Message().c_str());
      }
      continue;
    }
    local->Name = name;
    local->Permissions = r.Permissions;
    local->TenantID = tenantID;
    if (Status s = db::Save(conn, *local); !s.ok()) {
      logger::Printf("[DownloadBranchConfig] could not update role %s: %s", Quote(name).c_str(),
                     s.error().Message().c_str());
    }
  }
}

// Unlike the steps of DownloadBranchConfig, this request neither marks the terminal online nor
// marks it offline. The answer must be an object with a "categories" list. New names are created
// with the tenant from the first config, or 0 when there is none.
void Cloud::downloadCloudCategories(std::chrono::milliseconds limit) {
  HttpRequest req = baseRequest("GET", "/api/v1/tenant/categories");
  authorizeCloudRequestFromDB(req);
  auto sent = Send(req, limit);
  if (!sent.ok() || sent->status != 200 || !sent->readError.empty()) return;
  json answer = json::parse(sent->body, nullptr, false);
  if (!answer.is_object() || !answer.contains("categories")) return;
  auto categories = decodeList<models::Category>(answer["categories"]);
  auto cfg = firstConfig();
  const uint64_t tenantID = cfg.ok() ? cfg->TenantID : 0;
  db::DbPtr d = database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  db::Connection& conn = **lease;
  for (auto& c : categories) {
    const std::string name = trim(c.Name);
    if (name.empty()) continue;
    auto local =
        db::Query<models::Category>(conn).Where("lower(name) = lower(?)", {db::V(name)}).First();
    if (!local.ok()) {
      models::Category fresh;
      fresh.TenantID = tenantID;
      fresh.Name = name;
      fresh.DefaultVariations = c.DefaultVariations;
      if (Status s = db::Create(conn, fresh); !s.ok()) {
        logger::Printf("[downloadCloudCategories] create %s: %s", Quote(name).c_str(),
                       s.error().Message().c_str());
      }
      continue;
    }
    // An existing category takes the cloud's default variations only when the cloud has some, and
    // when the local list is empty or the cloud's UpdatedAt is strictly newer. Equal times keep
    // the local list.
    if (c.DefaultVariations.empty()) continue;
    if (!local->DefaultVariations.empty() &&
        !(c.UpdatedAt.UnixNanos() > local->UpdatedAt.UnixNanos()))
      continue;
    local->DefaultVariations = c.DefaultVariations;
    if (Status s = db::Save(conn, *local); !s.ok()) {
      logger::Printf("[downloadCloudCategories] update %s: %s", Quote(name).c_str(),
                     s.error().Message().c_str());
    }
  }
}

// ---- Upload ----

Status Cloud::UploadLocalProductsToCloud() {
  // Nothing is sent, and the call answers Ok, when there is no config, it is inactive, or it has
  // no tenant.
  auto cfg = firstConfig();
  if (!cfg.ok() || !cfg->IsActive || cfg->TenantID == 0) return Ok();
  std::vector<models::Product> products;
  std::map<uint64_t, std::string> pushed;
  {
    db::DbPtr d = database();
    if (!d) return Ok();
    ASSIGN_OR_RETURN(auto lease, d->Acquire());
    ASSIGN_OR_RETURN(products,
                     db::Query<models::Product>(*lease).Order("id ASC").Preload("Variants").All());
    ASSIGN_OR_RETURN(auto states, db::Query<models::CataloguePushState>(*lease).All());
    for (auto& s : states) pushed[s.ProductID] = std::move(s.Fingerprint);
  }
  // The pointers stay valid because `products` is not changed after this point. Products never
  // pushed, or changed since their last accepted push, are queued.
  std::vector<std::pair<const models::Product*, std::string>> pending;
  for (const auto& p : products) {
    std::string fp = catalogueFingerprint(p);
    auto it = pushed.find(p.ID);
    if (it == pushed.end() || it->second != fp) pending.emplace_back(&p, std::move(fp));
  }
  // Pending products go out in chunks of kCatalogueChunk; for instance 120 pending with a chunk of
  // 50 makes posts of 50, 50 and 20.
  for (size_t start = 0; start < pending.size(); start += kCatalogueChunk) {
    const size_t end = std::min(pending.size(), start + kCatalogueChunk);
    json body = json::array();
    for (size_t i = start; i < end; ++i) body.push_back(db::ToJson(*pending[i].first));
    HttpRequest req = baseRequest("POST", "/api/v1/tenant/products/sync");
    RETURN_IF_ERROR(checkCloudURL(req.url));
    req.SetHeader("Content-Type", "application/json");
    authorizeCloudRequest(req, *cfg);
    req.SetBody(body.dump(-1, ' ', false, json::error_handler_t::replace));
    ASSIGN_OR_RETURN(HttpResponse res, Send(req, kCatalogueUploadLimit));
    // A refused or failed chunk ends the upload. Earlier chunks keep their recorded fingerprints,
    // while this chunk and the later ones are sent again next time.
    if (res.status != 200) return Errorf("catalogue push refused (HTTP %ld)", res.status);
    db::DbPtr d = database();
    if (!d) return Ok();
    ASSIGN_OR_RETURN(auto lease, d->Acquire());
    // A fingerprint is recorded only after its chunk was answered with 200. INSERT OR REPLACE
    // overwrites the product's previous fingerprint.
    for (size_t i = start; i < end; ++i) {
      RETURN_IF_ERROR(lease->Run(
          "INSERT OR REPLACE INTO catalogue_push_states (product_id, fingerprint) VALUES (?, ?)",
          {db::V(pending[i].first->ID), db::V(pending[i].second)}));
    }
    logger::Printf("[UploadLocalProductsToCloud] pushed %zu changed products", end - start);
  }
  return Ok();
}

// All categories are sent in one post every time, with no fingerprints. A non-200 answer is not an
// error here; it only skips the log line, while a failed send is returned as an error.
Status Cloud::UploadLocalCategoriesToCloud() {
  auto cfg = firstConfig();
  if (!cfg.ok() || !cfg->IsActive || cfg->TenantID == 0) return Ok();
  std::vector<models::Category> categories;
  {
    db::DbPtr d = database();
    if (!d) return Ok();
    ASSIGN_OR_RETURN(auto lease, d->Acquire());
    ASSIGN_OR_RETURN(categories, db::Query<models::Category>(*lease).Order("id ASC").All());
  }
  HttpRequest req = baseRequest("POST", "/api/v1/tenant/categories/sync");
  RETURN_IF_ERROR(checkCloudURL(req.url));
  req.SetHeader("Content-Type", "application/json");
  authorizeCloudRequest(req, *cfg);
  req.SetBody(db::ToJson(categories).dump(-1, ' ', false, json::error_handler_t::replace));
  ASSIGN_OR_RETURN(HttpResponse res, Send(req, kMasterDataLimit));
  if (res.status == 200)
    logger::Printf("[UploadLocalCategoriesToCloud] Pushed %zu categories to cloud catalog",
                   categories.size());
  return Ok();
}

// ---- Staff and role changes ----

void Cloud::syncRoleToCloud(const models::Role& role, const std::string& method) {
  // Same as syncRoleToCloudAs with no previous name, so no match_name is sent.
  syncRoleToCloudAs(role, method, "");
}

// POST goes to the collection, and any other method goes to the role's own ID path. The previous
// name is added as match_name only when it is not empty. The send result is handed to
// queueIfNotDelivered together with the exact method, path and body text.
void Cloud::syncRoleToCloudAs(const models::Role& role, const std::string& method,
                              const std::string& previousName) {
  try {
    // With neither an ID nor a name there is nothing to identify the role, so no request is made.
    if (role.ID == 0 && role.Name.empty()) return;
    const std::string path = method == "POST" ? std::string("/api/v1/tenant/roles")
                                              : Format("/api/v1/tenant/roles/%llu",
                                                       static_cast<unsigned long long>(role.ID));
    json body = {{"name", role.Name}, {"permissions", role.Permissions}};
    if (!previousName.empty()) body["match_name"] = previousName;
    const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    HttpRequest req = baseRequest(method, path);
    req.SetHeader("Content-Type", "application/json");
    authorizeCloudRequestFromDB(req);
    req.SetBody(text);
    queueIfNotDelivered(Send(req, kMasterDataLimit), method, path, text);
  } catch (const std::exception& e) {
    logger::Printf("[syncRoleToCloud] stopped: %s", e.what());
  }
}

void Cloud::syncUserToCloud(const models::User& user, const std::string& method) {
  try {
    if (user.ID == 0 && user.Username.empty()) return;
    const std::string path = method == "POST" ? std::string("/api/v1/tenant/users")
                                              : Format("/api/v1/tenant/users/%llu",
                                                       static_cast<unsigned long long>(user.ID));
    json body = db::ToJson(user);
    // The PIN field is removed from the body before the request is built.
    body.erase("pin");
    // The role travels with its name: the other terminals number their roles differently.
    if (!user.Role && user.RoleID != 0) {
      if (db::DbPtr d = database()) {
        if (auto lease = d->Acquire(); lease.ok()) {
          if (auto role = db::FindByID<models::Role>(**lease, user.RoleID); role.ok())
            body["role"] = db::ToJson(*role);
        }
      }
    }
    const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    HttpRequest req = baseRequest(method, path);
    req.SetHeader("Content-Type", "application/json");
    authorizeCloudRequestFromDB(req);
    req.SetBody(text);
    queueIfNotDelivered(Send(req, kMasterDataLimit), method, path, text);
  } catch (const std::exception& e) {
    logger::Printf("[syncUserToCloud] stopped: %s", e.what());
  }
}

}  // namespace zentrel::cloud
