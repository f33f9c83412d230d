// The kinds of record the sync engine (record_sync.h) exchanges with the cloud, each
// declared once: where it is pushed and pulled, how it is identified, its cursor, its
// version guard, and how a pulled record merges into the local database.
//
// Internal to the cloud library. Thread-safety: the declarations are built once and then
// only read; the functions they hold use the connection they are given.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "events/events.h"
#include "models/config.h"

namespace zentrel::cloud {

// One record on its way up.
struct Outgoing {
  std::string identity;  // what the cloud's acknowledgement lists (and the marking matches)
  int version = 0;       // the record's sync version when it was read (versioned kinds)
  nlohmann::json body;
};

// What a merge works with: the page's transaction and the terminal's configuration.
struct MergeContext {
  db::Connection& tx;
  const models::TenantConfig& cfg;
  Time now;
  bool ledgerChanged = false;  // a mirrored journal entry changed account balances
};

// How a kind's pull cursor follows a page.
enum class CursorRule {
  kNewestOrServerTime,  // newest stamp of the page, else its "server_time"
  kNext,                // nextPullCursor: server time only for an empty page
  kNewestOnly,          // newest stamp, no fallback (bare lists carry no server time)
};

struct RecordKind {
  std::string name;  // "sales": the steps are "push-<name>" and "pull-<name>"
  size_t index = 0;  // position in AllKinds()

  // ---- Push ----
  std::string pushPath;
  const db::TableSpec* table = nullptr;
  std::string identityColumn;  // the column the acknowledgement's identities match
  bool versioned = false;      // mark only rows whose sync_version is still the one sent
  bool listsAccepted = false;  // the acknowledgement names what was stored ("synced_ids")
  int batch = 100;
  int batches = 1;
  // Columns filled with this terminal's values when the marked row has them empty.
  std::vector<std::pair<std::string, std::function<db::Value(const models::TenantConfig&)>>>
      fillWhenEmpty;
  // Work before a push (stamping identities on records that have none).
  std::function<Status(db::Connection&, const models::TenantConfig&)> beforePush;
  // The next batch of unsynced records, oldest first.
  std::function<Result<std::vector<Outgoing>>(db::Connection&, const models::TenantConfig&,
                                              int limit)>
      select;

  // ---- Pull ----
  std::string pullPath;
  std::string pageKey;        // the list's key in the answer; empty: the answer is a bare list
  std::string cursorColumn;   // in tenant_configs
  std::string models::TenantConfig::*cursor = nullptr;
  CursorRule cursorRule = CursorRule::kNext;
  int pages = 20;
  bool sendsLimit = true;     // "?limit=500"; bare lists are not limited by the terminal
  size_t fullPage = 500;      // a bare list shorter than this is the last page
  bool needsTerminalID = false;
  // Extra query parameters (already escaped), e.g. "&exclude_terminal=...".
  std::function<std::string(const models::TenantConfig&)> extraQuery;
  // A record that fails to merge stops the pull there (the next pull fetches it again);
  // otherwise it is logged and skipped.
  bool stopAtFailure = false;
  std::optional<events::Event> event;
  // Merges one pulled record; true when it changed the local database.
  std::function<Result<bool>(MergeContext&, const nlohmann::json& record)> merge;
  // After a page's records (the sales tombstones), inside the page's transaction.
  std::function<Status(MergeContext&, const nlohmann::json& answer)> afterPage;
  // Before and after a whole pull (healing duplicates), outside any transaction.
  std::function<void(db::Connection&)> aroundPull;
};

// The nine kinds, in push order: sales, customers, debtor payments, layaways, sale returns,
// stock movements, journal entries, shifts, time cards.
const std::vector<RecordKind>& AllKinds();

// ---- Merge rules shared by the kinds (and tested on their own) ----

// The local variant of a line: by SKU when it has one (and only by SKU), else by ID.
std::optional<uint64_t> resolveLocalVariant(db::Connection& conn, uint64_t variantID,
                                            const std::string& sku);
// The local customer a record names: by phone, else e-mail, else name. Unknown with a phone
// or an e-mail: made here, already synced. Unknown by name alone: none.
std::optional<uint64_t> resolveLocalCustomer(db::Connection& conn, const std::string& name,
                                             const std::string& phone, const std::string& email,
                                             const Time& now);
// Moves a variant's shelf by `change` for a sale made at `saleTime`, unless a stock count
// after the sale already reflects it; never below zero.
Status adjustShelfForRemoteSale(db::Connection& conn, uint64_t variantID, const Time& saleTime,
                                int change);
// Deletes a sale the cloud deleted, unless this terminal has changes of it the cloud has
// not seen.
Status deleteLocalSale(db::Connection& conn, const std::string& saleID);
// The local account for a code seen on a mirrored journal entry, made when missing; 0 for
// an empty code.
Result<uint64_t> resolveMirroredAccount(db::Connection& conn, const models::TenantConfig& cfg,
                                        const std::string& code, const std::string& name);

}  // namespace zentrel::cloud
