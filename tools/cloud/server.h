// CloudServer: the HTTP side of zentrel-cloud, the tenant's cloud server that terminals
// talk to (REST under "/api/v1/").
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
// Master data: roles are matched by name, staff users by the cloud's own user ID (then the
// previous username sent with a rename, then the username), products by name and category
// (variants by SKU, else name), categories by name. A product's stock is kept per
// branch: an upload sets the quantities of the uploading branch ("X-Branch-ID") and a
// download answers the quantities of the branch asked for, with "X-Server-Time".
//
// Test hooks under "/__test/" exist only when Options::testHooks is set, and answer only
// to loopback callers: mark a tenant deleted, force the next answer of a path, hold the next
// request of a path until released, read an account's current e-mail verification and
// password reset codes.
//
// Every list is answered in pages (query "limit" and "cursor"; headers "X-Has-More" and
// "X-Next-Cursor"), each bounded in items and bytes; see the README.
//
// Thread-safety: Start and Stop from one thread; requests are served on the server's pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/result.h"
#include "storage.h"

namespace httplib {
class Server;
}

namespace zentrel::cloudserver {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  bool testHooks = false;
  std::chrono::hours tokenLifetime{24 * 30};
  // How long an e-mail verification or password reset code is accepted.
  std::chrono::minutes codeLifetime{15};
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
  void Stop();
  // "http://host:port"
  std::string BaseURL() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace zentrel::cloudserver
