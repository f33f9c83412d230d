/*
 * Each record type's Spec() builds its table description once, on the first call, into a
 * function-local static, and returns that same reference from then on. A description is a
 * SchemaBuilder chain: the table name, then the columns in declaration order, with column
 * defaults, NOT NULL marks, JSON exclusions or renames attached to the field just before them, and
 * Build() producing the TableSpec. CataloguePushState is the one spec edited after Build(), to
 * make its product ID the key. TerminalSignOutStatus declares only JSON-only fields and no key.
 */
#include "models/config.h"

#include "db/schema_builder.h"

namespace zentrel::models {

// Default() takes the column default as literal text, so string defaults carry their own single
// quotes ('retail', 'active') while numbers and booleans elsewhere, such as 9600 and true, are
// bare.
const db::TableSpec& TenantConfig::Spec() {
  using C = TenantConfig;
  // A function-local static is initialised exactly once, and C++ makes that first initialisation
  // safe when several threads call Spec() at the same time.
  static const db::TableSpec spec =
      db::SchemaBuilder<C>("TenantConfig")
          .Key("ID", &C::ID)
          .Field("TenantID", &C::TenantID)
          .Field("BranchID", &C::BranchID)
          .Field("BranchName", &C::BranchName)
          .Field("Reference", &C::Reference)
          .Field("IsActive", &C::IsActive)
          .Field("CompanyName", &C::CompanyName)
          .Field("CompanyLogo", &C::CompanyLogo)
          .Field("VatRate", &C::VatRate)
          .Field("BusinessType", &C::BusinessType).Default("'retail'")
          .Field("TerminalID", &C::TerminalID)
          .Field("TerminalName", &C::TerminalName)
          .Field("TerminalStatus", &C::TerminalStatus).Default("'active'")
          .Field("SuspendedReason", &C::SuspendedReason)
          // The bearer token authenticates this terminal to the cloud; it stays in the
          // database and is neither written to nor read from JSON.
          .Field("AccessToken", &C::AccessToken).NoJson()
          .Field("AccessTokenExpiresAt", &C::AccessTokenExpiresAt).NoJson()
          .Field("LastSalesPullAt", &C::LastSalesPullAt)
          .Field("LastCustomersPullAt", &C::LastCustomersPullAt)
          .Field("LastAccountingPullAt", &C::LastAccountingPullAt)
          .Field("LastDebtorPaymentsPullAt", &C::LastDebtorPaymentsPullAt)
          .Field("LastLayawaysPullAt", &C::LastLayawaysPullAt)
          .Field("LastSaleReturnsPullAt", &C::LastSaleReturnsPullAt)
          .Field("LastCataloguePullAt", &C::LastCataloguePullAt)
          .Field("ServerClockOffsetMs", &C::ServerClockOffsetMs)
          .Field("LastStockMovementsPullAt", &C::LastStockMovementsPullAt)
          .Field("LastShiftsPullAt", &C::LastShiftsPullAt)
          // The front end and older terminals know this cursor without the underscore.
          .Field("LastTimeCardsPullAt", &C::LastTimeCardsPullAt).Json("last_timecards_pull_at")
          .Build();
  // The returned reference points at the static and stays valid for the rest of the program.
  return spec;
}

// Only the key and the two identity columns that TenantConfig also holds (TerminalID,
// TerminalName).
const db::TableSpec& MachineIdentity::Spec() {
  using M = MachineIdentity;
  static const db::TableSpec spec =
      db::SchemaBuilder<M>("MachineIdentity")
          .Key("ID", &M::ID)
          .Field("TerminalID", &M::TerminalID)
          .Field("TerminalName", &M::TerminalName)
          .Build();
  return spec;
}

// Attempts and LastError are the retry bookkeeping kept beside the request itself (Method,
// Endpoint, Payload).
const db::TableSpec& SyncTask::Spec() {
  using S = SyncTask;
  static const db::TableSpec spec =
      db::SchemaBuilder<S>("SyncTask")
          .Key("ID", &S::ID)
          .Field("Method", &S::Method)
          .Field("Endpoint", &S::Endpoint)
          .Field("Payload", &S::Payload)
          .Field("CreatedAt", &S::CreatedAt)
          .Field("Attempts", &S::Attempts)
          .Field("LastError", &S::LastError)
          .Field("LastTriedAt", &S::LastTriedAt)
          .Build();
  return spec;
}

// Keeps the same Method, Endpoint, Payload and Attempts columns as SyncTask, but has Reason and
// AbandonedAt instead of CreatedAt, LastError and LastTriedAt.
const db::TableSpec& AbandonedSyncChange::Spec() {
  using A = AbandonedSyncChange;
  static const db::TableSpec spec =
      db::SchemaBuilder<A>("AbandonedSyncChange")
          .Key("ID", &A::ID)
          .Field("Method", &A::Method)
          .Field("Endpoint", &A::Endpoint)
          .Field("Payload", &A::Payload)
          .Field("Reason", &A::Reason)
          .Field("Attempts", &A::Attempts)
          .Field("AbandonedAt", &A::AbandonedAt)
          .Build();
  return spec;
}

const db::TableSpec& CataloguePushState::Spec() {
  using P = CataloguePushState;
  // An immediately invoked lambda lets the built spec be changed before it is frozen into the
  // const static.
  static const db::TableSpec spec = [] {
    // ProductID is declared with Field() rather than Key(), so it becomes field 0 with no key mark
    // yet.
    db::TableSpec s = db::SchemaBuilder<P>("CataloguePushState")
                          .Field("ProductID", &P::ProductID)
                          .Field("Fingerprint", &P::Fingerprint).NotNull()
                          .Build();
    // The key is the product's own ID, so it is a plain primary key: the builder's Key()
    // would make it auto-assigned, and a state must never get an ID of its own.
    s.fields[0].primaryKey = true;
    // The key index refers to field order: 0 is ProductID only because it is the first Field()
    // above, and moving it down would point the key at Fingerprint instead.
    s.primaryKey = 0;
    return s;
  }();
  return spec;
}

// SyncedAt is optional, so an unreported query is stored with a null SyncedAt.
const db::TableSpec& HelpQueryMiss::Spec() {
  using H = HelpQueryMiss;
  static const db::TableSpec spec =
      db::SchemaBuilder<H>("HelpQueryMiss")
          .Key("ID", &H::ID)
          .Field("Query", &H::Query)
          .Field("CreatedAt", &H::CreatedAt)
          .Field("SyncedAt", &H::SyncedAt)
          .Build();
  return spec;
}

// TargetDisplayID's default is quoted ('1') because the field is text, unlike BaudRate's bare
// 9600.
const db::TableSpec& DisplaySetting::Spec() {
  using D = DisplaySetting;
  static const db::TableSpec spec =
      db::SchemaBuilder<D>("DisplaySetting")
          .Key("ID", &D::ID)
          .Field("DisplayType", &D::DisplayType).Default("'graphical'")
          .Field("GraphicalMode", &D::GraphicalMode).Default("'cart'")
          .Field("TargetDisplayID", &D::TargetDisplayID).Default("'1'")
          .Field("Fullscreen", &D::Fullscreen).Default("true")
          .Field("SerialPort", &D::SerialPort)
          .Field("BaudRate", &D::BaudRate).Default("9600")
          .Field("Protocol", &D::Protocol).Default("'esc_pos'")
          .Field("GreetingLine1", &D::GreetingLine1)
          .Field("GreetingLine2", &D::GreetingLine2)
          .Field("AutoLaunch", &D::AutoLaunch).Default("false")
          .Build();
  return spec;
}

// Keyed by Name instead of a numeric ID, so each repair name identifies its row.
const db::TableSpec& AppliedRepair::Spec() {
  using R = AppliedRepair;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("AppliedRepair")
          .Key("Name", &R::Name)
          .Field("AppliedAt", &R::AppliedAt)
          .Build();
  return spec;
}

// Every field is JsonOnly with an explicit snake_case key and no Key() is declared, so this spec
// describes JSON output only.
const db::TableSpec& TerminalSignOutStatus::Spec() {
  using T = TerminalSignOutStatus;
  static const db::TableSpec spec =
      db::SchemaBuilder<T>("TerminalSignOutStatus")
          .JsonOnly("UnsyncedSales", &T::UnsyncedSales, "unsynced_sales")
          .JsonOnly("UnsyncedRecords", &T::UnsyncedRecords, "unsynced_records")
          .JsonOnly("QueuedTasks", &T::QueuedTasks, "queued_tasks")
          .JsonOnly("OpenShift", &T::OpenShift, "open_shift")
          .JsonOnly("OpenShiftUser", &T::OpenShiftUser, "open_shift_user")
          .JsonOnly("Safe", &T::Safe, "safe")
          .JsonOnly("CompanyName", &T::CompanyName, "company_name")
          .JsonOnly("BranchName", &T::BranchName, "branch_name")
          .JsonOnly("TerminalName", &T::TerminalName, "terminal_name")
          .Build();
  return spec;
}

}  // namespace zentrel::models
