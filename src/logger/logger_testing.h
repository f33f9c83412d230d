// Test hooks of the logger. Production code never includes this header.
//
// Thread-safety: resetForTest must not run while other threads log or change the logger.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace zentrel::logger {

// Back to the state before Init: the remote writer is shut down (flushing it), the log file
// is closed, the context values are cleared and the shared logger discards everything.
void resetForTest();

// The "time" text of a line for an instant, in the process's local zone (TZ).
std::string rfc3339Local(std::time_t seconds, int64_t nanos);

}  // namespace zentrel::logger
