// CloudServer: zentrel-cloud, the tenant's cloud server that terminals talk to: REST under
// "/api/v1/" and the terminals' sockets under "/ws/", on one host and port.
//
// The front (front.h) reads requests asynchronously with limits on header and body size
// and time, so that slow or idle clients hold no thread, and runs the handlers on a bounded
// pool of workers. It bounds the connections of each client address
// (Options::connectionsPerClient), and each route its request bodies: small ones for
// accounts, terminals and settings, large ones for catalogue and record uploads.
//
// Accounts sign up and sign in with an e-mail and a password; every other call carries a
// bearer token that names one tenant, and sees only that tenant's data. A terminal (named
// by "X-Terminal-ID") that an administrator suspended is answered 423, one that was removed
// is answered 401, except where a terminal must still learn its standing (registration and
// its own status). Management calls (suspend, rename, remove a terminal; reset the admin
// PIN) need the tenant's account password.
//
// No mail is sent: an e-mail verification or password reset code is written to the log
// (and readable through the test hook). Codes expire after Options::codeLifetime.
//
// Guessing is limited (Options::limits): a code is void after a few wrong tries, and wrong
// codes, wrong passwords (sign-in) and wrong account passwords (management calls) are
// counted per address, per tenant and per client address. An attempt beyond a limit is
// answered 429 before anything is compared. The counts live in the storage, so they hold
// across restarts and for every server on one database.
//
// Tokens: signing up or in issues a token for the account. A terminal that registers with
// a token binds it to its terminal ID: from then on it is accepted only with that
// "X-Terminal-ID", and not at all once the terminal is removed. Validation replaces the
// token it was called with (the old one stops working at once); a password reset revokes
// every token of the account; expired tokens are dropped.
//
// Records are bounded per kind (413 beyond the bound, nothing stored); a sign-up for an
// address that has an account is answered 409, also when two arrive at once.
//
// Master data: roles are matched by name, staff users by the cloud's own user ID (then the
// previous username sent with a rename, then the username), products by name and category
// (variants by SKU, else name), categories by name. A product's stock is kept per
// branch: an upload sets the quantities of the uploading branch ("X-Branch-ID") and a
// download answers the quantities of the branch asked for, with "X-Server-Time".
//
// Sockets (relay.h): a terminal opens "/ws/branch/{tenant}/{branch}[?terminal_id=...]" with
// its bearer token, checked as for the REST calls ("terminal_id" in the place of
// "X-Terminal-ID"), and, when Options::relaySecret is set, "X-Relay-Secret"; anything else is
// refused with an HTTP answer before the upgrade. A suspended terminal keeps its socket so
// that it hears of its reinstatement. The server tells the sockets of a tenant of a
// terminal's status change ("terminal_status_changed") and of the tenant's deletion
// ("tenant_deleted"); frames carry "tenant_id" and "branch_id" as text.
//
// Test hooks under "/__test/" exist only when Options::testHooks is set, and answer only
  // to loopback callers: mark a tenant deleted, delete a sale (leaving a tombstone for pulls),
  // force the next answer of a path, hold the next request of a path until released, read an
  // account's current e-mail verification and password reset codes, publish any message to a
  // tenant's or a branch's sockets.
//
// Record sync (record_sync.h): terminals push their sales, customers, debtor payments,
// layaways, sale returns, stock movements, journal entries, shifts and time cards, and pull
// the tenant's, paged by the cloud's own "updated_at" stamp. A push that changed something
// is announced on the relay to the tenant's other terminals.
//
// Every other list is answered in pages (query "limit" and "cursor"; headers "X-Has-More"
// and "X-Next-Cursor"), each bounded in items and bytes; see the README.
//
// Thread-safety: Start and Stop from one thread; requests are served on the front's workers,
// sockets on its io threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "front.h"
#include "storage.h"

namespace zentrel::cloudserver {

// At most `max` attempts in `window`.
struct AttemptRule {
  int max = 0;
  std::chrono::minutes window{0};
};

struct Limits {
  int codeTries = 5;                         // wrong tries of one code before it is void
  AttemptRule codesPerAddress{10, std::chrono::minutes(60)};
  AttemptRule codesPerClient{30, std::chrono::minutes(15)};
  AttemptRule signInPerAddress{10, std::chrono::minutes(15)};
  AttemptRule signInPerClient{50, std::chrono::minutes(15)};
  AttemptRule accountProofPerTenant{10, std::chrono::minutes(15)};
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  bool testHooks = false;
  std::chrono::hours tokenLifetime{24 * 30};
  // How long an e-mail verification or password reset code is accepted.
  std::chrono::minutes codeLifetime{15};
  Limits limits;
  // When set, a socket is admitted only with this value in "X-Relay-Secret".
  std::string relaySecret;
  // Connections one client address may hold at once (0: no bound); see front.h.
  int connectionsPerClient = kDefaultConnectionsPerClient;
  // Clock in Unix milliseconds; the system clock when empty.
  std::function<int64_t()> nowMs;
};

class CloudServer {
 public:
  CloudServer(Options options, std::unique_ptr<Storage> storage);
  ~CloudServer();
  CloudServer(const CloudServer&) = delete;
  CloudServer& operator=(const CloudServer&) = delete;

  // Binds and starts serving; returns the bound port.
  Result<int> Start();
  // Closes the sockets and every connection; handlers under way finish first.
  void Stop();
  // "http://host:port"
  std::string BaseURL() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zentrel::cloudserver
