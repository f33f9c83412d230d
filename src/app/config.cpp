/*
 * Builds the process configuration. It parses .env text into the environment without overwriting
 * variables that are already set, records CLOUD_SERVER_URL once under a mutex, and picks the cloud
 * base URL from four sources in a fixed order. LoadProcessConfig must run before
 * ResolveCloudServerURL; otherwise the at-start value is empty and the choice falls through to the
 * build default and then the built-in origin.
 */
#include "app/config.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "cloud/errors.h"
#include "core/text.h"

#ifndef ZENTREL_RELEASE_BUILD
// These defaults apply when the build defines none: not a release build, and no default cloud URL.
#define ZENTREL_RELEASE_BUILD "false"
#endif
#ifndef ZENTREL_DEFAULT_CLOUD_URL
#define ZENTREL_DEFAULT_CLOUD_URL ""
#endif
#ifndef ZENTREL_APP_VERSION
#define ZENTREL_APP_VERSION "0.0.0"
#endif

namespace zentrel {


namespace config {

const char* const releaseBuild = ZENTREL_RELEASE_BUILD;
const char* const DefaultCloudServerURL = ZENTREL_DEFAULT_CLOUD_URL;
const char* const appVersion = ZENTREL_APP_VERSION;
const char* const builtInCloudOrigin = "https://cloud.zentrel.app";

namespace {

std::mutex startMu;
std::string cloudServerURLAtStart;  // GUARDED_BY(startMu)

// An unset variable and one set to an empty string both come back as empty.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

void applyDotEnv(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("export ", 0) == 0) line = Trimmed(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trimmed(line.substr(0, eq));
    std::string value = Trimmed(line.substr(eq + 1));
    // When a value is wrapped in matching quotes, the quotes are stripped and the content kept
    // whole. Otherwise " #" starts a comment, so KEY=abc # note gives abc while KEY=a#b keeps a#b.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    } else if (size_t hash = value.find(" #"); hash != std::string::npos) {
      value = Trimmed(value.substr(0, hash));
    }
    if (key.empty()) continue;
    // Overwrite flag 0 means a variable already in the environment keeps its value.
    setenv(key.c_str(), value.c_str(), 0);
  }
}

void LoadProcessConfig() {
  if (std::string(releaseBuild) != "true") {
    std::ifstream f(".env");
    if (f) {
      std::stringstream ss;
      ss << f.rdbuf();
      applyDotEnv(ss.str());
    }
  }
  std::lock_guard lock(startMu);
  // This is read after the .env file is applied, so a value from .env counts as the at-start one.
  cloudServerURLAtStart = envValue("CLOUD_SERVER_URL");
}

std::string resolveCloudServerURL(const std::string& envNow, const std::string& atStart,
                                  const std::string& buildDefault, const std::string& builtIn) {
  std::string url;
  for (const std::string* candidate : {&envNow, &atStart, &buildDefault, &builtIn}) {
    url = Trimmed(*candidate);
    if (!url.empty()) break;
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string ResolveCloudServerURL() {
  std::string atStart;
  {
    std::lock_guard lock(startMu);
    atStart = cloudServerURLAtStart;
  }
  return resolveCloudServerURL(envValue("CLOUD_SERVER_URL"), atStart, DefaultCloudServerURL, builtInCloudOrigin);
}

}  // namespace config
}  // namespace zentrel
