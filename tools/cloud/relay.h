// Relay: the websocket side of zentrel-cloud. Terminals keep one socket each, addressed
// "/ws/branch/{tenant}/{branch}[?terminal_id=...]"; the server tells them, as it happens,
// that shared records changed or that something concerns them. Traffic goes from the
// server to the terminals only: one JSON text frame per message. What a terminal sends is
// read and dropped, so that pings are answered and a close is seen.
//
// The server admits a socket (front.h) and hands its connection to Join; from then on the
// socket is in the rooms of its tenant and its branch until it closes. Each socket has a
// queue of its own, bounded: a socket that falls that far behind (a terminal that stopped
// reading) is closed rather than let the queue grow, and the terminal connects again.
//
// Several server processes on one database reach each other's sockets through a fan-out
// (SetFanOut): Publish hands the message to it, and every process, this one included, gives
// what arrives to Deliver. Without a fan-out Publish delivers here directly.
//
// Thread-safety: every member may be called from any thread; Publish never waits for a
// slow socket. The sockets run on the front's io threads, which must outlive them (the
// server stops the front after CloseAll).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "front.h"

namespace zentrel::cloudserver {

class Relay {
 public:
  // Who holds a socket.
  struct Member {
    uint64_t tenantID = 0;
    uint64_t branchID = 0;
    std::string terminalID;  // empty for a socket of no terminal
  };

  Relay();
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Queues `message` (JSON object text) for the sockets of one tenant: every socket of the
  // tenant when `branchID` is 0, else those of that branch. The socket of `exceptTerminal`
  // (when not empty) is skipped, so a terminal is not told about its own change.
  void Publish(uint64_t tenantID, uint64_t branchID, const std::string& message,
               const std::string& exceptTerminal = "");

  // Carries a published message (as one text, see Deliver) to every process. Set before the
  // first Publish; false from it means the message could not be sent and is delivered here
  // only.
  using FanOut = std::function<bool(const std::string& envelope)>;
  void SetFanOut(FanOut fanOut);
  // Delivers an envelope made by Publish to this process's sockets; anything else is
  // dropped.
  void Deliver(const std::string& envelope);

  // Takes over a connection whose handshake was admitted: accepts it and seats the socket
  // in its rooms. Messages published from this call on reach it once it is open.
  void Join(HandoverPtr connection, Member member);

  // Closes every socket (with a close frame where nothing else is being written to it) and
  // closes any later Join at once.
  void CloseAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zentrel::cloudserver
