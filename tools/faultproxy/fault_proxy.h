// FaultProxy: a reverse proxy for tests that sits between terminals and zentrel-cloud on
// loopback and misbehaves on purpose. It forwards plain HTTP/1.1 requests to one target
// and, per request, may drop the request, throw the answer away, send the request twice,
// delay or hold it back, cut the answer short, answer 500/502 itself, or never answer.
// Websocket upgrades pass through untouched (bytes spliced both ways) and no fault is ever
// drawn for them; only a cut link ends them.
//
// Faults are drawn from a generator seeded at construction: the same seed, plan and order
// of requests give the same faults. Every request draws the same amount of randomness
// whatever the plan, so changing one rate does not shift the faults drawn for the others.
//
// Thread-safety: Start and Stop belong to the owning thread. SetPlan, SetLinkCut, Counters
// and BaseURL may be called from any thread at any time, also while requests are in flight.
// All network work runs on one thread of the proxy's own; Stop ends every open connection
// and hold at once and joins it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"

namespace zentrel::faultproxy {

// Probabilities (0..1) of each fault for one request; the default plan injects nothing.
// The outcomes that decide a request's fate (dropRequest .. timeout) are exclusive: one draw
// picks at most one of them, in the order declared, so their rates should add up to at most
// 1. A delay and a reorder hold are drawn on their own and may come on top of any of them.
struct FaultPlan {
  double dropRequest = 0;       // not forwarded; the client's connection is closed
  double dropAnswer = 0;        // forwarded and processed; the answer is lost, connection closed
  double duplicateRequest = 0;  // forwarded twice, one after the other; the client gets the first
  double cut = 0;               // forwarded; the answer stops halfway through, connection closed
  double status500 = 0;         // answered 500 with a JSON error, not forwarded
  double status502 = 0;         // answered 502 with a JSON error, not forwarded
  double timeout = 0;           // never answered: held open up to timeoutHold, then closed
  double delay = 0;             // waits up to maxDelay before being forwarded
  double reorder = 0;           // held up to reorderWindow, released once a later request passed
  std::chrono::milliseconds maxDelay{200};
  std::chrono::milliseconds reorderWindow{200};
  std::chrono::milliseconds timeoutHold{30000};
};

// What the proxy has done so far, for test diagnostics.
struct FaultCounters {
  uint64_t connections = 0;  // client connections accepted
  uint64_t refused = 0;      // connections closed on arrival because the link was cut
  uint64_t requests = 0;     // requests read from clients (websocket upgrades included)
  uint64_t forwarded = 0;    // copies sent to the target (a duplicated request counts 2)
  uint64_t droppedRequests = 0;
  uint64_t droppedAnswers = 0;
  uint64_t duplicated = 0;
  uint64_t cut = 0;
  uint64_t injected5xx = 0;
  uint64_t timedOut = 0;
  uint64_t delayed = 0;
  uint64_t reordered = 0;
  uint64_t websockets = 0;      // upgrades passed through
  uint64_t targetFailures = 0;  // the target could not be reached or sent no answer (502)
};

class FaultProxy {
 public:
  // `targetBaseURL` is "http://host:port" with an optional path prefix put before every
  // request's path.
  explicit FaultProxy(std::string targetBaseURL, FaultPlan plan = {}, uint64_t seed = 1);
  ~FaultProxy();  // stops
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // Listens on 127.0.0.1:`port` (0 picks a free one) and returns the bound port. Fails
  // when the target URL is not plain http, its host does not resolve, or the port is taken.
  // A proxy starts once.
  Result<int> Start(int port = 0);
  // Closes every connection (websockets and held requests too) and joins the proxy's
  // thread. Safe to call twice.
  void Stop();

  // "http://127.0.0.1:PORT" once started, else empty.
  std::string BaseURL() const;
  // Applies to requests read from now on.
  void SetPlan(FaultPlan plan);
  // While the link is cut, new connections are closed on arrival and the open ones,
  // websockets included, are closed now: the terminal is offline. Requests being held or
  // delayed are dropped rather than forwarded.
  void SetLinkCut(bool cut);
  FaultCounters Counters() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zentrel::faultproxy
