// Front: the HTTP/1.1 listener of zentrel-cloud, with a small router in the manner of
// cpp-httplib's server, so that handlers stay `void(const httplib::Request&,
// httplib::Response&)`.
//
// Connections are accepted and read asynchronously (Boost.Beast) by a couple of io
// threads; a client that is slow or idle holds only its socket, never a thread. A request's
// header must arrive within a few seconds (an idle keep-alive connection is closed after the
// same time), its body within a minute. Handlers do blocking work, so each request is routed
// on a bounded pool of workers; when every worker is busy and the queue is full, the request
// is answered 503.
//
// One client address holds at most SetConnectionsPerClient connections at once (websockets
// handed over included; loopback too): a connection beyond that is closed as soon as it is
// accepted, and the others, the client's and everyone else's, carry on.
//
// Each route names the largest body it takes (kSmallBody unless it says otherwise; a path no
// route knows takes kSmallBody). A request whose declared length is over its route's bound is
// answered 413 as soon as its header is in, before any of the body is read (a chunked body,
// once it passes the bound); what the client still sends is then read and dropped for a few
// seconds at most, so that a client busy sending hears the answer, and the connection closed.
//
// Routing follows httplib: the pre-routing hook first (it may answer by itself), then the
// first route of the method whose pattern (a regular expression over the whole decoded
// path) matches, its groups in `req.matches`. An unknown path is answered 404, a known path
// of another method 405; the error handler may fill any answer of 400 and above; a handler
// that throws gets the exception handler's answer (500 unless it says otherwise); the
// logger sees every answer.
//
// A websocket handshake on an upgrade route is routed the same way; when its handler
// answers 101 and names who takes the connection, the connection is handed over (stream and
// handshake request, see handover.h) and the front forgets it.
//
// Thread-safety: register routes and hooks before Start. Start and Stop from one thread.
// Handlers and hooks run on the workers, several at once.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace zentrel::cloudserver {

// An admitted websocket connection as it leaves the front (handover.h), and its owner.
struct Handover;
struct HandoverDeleter {
  void operator()(Handover* connection) const;
};
using HandoverPtr = std::unique_ptr<Handover, HandoverDeleter>;

// Request body bounds for routes: the default, ample for sign-in, settings and a terminal's
// own calls; and the one for uploads of the catalogue and of records.
constexpr uint64_t kSmallBody = 64 * 1024;
constexpr uint64_t kLargeBody = 16 * 1024 * 1024;
// Open connections one client address may hold by default.
constexpr int kDefaultConnectionsPerClient = 64;

class Front {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  enum class Routing { kHandled, kUnhandled };
  using PreRouting = std::function<Routing(const httplib::Request&, httplib::Response&)>;
  using ExceptionHandler =
      std::function<void(const httplib::Request&, httplib::Response&, std::exception_ptr)>;
  // Takes over a connection whose websocket handshake was admitted.
  using Takeover = std::function<void(HandoverPtr)>;
  // Decides on a websocket handshake: admits it by answering 101 and returning who takes
  // the connection; any other answer is sent as it is and the connection stays HTTP.
  using UpgradeHandler = std::function<Takeover(const httplib::Request&, httplib::Response&)>;

  Front();
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  // `maxBody`: the largest request body the route takes, in bytes.
  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler, uint64_t maxBody = kSmallBody);
  void Put(const std::string& pattern, Handler handler, uint64_t maxBody = kSmallBody);
  void Patch(const std::string& pattern, Handler handler, uint64_t maxBody = kSmallBody);
  void Delete(const std::string& pattern, Handler handler, uint64_t maxBody = kSmallBody);
  // A GET that must be a websocket handshake; a plain GET of the path is answered 426.
  void Upgrade(const std::string& pattern, UpgradeHandler handler);

  void SetPreRouting(PreRouting hook);
  void SetLogger(Handler logger);
  void SetErrorHandler(Handler handler);
  void SetExceptionHandler(ExceptionHandler handler);
  // How many connections one client address may hold at once; 0: no bound.
  void SetConnectionsPerClient(int most);

  // Binds `host`:`port` (0: any free port) and starts serving; returns the bound port.
  Result<int> Start(const std::string& host, int port);
  // Stops accepting, closes every HTTP connection, lets running handlers finish (queued ones
  // are dropped) and gives closing connections a moment before the io threads end.
  // Connections handed over are their owner's to close, before this is called.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zentrel::cloudserver
