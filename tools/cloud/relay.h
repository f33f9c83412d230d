// Relay: the websocket side of zentrel-cloud. Terminals keep one socket each, addressed
// "/ws/branch/{tenant}/{branch}[?terminal_id=...]"; the server tells them, as it happens,
// that shared records changed or that something concerns them. Traffic goes from the
// server to the terminals only: one JSON text frame per message.
//
// Thread-safety: every member may be called from any thread; Publish never waits for a
// slow socket (each socket has a bounded queue of its own).
#pragma once

#include <cstdint>
#include <string>

namespace zentrel::cloudserver {

class Relay {
 public:
  // Queues `message` (JSON object text) for the sockets of one tenant: every socket of the
  // tenant when `branchID` is 0, else those of that branch. The socket of `exceptTerminal`
  // (when not empty) is skipped, so a terminal is not told about its own change.
  void Publish(uint64_t tenantID, uint64_t branchID, const std::string& message,
               const std::string& exceptTerminal = "");
};

}  // namespace zentrel::cloudserver
