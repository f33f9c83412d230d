// Where the program keeps its files on this machine, and private folder creation.
//
// The data folder: $ZENTREL_DATA_DIR when set (the terminal's folder only); else $APPDATA/<app> when APPDATA is set (one
// setting moves data and logs together); else $XDG_DATA_HOME/<app>; else
// ~/.local/share/<app>. Logs live in <data folder>/logs, so a user finds both in one place.
//
// Folders the program makes are private to the user (0700); a folder that already exists
// keeps its mode (pointing the data at $HOME must not change who can read $HOME).
//
// Thread-safety: functions only read the environment.
#pragma once

#include <string>

#include "core/result.h"

namespace zentrel::paths {

// The data folder for `app` by the rule above, not created; "." when no rule applies.
std::string DataDirectory(const std::string& app = "Zentrel");
// <data folder>/logs.
std::string LogDirectory(const std::string& app = "Zentrel");
// The user's home folder ($HOME, else the password database); empty when unknown.
std::string HomeDirectory();
// mkdir -p: each folder made is 0700; existing folders are left as they are.
Status MakePrivateDirectories(const std::string& dir);
// Creates `path` as an empty file with mode 0600 when it does not exist yet; an existing
// file keeps its mode.
Status CreatePrivateFile(const std::string& path);

}  // namespace zentrel::paths
