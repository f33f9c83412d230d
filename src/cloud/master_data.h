// MasterData: what the tenant's terminals share: the branch configuration download and its
// merge (roles, staff, catalogue, categories), the catalogue and category uploads, and the
// staff and role changes that go up through the sync queue.
//
// Every list download is paged, so no answer grows with the catalogue.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "cloud/requests.h"

namespace zentrel::cloud {

class SyncQueue;

class MasterData {
 public:
  MasterData(Requests& requests, SyncQueue& queue) : r_(requests), queue_(queue) {}
  MasterData(const MasterData&) = delete;
  MasterData& operator=(const MasterData&) = delete;

  // Downloads every page of roles, users, products and categories and merges them. A step
  // that fails does not stop the others; the first failure is returned. The catalogue
  // cursor moves only when the whole product download went through.
  Status DownloadBranchConfig(uint64_t tenantID, uint64_t branchID);
  Status UploadLocalProductsToCloud();
  Status UploadLocalCategoriesToCloud();
  static std::string catalogueFingerprint(const models::Product& product);
  // Every page of the categories, merged; the failure of a page is returned.
  Status downloadCloudCategories(std::chrono::milliseconds limit = kMasterDataLimit);
  void applyCloudRoles(uint64_t tenantID, const std::vector<models::Role>& roles);
  // Merges one downloaded staff user: the local user with the cloud's ID, else the one with
  // the username (a user renamed elsewhere keeps its local row and takes the new name).
  Status applyCloudUser(db::Connection& conn, uint64_t tenantID, models::User user);
  // One staff or role change, queued behind the earlier ones and sent by the queue's sender
  // (POST creates, PUT changes). A user's change names the account by the cloud's ID and,
  // after a rename, by the name the cloud last had ("match_username").
  void syncRoleToCloud(const models::Role& role, const std::string& method);
  void syncRoleToCloudAs(const models::Role& role, const std::string& method,
                         const std::string& previousName);
  void syncUserToCloud(const models::User& user, const std::string& method);

 private:
  // A query parameter, its value already escaped.
  using QueryParam = std::pair<std::string, std::string>;
  // Every page of a list download ("limit" and "cursor" added, all parameters in key order);
  // `page` merges each page's items as they come. Stops at the first failure, which is
  // returned; `first` receives the first page's answer. `envelopeKey` names the list inside
  // an object answer.
  Status downloadPages(const std::string& path, const std::vector<QueryParam>& params,
                       const std::string& what,
                       const std::function<void(nlohmann::json& items)>& page,
                       HttpResponse* first = nullptr, const char* envelopeKey = nullptr,
                       std::chrono::milliseconds limit = kMasterDataLimit);
  void mergeCategory(db::Connection& conn, uint64_t tenantID, const models::Category& category);
  void mergeProduct(db::Connection& conn, const nlohmann::json& product);

  Requests& r_;
  SyncQueue& queue_;
};

}  // namespace zentrel::cloud
