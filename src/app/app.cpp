/*
 * Builds and runs the one application object. The constructor makes the services over a shared
 * database cell that starts empty, then wires them and creates the cloud layer and socket. startup
 * fills the cell from the local database file and starts the edge server, the connectivity events,
 * the cloud socket, ledger reconciliation and the background daemons. Every area operation runs
 * behind the areaDeps guard, which reconnects the database and enters the cell, so a reopen or
 * ResetTerminalData swaps the database under all of them at once. The file also decides how the
 * main window is sized on the chosen screen.
 */
#include "app/app.h"

#include <nlohmann/json.hpp>

#include "accounting/sale_queue.h"
#include "app/binding.h"
#include "app/accounting_ops.h"
#include "app/books_docs_ops.h"
#include "app/books_calendar_ops.h"
#include "app/cloud_ops.h"
#include "app/config.h"
#include "app/customers_ops.h"
#include "app/debtors_ops.h"
#include "app/display_ops.h"
#include "app/edge_ops.h"
#include "app/inventory_ops.h"
#include "app/layaways_ops.h"
#include "app/printing_ops.h"
#include "app/refunds_ops.h"
#include "app/reports_ops.h"
#include "app/shifts_ops.h"
#include "app/staff_ops.h"
#include "app/till_ops.h"
#include "cloud/errors.h"
#include "cloud/cloud.h"
#include "cloud/socket.h"
#include "db/mapper.h"
#include "edge/display_state.h"
#include "edge/edge_server.h"
#include "models/config.h"
#include "services/customer_service.h"
#include "services/inventory_service.h"
#include "services/pos_service.h"
#include "services/shift_service.h"
#include "services/staff_service.h"
#include "store/localdb.h"

namespace zentrel {

namespace {
// One process-wide hook, shared by every App, guarded by this mutex.
std::mutex hookMu;
ConnectivityHook connectivityHook;  // GUARDED_BY(hookMu)
}  // namespace

// Replaces the hook under the lock; an empty hook makes later notifications do nothing.
void SetConnectivityHook(ConnectivityHook hook) {
  std::lock_guard lock(hookMu);
  connectivityHook = std::move(hook);
}

// Copies the hook under the lock and calls it after releasing it, so a slow hook or one that calls
// SetConnectivityHook cannot block or deadlock other notifiers.
void notifyConnectivityChange(bool online, const std::string& reason) {
  ConnectivityHook hook;
  {
    std::lock_guard lock(hookMu);
    hook = connectivityHook;
  }
  if (hook) hook(online, reason);
}

namespace {
// Gives a missing clock the system clock and always overwrites the task group's clock, so timers,
// stamps and services share one clock.
AppOptions withDefaults(AppOptions options) {
  if (!options.clock) options.clock = SystemClock();
  options.tasks.clock = options.clock;
  return options;
}
}  // namespace

// The services are made once, over the database cell: a reopen or reset reaches them without
// replacing them, and an operation never finds one missing.
App::App(AppOptions options)
    : options_(withDefaults(std::move(options))),
      tasks_(options_.tasks),
      salePostings_(std::make_shared<accounting::SalePostingQueue>()),
      posService_(std::make_shared<services::POSService>(options_.clock)),
      inventoryService_(std::make_shared<services::InventoryService>(db_, options_.clock)),
      staffService_(std::make_shared<services::StaffService>(db_, options_.clock)),
      customerService_(std::make_shared<services::CustomerService>()),
      shiftService_(std::make_shared<services::ShiftService>(db_, options_.clock)),
      displayWindows_(MakeDisplayWindows()) {
  // db_ is declared before the services, so its initializer has run and each service receives the
  // live cell; the cell holds no database until startup calls replaceDatabase.
  wireServices();
  createCloud();
  createCloudSocket();
}

// Stops in the same order as shutdown: edge server and socket first, then the background tasks,
// then the cloud calls.
App::~App() {
  stopEdgeServer();
  stopCloudSocket();
  tasks_.Shutdown();
  stopCloudCalls();
}

// Returns a copy taken under mu_, so callers see a whole context even while startup is setting it.
events::Context App::context() const {
  std::lock_guard lock(mu_);
  return ctx_;
}

void App::startup(events::Context ctx) {
  {
    std::lock_guard lock(mu_);
    ctx_ = ctx;
  }
  // A logger that fails to initialise only produces a warning; start-up goes on.
  if (Status s = logger::Init("Zentrel"); !s.ok()) {
    logger::Warn("Logger init warning", {logger::Err(s.error())});
  }
  logger::Info("Zentrel starting up");

  // The database returned here goes into the cell with the App's clock, then the services are
  // readied for it.
  replaceDatabase(store::InitLocalDB(options_.dbPath));
  logger::Info("local database initialized", {logger::Str("path", options_.dbPath)});

  // The customer display and phone self-checkout server; the till runs on without it.
  startEdgeServer();

  // The identity is only logged when it could be ensured; a failure is passed over silently here.
  if (auto identity = cloud_->terminal().ensureTerminalIdentity(); identity.ok()) {
    logger::Info("terminal identity", {logger::Str("terminal_id", identity->TerminalID),
                                       logger::Str("terminal_name", identity->TerminalName),
                                       logger::Str("status", identity->TerminalStatus)});
  }

  // The hook reads context() at each call, so events go to whatever context is current then, not
  // the one captured at start-up.
  SetConnectivityHook([this](bool online, const std::string& reason) {
    events::Emit(context(), events::Event::kCloudConnectivity, {nlohmann::json{{"online", online}, {"reason", reason}}});
  });

  // The cloud socket starts for the configured tenant and branch, or waits for setup (its
  // loop reads the configuration row again on every turn).
  auto cfg = GetTenantConfig();
  // A failed read or a BranchID of 0 starts the socket with empty tenant and branch; the terminal
  // ID is still passed when the row was read, e.g. TenantID 7, BranchID 0 gives Start("", "", id).
  if (!cfg.ok() || cfg->BranchID == 0) {
    logger::Info("cloud socket waiting for tenant setup");
    cloudSocket_->Start("", "", cfg.ok() ? cfg->TerminalID : "");
  } else {
    logger::SetCompanyAndBranch(cfg->CompanyName, cfg->BranchName);
    logger::Info("cloud socket started", {logger::Str("tenant_id", std::to_string(cfg->TenantID)),
                                          logger::Str("branch_id", std::to_string(cfg->BranchID)),
                                          logger::Str("terminal_id", cfg->TerminalID)});
    // A zero tenant is sent as an empty string while the branch is kept: TenantID 0, BranchID 3
    // gives Start("", "3", id).
    cloudSocket_->Start(cfg->TenantID == 0 ? "" : std::to_string(cfg->TenantID),
                        std::to_string(cfg->BranchID), cfg->TerminalID);
  }

  // A terminal that stopped with sales unbooked (killed, or its posting queue full) books
  // its own backlog now, without waiting for the sync worker or the cloud.
  (void)tasks_.PostKeyed("reconcile ledger",
                         [this](std::stop_token) { reconcileLedgerPostings(); });

  // Shifts left open past their branch's cut-off are closed now and then every minute.
  StartAutoCloseDaemon();

  // The sync worker: record exchange with the cloud, once set-up has bound the terminal.
  startSyncWorker();

  // The customer display opens by itself shortly after start when its settings say so.
  startCustomerDisplayAutoLaunch();

  // The update check and the customer display auto-launch start here, on tasks_, as their
  // subsystems arrive.
}

// Once the page is ready, the only work is sizing the window.
void App::domReady(events::Context ctx) { adjustWindowSize(ctx); }

void App::shutdown(events::Context) {
  {
    std::lock_guard lock(mu_);
    // The flag makes shutdown run once; a second call returns here without stopping anything
    // again.
    if (shutDown_) return;
    shutDown_ = true;
  }
  logger::Info("Zentrel shutting down, cleaning up secondary customer display and services");
  closeCustomerDisplay();
  stopEdgeServer();
  stopCloudSocket();
  tasks_.Shutdown();
  stopCloudCalls();
}

// A null handle passes through unchanged.
db::DbPtr App::withClock(db::DbPtr fresh) const {
  if (fresh) fresh->SetClock(options_.clock);
  return fresh;
}

// createServices runs after Replace so it readies the new database, not the old one.
void App::replaceDatabase(db::DbPtr fresh) {
  db_->Replace(withClock(std::move(fresh)));
  createServices();
}

// reopenMu_ keeps a reopen from overlapping a reset. A live database that answers Ping is kept; a
// failed reopen is only logged, and the cell keeps the old handle.
void App::ensureDBConnected() {
  std::lock_guard lock(reopenMu_);
  db::DbPtr current = db_->Current();
  if (current && current->Ping().ok()) return;
  auto reopened = store::OpenLocalDB(options_.dbPath);
  if (!reopened.ok()) {
    logger::Error("could not reopen the local database", {logger::Err(reopened.error())});
    return;
  }
  replaceDatabase(*reopened);
}

Status App::ResetTerminalData() {
  // No follow-up of the old data may run on the reset database: the queued ones are
  // dropped, the running ones finish first, and new ones wait for the reset to end.
  tasks_.Pause();
  // Queued sale IDs belong to the old data, so they are dropped before the swap.
  salePostings_->Clear();
  // The work runs in a lambda so that tasks_.Resume below is reached on every path, including the
  // early returns of RETURN_IF_ERROR.
  Status result = [this]() -> Status {
    std::lock_guard lock(reopenMu_);
    // Held carts are cleared before the database is replaced, under the same lock as the swap.
    if (posService_) posService_->ClearAllHeldCarts();
    // Swap waits for running operations to finish and holds new ones until the reset is done.
    RETURN_IF_ERROR(db_->Swap([this](db::DbPtr current) -> Result<db::DbPtr> {
      // ResetLocalDB is handed the current handle to reset; its error ends the swap and leaves the
      // cell as it was.
      ASSIGN_OR_RETURN(db::DbPtr fresh, store::ResetLocalDB(options_.dbPath, std::move(current)));
      return withClock(std::move(fresh));
    }));
    // Only reached when the swap succeeded, so services are readied only for the fresh database.
    createServices();
    return Ok();
  }();
  // Background work resumes whether or not the reset succeeded.
  tasks_.Resume();
  return result;
}

// Tries a reconnect first; a cell still empty afterwards gives errDatabaseNotOpen instead of a
// query error.
Result<models::TenantConfig> App::GetTenantConfig() {
  ensureDBConnected();
  db::DbPtr database = currentDB();
  if (!database) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, database->Acquire());
  // No row means "not configured": the mapper's not-found error, which callers test for.
  return db::Query<models::TenantConfig>(*lease).First();
}

AreaDeps App::areaDeps() {
  AreaDeps deps;
  deps.db = db_;
  deps.clock = options_.clock;
  // The Use from Enter is held while run executes, which is what Swap waits for; Current is
  // checked after entering, so run never starts without a database. The closures capture this and
  // must not outlive the App.
  deps.guard = [this](const std::function<Status()>& run) -> Status {
    ensureDBConnected();
    db::DbCell::Use use = db_->Enter();
    if (!db_->Current()) return db::errDatabaseNotOpen;
    return run();
  };
  return deps;
}

SalesDeps App::salesDeps() {
  SalesDeps deps;
  // Assigning through the base reference fills only the AreaDeps part, leaving the sales fields
  // for the lines below.
  static_cast<AreaDeps&>(deps) = areaDeps();
  deps.pos = posService_;
  deps.approvers = &approverThrottle();
  deps.tasks = &tasks_;
  deps.context = [this] { return context(); };
  // The registry's access gate, passed on so sales operations can check a second user, such as an
  // approver.
  deps.verdict = [this](uint64_t userID, const Access& access) {
    return accessVerdict(userID, access);
  };
  return deps;
}

Result<std::string> App::CompleteSale(uint64_t salesRepID, int64_t customerID,
                                      const std::vector<services::SaleItemInput>& items,
                                      double discount, const std::string& paymentMethod) {
  // A fresh SalesDeps is built per call, so it always carries the current guard and services.
  return zentrel::CompleteSale(salesDeps(), salesRepID, customerID, items, discount,
                               paymentMethod);
}

void App::markSaleDirty(const std::string& saleID) { MarkSaleDirty(salesDeps(), saleID); }

// Resolved on every call.
std::string App::GetCloudServerURL() const { return config::ResolveCloudServerURL(); }

std::string App::GetEdgeServerURL() const {
  std::lock_guard lock(mu_);
  return edgeServerURL_;
}

std::map<std::string, nlohmann::json> App::GetCloudSocketStatus() const {
  return cloudSocket_->GetStatus();
}

void App::LogFrontendError(const std::string& message, const std::string& stack, const std::string& componentStack) {
  logger::Error("frontend error", {logger::Str("message", message), logger::Str("stack", stack),
                                   logger::Str("component_stack", componentStack)});
}

std::vector<logger::LogEntry> App::GetAppLogs(int limit) const {
  return logger::ReadLogEntries(logger::LogFilePath(), limit);
}

std::string App::GetLogFilePath() const { return logger::LogFilePath(); }

// Screens up to 1920 x 1200 keep the default maximise. A larger screen gets a window 80 smaller
// than the screen, capped at 1600 x 1000: 2560 x 1440 gives 1600 x 1000, and 1600 x 1250 gives
// 1520 x 1000.
WindowPlan planWindowSize(int width, int height) {
  WindowPlan plan;
  if (width > 1920 || height > 1200) {
    plan.maximise = false;
    plan.width = (width - 80 < 1600 && width > 80) ? width - 80 : 1600;
    plan.height = (height - 80 < 1000 && height > 80) ? height - 80 : 1000;
  }
  return plan;
}

// Returns a pointer into screens, so it is valid only while that vector lives; null only when it
// is empty.
const events::Screen* pickScreen(const std::vector<events::Screen>& screens) {
  for (const auto& s : screens) {
    if (s.isCurrent) return &s;
  }
  for (const auto& s : screens) {
    if (s.isPrimary) return &s;
  }
  return screens.empty() ? nullptr : &screens.front();
}

void App::adjustWindowSize(const events::Context& ctx) {
  // Without a window there is nothing to size.
  if (!ctx || !ctx->window) return;
  events::WindowControl& window = *ctx->window;
  std::vector<events::Screen> screens;
  // When the screen list cannot be read or is empty, the window is just maximised.
  if (!window.Screens(screens) || screens.empty()) {
    window.Maximise();
    return;
  }
  const events::Screen* screen = pickScreen(screens);
  int w = screen->logicalWidth, h = screen->logicalHeight;
  // A zero logical size falls back to the screen's physical size.
  if (w == 0 || h == 0) {
    w = screen->width;
    h = screen->height;
  }
  WindowPlan plan = planWindowSize(w, h);
  if (plan.maximise) {
    window.Maximise();
    return;
  }
  // Leaves the maximised state before the explicit size is applied and the window centred.
  window.Unmaximise();
  window.SetSize(plan.width, plan.height);
  window.Centre();
}

// Each area gets its own dependencies; the callbacks capture this, so the registry must not
// outlive the App.
void App::RegisterOperations(OperationRegistry& registry) {
  registerCoreOperations(registry);
  RegisterInventoryOps(registry, {areaDeps(), inventoryService_});
  RegisterSalesOps(registry, salesDeps());
  RegisterAccountingOps(registry, {areaDeps(), options_.clock});
  // The upload's result is discarded; only the push is started.
  RegisterBooksDocsOps(registry, {areaDeps(), &tasks_, [this] { (void)cloud_->records().PushJournalEntriesToCloud(); }});
  RegisterBooksCalendarOps(registry, {areaDeps(), &tasks_, [this] {
                                        // Calls the journal upload follow-up only when the POS
                                        // service has one.
                                        if (auto up = posService_->FollowUps().uploadJournal) up();
                                      }});
  {
    StaffDeps staff;
    static_cast<AreaDeps&>(staff) = areaDeps();
    staff.staff = staffService_;
    staff.ensureDB = [this] { ensureDBConnected(); };
    RegisterStaffOps(registry, staff);
  }
  RegisterCustomersOps(registry, {areaDeps(), customerService_});
  RegisterDisplayOps(registry, displayDeps());
  {
    DebtorsDeps debtors;
    static_cast<AreaDeps&>(debtors) = areaDeps();
    debtors.tasks = &tasks_;
    // Pushes debtor payments first, then the journal entries, ignoring both results.
    debtors.upload = [this] {
      (void)cloud_->records().PushDebtorPaymentsToCloud();
      (void)cloud_->records().PushJournalEntriesToCloud();
    };
    RegisterDebtorsOps(registry, debtors);
  }
  {
    RefundsDeps refunds;
    static_cast<AreaDeps&>(refunds) = areaDeps();
    refunds.pos = posService_;
    refunds.approvers = &approverThrottle();
    refunds.tasks = &tasks_;
    refunds.postReturn = [this](const std::string& uid) { return postReturnToLedger(uid); };
    refunds.markSaleDirty = [this](const std::string& saleID) { markSaleDirty(saleID); };
    RegisterRefundsOps(registry, refunds);
  }
  {
    LayawaysDeps layaways;
    static_cast<AreaDeps&>(layaways) = areaDeps();
    layaways.approvers = &approverThrottle();
    layaways.tasks = &tasks_;
    layaways.uploadLayaways = [this] { (void)cloud_->records().PushLayawaysToCloud(); };
    layaways.uploadSales = [this] { (void)cloud_->records().PushSalesToCloud(); };
    layaways.uploadJournal = [this] { (void)cloud_->records().PushJournalEntriesToCloud(); };
    layaways.verdict = [this](uint64_t userID, const Access& access) {
      return accessVerdict(userID, access);
    };
    RegisterLayawaysOps(registry, layaways);
  }
  // The cloud operations get no database cell or guard, only the cloud and the thread that runs
  // cloud calls.
  RegisterCloudOps(registry, {cloud_, cloudCalls_});
  RegisterEdgeOps(registry, {&edge::DefaultDisplayFeed(), [this] { return edgeServer(); },
                                [this] { return GetCloudCheckoutURL(); }});
  RegisterPrintingOps(registry);
  RegisterTillOps(registry, {areaDeps()});
  {
    ShiftsDeps shifts;
    static_cast<AreaDeps&>(shifts) = areaDeps();
    shifts.shifts = shiftService_;
    shifts.staff = staffService_;
    shifts.cloud = cloud_;
    shifts.tasks = &tasks_;
    shifts.tenantConfig = [this] { return GetTenantConfig(); };
    shifts.startAutoClose = [this] { StartAutoCloseDaemon(); };
    RegisterShiftsOps(registry, shifts);
  }
  RegisterReportsOps(registry, {areaDeps(), shiftService_});
  {
    // Onboarding gets no AreaDeps either: its handlers reach the configuration only through
    // GetTenantConfig.
    OnboardingDeps onboarding;
    onboarding.cloud = cloud_;
    onboarding.calls = cloudCalls_;
    onboarding.staff = staffService_;
    onboarding.tenantConfig = [this] { return GetTenantConfig(); };
    onboarding.verdict = [this](uint64_t userID, const Access& access) {
      return accessVerdict(userID, access);
    };
    RegisterOnboardingOps(registry, onboarding);
  }
}

// Open operations here can be called before anyone signs in, for start-up and diagnostics.
void App::registerCoreOperations(OperationRegistry& r) {
  Bind(r, "GetTenantConfig", access::Open(), [this] { return GetTenantConfig(); });
  Bind(r, "GetCloudServerURL", access::Open(), [this] { return GetCloudServerURL(); });
  Bind(r, "GetEdgeServerURL", access::Open(), [this] { return GetEdgeServerURL(); });
  Bind(r, "GetCloudSocketStatus", access::Open(), [this] { return GetCloudSocketStatus(); });
  Bind(r, "LogFrontendError", access::Open(), Params("message", "stack", "componentStack"), [this](std::string message, std::string stack, std::string componentStack) {
    LogFrontendError(message, stack, componentStack);
  });
  // Wiping the terminal's data needs the settings write permission.
  Bind(r, "ResetTerminalData", access::Need(perm::kSettingsWrite), [this] { return ResetTerminalData(); });
  // Screens offer a feature only when this program has its operations.
  Bind(r, "HasOperation", access::SignedIn(), Params("name"), [&r](std::string name) { return r.Has(name); });
  Bind(r, "GetAppLogs", access::Open(), Params("limit"), [this](int limit) {
    // Each log entry becomes an object with five keys; no entries give an empty array, not null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : GetAppLogs(limit)) {
      out.push_back({{"time", e.time}, {"level", e.level}, {"msg", e.msg}, {"source", e.source}, {"fields", e.fields}});
    }
    return out;
  });
  Bind(r, "GetLogFilePath", access::Open(), [this] { return GetLogFilePath(); });
}

}  // namespace zentrel
