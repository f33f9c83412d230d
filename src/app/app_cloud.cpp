// App operations of the cloud area: connectivity, the sync queue, the terminal's identity
// and standing, and the management of the tenant's terminals.
//
// Operations that talk to the cloud run on the cloud's own threads (cloud::CloudCalls);
// the page's thread only waits for them, and only a few may wait at once. They are bound
// without an area guard on purpose: a page thread must not hold the database in place while
// it waits on a cloud thread that may itself need to replace it (a reset or retirement).
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/binding.h"
#include "app/config.h"
#include "accounting/ledger.h"
#include "cloud/cloud.h"
#include "cloud/executor.h"
#include "cloud/socket.h"
#include "logger/logger.h"
#include "models/config.h"
#include "models/staff.h"
#include "services/staff_service.h"

namespace zentrel {

using nlohmann::json;

namespace {
// Two cloud threads and two waiting calls: at most four page threads ever wait on the
// cloud, whatever it does.
constexpr size_t kCloudThreads = 2;
constexpr size_t kCloudQueued = 2;
// The sync worker's timers: 9 to 12 s between cycles, 90 to 150 s between validations.
constexpr std::chrono::seconds kSyncInterval{9};
constexpr std::chrono::seconds kSyncSpread{3};
constexpr std::chrono::seconds kValidationInterval{90};
constexpr std::chrono::seconds kValidationSpread{60};
}  // namespace

void App::createCloud() {
  cloud::CloudDeps deps;
  deps.db = db_;
  deps.ensureDB = [this] { ensureDBConnected(); };
  deps.baseURL = [fixed = options_.cloudURL] {
    return fixed.empty() ? config::ResolveCloudServerURL() : fixed;
  };
  deps.appVersion = config::appVersion;
  deps.emit = [this](events::Event event, const json& payload) {
    events::Emit(context(), event, {payload});
  };
  deps.onConnectivityChange = [](bool online, const std::string& reason) {
    notifyConnectivityChange(online, reason);
  };
  deps.resetTerminalData = [this] { return ResetTerminalData(); };
  deps.now = [clock = options_.clock] { return clock->Now(); };
  deps.spawn = [this](const std::string& name, std::function<void()> work) {
    tasks_.Spawn(name, [work = std::move(work)](std::stop_token) { work(); });
  };
  deps.followBranch = [this](uint64_t tenantID, uint64_t branchID, const std::string& terminalID) {
    if (auto cfg = GetTenantConfig(); cfg.ok())
      logger::SetCompanyAndBranch(cfg->CompanyName, cfg->BranchName);
    logger::Info("terminal follows its branch",
                 {logger::Uint("tenant_id", tenantID), logger::Uint("branch_id", branchID),
                  logger::Str("terminal_id", terminalID)});
    // The live socket moves to the new tenant, branch and terminal.
    if (cloudSocket_) {
      cloudSocket_->Reconfigure(tenantID == 0 ? "" : std::to_string(tenantID),
                                branchID == 0 ? "" : std::to_string(branchID), terminalID);
    }
  };
  cloud_ = std::make_shared<cloud::Cloud>(std::move(deps));
  cloudCalls_ = std::make_shared<cloud::CloudCalls>(kCloudThreads, kCloudQueued);
  cloud::RecordSyncHooks recordHooks;
  // Mirrored journal entries moved the ledger: its cached balances are recomputed.
  recordHooks.balancesChanged = [this] {
    if (db::DbPtr d = currentDB()) {
      if (Status s = accounting::Ledger(d).RecalculateBalances(); !s.ok())
        logger::Warn("could not recalculate the ledger's balances", {logger::Err(s.error())});
    }
  };
  cloud_->records().SetHooks(std::move(recordHooks));

  // The staff operations that ask the cloud (the permission list, the administrator PIN
  // reset) go through the request layer, on the cloud threads, never the page's.
  services::StaffCloud staff;
  staff.request = [this, c = cloud_, calls = cloudCalls_](
                      const std::string& method, const std::string& path, const std::string& body,
                      std::chrono::milliseconds limit) -> Result<services::CloudReply> {
    return calls->Run([this, c, method, path, body, limit]() -> Result<services::CloudReply> {
      ASSIGN_OR_RETURN(models::TenantConfig cfg, GetTenantConfig());
      json parsed;
      if (!body.empty()) {
        parsed = json::parse(body, nullptr, false);
        if (parsed.is_discarded()) return Error("could not encode the request");
      }
      cloud::CloudReply reply =
          c->requests().cloudRequestWithConfig(method, path, body.empty() ? nullptr : &parsed, cfg, limit);
      if (reply.status == 0 && !reply.ok()) return reply.error;
      return services::CloudReply{static_cast<int>(reply.status), reply.body};
    });
  };
  // Staff and role changes join the sync queue and go up in order, from its one sender.
  staff.userChanged = [c = cloud_](const models::User& user, bool created) {
    c->masterData().syncUserToCloud(user, created ? "POST" : "PUT");
  };
  staff.roleChanged = [c = cloud_](const models::Role& role, bool created,
                                   const std::string& oldName) {
    const bool renamed = !created && !oldName.empty() && oldName != role.Name;
    c->masterData().syncRoleToCloudAs(role, created ? "POST" : "PUT", renamed ? oldName : "");
  };
  SetStaffCloud(std::move(staff));
}

// ---- The sync worker ----

void App::startSyncWorker() {
  {
    std::lock_guard lock(mu_);
    if (syncWorkerStarted_ || shutDown_) return;
    syncWorkerStarted_ = true;
  }
  // A configured terminal confirms its tenant at once; then the two timers take over. Each
  // timer waits from the end of one run to the start of the next, so runs never pile up.
  (void)tasks_.Spawn("cloud validation at start-up",
                     [this](std::stop_token) { performBackgroundSyncAndValidation(); });
  (void)tasks_.EveryWithSpread("sync cycle", kSyncInterval, kSyncSpread, [this](std::stop_token) {
    auto cfg = GetTenantConfig();
    if (cfg.ok() && cfg->IsActive && cfg->TenantID != 0) (void)cloud_->records().SyncAllModules();
  });
  (void)tasks_.EveryWithSpread("cloud validation", kValidationInterval, kValidationSpread,
                               [this](std::stop_token) { performBackgroundSyncAndValidation(); });
}

void App::performBackgroundSyncAndValidation() {
  ensureDBConnected();
  auto cfg = GetTenantConfig();
  if (!cfg.ok() || !cfg->IsActive || cfg->TenantID == 0) return;
  reconcileLedgerPostings();
  auto sent = cloud_->requests().validateTenant(cfg->TenantID);
  if (!sent.ok()) return;  // offline: the sync timer's cycles fail fast meanwhile
  if (cloud_->requests().observeTenantExistence(cfg->TenantID, *sent)) return;  // retired
  if (sent->status != 200) return;
  // The token may have been replaced by the validation.
  auto fresh = GetTenantConfig();
  if (!fresh.ok()) return;
  cloud_->queue().drainSyncQueue(*fresh);
  auto note = [](const char* what, const Status& s) {
    if (!s.ok()) logger::Printf("[sync] %s: %s", what, s.error().Message().c_str());
  };
  note("catalogue upload", cloud_->masterData().UploadLocalProductsToCloud());
  note("category upload", cloud_->masterData().UploadLocalCategoriesToCloud());
  note("branch download", cloud_->masterData().DownloadBranchConfig(fresh->TenantID, fresh->BranchID));
  (void)cloud_->records().SyncAllModules();
}

void App::createCloudSocket() {
  cloud::CloudSocketDeps deps;
  deps.cloudURL = [fixed = options_.cloudURL] {
    return fixed.empty() ? config::ResolveCloudServerURL() : fixed;
  };
  deps.db = db_;
  deps.pos = posService_;
  deps.emit = [this](events::Event event, const std::vector<json>& payloads) {
    events::Emit(context(), event, payloads);
  };
  deps.now = [clock = options_.clock] { return clock->Now(); };
  cloudSocket_ = std::make_unique<cloud::CloudSocketManager>(std::move(deps));
  cloudSocket_->SetSyncTrigger([this] { runSyncCycle(); });
  cloudSocket_->SetTerminalStatusHandler(
      [this](const std::string& terminalID, const std::string& status, const std::string& reason) {
        onTerminalStatusMessage(terminalID, status, reason);
      });
  cloudSocket_->SetTenantDeletedHandler([this] { onTenantDeletedMessage(); });
}

void App::runSyncCycle() {
  // Another terminal changed shared records: one cycle now (dropped if one is running).
  auto cfg = GetTenantConfig();
  if (cfg.ok() && cfg->IsActive && cfg->TenantID != 0) (void)cloud_->records().SyncAllModules();
}

void App::stopCloudSocket() {
  if (cloudSocket_) cloudSocket_->Stop();
}

void App::stopCloudCalls() {
  if (cloudCalls_) cloudCalls_->Stop();
}

void App::onTerminalStatusMessage(const std::string& terminalID, const std::string& status,
                                  const std::string& reason) {
  auto cfg = GetTenantConfig();
  if (!cfg.ok() || terminalID != cfg->TerminalID) return;
  // Anyone who can reach the relay could send the message: the standing comes from the
  // cloud itself, which also stores and announces it.
  json standing = cloud_->terminal().RefreshTerminalStatus();
  logger::Info("terminal standing checked after a relay message",
               {logger::Str("announced", status), logger::Str("announced_reason", reason),
                logger::Str("status", standing.value("status", ""))});
}

void App::onTenantDeletedMessage() {
  std::shared_ptr<cloud::Cloud> c = cloud_;
  tasks_.Spawn("tenant-deleted check", [c](std::stop_token) { c->requests().onTenantDeletedEvent(); });
}

}  // namespace zentrel
