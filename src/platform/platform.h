// The few operating-system services the shell needs beyond GTK: opening a link in the
// user's browser and telling whether a graphical session is there at all.
//
// Thread-safety: both functions may be called from any thread.
#pragma once

#include <string>

#include "core/result.h"

namespace zentrel::platform {

// Opens `url` in the system's default browser (or mail program) through xdg-open, without
// waiting for it. Only http:, https: and mailto: URLs are accepted; anything else is an
// error, so that page content can never make us open a local file or run a handler.
// The helper is started without a shell and reaped in the background. An error is
// returned when the URL is refused or xdg-open cannot be started; what the browser does
// afterwards is not reported.
Status OpenInSystemBrowser(const std::string& url);

// True when the environment names a display (WAYLAND_DISPLAY or DISPLAY is set and not
// empty). Whether that display can really be opened is for the GUI toolkit to find out.
bool DisplayAvailable();

}  // namespace zentrel::platform
