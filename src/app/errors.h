// Sentinel errors that several subsystems test for. Compare with Error::Is, never by text.
#pragma once

#include "core/result.h"

namespace zentrel {

extern const Error errCloudOffline;       // "offline"
extern const Error errTerminalSuspended;  // "terminal suspended"
extern const Error
    errClientUpdateRequired;  // "this terminal needs updating before it can sync again"
extern const Error
    errTerminalDeregistered;            // "this terminal is no longer registered with the cloud"
extern const Error errPreviewRollback;  // "preview: rolling back, not a real failure"
extern const Error errDatabaseNotOpen;  // "the local database is not open"

}  // namespace zentrel
