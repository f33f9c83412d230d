// Loopback addresses for tests that need a server which is not there: a port on 127.0.0.1
// that was free a moment ago and on which nothing listens (a connection is refused at once).
//
// Thread-safety: plain functions.
#pragma once

#include <string>

namespace zentrel::testing {

int ClosedLoopbackPort();
// "http://127.0.0.1:<ClosedLoopbackPort()>".
std::string ClosedLoopbackURL();

}  // namespace zentrel::testing
