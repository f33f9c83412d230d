#include "platform/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/spawn_settings.h"

namespace zentrel::platform {

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool isOpenableURL(std::string_view url) {
  // Control characters and spaces never appear in a well-formed URL; refusing them
  // keeps odd input away from the helper's own argument handling.
  if (std::ranges::any_of(
          url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  constexpr std::array<std::string_view, 3> kSchemes = {"http://", "https://", "mailto:"};
  return std::ranges::any_of(kSchemes, [url](std::string_view scheme) {
    return startsWithIgnoringCase(url, scheme) && url.size() > scheme.size();
  });
}

// Starts argv[0] (looked up in PATH) with stdin from /dev/null and no inherited
// descriptors beyond stdout and stderr, and reaps it on a detached thread so that it never
// lingers as a zombie. Returns the posix_spawn error number, 0 on success.
int spawnDetached(const char* const argv[]) {
  SpawnSettings spawn;
  posix_spawn_file_actions_addclosefrom_np(spawn.actions(), 3);
  pid_t pid = 0;
  // posix_spawnp takes char* const[] for historical reasons; it does not modify them.
  int rc = posix_spawnp(&pid, argv[0], spawn.actions(), spawn.attr(),
                        const_cast<char* const*>(argv), environ);
  if (rc != 0) return rc;

  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace

Status OpenInSystemBrowser(const std::string& url) {
  if (!isOpenableURL(url)) {
    return Errorf("refusing to open %s: only http, https and mailto links open outside",
                  Quote(url).c_str());
  }
  const char* const argv[] = {"xdg-open", url.c_str(), nullptr};
  int rc = spawnDetached(argv);
  if (rc != 0) return Errorf("could not start xdg-open: %s", std::strerror(rc));
  return Ok();
}

bool DisplayAvailable() {
  constexpr std::array<const char*, 2> kVariables = {"WAYLAND_DISPLAY", "DISPLAY"};
  return std::ranges::any_of(kVariables, [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
  });
}

}  // namespace zentrel::platform
