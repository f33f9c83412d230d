/*
 * Finds or creates the per-user folder for run-time files and checks that it is private before
 * returning its path.
 */
#include "display/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/paths.h"

namespace zentrel::display {

namespace {

std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  // Unset or relative values count as absent, so a base folder is only ever taken from an absolute
  // path.
  return v != nullptr && v[0] == '/' ? std::string(v) : std::string();
}

}  // namespace

Result<std::string> PrivateDirectory() {
  std::string base = absoluteEnv("XDG_RUNTIME_DIR");
  if (base.empty()) base = absoluteEnv("XDG_STATE_HOME");
  if (base.empty()) {
    std::string home = paths::HomeDirectory();
    if (home.empty()) return Error("there is no home folder for the program's files");
    base = home + "/.local/state";
  }
  std::string dir = base + "/zentrel";
  std::error_code ec;
  // The parent folders are created best-effort, and errors are ignored here, because the mkdir
  // below reports any failure.
  std::filesystem::create_directories(base, ec);
  // EEXIST is accepted so an existing folder is reused. The lstat check below then decides whether
  // it may be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Errorf("could not make the folder %s: %s", dir.c_str(), std::strerror(errno));
  }
  struct stat st {};
  // lstat does not follow links, so a symlink here fails S_ISDIR. The folder must also belong to
  // the effective user and have no group or other write bit set (mode & 0022).
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 0022) != 0) {
    return Errorf("the folder %s is not private to this user", dir.c_str());
  }
  return dir;
}

}  // namespace zentrel::display
