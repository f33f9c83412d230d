// Front: the HTTP/1.1 listener of zentrel-cloud, with a small router in the manner of
// cpp-httplib's server, so that handlers stay `void(const httplib::Request&,
// httplib::Response&)`.
//
// Connections are accepted and read asynchronously (Boost.Beast) by a couple of io
// threads; a client that is slow or idle holds only its socket, never a thread. A request's
// header must arrive within a few seconds (an idle keep-alive connection is closed after the
// same time), its body within a minute and no larger than 16 MiB. Handlers do blocking work,
// so each request is routed on a bounded pool of workers; when every worker is busy and the
// queue is full, the request is answered 503.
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

  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  void Put(const std::string& pattern, Handler handler);
  void Patch(const std::string& pattern, Handler handler);
  void Delete(const std::string& pattern, Handler handler);
  // A GET that must be a websocket handshake; a plain GET of the path is answered 426.
  void Upgrade(const std::string& pattern, UpgradeHandler handler);

  void SetPreRouting(PreRouting hook);
  void SetLogger(Handler logger);
  void SetErrorHandler(Handler handler);
  void SetExceptionHandler(ExceptionHandler handler);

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
