// RecordSync: the record sync calls of zentrel-cloud. Terminals push the records they made
// (sales, customers, debtor payments, layaways, sale returns, stock movements, journal
// entries, shifts and time cards) as JSON arrays to "/api/v1/tenant/<path>/sync", and pull
// what the tenant's terminals pushed from "/api/v1/tenant/<path>", oldest first.
//
// Pushes: each record is kept under its identity (RecordKind::identity; customers are
// matched by phone, then e-mail, then name), so a push repeated after a lost answer stores
// nothing twice. A push is one storage transaction: all of it is kept or none. A record that
// is not an object or has no identity is skipped; a push of more than kMaxPushRecords
// records or with a record over its kind's bound is refused with 413, a body that is not an
// array with 400. The answer lists the identities kept, as text: {"synced_ids": ["..."]}.
// How a stored record meets a new copy (RecordKind::Merge):
//   kLastWins    the copy replaces it (sales, layaways, customers, journal entries);
//   kFirstWins   it stays as first pushed (debtor payments, returns, stock movements);
//   kKeepClosed  as kLastWins, except that an open copy never reopens a closed record
//                (shifts, time cards).
// A copy equal to the stored record writes nothing, so pulls stay quiet. After a push that
// wrote something, the tenant's other terminals are told through the relay.
//
// Every write takes the tenant's next stamp (Storage::WriteBatch), answered as the record's
// "updated_at": RFC 3339 UTC with microseconds, unique and increasing within the tenant.
// Pulls page by it: "since" (inclusive) and "limit" (default and most kMaxPullRecords),
// each page also bounded in bytes; "has_more" says whether records follow the page. A pull
// leaves out the records whose "terminal_id" is its "exclude_terminal" (terminals ask so for
// accounting entries). Sales pulls also answer the deletions stamped from "since" up to the
// page's last sale ("tombstones"). Pulls are tenant-wide: a terminal picks its branch's.
// Shifts and time cards are kept under "uid": the pushed "cloud_uid", or
// "<terminal_id>:<id>" when it has none.
//
// Thread-safety: every member may be called from any thread; merges of one record are
// serialised by the storage transaction they run in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace zentrel::cloudserver {

class Relay;
class Storage;

// Who pushes or pulls, once the server has checked the token and the terminal's standing.
struct SyncCaller {
  uint64_t tenantID = 0;
  std::string terminalID;  // "X-Terminal-ID"; may be empty
};

// One kind of synced record and how the cloud keeps it.
struct RecordKind {
  enum class Merge { kLastWins, kFirstWins, kKeepClosed };

  const char* kind;      // the storage's document kind
  const char* path;      // under "/api/v1/tenant/": the pull; the push adds "/sync"
  const char* listKey;   // the pull answer's list member; nullptr: the answer is a bare array
  const char* identity;  // the member that names a record; nullptr: matched (customers)
  Merge merge;
  const char* event;  // the relay event after a push that wrote something
};

// The synced kinds, in a fixed order.
const std::vector<RecordKind>& RecordKinds();

constexpr size_t kMaxPushRecords = 500;
constexpr size_t kMaxPullRecords = 500;

class RecordSync {
 public:
  // Checks the bearer token, tenant and terminal of a request; answers the refusal itself
  // and returns nothing when refused.
  using Authenticate =
      std::function<std::optional<SyncCaller>(const httplib::Request&, httplib::Response&)>;

  // `nowMs`: the server's clock, in Unix milliseconds.
  RecordSync(Storage& store, Relay& relay, std::function<int64_t()> nowMs,
             Authenticate authenticate);

  void Push(const RecordKind& kind, const httplib::Request& req, httplib::Response& res);
  void Pull(const RecordKind& kind, const httplib::Request& req, httplib::Response& res);

  // Deletes a tenant's sale and leaves a tombstone that sales pulls answer from then on
  // ("tombstones": [{"sale_id"}]); 404 when there is no such sale. For tests.
  void DeleteSale(uint64_t tenantID, const std::string& saleID, httplib::Response& res);

 private:
  Storage& store_;
  Relay& relay_;
  std::function<int64_t()> nowMs_;
  Authenticate authenticate_;
};

}  // namespace zentrel::cloudserver
