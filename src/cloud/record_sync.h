// RecordSync: how the trading records of this terminal and the other terminals of its tenant
// converge on one history through the cloud.
//
// Nine kinds of record travel: sales, customers, debtor payments, layaways, sale returns,
// stock movements, journal entries, shifts and time cards. Each kind is declared once (see
// record_kinds.cpp: its paths, page key, identity, cursor column, version guard, the fields
// a pull may write and its merge rule) and one engine pushes and pulls every kind:
//
//   push  the records changed since their last upload (synced_at null), in batches; the
//         ones the cloud accepted are marked synced in one statement per batch, guarded by
//         the version they were sent with where the kind has one, so a change made while
//         the push was in flight goes out again.
//   pull  pages of what the cloud received since the kind's cursor (rewound two minutes on
//         the first page, "since" inclusive). A page is applied in one transaction together
//         with its cursor, each record under a savepoint of its own, so a page is either
//         applied with its cursor or not at all, and the cursor never moves backwards. An
//         answer too large to hold is asked for again in smaller pages.
//
// SyncAllModules runs the eighteen steps (all pushes, then all pulls) once; a cycle asked
// for while one runs is dropped. Offline, suspended, deregistered and update-required
// errors end a cycle; any other error is logged against its step and the cycle goes on.
//
// Thread-safety: every member may be called from any thread. One cycle runs at a time
// (cycleMu_, taken without waiting); the pushes of one kind are serialised (pushLocks_). Pushes
// started after a trading operation may run beside a cycle: the version guards and the
// "keep a local copy that has not reached the cloud" rule of the pulls keep them apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/requests.h"
#include "cloud/terminal.h"
#include "core/result.h"
#include "core/timeutil.h"

namespace zentrel::cloud {

// ---- Cursors and acknowledgements ----

// RFC 3339 with or without fractions; anything else (also empty) is the zero time.
Time parseCloudTime(std::string_view text);
// An instant as a cursor: UTC, RFC 3339, up to nine fractional digits.
std::string cursorText(const Time& t);
// The cursor moved back by `span`; an empty or unreadable cursor stays as it is.
std::string rewindCursor(const std::string& cursor, std::chrono::seconds span);
// The latest "updated_at" among the objects of body[key]; zero when there is none.
Time newestStampIn(const nlohmann::json& body, const std::string& key);
// The cursor after a page: the newest stamp when the page held records, else the server's
// time; it moves only forwards.
std::string nextPullCursor(const std::string& current, const Time& newest,
                           const std::string& serverTime, size_t records);
// Which of the identities sent the cloud accepted: all of them unless the answer is an
// object with a "synced_ids" list, then those sent that it lists, in the order sent.
std::vector<std::string> acceptedIDs(const std::string& body, const std::vector<std::string>& sent);

// True for errors that make the rest of a cycle pointless: offline, suspended, deregistered,
// update required.
bool syncCycleShouldStop(const Error& err);

// One step of the cycle.
struct SyncStep {
  std::string name;  // "push-sales"
  std::function<Status()> run;
};

// What record sync needs from the application beyond the request layer.
struct RecordSyncHooks {
  // Recomputes the ledger's cached balances after mirrored journal entries changed it.
  std::function<void()> balancesChanged;
};

struct RecordKind;  // record_kinds.h

class RecordSync {
 public:
  RecordSync(Requests& requests, Terminal& terminal);
  ~RecordSync();
  RecordSync(const RecordSync&) = delete;
  RecordSync& operator=(const RecordSync&) = delete;

  void SetHooks(RecordSyncHooks hooks);

  Status PushSalesToCloud();
  Status PushCustomersToCloud();
  Status PushDebtorPaymentsToCloud();
  Status PushLayawaysToCloud();
  Status PushSaleReturnsToCloud();
  Status PushStockMovementsToCloud();
  Status PushJournalEntriesToCloud();
  Status SyncShiftsToCloud();
  Status SyncTimeCardsToCloud();
  Status PullSalesFromCloud();
  Status PullCustomersFromCloud();
  Status PullDebtorPaymentsFromCloud();
  Status PullLayawaysFromCloud();
  Status PullSaleReturnsFromCloud();
  Status PullStockMovementsFromCloud();
  Status PullJournalEntriesFromCloud();
  Status SyncShiftsFromCloud();
  Status SyncTimeCardsFromCloud();

  // The eighteen steps in cycle order.
  const std::vector<SyncStep>& Steps() const { return steps_; }
  // One sync cycle; false (and nothing done) when a cycle was running already.
  bool SyncAllModules();
  // True while a cycle runs.
  bool CycleRunning();

 private:
  Status push(const RecordKind& kind);
  Status pull(const RecordKind& kind);

  Requests& r_;
  Terminal& terminal_;
  RecordSyncHooks hooks_;
  std::vector<SyncStep> steps_;
  std::mutex cycleMu_;  // held for a whole cycle
  // One push of a kind at a time (by the kind's index): a push started after a sale waits
  // for the one already running instead of sending the same records again.
  std::vector<std::unique_ptr<std::mutex>> pushLocks_;
};

}  // namespace zentrel::cloud
