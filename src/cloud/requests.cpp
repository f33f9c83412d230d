// The request layer: headers, statuses, connectivity, clock and tenant deletion.
#include "cloud/requests.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "cloud/errors.h"
#include "core/text.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/config.h"

namespace zentrel::cloud {

using nlohmann::json;

namespace {

// The cloud's refusal text, when its answer is an object with a non-empty "error" string.
std::string refusalText(const std::string& body) {
  // Parsing is done without exceptions, so a body that is not JSON gives a value that is not an
  // object, and the result is then the empty string, just as when "error" is missing or not a
  // string.
  json j = json::parse(body, nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_string())
    return j["error"].get<std::string>();
  return "";
}

}  // namespace

Requests::Requests(CloudDeps deps) : deps_(std::move(deps)) {}

void Requests::SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

// The injected clock, when set, drives the connectivity stamps, the deletion watch and the clock
// offset, so they all follow the same time source.
Time Requests::now() const { return deps_.now ? deps_.now() : Time::Now(); }

db::DbPtr Requests::database() {
  // ensureDB runs before the holder is read, so it can open the database first; with no holder the
  // result is null.
  if (deps_.ensureDB) deps_.ensureDB();
  return deps_.db ? deps_.db->Current() : nullptr;
}

// Reads the first tenant configuration row and returns errDatabaseNotOpen when no database is
// available.
Result<models::TenantConfig> Requests::firstConfig() {
  db::DbPtr d = database();
  if (!d) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, d->Acquire());
  return db::Query<models::TenantConfig>(*lease).First();
}

void Requests::emit(events::Event event, const json& payload) const {
  if (deps_.emit) deps_.emit(event, payload);
}

HttpRequest Requests::baseRequest(const std::string& method, const std::string& path) const {
  HttpRequest req;
  req.method = method;
  req.url = (deps_.baseURL ? deps_.baseURL() : std::string()) + path;
  return req;
}

// Without a spawner, the work runs inline on the caller's thread, and the caller waits until it
// finishes.
void Requests::spawn(const std::string& name, std::function<void()> work) const {
  if (deps_.spawn) {
    deps_.spawn(name, std::move(work));
  } else {
    work();
  }
}

void Requests::followBranch(const models::TenantConfig& cfg) {
  if (deps_.followBranch) deps_.followBranch(cfg.TenantID, cfg.BranchID, cfg.TerminalID);
}

void Requests::authorizeCloudRequest(HttpRequest& req, const models::TenantConfig& cfg) const {
  req.SetHeader("X-Client-Kind", "desktop");
  req.SetHeader("X-Client-Version", deps_.appVersion);
  req.SetHeader("X-Tenant-ID", std::to_string(cfg.TenantID));
  // The bearer header is added only when the trimmed token is non-empty, and the branch and
  // terminal headers are left out when they are zero or empty.
  std::string token = Trimmed(cfg.AccessToken);
  if (!token.empty()) req.SetHeader("Authorization", "Bearer " + token);
  if (cfg.BranchID != 0) req.SetHeader("X-Branch-ID", std::to_string(cfg.BranchID));
  if (!cfg.TerminalID.empty()) req.SetHeader("X-Terminal-ID", cfg.TerminalID);
}

void Requests::authorizeCloudRequestFromDB(HttpRequest& req) {
  auto cfg = firstConfig();
  // When the configuration cannot be read, the request goes out with no tenant or auth headers at
  // all.
  if (cfg.ok()) authorizeCloudRequest(req, *cfg);
}

Result<HttpRequest> Requests::newValidateRequest(uint64_t tenantID) {
  HttpRequest req = baseRequest("GET", Format("/api/v1/auth/validate?tenant_id=%llu",
                                              static_cast<unsigned long long>(tenantID)));
  RETURN_IF_ERROR(checkCloudURL(req.url));
  auto cfg = firstConfig();
  // The stored access token is used only when the configuration belongs to the tenant being
  // validated and holds a token; otherwise the setup token is used, and that adds no header when
  // it is empty.
  if (cfg.ok() && cfg->TenantID == tenantID && !Trimmed(cfg->AccessToken).empty()) {
    authorizeCloudRequest(req, *cfg);
  } else {
    applySetupToken(req);
  }
  return req;
}

void Requests::storeAccessToken(const std::string& token, const std::string& expiresAt) {
  // Every failure here is silent except the update itself: an empty token, no database, no lease
  // or no configuration row returns with nothing stored.
  if (Trimmed(token).empty()) return;
  db::DbPtr d = database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  auto cfg = db::Query<models::TenantConfig>(**lease).First();
  if (!cfg.ok()) return;
  auto updated = db::UpdateColumns(
      **lease, models::TenantConfig::Spec(), db::V(cfg->ID),
      {{"access_token", db::V(token)}, {"access_token_expires_at", db::V(expiresAt)}});
  if (!updated.ok())
    logger::Warn("could not store the cloud access token", {logger::Err(updated.error())});
}

void Requests::adoptReplacementToken(const std::string& used, const std::string& token,
                                  const std::string& expiresAt) {
  if (Trimmed(token).empty()) return;
  {
    std::lock_guard lock(setupMu_);
    // The setup token is replaced only when it is the token the validation was sent with, so a
    // validation authorised by the stored access token leaves the setup token alone. The access
    // token is stored in either case, after setupMu_ has been released.
    if (!used.empty() && Trimmed(setupToken_) == used) {
      setupToken_ = token;
      setupTokenExpiry_ = expiresAt;
    }
  }
  storeAccessToken(token, expiresAt);
}

void Requests::rememberSetupToken(const json& answer) {
  auto text = [&](const char* key) {
    if (answer.is_object() && answer.contains(key) && answer[key].is_string())
      return answer[key].get<std::string>();
    return std::string();
  };
  std::string token = text("access_token");
  std::string expiry = text("token_expires_at");
  // With no usable token, the expiry is dropped as well, so the held pair never ends up with a new
  // expiry and an old token.
  if (Trimmed(token).empty()) return;
  {
    std::lock_guard lock(setupMu_);
    setupToken_ = token;
    setupTokenExpiry_ = expiry;
  }
  storeAccessToken(token, expiry);
}

void Requests::applySetupToken(HttpRequest& req) const {
  std::lock_guard lock(setupMu_);
  if (!Trimmed(setupToken_).empty()) req.SetHeader("Authorization", "Bearer " + setupToken_);
}

// Onboarding requests carry only the setup token and the given tenant ID, never the stored
// configuration's credentials.
Result<HttpRequest> Requests::newOnboardingRequest(const std::string& method, const std::string& path,
                                                uint64_t tenantID) const {
  HttpRequest req = baseRequest(method, path);
  RETURN_IF_ERROR(checkCloudURL(req.url));
  req.SetHeader("Content-Type", "application/json");
  req.SetHeader("X-Tenant-ID", std::to_string(tenantID));
  applySetupToken(req);
  return req;
}

std::pair<std::string, std::string> Requests::currentSetupToken() const {
  // Token and expiry are copied under one lock, so the caller gets a matching pair.
  std::lock_guard lock(setupMu_);
  return {setupToken_, setupTokenExpiry_};
}

CloudReply Requests::cloudRequestWithConfig(const std::string& method, const std::string& path,
                                         const json* body, const models::TenantConfig& cfg,
                                         std::chrono::milliseconds limit) {
  CloudReply reply;
  HttpRequest req = baseRequest(method, path);
  if (body != nullptr) {
    try {
      req.SetBody(body->dump());
    } catch (const json::exception& e) {
      reply.error = Errorf("could not encode the request: %s", e.what());
      return reply;
    }
  }
  if (Status s = checkCloudURL(req.url); !s.ok()) {
    reply.error = s.error();
    return reply;
  }
  req.SetHeader("Content-Type", "application/json");
  authorizeCloudRequest(req, cfg);
  // Unlike authorizeCloudRequest, this call always sends the branch header, so a branch of 0 goes
  // out as "0".
  req.SetHeader("X-Branch-ID", std::to_string(cfg.BranchID));
  if (!cfg.TerminalID.empty()) req.SetHeader("X-Terminal-ID", cfg.TerminalID);

  // This is the member Send, which retries once after a 401 if the stored token has changed. The
  // 401 handling below therefore sees only a refusal that held after that retry.
  auto sent = Send(req, limit);
  if (!sent.ok()) {
    // Any transport failure is reported as errCloudOffline, whatever its cause, and the real
    // message is kept only as the offline reason.
    markOffline(sent.error().Message());
    reply.error = errCloudOffline;
    return reply;
  }
  // Reaching the server counts as online even when its status is an error.
  markOnline();
  reply.status = sent->status;
  // When the body could not be fully read, the error carries the read failure while the status
  // stays set.
  if (!sent->readError.empty()) {
    reply.error = Error(sent->readError);
    return reply;
  }
  reply.body = std::move(sent->body);
  const long st = reply.status;
  if (st >= 200 && st < 300) {
    if (hooks_.answered) hooks_.answered(cfg);
  } else if (st == 401) {
    if (hooks_.deregistered) hooks_.deregistered(reply.body, cfg);
    reply.error = errTerminalDeregistered;
  } else if (st == 423) {
    if (hooks_.suspended) hooks_.suspended(reply.body, cfg);
    reply.error = errTerminalSuspended;
  } else if (st == 426) {
    emit(events::Event::kClientUpdateRequired,
         json{{"message", "This terminal needs updating before it can sync again."}});
    reply.error = errClientUpdateRequired;
  } else {
    // For any other status, the cloud's own "error" text is preferred, otherwise a generic message
    // such as "cloud server returned status 503".
    std::string text = refusalText(reply.body);
    reply.error = text.empty() ? Errorf("cloud server returned status %ld", st) : Error(text);
  }
  return reply;
}

Result<HttpResponse> Requests::validateTenant(uint64_t tenantID, std::chrono::milliseconds limit,
                                           bool background) {
  // One validation at a time, each with the token the one before left; requests answered
  // 401 meanwhile wait for it to finish (see Send).
  std::unique_lock replacing(tokenMu_);
  // tokenMu_ stays held across the network call, so concurrent validations queue behind one
  // another.
  ASSIGN_OR_RETURN(HttpRequest req, newValidateRequest(tenantID));
  // The free cloud::Send is called directly, so a validation is never retried with another token,
  // and connectivity is updated only for background validations.
  auto sent = cloud::Send(req, limit);
  if (!sent.ok()) {
    if (background) markOffline(sent.error().Message());
    return sent;
  }
  if (background) markOnline();
  if (sent->status == 200 && sent->readError.empty()) {
    json j = json::parse(sent->body, nullptr, false);
    if (j.is_object()) {
      auto text = [&](const char* key) {
        return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
      };
      std::string used = req.Header("Authorization");
      // Takes the token that was actually sent. A header without the "Bearer " prefix gives an
      // empty string, so the setup token is left in place while the new access token is still
      // stored.
      used = used.rfind("Bearer ", 0) == 0 ? Trimmed(used.substr(7)) : std::string();
      adoptReplacementToken(used, text("access_token"), text("token_expires_at"));
    }
  }
  return sent;
}

Result<HttpResponse> Requests::Send(const HttpRequest& req, std::chrono::milliseconds timeout,
                                 size_t maxBody) {
  auto sent = cloud::Send(req, timeout, maxBody);
  // Only a 401 answer to a bearer-authorised request is considered for a retry; every other answer
  // is returned as it came.
  if (!sent.ok() || sent->status != 401) return sent;
  const std::string auth = req.Header("Authorization");
  if (auth.rfind("Bearer ", 0) != 0) return sent;
  // A validation in flight may have had the token replaced before its answer is stored.
  { std::shared_lock settled(tokenMu_); }
  auto cfg = firstConfig();
  if (!cfg.ok()) return sent;
  const std::string current = Trimmed(cfg->AccessToken);
  // A retry happens only when a different, non-empty token is now stored, and it happens once; its
  // answer, 401 or not, is returned unchanged.
  if (current.empty() || current == Trimmed(auth.substr(7))) return sent;
  HttpRequest again = req;
  again.SetHeader("Authorization", "Bearer " + current);
  return cloud::Send(again, timeout, maxBody);
}

void Requests::markOnline() {
  bool changed = false;
  {
    std::unique_lock lock(connMu_);
    // The callback is invoked outside the lock and only on a change of state, while the success
    // time is refreshed on every success.
    changed = !online_;
    online_ = true;
    lastSuccess_ = now();
    lastError_.clear();
  }
  if (changed && deps_.onConnectivityChange) deps_.onConnectivityChange(true, "");
}

void Requests::markOffline(const std::string& reason) {
  bool changed = false;
  {
    std::unique_lock lock(connMu_);
    // The last error is overwritten on every failure, but the callback fires only on the move from
    // online to offline.
    changed = online_;
    online_ = false;
    lastError_ = reason;
  }
  if (changed && deps_.onConnectivityChange) deps_.onConnectivityChange(false, reason);
}

bool Requests::IsCloudOnline() const {
  std::shared_lock lock(connMu_);
  return online_;
}

json Requests::GetConnectivityStatus() {
  json out;
  {
    std::shared_lock lock(connMu_);
    out["online"] = online_;
    // The fractional seconds are dropped before formatting, and a terminal that has never
    // succeeded reports an empty string.
    out["last_success"] =
        lastSuccess_.IsZero()
            ? std::string()
            : Time(lastSuccess_.UnixSeconds(), 0, lastSuccess_.OffsetSeconds()).JsonText();
    out["last_error"] = lastError_;
  }
  auto [blocked, reason] = syncBlockedReason();
  out["sync_blocked"] = blocked;
  out["sync_blocked_reason"] = reason;
  out["unsent_changes"] = unsentChangeCount();
  return out;
}

std::pair<bool, std::string> Requests::syncBlockedReason() {
  auto cfg = firstConfig();
  // An unreadable configuration counts as not blocked; only the suspended and deregistered
  // statuses block sync.
  if (!cfg.ok()) return {false, ""};
  if (cfg->TerminalStatus != "suspended" && cfg->TerminalStatus != "deregistered")
    return {false, ""};
  std::string reason = Trimmed(cfg->SuspendedReason);
  if (reason.empty())
    reason = "The cloud is no longer accepting this terminal. Set it up again to carry on syncing.";
  return {true, reason};
}

int64_t Requests::unsentChangeCount() {
  db::DbPtr d = database();
  if (!d) return 0;
  auto lease = d->Acquire();
  if (!lease.ok()) return 0;
  int64_t n = 0;
  // Only tasks that reached kStuckAttempts are counted, not every pending task, plus all abandoned
  // changes; a count that fails adds nothing.
  auto stuck =
      db::Query<models::SyncTask>(**lease).Where("attempts >= ?", {db::V(kStuckAttempts)}).Count();
  if (stuck.ok()) n += *stuck;
  auto abandoned = db::Query<models::AbandonedSyncChange>(**lease).Count();
  if (abandoned.ok()) n += *abandoned;
  return n;
}

// ---- Server clock ----

std::optional<int64_t> Requests::clockOffsetFrom(const std::string& serverTime, const Time& local) {
  std::string t = Trimmed(serverTime);
  // The text must be at least 20 characters long, with a 'T' right after a ten-character date
  // part, before parsing is tried.
  if (t.size() < 20 || t[10] != 'T') return std::nullopt;
  auto parsed = Time::Parse(t);
  if (!parsed) return std::nullopt;
  // The offset is in milliseconds and positive when the server is ahead. The integer division
  // truncates toward zero, so 1,500,999 ns becomes 1 ms.
  return (parsed->UnixNanos() - local.UnixNanos()) / 1000000;
}

void Requests::noteServerClock(const std::string& serverTime) {
  auto offset = clockOffsetFrom(serverTime, now());
  if (!offset) return;
  db::DbPtr d = database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  (void)(*lease)->Run("UPDATE tenant_configs SET server_clock_offset_ms = ?", {db::V(*offset)});
}

Time Requests::serverNow() {
  Time local = now();
  db::DbPtr d = database();
  if (!d) return local;
  auto lease = d->Acquire();
  if (!lease.ok()) return local;
  auto v =
      (*lease)->Scalar("SELECT server_clock_offset_ms FROM tenant_configs ORDER BY id LIMIT 1");
  // A missing or non-integer offset, such as NULL, falls back to the local time.
  if (!v.ok() || !std::holds_alternative<int64_t>(*v)) return local;
  return local.Add(std::chrono::milliseconds(std::get<int64_t>(*v)));
}

Time Requests::serverNowFor(const models::TenantConfig& cfg) const {
  return now().Add(std::chrono::milliseconds(cfg.ServerClockOffsetMs));
}

// ---- Tenant deletion ----

bool Requests::isTenantDeletedResponse(const HttpResponse& response) {
  if (response.status != 404) return false;
  // The body is cut to 64 KiB before parsing, so a longer body becomes invalid JSON and is not
  // read as a deletion answer.
  std::string body = response.body.substr(0, 65536);
  json j = json::parse(body, nullptr, false);
  return j.is_object() && j.contains("code") && j["code"].is_string() &&
         j["code"] == "TENANT_DELETED";
}

bool Requests::observeTenantExistence(uint64_t tenantID, const HttpResponse& response) {
  if (isTenantDeletedResponse(response)) {
    if (!recordTenantDeletionSignal(tenantID)) return false;
    // Returns true only when this call started the retirement and the hook reported success.
    // retiring_ is cleared afterwards whatever the hook's result.
    bool retired = hooks_.retireDeletedTenant && hooks_.retireDeletedTenant(tenantID);
    {
      // The retirement this caller started is over; a failed one may be tried again by a
      // later signal.
      std::lock_guard lock(watchMu_);
      retiring_ = false;
    }
    return retired;
  }
  // A bare 404 leaves the watch as it is, neither counting nor resetting it.
  if (response.status == 404) {
    logger::Warn(
        "tenant validation answered 404 without a deletion code; treating the cloud as unreachable",
        {logger::Uint("tenant_id", tenantID)});
    return false;
  }
  // Any other answer below 500 clears the watch, while a 5xx answer leaves it counting.
  if (response.status < 500) resetTenantDeletionWatch();
  return false;
}

bool Requests::recordTenantDeletionSignal(uint64_t tenantID) {
  std::lock_guard lock(watchMu_);
  const Time t = now();
  // The window restarts when another tenant is reported or when no signal has been counted since
  // the last reset.
  if (watchTenant_ != tenantID || watchCount_ == 0) {
    watchTenant_ = tenantID;
    watchCount_ = 0;
    watchFirstSeen_ = t;
  }
  const int before = watchCount_;
  ++watchCount_;
  const auto since = std::chrono::nanoseconds(t.UnixNanos() - watchFirstSeen_.UnixNanos());
  // The logged age is rounded to the nearest second: 599.6 s is shown as 600.
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(since + std::chrono::milliseconds(500));
  logger::Printf("[TenantDeletion] tenant %llu reported deleted (%d/%d, first seen %llds ago)",
                 static_cast<unsigned long long>(tenantID), watchCount_, 3,
                 static_cast<long long>(secs.count()));
  // Confirmation needs a third signal at least ten minutes after the first. For signals at 0, 4
  // and 9 minutes, the third has before=2 but since=9 min, so it is refused. A fourth at 11
  // minutes has before=3 and since=11 min, so it confirms.
  const bool confirmed = before >= 2 && since >= std::chrono::minutes(10);
  // While one retirement is under way, further confirmed signals return false, so the hook never
  // runs twice at once.
  if (!confirmed || retiring_) return false;
  retiring_ = true;
  return true;
}

void Requests::resetTenantDeletionWatch() {
  std::lock_guard lock(watchMu_);
  watchTenant_ = 0;
  watchCount_ = 0;
  watchFirstSeen_ = Time();
  retiring_ = false;
}

void Requests::onTenantDeletedEvent() {
  auto cfg = firstConfig();
  if (!cfg.ok()) return;
  // A foreground validation leaves the connectivity state untouched, and a transport failure
  // simply drops the event.
  auto answer = validateTenant(cfg->TenantID, kValidateLimit, /*background=*/false);
  if (!answer.ok()) return;
  observeTenantExistence(cfg->TenantID, *answer);
}

bool IsOfflineError(const Error& error) {
  if (error.Empty()) return false;
  if (error.Is(errCloudOffline) || error.Is(errNetwork)) return true;
  // Beyond the two sentinel errors, the lower-cased message is matched against known network
  // phrases as substrings.
  const std::string m = LowerASCII(error.Message());
  for (const char* word :
       {"connection refused", "no such host", "network is unreachable", "no route to host",
        "timeout", "deadline exceeded", "eof", "connection reset", "tls handshake", "dial tcp"}) {
    if (m.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zentrel::cloud
