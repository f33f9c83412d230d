// Without a display RunDesktopShell reports an error and calls nothing back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/desktop/desktop_shell.h"

namespace zentrel::desktop {
namespace {

// Unsetting DISPLAY and WAYLAND_DISPLAY changes the whole test process. The run must fail with a
// message containing "display" before any callback runs, so calls stays 0.
TEST(RunDesktopShell, FailsWithoutADisplayAndCallsNothingBack) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  OperationRegistry registry;
  int calls = 0;
  ShellCallbacks callbacks;
  callbacks.startup = [&](events::Context) { ++calls; };
  callbacks.domReady = [&](events::Context) { ++calls; };
  callbacks.shutdown = [&](events::Context) { ++calls; };
  Status status = RunDesktopShell(WindowOptions{}, registry, callbacks);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().Message().find("display"), std::string::npos);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zentrel::desktop
