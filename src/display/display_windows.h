// The customer display window: puts the display page on the monitor that faces the shopper
// and takes it away again. It starts the display helper program (zentrel-display-windows)
// with the page link and the monitor, or, when the helper is missing or fails, a Chromium
// browser window in application mode with a profile of its own. It tracks what it started,
// tells whether a display is open, and closes displays thoroughly, including ones an earlier
// run left behind.
//
// The helper's pid and log files live in the program's private folder (private_dir.h). A
// process ID read from the pid file is acted on only when /proc says that process runs the
// helper program, so a stale file can never make us stop something else.
//
// Thread-safety: every method may be called from any thread. Open, Close and IsOpen are
// serialised by one display lock (mu_); they run child programs while holding it, so callers
// wait for each other. The last launch record has its own lock. Tasks that wait for started
// processes share only the tracked-process record with the object, which they hold alive.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "display/monitors.h"

namespace zentrel::display {

inline constexpr const char* kHelperName = "zentrel-display-windows";
inline constexpr const char* kPidFileName = "zentrel_display.pid";
inline constexpr const char* kLogFileName = "zentrel_display.log";
inline constexpr const char* kBrowserMarkName = "zentrel_display.browser";

// A display link as it may be logged: everything from the first "?" (the session token
// rides there) is left out.
std::string LoggableLink(const std::string& link);

struct LaunchRecord {
  std::string mode;  // "window", "browser", or empty after a failure
  std::string detail;
};

struct HelperProbe {
  int monitors = 0;
  std::string error;
};

class DisplayWindows {
 public:
  struct Options {
    // The folder the helper is looked for in first; the running program's folder when empty.
    std::string programDir;
    // Browser programs tried, in order, for the fallback window (names found in PATH or
    // absolute paths).
    std::vector<std::string> browsers = {"chromium", "chromium-browser", "google-chrome",
                                         "google-chrome-stable", "microsoft-edge", "brave-browser"};
  };

  DisplayWindows();
  explicit DisplayWindows(Options options);
  ~DisplayWindows();
  DisplayWindows(const DisplayWindows&) = delete;
  DisplayWindows& operator=(const DisplayWindows&) = delete;

  // The helper program's absolute path, or empty when none is installed.
  std::string FindHelper() const;
  // The monitors: the helper's `--list` when it answers with at least one, else the one
  // fallback monitor.
  std::vector<ConnectedDisplay> ListMonitors() const;

  struct OpenRequest {
    std::string url;
    std::string targetID;
    bool fullscreen = true;
    // Run after the previous display is closed and before the new one starts.
    std::function<void()> beforeLaunch;
  };
  // Closes whatever is open, then shows `url` on the chosen monitor; returns the link.
  Result<std::string> Open(const OpenRequest& request);
  // Closes every display (ours, an earlier run's, and browser fallbacks).
  void Close();
  bool IsOpen();

  LaunchRecord LastLaunch() const;
  // The helper's log of its last display run (trimmed), or empty.
  std::string LastFailure() const;
  HelperProbe Probe() const;
  // The folder of the running program.
  std::string ProgramDir() const { return options_.programDir; }
  // The browser profile folder of the fallback window.
  std::string BrowserProfileDir() const;

 private:
  struct Tracked;
  void closeLocked();
  bool startHelper(const std::string& helper, const std::vector<std::string>& args);
  Status openBrowser(const std::optional<ConnectedDisplay>& target, bool fullscreen,
                     const std::string& url, bool helperFailed);
  bool startBrowser(const std::string& browser, const std::vector<std::string>& args);
  void track(pid_t pid, const std::shared_ptr<Tracked>& child);
  void setLaunch(std::string mode, std::string detail);
  std::string filePath(const char* name) const;
  bool isHelperProcess(pid_t pid) const;
  bool isDisplayBrowser(pid_t pid) const;

  Options options_;
  std::mutex mu_;                       // the display lock
  std::shared_ptr<Tracked> tracked_;    // GUARDED_BY(mu_)
  mutable std::mutex launchMu_;
  LaunchRecord launch_;                 // GUARDED_BY(launchMu_)
};

}  // namespace zentrel::display
