// The program's private folder for run-time files (the display helper's pid and log files,
// print files): $XDG_RUNTIME_DIR/zentrel when the session has a runtime folder, else
// $XDG_STATE_HOME/zentrel (~/.local/state/zentrel). It is made with mode 0700 and refused
// when it belongs to someone else or others may write in it. The display helper program
// finds the same folder by the same rule.
//
// Thread-safety: callable from any thread.
#pragma once

#include <string>

#include "core/result.h"

namespace zentrel::display {

Result<std::string> PrivateDirectory();

}  // namespace zentrel::display
