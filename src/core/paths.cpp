/*
 * Works out where the program keeps its data and logs from environment variables, and makes
 * folders and files that only their owner can use. It looks up the home folder in the password
 * database when HOME is empty. DataDirectory takes the first rule whose variable is non-empty, and
 * LogDirectory builds on it. The two creators accept paths that already exist and leave them as
 * they are.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zentrel::paths {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and a variable set to empty text both give "", so callers treat them the
  // same.
  return v != nullptr ? v : "";
}

std::string join(std::string base, const std::string& part) {
  // A slash is added only when one is missing: join("/srv/", "x") and join("/srv", "x") both give
  // "/srv/x". An empty base gives the part on its own.
  if (!base.empty() && base.back() != '/') base += '/';
  return base + part;
}

}  // namespace

std::string HomeDirectory() {
  if (std::string home = env("HOME"); !home.empty()) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  // When the entry does not fit this buffer, getpwuid_r fails and "" is returned.
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

std::string DataDirectory(const std::string& app) {
  // ZENTREL_DATA_DIR names the terminal's own folder; other programs of the project (the
  // cloud server) keep theirs apart.
  if (std::string dir = env("ZENTREL_DATA_DIR"); !dir.empty() && app == "Zentrel") return dir;
  if (std::string appData = env("APPDATA"); !appData.empty()) return join(appData, app);
  if (std::string xdg = env("XDG_DATA_HOME"); !xdg.empty()) return join(xdg, app);
  if (std::string home = HomeDirectory(); !home.empty())
    return join(join(home, ".local/share"), app);
  return std::string(1, '.');
}

std::string LogDirectory(const std::string& app) { return join(DataDirectory(app), "logs"); }

Status MakePrivateDirectories(const std::string& dir) {
  if (dir.empty()) return Ok();
  // Each prefix that ends before a slash is made in turn, then the whole path. For "/a//b" it
  // makes "/a" and then "/a//b"; the leading slash and the doubled slash give no mkdir of their
  // own. The umask can narrow the 0700 mode further.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    if (dir[i - 1] == '/') continue;
    const std::string prefix = dir.substr(0, i);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Errorf("could not create folder %s: %s", prefix.c_str(), std::strerror(errno));
    }
  }
  struct stat st {};
  // mkdir also reports EEXIST when the name belongs to a file, so the kind of the final entry is
  // checked here.
  if (::stat(dir.c_str(), &st) != 0) {
    return Errorf("could not create folder %s: %s", dir.c_str(), std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode))
    return Errorf("could not create folder %s: %s", dir.c_str(), std::strerror(ENOTDIR));
  return Ok();
}

Status CreatePrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return Ok();
  }
  // Any entry that already exists at `path` counts as success and is not touched.
  if (errno == EEXIST) return Ok();
  return Errorf("could not create %s: %s", path.c_str(), std::strerror(errno));
}

}  // namespace zentrel::paths
