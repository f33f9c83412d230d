// The desktop shell: one GTK window holding a WebKitGTK view of the embedded front end,
// with the operation registry bound to the page.
//
// The page is served from app://zentrel/ (the embedded files, 404 for anything else). It
// calls operations through window.webkit.messageHandlers.zentrel.postMessage({op, args}),
// which resolves to a JSON text {"ok":true,"result":...} or {"ok":false,"error":"..."};
// operations run on worker threads, never on the GTK thread, and only pages of the
// program's own origin get answers. Links and windows leading anywhere else open in the
// system browser instead. Back-end code reaches the page and the window through the
// events::ShellContext handed to the callbacks (formats in page_protocol.h).
//
// The window has one signed-in session (app/session.h): every call of the page runs with it,
// across reloads, until the program stops.
//
// Environment: ZENTREL_DEVTOOLS=1 turns on the web inspector (right click, "Inspect") and
// copies the page's console messages to standard output.
//
// Thread-safety: RunDesktopShell must be called on the process's main thread, once at a
// time. The context's runtime and window objects may be used from any thread and may be
// kept after the shell returns; once the window starts closing they do nothing.
#pragma once

#include <functional>
#include <string>

#include "app/registry.h"
#include "core/result.h"
#include "events/events.h"

namespace zentrel::desktop {

struct WindowOptions {
  std::string title = "Zentrel";
  int width = 1600;
  int height = 1000;
  int minWidth = 800;
  int minHeight = 480;
  // Background behind the page while it loads, and wherever it is transparent.
  int red = 10;
  int green = 11;
  int blue = 15;
  double alpha = 1;
  // First page, relative to the embedded front end.
  std::string startPath = "index.html";
  // When not empty, served as the start page instead of the embedded file (tests).
  std::string inlineStartPage;
  // When not empty, run in each page of the window once its document has loaded (tests
  // drive the real front end with it). Never set by the program itself.
  std::string userScript;
};

// Each runs on the GTK thread with the shell's context: startup once before the page
// loads, domReady once when it has first finished loading, shutdown once when the window
// is closing (before the main loop ends). Empty functions are skipped.
struct ShellCallbacks {
  std::function<void(events::Context)> startup;
  std::function<void(events::Context)> domReady;
  std::function<void(events::Context)> shutdown;
};

// Runs the window until it closes (by the user or through the context's Quit). Fails when
// GTK cannot start (no display). `registry` must outlive the call; the call returns only
// after every running operation has finished.
Status RunDesktopShell(const WindowOptions& options, const OperationRegistry& registry,
                       const ShellCallbacks& callbacks);

}  // namespace zentrel::desktop
