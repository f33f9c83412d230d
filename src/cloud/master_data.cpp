// Master data shared by the terminals of a tenant: the download of the branch's roles,
// staff, products and categories and how they merge with the local ones; the upload of
// changed products and of the categories; and the staff and role changes, queued and sent in
// the order they were made.
//
// Every list download is paged (see downloadPages), so no answer grows with the catalogue.
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "cloud/master_data.h"

#include "cloud/sync_queue.h"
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

constexpr std::chrono::seconds kCursorRewind{120};

std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
  return HexLower(digest, n);
}


// The stored cursor moved back by two minutes, as UTC text; empty when it cannot be read.
std::string rewoundCursor(const std::string& cursor) {
  auto t = Time::Parse(Trimmed(cursor));
  if (!t) return "";
  return t->Add(-std::chrono::duration_cast<std::chrono::nanoseconds>(kCursorRewind))
      .InUTC()
      .JsonText();
}

// The cloud's refusal text, when its answer is an object with a non-empty "error" string.
std::string refusalOf(const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_string())
    return j["error"].get<std::string>();
  return "";
}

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

std::string MasterData::catalogueFingerprint(const models::Product& p) {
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

Status MasterData::downloadPages(const std::string& path, const std::vector<QueryParam>& params,
                            const std::string& what, const std::function<void(json& items)>& page,
                            HttpResponse* first, const char* envelopeKey,
                            std::chrono::milliseconds limit) {
  std::string cursor;
  for (int n = 0;; ++n) {
    std::vector<QueryParam> query = params;
    query.emplace_back("limit", std::to_string(kDownloadPage));
    if (!cursor.empty()) query.emplace_back("cursor", QueryEscaped(cursor));
    std::sort(query.begin(), query.end());
    std::string url = path;
    for (size_t i = 0; i < query.size(); ++i)
      url += (i == 0 ? "?" : "&") + query[i].first + "=" + query[i].second;
    HttpRequest req = r_.baseRequest("GET", url);
    r_.authorizeCloudRequestFromDB(req);
    auto sent = r_.Send(req, limit);
    // Any answer means the cloud is reachable; no answer means this terminal is offline.
    if (!sent.ok()) {
      r_.markOffline(sent.error().Message());
      return Wrapf(sent.error(), "could not download the %s", what.c_str());
    }
    r_.markOnline();
    if (sent->status != 200) {
      const std::string text = refusalOf(sent->body);
      return text.empty() ? Errorf("could not download the %s (HTTP %ld)", what.c_str(),
                                   sent->status)
                          : Errorf("could not download the %s: %s", what.c_str(), text.c_str());
    }
    if (!sent->readError.empty())
      return Errorf("could not download the %s: %s", what.c_str(), sent->readError.c_str());
    json answer = json::parse(sent->body, nullptr, false);
    json items = envelopeKey != nullptr && answer.is_object() && answer.contains(envelopeKey)
                     ? std::move(answer[envelopeKey])
                     : std::move(answer);
    if (!items.is_array())
      return Errorf("could not download the %s: the cloud's answer is not a list", what.c_str());
    if (n == 0 && first != nullptr) {
      *first = *sent;
      first->body.clear();
    }
    page(items);
    // A cloud that does not page answers everything at once, without these headers.
    std::string more = LowerASCII(Trimmed(sent->Header("X-Has-More")));
    std::string next = Trimmed(sent->Header("X-Next-Cursor"));
    if (more.empty() && answer.is_object() && answer.contains("has_more") &&
        answer["has_more"].is_boolean()) {
      more = answer["has_more"].get<bool>() ? "true" : "false";
      if (answer.contains("next_cursor")) {
        const json& c = answer["next_cursor"];
        next = c.is_string() ? c.get<std::string>() : c.is_number() ? c.dump() : std::string();
      }
    }
    if (more != "true") return Ok();
    if (next.empty() || next == cursor)
      return Errorf("could not download the %s: the cloud's pages do not move on", what.c_str());
    cursor = next;
  }
}

Status MasterData::DownloadBranchConfig(uint64_t tenantID, uint64_t branchID) {
  if (r_.deps().ensureDB) r_.deps().ensureDB();
  logger::Info("branch configuration download",
               {logger::Uint("tenant_id", tenantID), logger::Uint("branch_id", branchID)});
  // Each step runs whatever the others did; the first failure is what the caller hears.
  Status outcome = Ok();
  auto note = [&outcome](Status s) {
    if (!s.ok()) {
      logger::Warn("branch configuration download step failed", {logger::Err(s.error())});
      if (outcome.ok()) outcome = std::move(s);
    }
  };
  // Staff or role changes still waiting to be delivered are newer than what the cloud has:
  // merging now would undo them (a renamed user would come back under the old name), so
  // those lists are merged by the download after the queue has gone through.
  auto waiting = [this](const char* prefix) {
    db::DbPtr d = r_.database();
    if (!d) return false;
    auto lease = d->Acquire();
    if (!lease.ok()) return false;
    auto n = db::Query<models::SyncTask>(**lease)
                 .Where("endpoint LIKE ?", {db::V(std::string(prefix) + "%")})
                 .Count();
    return n.ok() && *n > 0;
  };
  try {
    if (waiting("/api/v1/tenant/roles")) {
      logger::Info("role changes wait to be sent; roles merge on a later download");
    } else {
      size_t count = 0;
      note(downloadPages("/api/v1/tenant/roles", {}, "roles", [&](json& items) {
        auto roles = decodeList<models::Role>(items);
        count += roles.size();
        applyCloudRoles(tenantID, roles);
      }));
      logger::Info("roles downloaded", {logger::Uint("count", count)});
    }

    if (waiting("/api/v1/tenant/users")) {
      logger::Info("staff changes wait to be sent; users merge on a later download");
    } else {
      size_t count = 0;
      note(downloadPages("/api/v1/tenant/users", {}, "staff accounts", [&](json& items) {
        auto users = decodeList<models::User>(items);
        count += users.size();
        db::DbPtr d = r_.database();
        if (!d) return;
        auto lease = d->Acquire();
        if (!lease.ok()) return;
        for (auto& u : users) {
          if (Status s = applyCloudUser(**lease, tenantID, std::move(u)); !s.ok())
            logger::Warn("could not store a downloaded user", {logger::Err(s.error())});
        }
      }));
      logger::Info("users downloaded", {logger::Uint("count", count)});
    }

    std::vector<QueryParam> params;
    if (branchID != 0) params.emplace_back("branch_id", std::to_string(branchID));
    std::string cursor;
    if (auto cfg = r_.firstConfig(); cfg.ok()) cursor = cfg->LastCataloguePullAt;
    if (!Trimmed(cursor).empty()) {
      std::string since = rewoundCursor(cursor);
      if (!since.empty()) params.emplace_back("updated_since", QueryEscaped(since));
    }
    size_t count = 0;
    HttpResponse first;
    Status products = downloadPages(
        "/api/v1/tenant/products", params, "products",
        [&](json& items) {
          count += items.size();
          db::DbPtr d = r_.database();
          if (!d) return;
          // One transaction per page: a page is stored whole or not at all, and a large
          // catalogue is not written row by row.
          Status stored = d->InTx([&](db::Connection& conn) -> Status {
            for (const auto& p : items) mergeProduct(conn, p);
            return Ok();
          });
          if (!stored.ok())
            logger::Warn("could not store a page of downloaded products",
                         {logger::Err(stored.error())});
        },
        &first);
    logger::Info("products downloaded", {logger::Uint("count", count)});
    // The cursor moves only once every page has come down: a download cut short starts over
    // from the old cursor next time instead of skipping what it never received. The first
    // page's time is taken, so nothing written while the pages came is missed.
    if (products.ok()) {
      const std::string serverTime = first.Header("X-Server-Time");
      if (!Trimmed(serverTime).empty()) {
        if (auto cfg = r_.firstConfig(); cfg.ok()) {
          if (db::DbPtr d = r_.database()) {
            if (auto lease = d->Acquire(); lease.ok()) {
              (void)db::UpdateColumns(**lease, models::TenantConfig::Spec(), db::V(cfg->ID),
                                      {{"last_catalogue_pull_at", db::V(serverTime)}});
            }
          }
          r_.noteServerClock(serverTime);
        }
      }
    }
    note(std::move(products));

    note(downloadCloudCategories());
  } catch (const std::exception& e) {
    logger::Error("branch configuration download stopped", {logger::Str("reason", e.what())});
    note(Errorf("the branch configuration download stopped: %s", e.what()));
  }
  return outcome;
}

void MasterData::mergeProduct(db::Connection& conn, const json& in) {
  models::Product product;
  if (Status s = db::FromJson(in, product); !s.ok()) {
    logger::Warn("skipping a downloaded product", {logger::Err(s.error())});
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
      fresh.ID = 0;
      fresh.Variants.clear();
      if (Status s = db::Create(conn, fresh); !s.ok()) {
        logger::Warn("could not store a downloaded product",
                     {logger::Str("name", product.Name), logger::Err(s.error())});
        return;
      }
      localID = fresh.ID;
    }
  }
  if (localID == 0) return;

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
    v.ID = 0;
    v.ProductID = localID;
    v.Product.reset();
    if (Status s = db::Create(conn, v); !s.ok()) {
      logger::Warn("could not store a downloaded variant",
                   {logger::Str("name", v.Name), logger::Err(s.error())});
    }
  }
}

Status MasterData::applyCloudUser(db::Connection& conn, uint64_t tenantID, models::User user) {
  const std::string username = Trimmed(user.Username);
  if (username.empty()) return Ok();
  const uint64_t cloudID = user.CloudID;
  if (cloudID != 0) {
    auto mine = db::Query<models::User>(conn).Where("cloud_id = ?", {db::V(cloudID)}).First();
    if (!mine.ok() && !db::IsNotFound(mine.error())) return mine.error();
    if (mine.ok() && LowerASCII(mine->Username) != LowerASCII(username)) {
      // Renamed on another terminal: this user takes the new name rather than a second
      // account appearing beside the old one (unless the name is taken here by another).
      auto taken = db::Query<models::User>(conn)
                       .Where("lower(username) = lower(?) AND id <> ?",
                              {db::V(username), db::V(mine->ID)})
                       .Count();
      if (taken.ok() && *taken == 0) {
        RETURN_IF_ERROR(db::UpdateColumns(conn, models::User::Spec(), db::V(mine->ID),
                                          {{"username", db::V(username)}}));
      }
    }
  }
  RETURN_IF_ERROR(services::applyCloudUser(conn, tenantID, user));
  // The merged user is known to the cloud by this name (and by the cloud's ID, once given).
  auto merged = db::Query<models::User>(conn)
                    .Where("lower(username) = lower(?)", {db::V(username)})
                    .First();
  if (!merged.ok()) return db::IsNotFound(merged.error()) ? Ok() : Status(merged.error());
  std::vector<std::pair<std::string, db::Value>> columns = {{"cloud_username", db::V(username)}};
  if (cloudID != 0) columns.emplace_back("cloud_id", db::V(cloudID));
  auto done = db::UpdateColumns(conn, models::User::Spec(), db::V(merged->ID), columns);
  if (!done.ok()) return done.error();
  return Ok();
}

namespace {

// The merge of a downloaded record that terminals share by name (roles, categories): the
// local record of the same name, ignoring case, is updated by `update` (which says whether
// anything changed), else a new one is made by `create`. Failures are logged, not returned:
// one record that cannot be stored does not stop the rest of the download.
template <typename Record>
void mergeByName(db::Connection& conn, const std::string& rawName, const char* what,
                 const std::function<void(Record&)>& create,
                 const std::function<bool(Record&)>& update) {
  const std::string name = Trimmed(rawName);
  if (name.empty()) return;
  auto local =
      db::Query<Record>(conn).Where("lower(name) = lower(?)", {db::V(name)}).First();
  if (!local.ok()) {
    Record fresh;
    fresh.Name = name;
    create(fresh);
    if (Status s = db::Create(conn, fresh); !s.ok()) {
      logger::Warn("could not store a downloaded record",
                   {logger::Str("kind", what), logger::Str("name", name), logger::Err(s.error())});
    }
    return;
  }
  if (!update(*local)) return;
  if (Status s = db::Save(conn, *local); !s.ok()) {
    logger::Warn("could not update a record from the download",
                 {logger::Str("kind", what), logger::Str("name", name), logger::Err(s.error())});
  }
}

}  // namespace

void MasterData::applyCloudRoles(uint64_t tenantID, const std::vector<models::Role>& roles) {
  db::DbPtr d = r_.database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  for (const auto& r : roles) {
    const std::string name = Trimmed(r.Name);
    auto take = [&](models::Role& role) {
      role.Name = name;
      role.TenantID = tenantID;
      role.Permissions = r.Permissions;
    };
    mergeByName<models::Role>(**lease, r.Name, "role", take, [&](models::Role& role) {
      take(role);
      return true;
    });
  }
}

Status MasterData::downloadCloudCategories(std::chrono::milliseconds limit) {
  auto cfg = r_.firstConfig();
  const uint64_t tenantID = cfg.ok() ? cfg->TenantID : 0;
  return downloadPages(
      "/api/v1/tenant/categories", {}, "categories",
      [&](json& items) {
        auto categories = decodeList<models::Category>(items);
        db::DbPtr d = r_.database();
        if (!d) return;
        auto lease = d->Acquire();
        if (!lease.ok()) return;
        for (auto& c : categories) mergeCategory(**lease, tenantID, c);
      },
      nullptr, "categories", limit);
}

void MasterData::mergeCategory(db::Connection& conn, uint64_t tenantID, const models::Category& c) {
  // A category's default variations come from the cloud when the terminal has none, or when
  // the cloud's are newer.
  mergeByName<models::Category>(
      conn, c.Name, "category",
      [&](models::Category& fresh) {
        fresh.TenantID = tenantID;
        fresh.DefaultVariations = c.DefaultVariations;
      },
      [&](models::Category& local) {
        if (c.DefaultVariations.empty()) return false;
        if (!local.DefaultVariations.empty() &&
            !(c.UpdatedAt.UnixNanos() > local.UpdatedAt.UnixNanos()))
          return false;
        local.DefaultVariations = c.DefaultVariations;
        return true;
      });
}

// ---- Upload ----

Status MasterData::UploadLocalProductsToCloud() {
  auto cfg = r_.firstConfig();
  if (!cfg.ok() || !cfg->IsActive || cfg->TenantID == 0) return Ok();
  std::vector<models::Product> products;
  std::map<uint64_t, std::string> pushed;
  {
    db::DbPtr d = r_.database();
    if (!d) return Ok();
    ASSIGN_OR_RETURN(auto lease, d->Acquire());
    ASSIGN_OR_RETURN(products,
                     db::Query<models::Product>(*lease).Order("id ASC").Preload("Variants").All());
    ASSIGN_OR_RETURN(auto states, db::Query<models::CataloguePushState>(*lease).All());
    for (auto& s : states) pushed[s.ProductID] = std::move(s.Fingerprint);
  }
  std::vector<std::pair<const models::Product*, std::string>> pending;
  for (const auto& p : products) {
    std::string fp = catalogueFingerprint(p);
    auto it = pushed.find(p.ID);
    if (it == pushed.end() || it->second != fp) pending.emplace_back(&p, std::move(fp));
  }
  for (size_t start = 0; start < pending.size(); start += kCatalogueChunk) {
    const size_t end = std::min(pending.size(), start + kCatalogueChunk);
    json body = json::array();
    for (size_t i = start; i < end; ++i) body.push_back(db::ToJson(*pending[i].first));
    HttpRequest req = r_.baseRequest("POST", "/api/v1/tenant/products/sync");
    RETURN_IF_ERROR(checkCloudURL(req.url));
    req.SetHeader("Content-Type", "application/json");
    r_.authorizeCloudRequest(req, *cfg);
    req.SetBody(body.dump(-1, ' ', false, json::error_handler_t::replace));
    ASSIGN_OR_RETURN(HttpResponse res, r_.Send(req, kCatalogueUploadLimit));
    if (res.status != 200) return Errorf("catalogue push refused (HTTP %ld)", res.status);
    db::DbPtr d = r_.database();
    if (!d) return Ok();
    ASSIGN_OR_RETURN(auto lease, d->Acquire());
    for (size_t i = start; i < end; ++i) {
      RETURN_IF_ERROR(lease->Run(
          "INSERT OR REPLACE INTO catalogue_push_states (product_id, fingerprint) VALUES (?, ?)",
          {db::V(pending[i].first->ID), db::V(pending[i].second)}));
    }
    logger::Printf("[UploadLocalProductsToCloud] pushed %zu changed products", end - start);
  }
  return Ok();
}

Status MasterData::UploadLocalCategoriesToCloud() {
  auto cfg = r_.firstConfig();
  if (!cfg.ok() || !cfg->IsActive || cfg->TenantID == 0) return Ok();
  std::vector<models::Category> categories;
  {
    db::DbPtr d = r_.database();
    if (!d) return Ok();
    ASSIGN_OR_RETURN(auto lease, d->Acquire());
    ASSIGN_OR_RETURN(categories, db::Query<models::Category>(*lease).Order("id ASC").All());
  }
  HttpRequest req = r_.baseRequest("POST", "/api/v1/tenant/categories/sync");
  RETURN_IF_ERROR(checkCloudURL(req.url));
  req.SetHeader("Content-Type", "application/json");
  r_.authorizeCloudRequest(req, *cfg);
  req.SetBody(db::ToJson(categories).dump(-1, ' ', false, json::error_handler_t::replace));
  ASSIGN_OR_RETURN(HttpResponse res, r_.Send(req, kMasterDataLimit));
  if (res.status == 200)
    logger::Printf("[UploadLocalCategoriesToCloud] Pushed %zu categories to cloud catalog",
                   categories.size());
  return Ok();
}

// ---- Staff and role changes ----
//
// Each change goes to the end of the sync queue and the queue's one sender delivers it, so
// the cloud receives the changes in the order they were made (a PIN set twice in a row ends
// with the second).

void MasterData::syncRoleToCloud(const models::Role& role, const std::string& method) {
  syncRoleToCloudAs(role, method, "");
}

void MasterData::syncRoleToCloudAs(const models::Role& role, const std::string& method,
                              const std::string& previousName) {
  try {
    if (role.ID == 0 && role.Name.empty()) return;
    const std::string path = method == "POST" ? std::string("/api/v1/tenant/roles")
                                              : Format("/api/v1/tenant/roles/%llu",
                                                       static_cast<unsigned long long>(role.ID));
    json body = {{"name", role.Name}, {"permissions", role.Permissions}};
    if (!previousName.empty()) body["match_name"] = previousName;
    queue_.queueChange(method, path, body.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (const std::exception& e) {
    logger::Error("a role change could not be queued for the cloud",
                  {logger::Str("reason", e.what())});
  }
}

void MasterData::syncUserToCloud(const models::User& user, const std::string& method) {
  try {
    if (user.ID == 0 && user.Username.empty()) return;
    const std::string path = method == "POST" ? std::string("/api/v1/tenant/users")
                                              : Format("/api/v1/tenant/users/%llu",
                                                       static_cast<unsigned long long>(user.ID));
    json body = db::ToJson(user);
    body.erase("pin");
    db::DbPtr d = r_.database();
    std::optional<db::Database::Lease> lease;
    if (d) {
      if (auto got = d->Acquire(); got.ok()) lease.emplace(std::move(*got));
    }
    // The role travels with its name: the other terminals number their roles differently.
    if (!user.Role && user.RoleID != 0 && lease) {
      if (auto role = db::FindByID<models::Role>(**lease, user.RoleID); role.ok())
        body["role"] = db::ToJson(*role);
    }
    // The cloud finds the account by its ID when this terminal knows it, else by the name it
    // was last sent under: a rename renames that account instead of making a new one.
    if (lease && user.ID != 0) {
      if (auto stored = db::FindByID<models::User>(**lease, user.ID); stored.ok()) {
        if (stored->CloudID != 0) body["cloud_id"] = stored->CloudID;
        const std::string known = Trimmed(stored->CloudUsername);
        if (!known.empty() && LowerASCII(known) != LowerASCII(Trimmed(user.Username)))
          body["match_username"] = known;
        if (method != "DELETE") {
          (void)db::UpdateColumns(**lease, models::User::Spec(), db::V(user.ID),
                                  {{"cloud_username", db::V(Trimmed(user.Username))}});
        }
      }
    }
    lease.reset();
    queue_.queueChange(method, path, body.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (const std::exception& e) {
    logger::Error("a staff change could not be queued for the cloud",
                  {logger::Str("reason", e.what())});
  }
}

}  // namespace zentrel::cloud
