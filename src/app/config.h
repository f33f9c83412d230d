// Process configuration: the .env file, build settings and the cloud server address.
//
// Thread-safety: LoadProcessConfig runs once at process start, before any thread; the
// readers are safe from any thread afterwards.
#pragma once

#include <string>

namespace zentrel::config {

// Build settings (set by CMake).
extern const char* const releaseBuild;           // "true" in release builds
extern const char* const DefaultCloudServerURL;  // may be empty
extern const char* const appVersion;
// The cloud origin used when nothing else names one.
extern const char* const builtInCloudOrigin;

// Loads ./.env into the environment unless releaseBuild is "true" (values already set win;
// a missing file is ignored), then remembers CLOUD_SERVER_URL as cloudServerURLAtStart.
void LoadProcessConfig();

// Parses .env text: KEY=VALUE lines, "#" comments, optional "export ", quoted values.
// Sets only keys that are not already in the environment.
void applyDotEnv(const std::string& text);

// The cloud server base URL: the first non-empty, trimmed of white space, of CLOUD_SERVER_URL
// now, CLOUD_SERVER_URL at start, DefaultCloudServerURL and the built-in origin; every
// trailing "/" removed.
std::string ResolveCloudServerURL();
std::string resolveCloudServerURL(const std::string& envNow, const std::string& atStart,
                                  const std::string& buildDefault, const std::string& builtIn);

}  // namespace zentrel::config
