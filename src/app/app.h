// App: the one application object. It owns the database handle, the services and the
// background tasks, runs the start-up and shutdown sequences for whichever shell hosts it,
// and registers the operations that the front end calls (RegisterOperations: each area's
// <area>_ops.h registers its own with the services it is given). It is made from AppOptions: the program's main reads
// the environment and fills them in, tests give a folder and a clock of their own.
//
// Thread-safety: operations may run concurrently with each other and with background
// tasks. The database lives in a DbCell so a reopen or reset swaps it for everyone at once;
// the shell context and the edge URL are guarded by mu_.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/area.h"
#include "app/registry.h"
#include "app/sales_ops.h"
#include "app/tasks.h"
#include "core/clock.h"
#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "events/events.h"
#include "logger/logger.h"

namespace zentrel {

namespace services {
class POSService;
class InventoryService;
class CustomerService;
class StaffService;
class PINThrottle;
class ShiftService;
struct StaffCloud;
struct SaleItemInput;
struct ProcessPartialRefundInput;
struct ProcessItemExchangeInput;
}  // namespace services
namespace accounting {
class Ledger;
class SalePostingQueue;
struct LineInput;
}  // namespace accounting
namespace cloud {
class Cloud;
class CloudCalls;
class CloudSocketManager;
}  // namespace cloud
namespace display {
class DisplayWindows;
}  // namespace display
struct DisplayDeps;
namespace edge {
class EdgeServer;
class CheckoutLinkCache;
}  // namespace edge
namespace models {
struct TenantConfig;
struct JournalEntry;
struct Sale;
}  // namespace models

// The hook the cloud request layer calls when its online state flips.
using ConnectivityHook = std::function<void(bool online, const std::string& reason)>;
void SetConnectivityHook(ConnectivityHook hook);
void notifyConnectivityChange(bool online, const std::string& reason);

// What an App is made with.
struct AppOptions {
  // The local database file (the program's: store::GetDBPath()).
  std::string dbPath;
  // The one clock of the services, the ledger, the database's stamps and the timers.
  ClockPtr clock = SystemClock();
  // The background work; its clock is replaced by `clock`.
  TaskGroup::Options tasks;
  // The cloud server's base URL; empty: resolved on every use (config::ResolveCloudServerURL),
  // which is what the program does. Tests that run several terminals in one process give
  // each its own.
  std::string cloudURL;
};

class App {
 public:
  explicit App(AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Shell callbacks.
  void startup(events::Context ctx);
  void domReady(events::Context ctx);
  void shutdown(events::Context ctx);

  // Registers every operation of every area.
  void RegisterOperations(OperationRegistry& registry);

  // Operations of this file's area (app.cpp).
  std::string GetCloudServerURL() const;
  std::string GetEdgeServerURL() const;
  std::map<std::string, nlohmann::json> GetCloudSocketStatus() const;
  void LogFrontendError(const std::string& message, const std::string& stack, const std::string& componentStack);
  Status ResetTerminalData();
  std::vector<logger::LogEntry> GetAppLogs(int limit) const;
  std::string GetLogFilePath() const;
  // The terminal's configuration row; the database's not-found error when there is none.
  Result<models::TenantConfig> GetTenantConfig();

  // Internal.
  void ensureDBConnected();
  // What every area's operations are bound with (app/area.h): the cell and the one guard.
  AreaDeps areaDeps();
  SalesDeps salesDeps();
  void adjustWindowSize(const events::Context& ctx);
  db::DbPtr currentDB() const { return db_->Current(); }
  std::shared_ptr<db::DbCell> dbCell() const { return db_; }
  events::Context context() const;
  TaskGroup& tasks() { return tasks_; }
  const ClockPtr& clock() const { return options_.clock; }
  // The cloud request layer, sync queue, terminal identity and retirement (app_cloud.cpp).
  cloud::Cloud& cloud() { return *cloud_; }
  cloud::CloudCalls& cloudCalls() { return *cloudCalls_; }
  // The live socket to the cloud relay (app_cloud.cpp).
  cloud::CloudSocketManager& cloudSocket() { return *cloudSocket_; }
  // Handlers the cloud socket is given: a "terminal_status_changed" message for this
  // terminal (the standing is asked of the cloud, never taken from the message), and a
  // "tenant_deleted"/"tenant_purged" message (checked on a task of its own).
  void onTerminalStatusMessage(const std::string& terminalID, const std::string& status,
                               const std::string& reason);
  void onTenantDeletedMessage();

  // Ledger postings on the current database (app_postings.cpp). The posting follow-ups return
  // the posting's error; their callers log it as "accounting posting failed".
  bool periodIsLocked(const Time& instant) const;
  Result<models::JournalEntry> postJournalEntryForBranch(std::optional<uint64_t> branch, const std::string& date,
                                                         const std::string& reference, const std::string& description,
                                                         const std::vector<accounting::LineInput>& lines);
  Status postSaleToLedger(const std::string& saleID);
  Status postReturnToLedger(const std::string& returnClientUID);
  Status postCloudSaleToLedger(const models::Sale& sale);
  // The three reconciliation passes in their order (sales, returns, online sales).
  void reconcileLedgerPostings();
  // Queues a committed sale's posting for the one poster and asks for a drain. Never fails:
  // a sale the queue cannot take is booked by the next reconciliation pass.
  void queueSalePosting(const std::string& saleID);
  // The sales waiting for their posting (diagnostics and tests).
  size_t pendingSalePostings() const;

  // Staff (staff_ops.h; these in app_services.cpp).
  // Whether the signed-in user may call an operation with `access` (the registry's gate).
  AccessVerdict accessVerdict(uint64_t userID, const Access& access);
  // Where the staff screens reach the cloud; the cloud layer fills it in.
  void SetStaffCloud(services::StaffCloud cloud);
  // The sign-in PIN throttle and the refund approvers' own (staff_service.h).
  services::PINThrottle& pinThrottle();
  services::PINThrottle& approverThrottle();

  // Sales (sales_ops.h): the sale with its follow-ups, and its upload after a change.
  Result<std::string> CompleteSale(uint64_t salesRepID, int64_t customerID,
                                   const std::vector<services::SaleItemInput>& items,
                                   double discount, const std::string& paymentMethod);
  void markSaleDirty(const std::string& saleID);

  // Shifts (app_services.cpp). The auto-close daemon starts once (later calls do nothing) on
  // tasks_, so shutdown joins it.
  services::ShiftService& shifts() { return *shiftService_; }
  void StartAutoCloseDaemon();

  // Cloud sync (app_cloud.cpp): the worker starts once, on tasks_; it runs a sync cycle every
  // few seconds and, less often, confirms the tenant and exchanges the catalogue and the
  // queued changes before a cycle of its own.
  void startSyncWorker();
  void performBackgroundSyncAndValidation();

  // The customer display window and the peripherals (display_ops.h; app_display.cpp).
  DisplayDeps displayDeps();
  // Customer display and the edge server (app_edge.cpp). The server starts once, right after
  // the database opens; null until then, or when it could not start.
  edge::EdgeServer* edgeServer() const;
  // The cloud checkout link, or the cached one while the cloud cannot give a new one.
  Result<std::string> GetCloudCheckoutURL();
  // Puts a fresh cloud checkout link on the display when the terminal is set up and active.
  void refreshCheckoutLink();

 private:
  // The App's own operations (app.cpp); every area registers its own (<area>_ops.h).
  void registerCoreOperations(OperationRegistry& registry);
  void createCloud();                                             // app_cloud.cpp
  void stopCloudCalls();                                          // app_cloud.cpp
  void createCloudSocket();                                       // app_cloud.cpp
  void startCustomerDisplayAutoLaunch();                          // app_display.cpp
  void closeCustomerDisplay();                                    // app_display.cpp
  void startEdgeServer();                                         // app_edge.cpp
  void stopEdgeServer();                                          // app_edge.cpp
  void stopCloudSocket();                                         // app_cloud.cpp
  // What the socket runs, coalesced, when another terminal changed shared records.
  void runSyncCycle();                                            // app_cloud.cpp
  // Connects the services' follow-ups to the App (once, when it is made).
  void wireServices();
  // Readies a newly opened database for the services (start-up, reopen, reset).
  void createServices();
  void replaceDatabase(db::DbPtr fresh);
  // Gives a newly opened database the App's clock.
  db::DbPtr withClock(db::DbPtr fresh) const;

  const AppOptions options_;
  mutable std::mutex mu_;
  events::Context ctx_;        // GUARDED_BY(mu_)
  std::string edgeServerURL_;  // GUARDED_BY(mu_)
  std::mutex reopenMu_;        // serialises reopen and reset
  std::shared_ptr<db::DbCell> db_ = std::make_shared<db::DbCell>();
  TaskGroup tasks_;
  std::shared_ptr<accounting::SalePostingQueue> salePostings_;
  // Services read the database through db_, so they follow every reopen and reset.
  std::shared_ptr<services::POSService> posService_;
  std::shared_ptr<services::InventoryService> inventoryService_;
  std::shared_ptr<services::StaffService> staffService_;
  std::shared_ptr<services::CustomerService> customerService_;
  std::shared_ptr<services::ShiftService> shiftService_;
  std::shared_ptr<accounting::Ledger> ledger_;
  std::shared_ptr<cloud::Cloud> cloud_;
  // Page operations that call the cloud run here, never on the page's own threads.
  std::shared_ptr<cloud::CloudCalls> cloudCalls_;
  std::unique_ptr<cloud::CloudSocketManager> cloudSocket_;
  std::shared_ptr<display::DisplayWindows> displayWindows_;
  std::unique_ptr<edge::EdgeServer> edge_;  // GUARDED_BY(mu_); set once, kept until ~App
  std::shared_ptr<edge::CheckoutLinkCache> checkoutLink_;
  bool shutDown_ = false;  // GUARDED_BY(mu_)
  bool autoCloseStarted_ = false;  // GUARDED_BY(mu_)
  bool syncWorkerStarted_ = false;  // GUARDED_BY(mu_)
};

// Books a shift's till difference unless one is already booked for that shift (one process
// lock around the check and the posting). Used by the shift service after a close or a count.
Status postTillDiscrepancyOnce(const db::DbPtr& database, const Time& when, uint64_t shiftID,
                               const std::string& userName, double difference);

// Window size rule for a screen (width x height): maximise for screens up to 1920 x 1200,
// else a centred window of at most 1600 x 1000.
struct WindowPlan {
  bool maximise = true;
  int width = 0;
  int height = 0;
};
WindowPlan planWindowSize(int width, int height);
// Chooses the screen to size for: current, else primary, else the first.
const events::Screen* pickScreen(const std::vector<events::Screen>& screens);

}  // namespace zentrel
