/*
 * Defines one shared instance of each cloud sentinel error, so callers match the object with
 * Error::Is rather than its message.
 */
#include "cloud/errors.h"

namespace zentrel {

const Error errCloudOffline("offline");
const Error errTerminalSuspended("terminal suspended");
const Error errClientUpdateRequired("this terminal needs updating before it can sync again");
const Error errTerminalDeregistered("this terminal is no longer registered with the cloud");

}  // namespace zentrel
