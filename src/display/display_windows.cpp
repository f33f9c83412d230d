/*
 * Shows the customer display on Linux and takes it away again. It first tries the display helper
 * program and falls back to a Chromium-family browser in app mode with its own profile. Open holds
 * mu_, closes what ran before, asks the helper's --list for monitors and picks a target before
 * starting anything. Each started process gets a shared Tracked record and a detached task that
 * waits for its end; the start methods then wait a short settle time so a program that exits at
 * once counts as a failure. Close and IsOpen also look beyond the tracked child, using the pid
 * file, the browser mark file and scans of this user's processes.
 */
#include "display/display_windows.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/paths.h"
#include "core/text.h"
#include "display/private_dir.h"
#include "display/process.h"
#include "logger/logger.h"

namespace zentrel::display {

namespace fs = std::filesystem;

namespace {

// Timeout for the helper's --list and --kill runs; the grace below is handed to StopProcess for
// each process it stops.
constexpr int kQueryTimeoutMs = 10000;
constexpr int kStopGraceMs = 3000;
// How long a just-started helper or browser must keep running before it is believed to have opened
// a window.
constexpr auto kHelperSettle = std::chrono::milliseconds(1200);
constexpr auto kBrowserWait = std::chrono::milliseconds(6000);
constexpr auto kBrowserPoll = std::chrono::milliseconds(400);
// Last folder of the browser profile path, and also the text written into the browser mark file.
constexpr std::string_view kProfileMark = "customer-display-profile";

// Reads the /proc/self/exe link; on error the result is empty, and FindHelper then tries only its
// relative candidates.
std::string runningProgramDir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

// The command line as it may be logged: links without their query.
std::string commandText(const std::vector<std::string>& args) {
  // Arguments are joined with single spaces, and any argument holding "://" is cut by
  // LoggableLink, including the browser's "--app=" argument.
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += a.find("://") != std::string::npos ? LoggableLink(a) : a;
  }
  return out;
}

// Rounds to the nearest integer before printing, so 1919.6 becomes "1920" and -0.5 becomes "-1".
std::string whole(double v) { return std::to_string(std::llround(v)); }

}  // namespace

std::string LoggableLink(const std::string& link) {
  size_t q = link.find('?');
  return q == std::string::npos ? link : link.substr(0, q) + "?…";
}

// A process this object started, with what its waiting task learnt about its end. `ended`
// turns true before the process is reaped, so while it is false the process ID is still
// the child's and may be signalled.
struct DisplayWindows::Tracked {
  // Set by track before the waiting task starts; the task reads it and never changes it.
  pid_t pid = 0;
  std::string command;
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;  // GUARDED_BY(m)
  // The raw wait status from waitpid, decoded with WIFEXITED/WTERMSIG by startHelper.
  int status = 0;      // GUARDED_BY(m)

  // True until the waiting task has seen the exit through waitid.
  bool alive() {
    std::lock_guard lock(m);
    return !ended;
  }
};

DisplayWindows::DisplayWindows() : DisplayWindows(Options{}) {}

DisplayWindows::DisplayWindows(Options options) : options_(std::move(options)) {
  if (options_.programDir.empty()) options_.programDir = runningProgramDir();
}

DisplayWindows::~DisplayWindows() = default;

// Empty when the private folder cannot be had, and every caller then skips its file work.
std::string DisplayWindows::filePath(const char* name) const {
  Result<std::string> dir = PrivateDirectory();
  return dir.ok() ? *dir + "/" + name : std::string();
}

// Candidates are tried in order and the first regular, executable file wins. Relative ones resolve
// against the current working directory. The result is made absolute and canonical when that
// succeeds, or else returned as written.
std::string DisplayWindows::FindHelper() const {
  const fs::path d = options_.programDir;
  std::vector<fs::path> candidates;
  if (!d.empty()) {
    candidates = {d / kHelperName, d / ".." / "lib" / "zentrel" / kHelperName,
                  d / ".." / "share" / "zentrel" / kHelperName,
                  d / ".." / "tools" / "display-windows" / kHelperName};
  }
  candidates.push_back(fs::path("tools") / "display-windows" / kHelperName);
  candidates.push_back(fs::path(kHelperName));
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(c, ec) || access(c.c_str(), X_OK) != 0) continue;
    fs::path abs = fs::weakly_canonical(fs::absolute(c, ec), ec);
    return ec ? c.string() : abs.string();
  }
  return "";
}

// The helper's answer is used only when it exits with 0, prints something other than blanks, and
// ParseMonitorList accepts the output. Any other outcome yields the single fallback monitor.
std::vector<ConnectedDisplay> DisplayWindows::ListMonitors() const {
  if (std::string helper = FindHelper(); !helper.empty()) {
    RunResult r = RunAndWait({helper, "--list"}, kQueryTimeoutMs);
    if (r.exitCode == 0 && !Trimmed(r.out).empty()) {
      if (auto list = ParseMonitorList(r.out)) return *list;
    }
  }
  return {FallbackMonitor()};
}

// Tells apart four cases for a status page: no helper (zero monitors, empty error), not started,
// non-zero exit, and output that is not a monitor list. A negative exit code is reported as the
// helper having been stopped.
HelperProbe DisplayWindows::Probe() const {
  HelperProbe probe;
  std::string helper = FindHelper();
  if (helper.empty()) return probe;
  RunResult r = RunAndWait({helper, "--list"}, kQueryTimeoutMs);
  if (!r.started) {
    probe.error = Trimmed(r.err);
    return probe;
  }
  if (r.exitCode != 0) {
    std::string status = r.exitCode < 0 ? std::string("the helper was stopped")
                                        : "exit status " + std::to_string(r.exitCode);
    std::string said = Trimmed(r.err);
    probe.error = said.empty() ? status : status + ": " + said;
    return probe;
  }
  auto list = ParseMonitorList(r.out);
  if (!list) {
    probe.error = "the helper ran but did not answer with a list of monitors";
    return probe;
  }
  probe.monitors = static_cast<int>(list->size());
  return probe;
}

std::string DisplayWindows::LastFailure() const {
  std::string path = filePath(kLogFileName);
  return path.empty() ? "" : Trimmed(ReadSmallFile(path));
}

LaunchRecord DisplayWindows::LastLaunch() const {
  std::lock_guard lock(launchMu_);
  return launch_;
}

void DisplayWindows::setLaunch(std::string mode, std::string detail) {
  std::lock_guard lock(launchMu_);
  launch_ = {std::move(mode), std::move(detail)};
}

// XDG_CONFIG_HOME is used only when it is absolute, then HOME/.config, then the temp folder. For
// example, HOME=/home/u gives /home/u/.config/Zentrel/customer-display-profile. isDisplayBrowser
// matches command lines against this exact text, so it must come out the same on every call.
std::string DisplayWindows::BrowserProfileDir() const {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (std::string home = paths::HomeDirectory(); !home.empty()) {
    base = home + "/.config";
  } else {
    base = fs::temp_directory_path().string();
  }
  return base + "/Zentrel/" + std::string(kProfileMark);
}

// Only the executable's file name is compared, so any program with that name counts as the helper.
bool DisplayWindows::isHelperProcess(pid_t pid) const {
  std::string exe = ProcessExecutable(pid);
  return !exe.empty() && fs::path(exe).filename() == kHelperName;
}

// A substring search of the process's command line for the profile argument that openBrowser
// passes.
bool DisplayWindows::isDisplayBrowser(pid_t pid) const {
  std::string cmd = ProcessCommandLine(pid);
  return cmd.find("--user-data-dir=" + BrowserProfileDir()) != std::string::npos;
}

// waitid with WNOWAIT sees the exit without reaping. `ended` therefore turns true while the
// process ID still names the unreaped child and cannot yet belong to another process. waitpid then
// reaps it, and both calls retry on EINTR.
void DisplayWindows::track(pid_t pid, const std::shared_ptr<Tracked>& child) {
  child->pid = pid;
  // The waiting task owns its share of the record, never the object.
  std::thread([child] {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    {
      std::lock_guard lock(child->m);
      child->ended = true;
    }
    int status = 0;
    while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(child->m);
      child->status = status;
    }
    child->cv.notify_all();
  }).detach();
}

// Succeeds only if the helper is still running after kHelperSettle, and only then becomes
// tracked_. An earlier end is logged with its exit status or signal and the helper's own log.
bool DisplayWindows::startHelper(const std::string& helper, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {helper};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string command = commandText(argv);
  pid_t pid = StartDetachedOutput(argv);
  if (pid < 0) {
    logger::Warn("customer display window would not start",
                 {logger::Str("command", command), logger::Str("error", std::strerror(errno))});
    return false;
  }
  auto child = std::make_shared<Tracked>();
  child->command = command;
  track(pid, child);
  std::unique_lock lock(child->m);
  // The predicate form returns true as soon as the child has ended, and false only when the settle
  // time runs out with it still running.
  if (child->cv.wait_for(lock, kHelperSettle, [&] { return child->ended; })) {
    int status = child->status;
    lock.unlock();
    std::string exit = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                         : "stopped by signal " + std::to_string(WTERMSIG(status));
    logger::Warn("customer display window exited immediately",
                 {logger::Str("command", command), logger::Str("exit", exit),
                  logger::Str("reason", LastFailure())});
    return false;
  }
  lock.unlock();
  tracked_ = child;
  return true;
}

// Polls every kBrowserPoll until a window seems shown, the child ends, or kBrowserWait passes. A
// child that ended still counts as shown if another of this user's processes carries the profile.
// In that case the browser handed its window over, and true is returned without anything to track.
bool DisplayWindows::startBrowser(const std::string& browser, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {browser};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string command = commandText(argv);
  pid_t pid = StartDetachedOutput(argv);
  if (pid < 0) {
    logger::Warn("browser would not start for the customer display",
                 {logger::Str("command", command), logger::Str("error", std::strerror(errno))});
    return false;
  }
  auto child = std::make_shared<Tracked>();
  child->command = command;
  track(pid, child);
  auto deadline = std::chrono::steady_clock::now() + kBrowserWait;
  for (;;) {
    bool shown = child->alive() ? isDisplayBrowser(pid)
                                : !FindOwnProcesses([this](pid_t p) { return isDisplayBrowser(p); })
                                       .empty();
    if (shown) {
      // A browser that cannot show a window (no display) exits at once: give it the same
      // moment as the helper before believing it.
      {
        std::unique_lock lock(child->m);
        child->cv.wait_for(lock, kHelperSettle, [&] { return child->ended; });
      }
      if (child->alive()) {
        tracked_ = child;
        return true;
      }
      // A browser that handed its window to one already running for the profile has ended:
      // nothing of ours to track, the mark file says a display is open.
      if (!FindOwnProcesses([this](pid_t p) { return isDisplayBrowser(p); }).empty()) return true;
      break;
    }
    if (!child->alive() || std::chrono::steady_clock::now() >= deadline) break;
    std::unique_lock lock(child->m);
    child->cv.wait_for(lock, kBrowserPoll, [&] { return child->ended; });
  }
  logger::Warn("no browser window appeared for the customer display",
               {logger::Str("command", command)});
  // The alive() check stops the signalling once the waiting task has seen the child end.
  StopProcess(pid, kStopGraceMs, [child](pid_t) { return child->alive(); });
  return false;
}

// Folder creation and chmod errors are ignored; the browser start decides. Candidates containing
// '/' must be executable files, while bare names go straight to StartDetachedOutput. The mark file
// is written only after a successful start, and IsOpen takes its presence as an open display.
Status DisplayWindows::openBrowser(const std::optional<ConnectedDisplay>& target, bool fullscreen,
                                   const std::string& url, bool helperFailed) {
  const std::string profile = BrowserProfileDir();
  std::error_code ec;
  fs::create_directories(profile, ec);
  chmod(profile.c_str(), 0700);
  std::vector<std::string> args = {"--app=" + url, "--user-data-dir=" + profile, "--no-first-run",
                                   "--no-default-browser-check"};
  if (target) {
    args.push_back("--window-position=" + whole(target->X) + "," + whole(target->Y));
    args.push_back("--window-size=" + whole(target->Width) + "," + whole(target->Height));
  }
  if (fullscreen) args.push_back("--start-fullscreen");
  for (const std::string& candidate : options_.browsers) {
    if (candidate.find('/') != std::string::npos && access(candidate.c_str(), X_OK) != 0) continue;
    if (!startBrowser(candidate, args)) continue;
    if (std::string mark = filePath(kBrowserMarkName); !mark.empty()) {
      std::ofstream(mark, std::ios::trunc) << kProfileMark;
    }
    std::string name = fs::path(candidate).filename().string();
    setLaunch("browser", Format("A browser window (%s). The display helper could not be used.",
                                name.c_str()));
    logger::Info("customer display opened in a browser window", {logger::Str("browser", name)});
    return Ok();
  }
  // The two error texts tell the user whether a helper was tried and failed, or whether no helper
  // was there at all.
  if (helperFailed) {
    return Error(
        "the customer display would not open: the display window could not start on this "
        "machine, and no browser was available to fall back on");
  }
  return Error(
      "the customer display could not be opened: there is no display helper installed and no "
      "Chromium browser to fall back on");
}

// Order: close the old display, run beforeLaunch, list the monitors, then the helper, then the
// browser. The helper is used only when it is found and a target monitor was chosen. A helper
// without a target goes to the browser with helperFailed false and no error logged.
Result<std::string> DisplayWindows::Open(const OpenRequest& request) {
  std::lock_guard lock(mu_);
  closeLocked();
  if (request.beforeLaunch) request.beforeLaunch();
  std::vector<ConnectedDisplay> monitors = ListMonitors();
  std::optional<ConnectedDisplay> target = ChooseTargetMonitor(monitors, request.targetID);
  std::string helper = FindHelper();
  bool helperFailed = false;
  if (!helper.empty() && target) {
    // Removing the old log lets LastFailure report only this start.
    if (std::string log = filePath(kLogFileName); !log.empty()) unlink(log.c_str());
    // --parent-pid carries this process's ID so that closeLocked can find this run's helpers by
    // their command line.
    std::vector<std::string> args = {
        "--parent-pid", std::to_string(getpid()),
        "--target-id",  target->ID,
        "--name",       target->Name,
        "--url",        request.url,
        "--fullscreen", request.fullscreen ? "true" : "false",
        "--bounds",     whole(target->X) + "," + whole(target->Y) + "," + whole(target->Width) +
                            "," + whole(target->Height)};
    if (startHelper(helper, args)) {
      setLaunch("window", Format("Its own window, on %s.", target->Name.c_str()));
      logger::Info("customer display opened in its own window",
                   {logger::Str("helper", helper), logger::Str("display", target->Name)});
      return request.url;
    }
    logger::Error("the customer display helper would not start; falling back to a browser window",
                  {logger::Str("helper", helper), logger::Str("helper_said", LastFailure())});
    helperFailed = true;
  } else if (helper.empty()) {
    logger::Error("no customer display helper is installed; falling back to a browser window",
                  {logger::Str("looked_in", options_.programDir),
                   logger::Str("expected", kHelperName)});
  }
  if (Status s = openBrowser(target, request.fullscreen, request.url, helperFailed); !s.ok()) {
    setLaunch("", s.error().Message());
    logger::Error("customer display could not be opened", {logger::Err(s.error())});
    return s.error();
  }
  return request.url;
}

void DisplayWindows::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
}

// Steps in order: the helper's --kill, the tracked child, then any helpers started by this
// process, then every process using the display browser profile, and last the mark and pid files.
// The caller must hold mu_.
void DisplayWindows::closeLocked() {
  std::shared_ptr<Tracked> child = std::move(tracked_);
  tracked_.reset();
  if (std::string helper = FindHelper(); !helper.empty()) {
    (void)RunAndWait({helper, "--kill"}, kQueryTimeoutMs);
  }
  if (child) StopProcess(child->pid, kStopGraceMs, [child](pid_t) { return child->alive(); });
  // Helpers of an earlier run are the helper's own --kill's business; here only ours.
  const std::string ours = std::string("--parent-pid") + '\0' + std::to_string(getpid()) + '\0';
  auto helperCheck = [this, &ours](pid_t p) {
    return isHelperProcess(p) && ProcessCommandLine(p).find(ours) != std::string::npos;
  };
  for (pid_t pid : FindOwnProcesses(helperCheck)) StopProcess(pid, kStopGraceMs, helperCheck);
  auto browserCheck = [this](pid_t p) { return isDisplayBrowser(p); };
  for (pid_t pid : FindOwnProcesses(browserCheck)) StopProcess(pid, kStopGraceMs, browserCheck);
  for (const char* name : {kBrowserMarkName, kPidFileName}) {
    if (std::string path = filePath(name); !path.empty()) unlink(path.c_str());
  }
}

// Open when any of three signs holds: the pid file names a running helper, the browser mark file
// exists, or the tracked child is alive. The pid text must be wholly a positive decimal, so "4321"
// is accepted and "4321x" is not.
bool DisplayWindows::IsOpen() {
  std::lock_guard lock(mu_);
  if (std::string pidFile = filePath(kPidFileName); !pidFile.empty()) {
    std::string text = Trimmed(ReadSmallFile(pidFile));
    char* end = nullptr;
    long pid = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
    if (pid > 0 && end != nullptr && *end == '\0' && isHelperProcess(static_cast<pid_t>(pid)))
      return true;
  }
  if (std::string mark = filePath(kBrowserMarkName); !mark.empty() && access(mark.c_str(), F_OK) == 0)
    return true;
  return tracked_ && tracked_->alive();
}

}  // namespace zentrel::display
