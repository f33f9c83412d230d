// Cloud: how this terminal talks to its tenant's cloud server.
//
//   - the request layer: identity headers, the bearer token, what each status means for the
//     terminal's standing, the online/offline state and its change events, the server's
//     clock offset, and the watch that notices a deleted tenant;
//   - the durable queue of cloud writes and its replay: staff and role changes are queued
//     first and delivered by one sender in the order they were made;
//   - the terminal's identity, registration, standing and the management of the tenant's
//     terminals;
//   - the archive and the safe reset used when the terminal leaves its tenant;
//   - onboarding (sign-up, sign-in, e-mail verification, the branch pick and the binding)
//     and the tenant's settings kept on the terminal (branches, VAT rate, profile);
//   - the master data the tenant's terminals share: the branch configuration download and
//     its merge, the catalogue and category uploads, and staff and role changes.
//
// The access token never leaves this layer except as an "Authorization" header: it is not
// logged, not returned to the page and blanked in archive copies. Request and response
// bodies are never logged.
//
// Everything the layer needs from the application is passed in CloudDeps, so tests can run
// it on a database of their own with a clock of their own.
//
// Thread-safety: every member may be called from any thread. The connectivity state has a
// reader-writer lock (the change hook is called outside it); the setup token and the
// tenant-deletion watch each have a mutex of their own. Drains of the sync queue take
// drainMu_, so two never overlap; the background sender's state has senderMu_.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cloud/http.h"
#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "events/events.h"

namespace zentrel::models {
struct TenantConfig;
struct SyncTask;
struct Branch;
struct Role;
struct User;
struct Product;
struct Category;
}  // namespace zentrel::models

namespace zentrel::cloud {

// Time limits of the calls this layer makes.
inline constexpr std::chrono::milliseconds kRequestLimit{10000};       // cloudRequestWithConfig
inline constexpr std::chrono::milliseconds kQueueRequestLimit{10000};  // one replayed write
inline constexpr std::chrono::milliseconds kValidateLimit{3000};  // worker and socket validation
inline constexpr std::chrono::milliseconds kSetupValidateLimit{2000};  // setup-status validation
inline constexpr std::chrono::milliseconds kOnboardingLimit{15000};    // sign-up, sign-in, ...
inline constexpr std::chrono::milliseconds kBranchNameLimit{3000};     // branch-name fill-in
inline constexpr std::chrono::milliseconds kSettingsLimit{5000};       // branch creation, profile
inline constexpr std::chrono::milliseconds kMasterDataLimit{5000};     // role/user/product/category
inline constexpr std::chrono::milliseconds kCatalogueUploadLimit{30000};
inline constexpr size_t kCatalogueChunk = 200;

// Items asked for per page of a master-data download (the cloud may send fewer).
inline constexpr int kDownloadPage = 500;

inline constexpr int kQueueBatch = 25;
inline constexpr int kStuckAttempts = 10;
inline constexpr int kListingLimit = 100;

struct CloudDeps {
  std::shared_ptr<db::DbCell> db;
  // Reopens the database when it is gone (App::ensureDBConnected); may be empty.
  std::function<void()> ensureDB;
  // The cloud server base URL, resolved on every use.
  std::function<std::string()> baseURL;
  std::string appVersion;
  // Sends a front-end event with one payload.
  std::function<void(events::Event event, const nlohmann::json& payload)> emit;
  // Called outside every lock when the online state flips.
  std::function<void(bool online, const std::string& reason)> onConnectivityChange;
  // Clears the terminal's data (App::ResetTerminalData).
  std::function<Status()> resetTerminalData;
  // The clock; Time::Now when empty.
  std::function<Time()> now;
  // The operating system's host name; gethostname when empty.
  std::function<std::optional<std::string>()> hostName;
  // Runs work in the background (the application's task group); inline when empty.
  std::function<void(const std::string& name, std::function<void()> work)> spawn;
  // Everything that follows the terminal's tenant and branch (the log's labels, the live
  // socket) moves to them; called after every binding and re-binding with the terminal's
  // own identifier.
  std::function<void(uint64_t tenantID, uint64_t branchID, const std::string& terminalID)>
      followBranch;
};

// A cloud answer as cloudRequestWithConfig gives it: the body and status beside the error.
struct CloudReply {
  std::string body;
  long status = 0;
  Error error;  // empty on success
  bool ok() const { return error.Empty(); }
};

class Cloud {
 public:
  explicit Cloud(CloudDeps deps);
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;

  // ---- Request layer ----
  void authorizeCloudRequest(HttpRequest& request, const models::TenantConfig& cfg) const;
  void authorizeCloudRequestFromDB(HttpRequest& request);
  Result<HttpRequest> newValidateRequest(uint64_t tenantID);
  void storeAccessToken(const std::string& token, const std::string& expiresAt);
  // Keeps the token that replaced `used` (the cloud revokes a token when it hands out its
  // successor): in the configuration row, and as the setup token when that was `used`.
  void adoptReplacementToken(const std::string& used, const std::string& token,
                             const std::string& expiresAt);
  void rememberSetupToken(const nlohmann::json& answer);
  void applySetupToken(HttpRequest& request) const;
  // A request of the onboarding steps that name their tenant before any configuration row
  // exists: "X-Tenant-ID" with that tenant and the setup token.
  Result<HttpRequest> newOnboardingRequest(const std::string& method, const std::string& path,
                                           uint64_t tenantID) const;
  std::pair<std::string, std::string> currentSetupToken() const;
  // body: a JSON value, or none.
  CloudReply cloudRequestWithConfig(const std::string& method, const std::string& path,
                                    const nlohmann::json* body, const models::TenantConfig& cfg,
                                    std::chrono::milliseconds limit = kRequestLimit);
  // The tenant validation (3 s by default). Stores the fresh token of a 200 answer. The
  // background worker's validation also moves the connectivity state (`background`).
  Result<HttpResponse> validateTenant(uint64_t tenantID,
                                      std::chrono::milliseconds limit = kValidateLimit,
                                      bool background = true);

  // Every request of the Cloud's members goes through this (it hides the free Send of
  // http.h inside the class). The cloud revokes a token as soon as a validation has handed
  // out its successor, so a request that left with the old token just before may be
  // answered 401: once any validation in flight has stored its answer, when the
  // configuration row holds another token the request is sent once more with that one
  // instead of the terminal counting itself deregistered.
  Result<HttpResponse> Send(const HttpRequest& request, std::chrono::milliseconds timeout,
                            size_t maxBody = kMaxResponseBody);

  void markOnline();
  void markOffline(const std::string& reason);
  bool IsCloudOnline() const;
  nlohmann::json GetConnectivityStatus();
  std::pair<bool, std::string> syncBlockedReason();
  int64_t unsentChangeCount();

  // ---- Server clock ----
  static std::optional<int64_t> clockOffsetFrom(const std::string& serverTime, const Time& local);
  void noteServerClock(const std::string& serverTime);
  Time serverNow();
  Time serverNowFor(const models::TenantConfig& cfg) const;

  // ---- Tenant deletion ----
  static bool isTenantDeletedResponse(const HttpResponse& response);
  bool observeTenantExistence(uint64_t tenantID, const HttpResponse& response);
  // True once per confirmation: a second caller racing the first gets false until the
  // retirement it started has finished.
  bool recordTenantDeletionSignal(uint64_t tenantID);
  void resetTenantDeletionWatch();
  // The handler of the socket's "tenant_deleted" and "tenant_purged" messages.
  void onTenantDeletedEvent();

  // ---- Sync queue ----
  // After a write was tried: queues it unless the cloud accepted it (2xx).
  void queueIfNotDelivered(const Result<HttpResponse>& sent, const std::string& method,
                           const std::string& path, const std::string& body);
  // Puts a write at the end of the queue and has the sender deliver the queue (sendQueued),
  // so that writes reach the cloud in the order they were made.
  void queueChange(const std::string& method, const std::string& path, const std::string& body);
  // Delivers the queue in the background, one drain at a time, until it is empty or a
  // drain stops; a call while the sender runs makes it go round once more.
  void sendQueued();
  // One drain of at most kQueueBatch tasks; waits for a drain already running.
  void drainSyncQueue(const models::TenantConfig& cfg);
  nlohmann::json GetPendingSyncChanges();
  nlohmann::json GetAbandonedSyncChanges();
  Status DismissAbandonedSyncChange(uint64_t id);

  // ---- Terminal identity and standing ----
  Result<models::TenantConfig> ensureTerminalIdentity();
  std::string defaultTerminalLabel() const;
  bool IsTerminalSuspended();
  Status RegisterTerminalWithCloud();
  void applySuspension(const std::string& body, const models::TenantConfig& cfg);
  void clearSuspension(const models::TenantConfig& cfg);
  void applyDeregistration(const std::string& body, const models::TenantConfig& cfg);
  void clearDeregistration(const models::TenantConfig& cfg);
  nlohmann::json GetTerminalIdentity();
  nlohmann::json RefreshTerminalStatus();
  Result<nlohmann::json> ListTerminals(uint64_t branchID);
  // The acting user is known to the application, never named by the page.
  Status SetTerminalStatus(const std::string& terminalID, const std::string& status,
                           const std::string& reason, const std::string& actingUser,
                           const std::string& accountPassword);
  Status RemoveTerminal(const std::string& terminalID, const std::string& accountPassword);
  Status RenameTerminal(const std::string& terminalID, const std::string& name,
                        const std::string& accountPassword);

  // ---- Onboarding and tenant settings (onboarding.cpp) ----
  // Answers are the cloud's JSON objects as they came, except that an "access_token" is
  // kept here and never handed on.
  Result<nlohmann::json> CheckEmailAvailability(const std::string& email);
  Result<nlohmann::json> SignUpTenant(const std::string& companyName, const std::string& email,
                                      const std::string& password, const std::string& logo,
                                      const std::string& businessType,
                                      const std::string& trapValue);
  Result<nlohmann::json> SignInTenant(const std::string& email, const std::string& password);
  Result<nlohmann::json> VerifyEmailCode(const std::string& email, const std::string& code);
  Status ResendEmailVerification(const std::string& email);
  Status ForgotPasswordRemote(const std::string& email);
  Status ResetPasswordRemote(const std::string& email, const std::string& code,
                             const std::string& newPassword);
  Result<std::vector<models::Branch>> GetTenantBranchesRemote(uint64_t tenantID);
  Result<models::Branch> CreateTenantBranchRemote(uint64_t tenantID, const std::string& name,
                                                  bool isVirtual);

  nlohmann::json CheckSetupStatus();
  Status SaveSetupConfig(uint64_t tenantID, uint64_t branchID, const std::string& branchName,
                         const std::string& reference, const std::string& companyName,
                         const std::string& companyLogo, const std::string& businessType);
  Status MarkSetupActive();
  Result<std::vector<models::Branch>> GetBranches();
  void applyCloudBranches(uint64_t tenantID, std::vector<models::Branch> branches);
  Result<models::Branch> CreateBranchRemote(const std::string& name, bool isVirtual);
  Status RebindTerminalBranch(uint64_t branchID, const std::string& branchName);
  Status UpdateTenantVatRate(double rate);
  // The caller has checked that the acting user may change the organisation's details.
  Status UpdateTenantProfile(const std::string& profileJSON);
  Result<nlohmann::json> GetTenantProfile();
  // After a validation answered 200: takes the cloud's VAT rate when it has one, or
  // publishes the terminal's when the cloud has none yet.
  void reconcileVatRate(const std::string& validationBody);
  // "retail", "food_hospitality" or "services", from any spelling; "retail" otherwise.
  static std::string normaliseBusinessType(const std::string& given);

  // ---- Branch configuration and catalogue (branch_config.cpp) ----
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
  // (POST creates, PUT changes). A user's change names the account by the cloud's ID and, after
  // a rename, by the name the cloud last had ("match_username").
  void syncRoleToCloud(const models::Role& role, const std::string& method);
  void syncRoleToCloudAs(const models::Role& role, const std::string& method,
                         const std::string& previousName);
  void syncUserToCloud(const models::User& user, const std::string& method);

  // ---- Leaving the tenant ----
  int64_t unsyncedTradeCount();
  Result<std::string> archiveLocalDatabase(uint64_t tenantID);
  Status resetTerminalDataSafely(const std::string& reason, uint64_t tenantID);
  bool retireDeletedTenant(uint64_t tenantID);

 private:
  Time now() const;
  db::DbPtr database();
  Result<models::TenantConfig> firstConfig();
  void setStanding(const models::TenantConfig& cfg, const std::string& status,
                   const std::string& reason);
  void emit(events::Event event, const nlohmann::json& payload) const;
  // Inserts a task at the end of the queue (with its body's clear PIN, if any, removed).
  void storeTask(const std::string& method, const std::string& path, const std::string& body);
  void noteSyncAttempt(const std::string& reason, bool permanent, const models::SyncTask& task);
  // One drain under drainMu_; true when it delivered or set aside a whole batch, so more
  // tasks may wait.
  bool drainBatch(const models::TenantConfig& cfg);
  // After the cloud accepted a staff user write: keeps the cloud's ID of the user.
  void noteCloudUser(const models::SyncTask& task, const std::string& answer);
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
  void dropSyncTask(const std::string& reason, const models::SyncTask& task);
  HttpRequest baseRequest(const std::string& method, const std::string& path) const;
  void spawn(const std::string& name, std::function<void()> work) const;
  void followBranch(const models::TenantConfig& cfg);
  void fillBranchName(uint64_t tenantID, uint64_t branchID);
  void publishVatRate(double rate);
  void mergeProduct(db::Connection& conn, const nlohmann::json& product);

  CloudDeps deps_;

  mutable std::shared_mutex connMu_;
  bool online_ = false;    // GUARDED_BY(connMu_)
  Time lastSuccess_;       // GUARDED_BY(connMu_)
  std::string lastError_;  // GUARDED_BY(connMu_)

  // Held exclusively while a validation may be replacing the token (validateTenant).
  std::shared_mutex tokenMu_;

  mutable std::mutex setupMu_;
  std::string setupToken_;        // GUARDED_BY(setupMu_)
  std::string setupTokenExpiry_;  // GUARDED_BY(setupMu_)

  std::mutex drainMu_;  // held by a drain of the sync queue

  std::mutex senderMu_;
  bool senderRunning_ = false;  // GUARDED_BY(senderMu_)
  bool senderAgain_ = false;    // GUARDED_BY(senderMu_)

  std::mutex watchMu_;
  uint64_t watchTenant_ = 0;  // GUARDED_BY(watchMu_)
  int watchCount_ = 0;        // GUARDED_BY(watchMu_)
  Time watchFirstSeen_;       // GUARDED_BY(watchMu_)
  bool retiring_ = false;     // GUARDED_BY(watchMu_)
};

// True for errCloudOffline, a transport failure, or a message that reads like one.
bool IsOfflineError(const Error& error);

}  // namespace zentrel::cloud
