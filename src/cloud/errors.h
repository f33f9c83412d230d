// Sentinel errors of the cloud layer that the application and the page tell apart. Compare
// with Error::Is, never by text.
#pragma once

#include "core/result.h"

namespace zentrel {

extern const Error errCloudOffline;       // "offline"
extern const Error errTerminalSuspended;  // "terminal suspended"
extern const Error
    errClientUpdateRequired;  // "this terminal needs updating before it can sync again"
extern const Error
    errTerminalDeregistered;  // "this terminal is no longer registered with the cloud"

}  // namespace zentrel
