// Configuration, identity and sync records: what a terminal knows about itself and its place
// in the cloud (TenantConfig, MachineIdentity), the durable queue of undelivered cloud writes
// (SyncTask, AbandonedSyncChange), per-product catalogue upload fingerprints, two small
// per-terminal records (DisplaySetting, HelpQueryMiss), the register of one-time database
// repairs (AppliedRepair), and the sign-out status returned to the front end.
//
// TenantConfig and DisplaySetting hold at most one row in practice: readers take the first
// (lowest ID). MachineIdentity and AppliedRepair are migrated apart from the other records so
// that a terminal reset does not drop them.
//
// Thread-safety: plain values; specs are built once and then only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/timeutil.h"
#include "db/schema.h"

namespace zentrel::models {

// The terminal's configuration. No row means "terminal not configured". The access token
// fields are stored but never leave the terminal in JSON.
struct TenantConfig {
  uint64_t ID = 0;
  uint64_t TenantID = 0;   // 0: not bound to a tenant
  uint64_t BranchID = 0;   // 0: no branch
  std::string BranchName;
  std::string Reference;
  bool IsActive = false;   // setup finished; the worker syncs only when true
  std::string CompanyName;
  std::string CompanyLogo;
  double VatRate = 0;      // percent, 0 to 100
  std::string BusinessType;    // retail, food_hospitality, services; 'retail' when empty
  std::string TerminalID;      // lower-case UUID text, made once
  std::string TerminalName;
  std::string TerminalStatus;  // active, suspended, deregistered; 'active' when empty
  std::string SuspendedReason;
  std::string AccessToken;           // never serialised
  std::string AccessTokenExpiresAt;  // never serialised; kept as the server sent it
  // Pull cursors: RFC 3339 UTC text (the catalogue cursor holds the server's own text).
  std::string LastSalesPullAt;
  std::string LastCustomersPullAt;
  std::string LastAccountingPullAt;
  std::string LastDebtorPaymentsPullAt;
  std::string LastLayawaysPullAt;
  std::string LastSaleReturnsPullAt;
  std::string LastCataloguePullAt;
  int64_t ServerClockOffsetMs = 0;  // server clock minus local clock
  std::string LastStockMovementsPullAt;
  std::string LastShiftsPullAt;
  std::string LastTimeCardsPullAt;  // JSON key "last_timecards_pull_at"

  static const db::TableSpec& Spec();
};

// A reset-proof copy of the terminal's identity.
struct MachineIdentity {
  uint64_t ID = 0;
  std::string TerminalID;
  std::string TerminalName;

  static const db::TableSpec& Spec();
};

// One undelivered cloud write waiting in the durable queue; drained in CreatedAt order.
struct SyncTask {
  uint64_t ID = 0;
  std::string Method;    // POST, PUT or DELETE
  std::string Endpoint;  // path below the cloud base URL, with its leading "/"
  std::string Payload;   // the exact JSON body
  Time CreatedAt;
  int Attempts = 0;      // 10 or more: stuck
  std::string LastError;
  std::string LastTriedAt;  // RFC 3339 UTC text without fractions

  static const db::TableSpec& Spec();
};

// A queued write the system gave up on, kept for the user to review and dismiss.
struct AbandonedSyncChange {
  uint64_t ID = 0;
  std::string Method;
  std::string Endpoint;
  std::string Payload;
  std::string Reason;
  int Attempts = 0;
  Time AbandonedAt;

  static const db::TableSpec& Spec();
};

// Per product, the fingerprint of the catalogue data last uploaded. Keyed by the product's
// own ID (not auto-assigned).
struct CataloguePushState {
  uint64_t ProductID = 0;
  std::string Fingerprint;

  static const db::TableSpec& Spec();
};

// A help-search query that found nothing, kept until reported to the cloud.
struct HelpQueryMiss {
  uint64_t ID = 0;
  std::string Query;  // trimmed, at most 120 bytes
  Time CreatedAt;
  std::optional<Time> SyncedAt;  // null until reported

  static const db::TableSpec& Spec();
};

// Customer-display and pole-display settings of this terminal. Zero values take the column
// defaults on insert (graphical, cart, "1", full screen, 9600 baud, esc_pos).
struct DisplaySetting {
  uint64_t ID = 0;
  std::string DisplayType;
  std::string GraphicalMode;
  std::string TargetDisplayID;
  bool Fullscreen = false;
  std::string SerialPort;
  int BaudRate = 0;
  std::string Protocol;
  std::string GreetingLine1;
  std::string GreetingLine2;
  bool AutoLaunch = false;

  static const db::TableSpec& Spec();
};

// One completed one-time database repair, by name.
struct AppliedRepair {
  std::string Name;
  Time AppliedAt;

  static const db::TableSpec& Spec();
};

// Not stored: what signing this terminal out would lose, for the front end.
struct TerminalSignOutStatus {
  int64_t UnsyncedSales = 0;
  int64_t UnsyncedRecords = 0;
  int64_t QueuedTasks = 0;
  bool OpenShift = false;
  std::string OpenShiftUser;
  bool Safe = false;  // no unsynced records, no queued tasks, no open shift
  std::string CompanyName;
  std::string BranchName;
  std::string TerminalName;

  static const db::TableSpec& Spec();
};

}  // namespace zentrel::models
