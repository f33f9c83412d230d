// The edge server: a small web server inside the till for the shop's own network. It serves
// the customer display page and its live feed, and the phone self-checkout page whose
// baskets land at the counter as held carts.
//
// Two listeners share one set of routes: plain HTTP (the local and wireless display links)
// and HTTPS with a self-signed certificate made in memory at every start (the phone link).
// Every route but the certificate download and CORS preflights needs the process's session
// token, carried by the links as "t=" and then kept in an HttpOnly, SameSite=Strict cookie
// (Secure over TLS). Request logs name the path only, never the query that holds the token.
//
// Only the till itself (a loopback peer) may change what the display shows through
// POST /api/display/sync: a phone that holds the link can read the display but never drive
// it. The till's own changes arrive through the App (SyncCustomerDisplayEvent).
//
// Thread-safety: Start and Stop from one thread; the getters from any thread once Start has
// returned. Requests are served concurrently, one pooled thread per connection; every
// display stream holds one until its client goes (a heartbeat comment every few seconds
// notices a client that vanished) and the number of streams is bounded by the feed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "edge/display_state.h"
#include "events/events.h"

namespace zentrel::services {
class POSService;
}

namespace zentrel::edge {

// The process's session token: 48 lower-case hex digits from 24 random bytes, made once on
// first use; empty only when the random source failed (then nothing but the certificate and
// preflights is served).
std::string EdgeSessionToken();
// `link` with "?t=<token>" (or "&t=" when it has a query); an empty link or token leaves it.
std::string WithSessionToken(const std::string& link);
// Whether `presented` is the session token, compared in constant time.
bool TokenMatches(std::string_view presented);
// Whether a peer address is the till's own machine (loopback), the only one that may
// change what the display shows.
bool IsTillPeer(const std::string& remoteAddr);
// `link` without its query (for logs: the query carries the token).
std::string WithoutQuery(const std::string& link);

// The LAN address to hand out: from the machine's IPv4 addresses in interface order
// (loopback already left out), the first private one (10/8, 172.16/12, 192.168/16), else
// the last one, else "127.0.0.1".
std::string ChooseLANAddress(const std::vector<std::string>& ipv4);
// The machine's non-loopback IPv4 addresses (4-byte or IPv4-mapped), in interface order.
std::vector<std::string> MachineIPv4Addresses();

struct EdgeServerOptions {
  // Where both listeners bind: every interface for the shop's network; tests use loopback.
  // Bound to one address, the links name that address instead of the LAN address.
  std::string bindHost = "0.0.0.0";
  // How often an idle display stream sends a heartbeat comment.
  std::chrono::milliseconds heartbeat{5000};
  // The addresses the LAN address and the certificate's names come from.
  std::function<std::vector<std::string>()> addresses = MachineIPv4Addresses;
  // Tests: when false no certificate is made and the second listener serves plain HTTP.
  bool tls = true;
};

class EdgeServer {
 public:
  // `db` is followed through reopen and reset; `pos` holds the phone baskets; `context`
  // gives the shell context for front-end events. Seeds `feed` from the configuration.
  EdgeServer(std::shared_ptr<db::DbCell> db, std::shared_ptr<services::POSService> pos,
             std::function<events::Context()> context, DisplayFeed& feed = DefaultDisplayFeed(),
             EdgeServerOptions options = {});
  ~EdgeServer();
  EdgeServer(const EdgeServer&) = delete;
  EdgeServer& operator=(const EdgeServer&) = delete;

  // Opens both listeners and returns the phone link ("https://<lan>:<port>?t=<token>", or
  // http when no certificate could be made or the second listener failed).
  Result<std::string> Start();
  // Ends every stream and both listeners; waits for their threads.
  void Stop();

  int GetLocalHTTPPort() const;  // the plain listener; 0 when it failed
  int GetSecurePort() const;     // the second listener
  std::string GetBoundIP() const;
  std::string CertificatePEM() const;  // empty when none was made
  // "http://127.0.0.1:<http port>/display?t=..." and the same on the LAN address; empty when
  // the plain listener is not up.
  std::string LocalDisplayURL() const;
  std::string WirelessDisplayURL() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zentrel::edge
