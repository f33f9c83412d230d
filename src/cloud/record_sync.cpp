// The engine behind every kind of synchronised record: one push loop, one pull loop, the
// cursor rules and the sync cycle. What differs between kinds is declared in
// record_kinds.cpp.
#include "cloud/record_sync.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "cloud/errors.h"
#include "cloud/http.h"
#include "cloud/record_kinds.h"
#include "core/text.h"
#include "db/database.h"
#include "logger/logger.h"

namespace zentrel::cloud {

using nlohmann::json;

namespace {

// The first page of every pull asks from two minutes before the stored cursor, so records stamped
// just before it are fetched again; each merge therefore sees some records it has already stored.
constexpr std::chrono::seconds kCursorRewind{120};
// The starting page size; a pull shrinks its own copy when an answer is too large to hold and
// never grows it back.
constexpr int kPullLimit = 500;

// The identity a pulled record names itself by, for messages.
std::string recordLabel(const json& rec) {
  // Keys are tried in this order and only string values count, so a record whose only identity is
  // a numeric "id" is labelled "(without identity)".
  for (const char* key : {"uid", "client_uid", "id"})
    if (rec.is_object() && rec.contains(key) && rec[key].is_string()) return rec[key].get<std::string>();
  return "(without identity)";
}

}  // namespace

// ---- Cursors and acknowledgements ----

Time parseCloudTime(std::string_view text) {
  // Only full RFC 3339 stamps are accepted: at least 20 characters with 'T' at index 10 and a
  // zone. Anything else, including the empty string, gives the zero Time, which callers treat as
  // no cursor.
  std::string t = Trimmed(std::string(text));
  // RFC 3339 only: a date and a time with its "T" and an offset or "Z".
  if (t.size() < 20 || t[10] != 'T') return Time();
  const char last = t.back();
  // A zone is a trailing 'Z' or 'z', or an offset such as "+02:00", where the sixth character from
  // the end is '+' or '-' and the third from the end is ':'.
  const bool zoned = last == 'Z' || last == 'z' ||
                     (t.size() > 6 && (t[t.size() - 6] == '+' || t[t.size() - 6] == '-') &&
                      t[t.size() - 3] == ':');
  if (!zoned) return Time();
  auto parsed = Time::Parse(t);
  return parsed ? *parsed : Time();
}

// Cursors are always written in UTC, so stored cursors share one zone whatever offset the stamp
// they came from carried.
std::string cursorText(const Time& t) { return t.InUTC().JsonText(); }

std::string rewindCursor(const std::string& cursor, std::chrono::seconds span) {
  // A cursor that does not parse, including an empty one, comes back unchanged, so an empty cursor
  // still sends no "since".
  Time t = parseCloudTime(cursor);
  if (t.IsZero()) return cursor;
  return cursorText(t.Add(-std::chrono::duration_cast<std::chrono::nanoseconds>(span)));
}

// Returns the zero Time when the key is missing, is not an array, or none of its entries has a
// string "updated_at" that parses.
Time newestStampIn(const json& body, const std::string& key) {
  Time newest;
  if (!body.is_object() || !body.contains(key) || !body[key].is_array()) return newest;
  for (const auto& rec : body[key]) {
    if (!rec.is_object() || !rec.contains("updated_at") || !rec["updated_at"].is_string())
      continue;
    Time t = parseCloudTime(rec["updated_at"].get<std::string>());
    if (t > newest) newest = t;
  }
  return newest;
}

std::string nextPullCursor(const std::string& current, const Time& newest,
                           const std::string& serverTime, size_t records) {
  // A non-empty page offers its newest stamp and an empty page offers the server time. The cursor
  // only moves forward: a page rewound to 09:58 against a cursor of 10:00 leaves it at 10:00.
  Time candidate = records > 0 ? newest : parseCloudTime(serverTime);
  if (!candidate.IsZero() && candidate > parseCloudTime(current)) return cursorText(candidate);
  return current;
}

// An answer that does not parse, is not an object, or lacks "synced_ids" (or has it null) counts
// every sent identity as accepted. A non-array "synced_ids" counts none. Otherwise the result is
// the sent identities it lists, in sent order: sent [a,b,c] with ["c","a","x"] gives [a,c].
std::vector<std::string> acceptedIDs(const std::string& body, const std::vector<std::string>& sent) {
  json answer = json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("synced_ids") ||
      answer["synced_ids"].is_null())
    return sent;
  const json& listed = answer["synced_ids"];
  std::vector<std::string> ids;
  if (!listed.is_array()) return ids;
  std::vector<std::string> named;
  for (const auto& v : listed)
    if (v.is_string()) named.push_back(v.get<std::string>());
  // Sorted so that each sent identity is found by binary search.
  std::sort(named.begin(), named.end());
  for (const auto& s : sent)
    if (std::binary_search(named.begin(), named.end(), s)) ids.push_back(s);
  return ids;
}

// Only these four errors end a cycle; any other failed step is logged and the next step still
// runs.
bool syncCycleShouldStop(const Error& err) {
  return err.Is(errCloudOffline) || err.Is(errTerminalSuspended) ||
         err.Is(errClientUpdateRequired) || err.Is(errTerminalDeregistered);
}

// ---- The engine ----

RecordSync::RecordSync(Requests& requests, Terminal& terminal) : r_(requests), terminal_(terminal) {
  const auto& kinds = AllKinds();
  // One mutex per kind, found by RecordKind::index, so two pushes of one kind never overlap while
  // different kinds may push at once.
  for (size_t i = 0; i < kinds.size(); ++i) pushLocks_.push_back(std::make_unique<std::mutex>());
  using S = RecordSync;
  // The cycle runs the steps in this order: every push, then every pull, each group in AllKinds()
  // order.
  const std::vector<std::pair<std::string, Status (S::*)()>> steps = {
      {"push-sales", &S::PushSalesToCloud},
      {"push-customers", &S::PushCustomersToCloud},
      {"push-debtor-payments", &S::PushDebtorPaymentsToCloud},
      {"push-layaways", &S::PushLayawaysToCloud},
      {"push-sale-returns", &S::PushSaleReturnsToCloud},
      {"push-stock-movements", &S::PushStockMovementsToCloud},
      {"push-accounting", &S::PushJournalEntriesToCloud},
      {"push-shifts", &S::SyncShiftsToCloud},
      {"push-timecards", &S::SyncTimeCardsToCloud},
      {"pull-sales", &S::PullSalesFromCloud},
      {"pull-customers", &S::PullCustomersFromCloud},
      {"pull-debtor-payments", &S::PullDebtorPaymentsFromCloud},
      {"pull-layaways", &S::PullLayawaysFromCloud},
      {"pull-sale-returns", &S::PullSaleReturnsFromCloud},
      {"pull-stock-movements", &S::PullStockMovementsFromCloud},
      {"pull-accounting", &S::PullJournalEntriesFromCloud},
      {"pull-shifts", &S::SyncShiftsFromCloud},
      {"pull-timecards", &S::SyncTimeCardsFromCloud},
  };
  // The init-capture copies the member pointer, because structured bindings cannot be captured
  // directly before C++20.
  for (const auto& [name, fn] : steps) steps_.push_back({name, [this, fn = fn] { return (this->*fn)(); }});
}

RecordSync::~RecordSync() = default;

void RecordSync::SetHooks(RecordSyncHooks hooks) { hooks_ = std::move(hooks); }

namespace {
// Throws if AllKinds() has fewer kinds than the index asked for.
const RecordKind& kindAt(size_t i) { return AllKinds().at(i); }
}  // namespace

// The indices below must match each kind's position in AllKinds(), which is also its `index`
// field.
Status RecordSync::PushSalesToCloud() { return push(kindAt(0)); }
Status RecordSync::PushCustomersToCloud() { return push(kindAt(1)); }
Status RecordSync::PushDebtorPaymentsToCloud() { return push(kindAt(2)); }
Status RecordSync::PushLayawaysToCloud() { return push(kindAt(3)); }
Status RecordSync::PushSaleReturnsToCloud() { return push(kindAt(4)); }
Status RecordSync::PushStockMovementsToCloud() { return push(kindAt(5)); }
Status RecordSync::PushJournalEntriesToCloud() { return push(kindAt(6)); }
Status RecordSync::SyncShiftsToCloud() { return push(kindAt(7)); }
Status RecordSync::SyncTimeCardsToCloud() { return push(kindAt(8)); }
Status RecordSync::PullSalesFromCloud() { return pull(kindAt(0)); }
Status RecordSync::PullCustomersFromCloud() { return pull(kindAt(1)); }
Status RecordSync::PullDebtorPaymentsFromCloud() { return pull(kindAt(2)); }
Status RecordSync::PullLayawaysFromCloud() { return pull(kindAt(3)); }
Status RecordSync::PullSaleReturnsFromCloud() { return pull(kindAt(4)); }
Status RecordSync::PullStockMovementsFromCloud() { return pull(kindAt(5)); }
Status RecordSync::PullJournalEntriesFromCloud() { return pull(kindAt(6)); }
Status RecordSync::SyncShiftsFromCloud() { return pull(kindAt(7)); }
Status RecordSync::SyncTimeCardsFromCloud() { return pull(kindAt(8)); }

namespace {

// Marks the accepted records of one version group synced, in one statement. Rows changed
// since they were read (a higher sync version) are left unsynced.
Status markSynced(db::Connection& conn, const RecordKind& kind, const models::TenantConfig& cfg,
                  const std::vector<std::string>& ids, std::optional<int> version, const Time& now) {
  // Nothing is run for an empty list; "IN ()" would not be valid SQL.
  if (ids.empty()) return Ok();
  // Table and column names are joined into the text from the kind's declaration; only the values
  // are bound as parameters.
  std::string sql = "UPDATE \"" + kind.table->table + "\" SET synced_at = ?";
  std::vector<db::Value> args{db::V(now)};
  // Each listed column keeps its value unless it is NULL or ''. Only then does it take the value
  // computed from this terminal's configuration.
  for (const auto& [column, value] : kind.fillWhenEmpty) {
    sql += ", " + column + " = CASE WHEN " + column + " IS NULL OR " + column + " = '' THEN ? ELSE " +
           column + " END";
    args.push_back(value(cfg));
  }
  sql += " WHERE " + kind.identityColumn + " IN (";
  for (size_t i = 0; i < ids.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    args.push_back(db::V(ids[i]));
  }
  sql += ")";
  // With a version, rows edited after they were read now carry a higher sync_version, match
  // nothing, and stay unsynced for the next push.
  if (version) {
    sql += " AND sync_version = ?";
    args.push_back(db::V(*version));
  }
  // The count is not checked, so an accepted identity with no matching row is passed over
  // silently.
  ASSIGN_OR_RETURN(int64_t changed, conn.Run(sql, args));
  (void)changed;
  return Ok();
}

}  // namespace

Status RecordSync::push(const RecordKind& kind) {
  // Held for the whole push, across the network request.
  std::lock_guard serial(*pushLocks_[kind.index]);
  auto cfg = terminal_.ensureTerminalIdentity();
  // Without a terminal identity or a database there is nothing to push; this is reported as
  // success so the cycle carries on.
  if (!cfg.ok()) return Ok();
  db::DbPtr d = r_.database();
  if (!d) return Ok();

  // Each batch is read on its own lease, which is released before the request, so no connection is
  // held while waiting on the cloud.
  for (int n = 0; n < kind.batches; ++n) {
    std::vector<Outgoing> batch;
    {
      ASSIGN_OR_RETURN(auto lease, d->Acquire());
      if (kind.beforePush) RETURN_IF_ERROR(kind.beforePush(*lease, *cfg));
      auto read = kind.select(*lease, *cfg, kind.batch);
      if (!read.ok()) return Wrapf(read.error(), "reading the %s to upload", kind.name.c_str());
      batch = std::move(*read);
    }
    // No unsynced records are left.
    if (batch.empty()) return Ok();

    json body = json::array();
    std::vector<std::string> sent;
    for (auto& o : batch) {
      sent.push_back(o.identity);
      body.push_back(std::move(o.body));
    }
    CloudReply reply = r_.cloudRequestWithConfig("POST", kind.pushPath, &body, *cfg);
    if (!reply.ok()) return reply.error;
    // Frees the sent JSON before the marking step.
    body = json();  // the batch's text is no longer needed

    // Kinds whose acknowledgement names nothing count every record sent as accepted once the
    // request succeeds.
    std::vector<std::string> accepted = kind.listsAccepted ? acceptedIDs(reply.body, sent) : sent;
    // Stopping is needed here: the rows stay unsynced and oldest first, so reading again would
    // return the same batch.
    if (accepted.empty()) return Ok();
    const Time now = r_.now();
    {
      ASSIGN_OR_RETURN(auto lease, d->Acquire());
      if (kind.versioned) {
        std::map<std::string, int> versionOf;
        // Grouped by the version each record had when read, so each UPDATE binds one version. For
        // example, a@3, b@3 and c@5 become two statements.
        for (const auto& o : batch) versionOf[o.identity] = o.version;
        std::map<int, std::vector<std::string>> groups;
        for (const auto& id : accepted) groups[versionOf[id]].push_back(id);
        for (const auto& [version, ids] : groups) {
          Status s = markSynced(*lease, kind, *cfg, ids, version, now);
          if (!s.ok())
            return Wrapf(s.error(), "marking %zu %s synced", ids.size(), kind.name.c_str());
        }
      } else {
        Status s = markSynced(*lease, kind, *cfg, accepted, std::nullopt, now);
        if (!s.ok())
          return Wrapf(s.error(), "marking %zu %s synced", accepted.size(), kind.name.c_str());
      }
    }
    logger::Info("records pushed to the cloud",
                 {logger::Str("kind", kind.name), logger::Int("count", static_cast<int64_t>(batch.size())),
                  logger::Int("accepted", static_cast<int64_t>(accepted.size())),
                  logger::Str("terminal", cfg->TerminalName)});
    // A short batch means no unsynced rows remain, which saves one empty read.
    if (static_cast<int>(batch.size()) < kind.batch) return Ok();
  }
  return Ok();
}

Status RecordSync::pull(const RecordKind& kind) {
  auto found = terminal_.ensureTerminalIdentity();
  if (!found.ok()) return Ok();
  // A snapshot of the configuration; the cursor below is read from it once per pull.
  const models::TenantConfig cfg = std::move(*found);
  if (kind.needsTerminalID && cfg.TerminalID.empty()) return Ok();
  db::DbPtr d = r_.database();
  if (!d) return Ok();

  // Runs before and after the pull; if no connection can be had, the hook is skipped silently.
  auto around = [&] {
    if (!kind.aroundPull) return;
    if (auto lease = d->Acquire(); lease.ok()) kind.aroundPull(**lease);
  };
  around();

  // The member pointer picks which of the configuration's cursor fields this kind reads.
  std::string cursor = cfg.*kind.cursor;
  int limit = kPullLimit;
  bool ledgerChanged = false;
  Status result = Ok();
  // `page` grows only at the loop's end, so retries of an oversized page do not use up pages.
  for (int page = 0; page < kind.pages;) {
    // Later pages start from the cursor the previous page committed.
    const std::string since = page == 0 ? rewindCursor(cursor, kCursorRewind) : cursor;
    std::string url = kind.pullPath;
    char sep = '?';
    auto param = [&](const std::string& text) {
      url += sep + text;
      sep = '&';
    };
    if (kind.sendsLimit) param("limit=" + std::to_string(limit));
    if (kind.extraQuery) param(kind.extraQuery(cfg));
    // With an empty cursor no "since" is sent and the cloud is asked from the start.
    if (!since.empty()) param("since=" + escapePathSegment(since));

    CloudReply reply = r_.cloudRequestWithConfig("GET", url, nullptr, cfg);
    if (!reply.ok()) {
      // An answer longer than we hold in memory: the same page again, smaller.
      if (reply.status >= 200 && reply.status < 300 && kind.sendsLimit && limit > 1) {
        limit = std::max(1, limit / 4);
        logger::Warn("a pull page was too large; asking for smaller pages",
                     {logger::Str("kind", kind.name), logger::Int("limit", limit)});
        continue;
      }
      result = reply.error;
      break;
    }
    json answer = json::parse(reply.body, nullptr, false);
    // The raw text is no longer needed once parsed.
    reply.body.clear();
    const json* list = nullptr;
    if (kind.pageKey.empty()) {
      if (answer.is_array()) list = &answer;
    } else if (answer.is_object()) {
      // Static, so the pointer stays valid. An object answer without the page key is read as an
      // empty page.
      static const json empty = json::array();
      list = answer.contains(kind.pageKey) ? &answer[kind.pageKey] : &empty;
      if (!list->is_array()) list = nullptr;
    }
    if (list == nullptr) {
      result = Errorf("could not read the cloud's %s: the answer is not a page", kind.name.c_str());
      break;
    }
    const std::string serverTime =
        answer.is_object() && answer.contains("server_time") && answer["server_time"].is_string()
            ? answer["server_time"].get<std::string>()
            : std::string();

    size_t changed = 0;
    bool stopped = false;
    Error failure;
    std::string next = cursor;
    // One transaction per page, and the cursor is written inside it, so records and cursor commit
    // together. If it fails, neither is kept and the next pull fetches the page again.
    Status applied = d->InTx([&](db::Connection& tx) -> Status {
      changed = 0;
      stopped = false;
      MergeContext ctx{tx, cfg, r_.now()};
      Time newest;
      for (const auto& rec : *list) {
        // A savepoint per record, so a failed merge undoes only that record's writes.
        RETURN_IF_ERROR(tx.Exec("SAVEPOINT pulled_record"));
        auto merged = kind.merge(ctx, rec);
        if (!merged.ok()) {
          RETURN_IF_ERROR(tx.Exec("ROLLBACK TO pulled_record; RELEASE pulled_record"));
          // The failed record's stamp is never read and afterPage is skipped. The cursor therefore
          // follows only the records merged before it.
          if (kind.stopAtFailure) {
            failure = Wrapf(merged.error(), "mirror %s record %s", kind.name.c_str(),
                            recordLabel(rec).c_str());
            stopped = true;
            break;
          }
          // A skipped record's stamp still counts toward `newest`, so the cursor can move past it.
          logger::Warn("a record from the cloud could not be stored",
                       {logger::Str("kind", kind.name), logger::Err(merged.error())});
        } else {
          RETURN_IF_ERROR(tx.Exec("RELEASE pulled_record"));
          if (*merged) ++changed;
        }
        if (rec.is_object() && rec.contains("updated_at") && rec["updated_at"].is_string()) {
          Time t = parseCloudTime(rec["updated_at"].get<std::string>());
          if (t > newest) newest = t;
        }
      }
      if (!stopped && kind.afterPage) RETURN_IF_ERROR(kind.afterPage(ctx, answer));
      ledgerChanged = ledgerChanged || ctx.ledgerChanged;

      // Passing 1 as the count makes nextPullCursor use the stamp given. Under
      // kNewestOrServerTime, an empty page moves the cursor to "server_time". Under kNext, a
      // non-empty page with no parseable stamps leaves it in place.
      switch (stopped ? CursorRule::kNewestOnly : kind.cursorRule) {
        case CursorRule::kNewestOrServerTime:
          next = nextPullCursor(cursor, newest.IsZero() ? parseCloudTime(serverTime) : newest,
                                serverTime, 1);
          break;
        case CursorRule::kNext:
          next = nextPullCursor(cursor, newest, serverTime, list->size());
          break;
        case CursorRule::kNewestOnly:
          next = nextPullCursor(cursor, newest, "", 1);
          break;
      }
      // Written only when it moved forward.
      if (next != cursor) {
        ASSIGN_OR_RETURN(int64_t n, tx.Run("UPDATE tenant_configs SET " + kind.cursorColumn +
                                               " = ? WHERE id = ?",
                                           {db::V(next), db::V(cfg.ID)}));
        (void)n;
      }
      return Ok();
    });
    if (!applied.ok()) {
      result = Wrapf(applied.error(), "could not store the cloud's %s", kind.name.c_str());
      break;
    }
    // The in-memory cursor follows only after the page committed.
    cursor = next;
    // Emitted after commit, once per page, with the count of records that changed the database.
    if (changed > 0 && kind.event) r_.emit(*kind.event, json{{"count", changed}});
    if (stopped) {
      result = failure;
      break;
    }
    // The pull ends on an empty page. It also ends on a bare list shorter than fullPage, or on an
    // object page without a true "has_more".
    if (list->empty()) break;
    if (kind.pageKey.empty()) {
      if (list->size() < kind.fullPage) break;
    } else if (!answer.value("has_more", false)) {
      break;
    }
    ++page;
  }
  // Called once per pull, after the loop, even when the pull failed.
  if (ledgerChanged && hooks_.balancesChanged) hooks_.balancesChanged();
  // The after-pull hook runs whether or not the pull succeeded.
  around();
  return result;
}

// ---- The cycle ----

bool RecordSync::CycleRunning() {
  // The answer can be outdated as soon as it is returned.
  if (!cycleMu_.try_lock()) return true;
  cycleMu_.unlock();
  return false;
}

bool RecordSync::SyncAllModules() {
  // An overlapping call returns false at once instead of waiting.
  std::unique_lock cycle(cycleMu_, std::try_to_lock);
  if (!cycle.owns_lock()) return false;

  // A failed registration does not stop the cycle; being offline is not even logged.
  if (Status s = terminal_.RegisterTerminalWithCloud(); !s.ok() && !s.error().Is(errCloudOffline))
    logger::Printf("[sync] terminal registration: %s", s.error().Message().c_str());
  // A suspended terminal only refreshes its status and runs no steps, yet still reports that a
  // cycle ran.
  if (terminal_.IsTerminalSuspended()) {
    (void)terminal_.RefreshTerminalStatus();
    return true;
  }
  // Every step runs in order; only an error from syncCycleShouldStop skips the rest.
  for (const auto& step : steps_) {
    Status s = step.run();
    if (s.ok()) continue;
    if (syncCycleShouldStop(s.error())) break;
    logger::Printf("[sync] %s: %s", step.name.c_str(), s.error().Message().c_str());
  }
  return true;
}

}  // namespace zentrel::cloud
