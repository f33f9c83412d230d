// Requests: the request layer of the cloud, which every other part of it sends through: the
// identity headers and the bearer token, what each status means for the terminal's standing,
// the online/offline state and its change events, the server's clock offset, and the watch
// that notices a deleted tenant. It also holds what the application gave the cloud layer
// (CloudDeps) and the small helpers the parts share (the database, the configuration row,
// events, background work).
//
// The access token never leaves this layer except as an "Authorization" header: it is not
// logged, not returned to the page and blanked in archive copies. Request and response
// bodies are never logged.
//
// Thread-safety: every member may be called from any thread. The connectivity state has a
// reader-writer lock (the change hook is called outside it); the setup token and the
// tenant-deletion watch each have a mutex of their own. The hooks are set once, before the
// first request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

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
inline constexpr int kGiveUpAttempts = 10;  // failed tries before a queued change is abandoned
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

class Requests {
 public:
  explicit Requests(CloudDeps deps);
  Requests(const Requests&) = delete;
  Requests& operator=(const Requests&) = delete;

  // What the request layer tells the parts that keep the terminal's standing and retire a
  // deleted tenant (set by Cloud when it is made).
  struct Hooks {
    // The cloud answered 423 / 401 with this body.
    std::function<void(const std::string& body, const models::TenantConfig& cfg)> suspended;
    std::function<void(const std::string& body, const models::TenantConfig& cfg)> deregistered;
    // The cloud answered 2xx: the terminal is registered.
    std::function<void(const models::TenantConfig& cfg)> answered;
    // The tenant is confirmed deleted; true once the terminal has been retired.
    std::function<bool(uint64_t tenantID)> retireDeletedTenant;
  };
  void SetHooks(Hooks hooks);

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

  // Every request of the cloud layer goes through this (it hides the free Send of http.h).
  // The cloud revokes a token as soon as a validation has handed out its successor, so a
  // request that left with the old token just before may be answered 401: once any
  // validation in flight has stored its answer, when the configuration row holds another
  // token the request is sent once more with that one instead of the terminal counting
  // itself deregistered.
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

  // ---- What the parts share ----
  const CloudDeps& deps() const { return deps_; }
  Time now() const;
  // The current database (reopened first when it went away); null when there is none.
  db::DbPtr database();
  Result<models::TenantConfig> firstConfig();
  void emit(events::Event event, const nlohmann::json& payload) const;
  HttpRequest baseRequest(const std::string& method, const std::string& path) const;
  // Runs work in the background (inline when the application gave no way to).
  void spawn(const std::string& name, std::function<void()> work) const;
  // Moves what follows the terminal's tenant and branch to those of `cfg`.
  void followBranch(const models::TenantConfig& cfg);

 private:
  const CloudDeps deps_;
  Hooks hooks_;

  mutable std::shared_mutex connMu_;
  bool online_ = false;    // GUARDED_BY(connMu_)
  Time lastSuccess_;       // GUARDED_BY(connMu_)
  std::string lastError_;  // GUARDED_BY(connMu_)

  // Held exclusively while a validation may be replacing the token (validateTenant).
  std::shared_mutex tokenMu_;

  mutable std::mutex setupMu_;
  std::string setupToken_;        // GUARDED_BY(setupMu_)
  std::string setupTokenExpiry_;  // GUARDED_BY(setupMu_)

  std::mutex watchMu_;
  uint64_t watchTenant_ = 0;  // GUARDED_BY(watchMu_)
  int watchCount_ = 0;        // GUARDED_BY(watchMu_)
  Time watchFirstSeen_;       // GUARDED_BY(watchMu_)
  bool retiring_ = false;     // GUARDED_BY(watchMu_)
};

// True for errCloudOffline, a transport failure, or a message that reads like one.
bool IsOfflineError(const Error& error);

}  // namespace zentrel::cloud
