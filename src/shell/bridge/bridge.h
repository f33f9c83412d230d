// HeadlessBridge: the front end and every App operation over HTTP on loopback, for machines
// without a display, kiosks and browser tests.
//
//   GET  /?token=T        accepts the run's token once, sets it as an HttpOnly,
//                         SameSite=Strict cookie and redirects to the same path without it
//   POST /rpc/<Operation> JSON array of positional arguments ->
//                         200 result (null when none) | 422 {"error"} | 404 | 400 |
//                         403 {"error", "code"} refused by the operation's access, code
//                         "sign_in_required" or "not_allowed"
//   GET  /events          server-sent events: "event: <name>" and "data: <payloads array>"
//   GET  /<file>          the embedded front end
// Every request needs the cookie or "Authorization: Bearer <token>", else 401. Requests must
// name a loopback Host (no DNS rebinding) and, when they carry an Origin, our own.
//
// Sessions: every client has its own signed-in session, named by a second cookie
// ("zentrel_client_<port>", a random ID the bridge issues). The token link issues it; a
// client that calls without one gets it with the answer to the call that signs it in
// (Login). A session is never shared between clients and ends with the program.
//
// Thread-safety: Start/Stop from one thread; the runtime may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "app/registry.h"
#include "core/result.h"
#include "events/events.h"

namespace zentrel::bridge {

struct BridgeOptions {
  int port = 0;       // 0: any free port
  std::string token;  // empty: a random token for this run
};

class HeadlessBridge {
 public:
  HeadlessBridge(const OperationRegistry& registry, BridgeOptions options);
  ~HeadlessBridge();
  HeadlessBridge(const HeadlessBridge&) = delete;
  HeadlessBridge& operator=(const HeadlessBridge&) = delete;

  // Binds 127.0.0.1 and starts serving on a thread of its own.
  Status Start();
  // Blocks until the server has fully stopped (Stop, or a Quit from the runtime): no handler
  // or event stream runs any more when it returns. Stop from a second thread waits likewise.
  void Wait();
  void Stop();

  int Port() const;
  std::string Token() const;
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string URL() const;
  // The runtime to put into the shell context (events go to /events subscribers).
  std::shared_ptr<events::ShellRuntime> Runtime();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zentrel::bridge
