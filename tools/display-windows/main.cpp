// zentrel-display-windows: shows one web page (the customer display) in a window of its own
// on a chosen monitor. The till starts it with the page link and the monitor, asks it for
// the monitors (--list) and asks it to close an open display (--kill).
//
// One display runs per private folder (below): a display run closes the one named in the pid
// file and every other instance of this program that keeps its files there before writing its
// own pid file. A process named in the pid file is only signalled when /proc says it runs this
// same program. The pid and log files live in the program's private folder
// ($XDG_RUNTIME_DIR/zentrel, else $XDG_STATE_HOME/zentrel or ~/.local/state/zentrel), the same
// folder the till reads.
//
// The window closes, and the program exits, when the user closes it, on SIGTERM or SIGINT,
// or when the process given by --parent-pid ends (watched through a pidfd).
#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "display_pick.h"

namespace {

using displaypick::Display;

// Both files are placed in the private folder by filePath; without such a folder neither is
// written.
constexpr const char* kPidFile = "zentrel_display.pid";
constexpr const char* kLogFile = "zentrel_display.log";

// Null until runDisplay opens the log, so logLine does nothing before that and in --list or --kill
// runs.
FILE* logFile = nullptr;

void logLine(const std::string& message) {
  if (logFile == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string s = stamp;  // +0100 -> +01:00
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  std::fprintf(logFile, "%s  %s\n", s.c_str(), message.c_str());
  // Flushed after each line, so the file is current while the window runs.
  std::fflush(logFile);
}

// Only absolute values count; an unset, empty or relative variable gives empty.
std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

std::string homeDir() {
  std::string home = absoluteEnv("HOME");
  return home;
}

// Creates each prefix in turn (/a, then /a/b). Errors, including an existing folder, are ignored;
// callers check the result.
void makeDirs(const std::string& path, mode_t mode) {
  std::string partial;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      partial = path.substr(0, i);
      mkdir(partial.c_str(), mode);
    }
  }
}

// Where the private folder is for an environment given by `get`.
std::string privateDirFor(const std::function<std::string(const char*)>& get) {
  // Same lookup order as privateDir, but nothing is created or checked, so it can be applied to
  // another process's environment.
  std::string base = get("XDG_RUNTIME_DIR");
  if (base.empty()) base = get("XDG_STATE_HOME");
  if (base.empty()) {
    std::string home = get("HOME");
    if (home.empty()) return "";
    base = home + "/.local/state";
  }
  return base + "/zentrel";
}

// The till's private folder for run-time files; empty when it cannot be made safely.
std::string privateDir() {
  std::string base = absoluteEnv("XDG_RUNTIME_DIR");
  if (base.empty()) base = absoluteEnv("XDG_STATE_HOME");
  if (base.empty()) {
    if (homeDir().empty()) return "";
    base = homeDir() + "/.local/state";
  }
  makeDirs(base, 0700);
  std::string dir = base + "/zentrel";
  mkdir(dir.c_str(), 0700);
  // lstat does not follow links: a symlink, a folder owned by another user, or one writable by
  // group or others gives empty, and every file path then becomes empty too.
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 0022) != 0)
    return "";
  return dir;
}

// Calls privateDir each time, so the folder is made and checked on every use.
std::string filePath(const char* name) {
  std::string dir = privateDir();
  return dir.empty() ? "" : dir + "/" + name;
}

std::string exeOf(pid_t pid) {
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink does not terminate the buffer; the returned length bounds the string.
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string exe(buf, static_cast<size_t>(n));
  // The kernel adds this suffix when the running binary's file was removed, so an instance started
  // before the file was replaced still compares equal.
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  return exe;
}

bool isThisProgram(pid_t pid) {
  // Zero, negative and our own pid never match, so closing never signals this process.
  if (pid <= 0 || pid == getpid()) return false;
  std::string self = exeOf(getpid());
  // If our own exe cannot be read, no process matches.
  return !self.empty() && exeOf(pid) == self;
}

pid_t pidFromFile() {
  std::string path = filePath(kPidFile);
  if (path.empty()) return 0;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  long pid = 0;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
  std::fclose(f);
  // Unreadable, non-numeric or out-of-range content reads as 0, which isThisProgram rejects.
  return pid > 0 && pid < INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// Writes a .tmp file beside it and renames it over the pid file, so a reader sees the old or the
// new pid, never part of one; O_NOFOLLOW refuses a symlink at the temporary name.
void writePidFile() {
  std::string path = filePath(kPidFile);
  if (path.empty()) return;
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  std::string text = std::to_string(getpid());
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok;
  if (ok) rename(tmp.c_str(), path.c_str());
}

// Removes the pid file when it still names this process.
void removeOwnPidFile() {
  // If a newer instance has written its pid since, its file is left in place.
  if (pidFromFile() == getpid()) {
    if (std::string path = filePath(kPidFile); !path.empty()) unlink(path.c_str());
  }
}

// SIGTERM, then SIGKILL when it has not ended within 3 seconds; only while it still runs
// this program.
void closeProcess(pid_t pid) {
  if (!isThisProgram(pid)) return;
  kill(pid, SIGTERM);
  // Sixty polls 50 ms apart make the 3-second wait; the wait also ends as soon as the pid no
  // longer runs this program.
  for (int i = 0; i < 60; ++i) {
    if (!isThisProgram(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (isThisProgram(pid)) kill(pid, SIGKILL);
}

// Whether another instance keeps its files in our private folder: one display per folder,
// so a second session of the same user (or a test's private one) is left alone.
bool sameSession(pid_t pid) {
  std::string environ;
  // An unreadable environ stays empty, so privateDirFor gives empty and the process is not
  // counted.
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/environ").c_str(), "rb")) {
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && environ.size() < (1 << 20)) environ.append(buf, n);
    std::fclose(f);
  }
  // Finds NAME= in the NUL-separated list and, like absoluteEnv for our own environment, keeps
  // only absolute values.
  auto get = [&environ](const char* name) {
    std::string key = std::string(name) + "=";
    for (size_t at = 0; at < environ.size();) {
      size_t end = environ.find('\0', at);
      if (end == std::string::npos) end = environ.size();
      if (environ.compare(at, key.size(), key) == 0) {
        std::string v = environ.substr(at + key.size(), end - at - key.size());
        return v.empty() || v[0] != '/' ? std::string() : v;
      }
      at = end + 1;
    }
    return std::string();
  };
  std::string theirs = privateDirFor(get);
  // Equal folders mean shared pid and log files; a process with a different XDG_RUNTIME_DIR is
  // left running.
  return !theirs.empty() && theirs == privateDirFor([](const char* name) { return absoluteEnv(name); });
}

// Collects processes of our user that run this program in the same private folder, then closes
// them one by one after the directory is closed.
void closeOtherInstances() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  std::vector<pid_t> others;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long n = std::strtol(e->d_name, &end, 10);
    // Entries that are not whole positive numbers, such as self, are skipped.
    if (end == e->d_name || *end != '\0' || n <= 0) continue;
    struct stat st {};
    // The owner of /proc/PID filters out other users before their exe and environment are read.
    if (stat(("/proc/" + std::string(e->d_name)).c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
    if (isThisProgram(static_cast<pid_t>(n)) && sameSession(static_cast<pid_t>(n)))
      others.push_back(static_cast<pid_t>(n));
  }
  closedir(proc);
  for (pid_t pid : others) closeProcess(pid);
}

std::vector<Display> listMonitors() {
  std::vector<Display> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);
    // At least 1, so a factor reported as 0 cannot zero the geometry.
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    Display d;
    d.toolkitIndex = i;
    d.IsPrimary = gdk_monitor_is_primary(monitor) != FALSE;
    // Physical pixels, as the till's settings and the other platforms count them.
    d.X = static_cast<double>(r.x) * scale;
    d.Y = static_cast<double>(r.y) * scale;
    // A monitor 1280 logical pixels wide at scale 2 is recorded as Width 2560.
    d.Width = static_cast<double>(r.width) * scale;
    d.Height = static_cast<double>(r.height) * scale;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gchar* plug = gdk_screen_get_monitor_plug_name(screen, i);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (plug != nullptr) {
      d.Device = plug;
      g_free(plug);
    }
    const char* model = gdk_monitor_get_model(monitor);
    // Without a model the connector name is used; if that is empty too, SortAndNumber names it
    // "Monitor N".
    d.Name = model != nullptr && model[0] != '\0' ? model : d.Device;
    out.push_back(d);
  }
  // Sorting reorders and renumbers, so toolkitIndex is what later leads back to the toolkit's
  // monitor.
  displaypick::SortAndNumber(out);
  return out;
}

// The browser engine's data folder of the display, created private; empty when none could
// be made (the engine then keeps its data in memory).
std::string dataFolder() {
  // Tried in order: the XDG data home, ~/.local/share, then the private folder. The first that
  // exists and is writable after its cache subfolder is made is used.
  std::vector<std::string> candidates;
  if (std::string xdg = absoluteEnv("XDG_DATA_HOME"); !xdg.empty())
    candidates.push_back(xdg + "/Zentrel/zentrel-customer-display");
  if (!homeDir().empty()) candidates.push_back(homeDir() + "/.local/share/Zentrel/zentrel-customer-display");
  if (std::string dir = privateDir(); !dir.empty()) candidates.push_back(dir + "/zentrel-customer-display");
  for (const std::string& c : candidates) {
    makeDirs(c + "/cache", 0700);
    struct stat st {};
    if (stat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(c.c_str(), W_OK) == 0) return c;
    // errno is from the last failing call, which may be mkdir, stat or access.
    logLine("profile folder " + c + " could not be created: " + std::strerror(errno));
  }
  return "";
}

struct Options {
  bool list = false;
  bool kill = false;
  long parentPid = 0;
  std::string targetID;
  std::string name;
  std::string url = "http://127.0.0.1:8080/display";
  // Kept as text; only "true", after trimming and lowering, turns fullscreen on.
  std::string fullscreen = "true";
  std::string bounds;
};

const char* kUsage =
    "usage: zentrel-display-windows [options]\n"
    "  --list               print the attached monitors as JSON and exit\n"
    "  --kill               close a display window that is already open and exit\n"
    "  --parent-pid N       exit when this process exits\n"
    "  --target-id TEXT     id of the monitor to open on\n"
    "  --name TEXT          name of the monitor to open on\n"
    "  --url TEXT           page to show (default http://127.0.0.1:8080/display)\n"
    "  --fullscreen TEXT    fill the monitor (default true)\n"
    "  --bounds TEXT        x,y,width,height of the monitor, as the till last saw it\n";

// Accepts -flag and --flag, with the value after = or as the next argument; list and kill take
// only =true or =false. Stops at the first problem, sets `problem` and returns false.
bool parseOptions(int argc, char** argv, Options& o, std::string& problem) {
  std::map<std::string, std::string*> texts = {{"target-id", &o.targetID}, {"name", &o.name},
                                               {"url", &o.url},         {"fullscreen", &o.fullscreen},
                                               {"bounds", &o.bounds}};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') {
      problem = "unexpected argument " + arg;
      return false;
    }
    // Drops one or two leading dashes: "--url=x" gives key "url" and value "x".
    std::string key = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (size_t eq = key.find('='); eq != std::string::npos) {
      value = key.substr(eq + 1);
      key.resize(eq);
    }
    if (key == "list" || key == "kill") {
      if (value && *value != "true" && *value != "false") {
        problem = "invalid boolean value for -" + key;
        return false;
      }
      (key == "list" ? o.list : o.kill) = !value || *value == "true";
      continue;
    }
    bool isPid = key == "parent-pid";
    if (!isPid && texts.find(key) == texts.end()) {
      problem = "flag provided but not defined: -" + key;
      return false;
    }
    if (!value) {
      if (i + 1 >= argc) {
        problem = "flag needs an argument: -" + key;
        return false;
      }
      // The next argument becomes the value even when it starts with a dash.
      value = argv[++i];
    }
    if (isPid) {
      char* end = nullptr;
      errno = 0;
      long pid = std::strtol(value->c_str(), &end, 10);
      // errno catches overflow of long, and the int bounds keep the value castable to pid_t.
      // Negative values pass here and are ignored by runDisplay's > 0 test.
      if (value->empty() || *end != '\0' || errno != 0 || pid > INT_MAX || pid < INT_MIN) {
        problem = "invalid value \"" + *value + "\" for flag -parent-pid";
        return false;
      }
      o.parentPid = pid;
    } else {
      *texts[key] = *value;
    }
  }
  return true;
}

// Trims like display_pick and lowers the result: "  TRUE\n" gives "true".
std::string lowerTrim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::string t = s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// Returning G_SOURCE_REMOVE detaches the handler after the first signal.
gboolean quitLoop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// A pidfd turns readable when its process has exited.
gboolean parentEnded(gint, GIOCondition, gpointer) {
  logLine("the till has exited; closing");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Removes each inherited browser-engine override in the list, logging the ones that were set.
void clearInheritedOverrides() {
  for (const char* name : {"WEBVIEW2_USER_DATA_FOLDER", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                           "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                           "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                           "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER"}) {
    if (const char* v = std::getenv(name); v != nullptr) {
      logLine(std::string("inherited ") + name + "=\"" + v +
              "\" from the till; clearing it so this window can use its own profile");
      unsetenv(name);
    }
  }
}

int runDisplay(const Options& o) {
  // Truncated, so each run starts a fresh log; mode 0600 and O_NOFOLLOW keep it private and refuse
  // a symlink.
  if (std::string path = filePath(kLogFile); !path.empty()) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) logFile = fdopen(fd, "w");
  }
  // The link's query carries the till's session token: it stays out of the log, which the
  // till shows as the helper's last failure.
  std::string loggable = o.url.substr(0, o.url.find('?'));
  // The query is replaced by "?…", so the log shows only that there was one.
  if (loggable.size() < o.url.size()) loggable += "?…";
  logLine("start: url=" + loggable + " target=\"" + o.targetID + "\" bounds=\"" + o.bounds +
          "\" fullscreen=" + o.fullscreen);
  clearInheritedOverrides();
  // The log is opened before this check, so a missing display is still recorded.
  if (!gtk_init_check(nullptr, nullptr)) {
    logLine("failed: there is no graphical display to open the window on");
    return 1;
  }
  // Monitors are listed first; then the pid file's process and every other instance in the same
  // folder are closed, and only then is the new pid written.
  std::vector<Display> monitors = listMonitors();
  closeProcess(pidFromFile());
  closeOtherInstances();
  writePidFile();

  logLine("monitors: " + std::to_string(monitors.size()));
  auto [chosen, found] = displaypick::Pick(monitors, o.targetID, o.name, o.bounds);
  bool fullscreen = lowerTrim(o.fullscreen) == "true";
  // An empty monitor list gives a 1280x800 window at 0,0 that is never fullscreen.
  if (!found) {
    chosen.Name = "Display";
    chosen.X = chosen.Y = 0;
    chosen.Width = 1280;
    chosen.Height = 800;
    fullscreen = false;
  }
  char line[512];
  // snprintf cuts the line at 511 bytes, so a very long name shortens the entry instead of
  // overrunning the buffer.
  std::snprintf(line, sizeof line, "chosen: \"%s\" at %.0f,%.0f %.0fx%.0f (located=%s)",
                chosen.Name.c_str(), chosen.X, chosen.Y, chosen.Width, chosen.Height,
                found ? "true" : "false");
  logLine(line);

  std::string folder = dataFolder();
  // Without a folder the data stays in memory; otherwise the cache goes to the cache subfolder
  // that dataFolder created.
  WebKitWebsiteDataManager* data =
      folder.empty() ? webkit_website_data_manager_new_ephemeral()
                     : webkit_website_data_manager_new("base-data-directory", folder.c_str(),
                                                       "base-cache-directory",
                                                       (folder + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds the data manager and the view holds the context, so the local references are
  // dropped right away.
  g_object_unref(data);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  if (view == nullptr) {
    logLine("failed: the browser engine would not start");
    removeOwnPidFile();
    return 1;
  }
  logLine("window created, profile folder " +
          (folder.empty() ? std::string("chosen by the browser engine itself") : folder));

  // Toolkit coordinates are logical pixels; the monitor record holds physical ones.
  int scale = 1;
  GdkMonitor* monitor = nullptr;
  // Scale stays 1 when no monitor was found, so the fallback size is used as given.
  if (found && chosen.toolkitIndex >= 0) {
    monitor = gdk_display_get_monitor(gdk_display_get_default(), chosen.toolkitIndex);
    if (monitor != nullptr) scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  }
  // Physical to logical: X 3840 at scale 2 becomes 1920; integer division drops any remainder.
  int x = static_cast<int>(chosen.X) / scale, y = static_cast<int>(chosen.Y) / scale;
  int w = static_cast<int>(chosen.Width) / scale, h = static_cast<int>(chosen.Height) / scale;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::string title = "Zentrel \u2014 Customer Display (" + chosen.Name + ")";
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  // Static gravity places the window itself, not its frame, at x,y.
  gtk_window_set_gravity(GTK_WINDOW(window), GDK_GRAVITY_STATIC);
  gtk_window_move(GTK_WINDOW(window), x, y);
  if (fullscreen) gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  g_unix_signal_add(SIGTERM, quitLoop, nullptr);
  g_unix_signal_add(SIGINT, quitLoop, nullptr);
  if (o.parentPid > 0) {
    // Called as a raw syscall; on failure the reason is logged and the window stays until closed.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(o.parentPid), 0U));
    if (pidfd >= 0) {
      g_unix_fd_add(pidfd, G_IO_IN, parentEnded, nullptr);
    } else {
      logLine("the till (process " + std::to_string(o.parentPid) + ") cannot be watched (" +
              std::strerror(errno) + "); the window stays until it is closed");
    }
  }

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), o.url.c_str());
  gtk_widget_show_all(window);
  // Moved again after showing, because a window manager may ignore a move made before the window
  // is mapped.
  gtk_window_move(GTK_WINDOW(window), x, y);
  // Fullscreen needs the toolkit monitor, so the fallback window stays windowed.
  if (fullscreen && monitor != nullptr) {
    gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), gdk_display_get_default_screen(gdk_display_get_default()),
                                     chosen.toolkitIndex);
  }
  gtk_window_present(GTK_WINDOW(window));
  logLine("placed and shown; running");
  gtk_main();
  logLine("closed");
  // Removes the pid file only when a newer instance has not replaced it.
  removeOwnPidFile();
  if (logFile != nullptr) std::fclose(logFile);
  return 0;
}

}  // namespace

// Exit codes: 2 for bad options or an exception in runDisplay, 1 when there is no display or the
// browser engine fails, and 0 otherwise.
int main(int argc, char** argv) {
  Options o;
  std::string problem;
  if (!parseOptions(argc, argv, o, problem)) {
    std::fprintf(stderr, "%s\n%s", problem.c_str(), kUsage);
    return 2;
  }
  // --list takes precedence over --kill, and neither opens the log.
  if (o.list) {
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "there is no graphical display to list monitors of\n");
      return 1;
    }
    std::string json = displaypick::ToJson(listMonitors());
    std::printf("%s\n", json.c_str());
    return 0;
  }
  if (o.kill) {
    // Runs the same closing steps as a new display, then removes the pid file whichever pid it
    // names.
    closeProcess(pidFromFile());
    closeOtherInstances();
    if (std::string path = filePath(kPidFile); !path.empty()) unlink(path.c_str());
    return 0;
  }
  // Only exceptions thrown out of runDisplay are caught here; the pid file is removed only if it
  // is ours.
  try {
    return runDisplay(o);
  } catch (const std::exception& e) {
    logLine(std::string("panic: ") + e.what());
    removeOwnPidFile();
    return 2;
  }
}
