// The till's side of the customer display window, with the real display helper, under the
// virtual X server that display_windows_test.sh starts (it sets DISPLAY, XDG_RUNTIME_DIR and
// ZENTREL_TEST_HELPER_DIR): open, open again, tell whether it is open, close; and the error
// when neither the helper nor a browser can show the display.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "display/display_windows.h"
#include "display/private_dir.h"
#include "display/process.h"

namespace zentrel::display {
namespace {

class DisplayWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("ZENTREL_TEST_HELPER_DIR");
    if (dir == nullptr || std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "run through display_windows_test.sh";
    helperDir_ = dir;
  }
  std::string pidFile() const { return *PrivateDirectory() + "/" + kPidFileName; }
  std::string helperDir_;
};

TEST_F(DisplayWindowsTest, OpensTheHelperOnceAndClosesIt) {
  DisplayWindows::Options options;
  options.programDir = helperDir_;
  options.browsers = {};
  DisplayWindows windows(options);
  ASSERT_FALSE(windows.FindHelper().empty());
  EXPECT_EQ(windows.ListMonitors().size(), 1u);
  EXPECT_EQ(windows.Probe().monitors, 1);
  EXPECT_TRUE(windows.Probe().error.empty());

  bool beforeLaunchRan = false;
  DisplayWindows::OpenRequest request{"about:blank", "1", false, [&] { beforeLaunchRan = true; }};
  Result<std::string> first = windows.Open(request);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(*first, "about:blank");
  EXPECT_TRUE(beforeLaunchRan);
  EXPECT_EQ(windows.LastLaunch().mode, "window");
  EXPECT_TRUE(windows.IsOpen());
  std::string firstPid = ReadSmallFile(pidFile());
  ASSERT_FALSE(firstPid.empty());

  // Opening again replaces the display: one helper runs.
  ASSERT_TRUE(windows.Open(request).ok());
  std::string secondPid = ReadSmallFile(pidFile());
  EXPECT_NE(secondPid, firstPid);
  EXPECT_EQ(ProcessExecutable(std::stoi(firstPid)), "");
  auto helpers = FindOwnProcesses([](pid_t p) {
    return ProcessExecutable(p).ends_with(std::string("/") + kHelperName);
  });
  EXPECT_EQ(helpers.size(), 1u);

  windows.Close();
  EXPECT_FALSE(windows.IsOpen());
  EXPECT_EQ(ReadSmallFile(pidFile()), "");
  EXPECT_EQ(ProcessExecutable(std::stoi(secondPid)), "");
}

TEST_F(DisplayWindowsTest, AStalePidFileNamingAnotherProgramIsNeitherOpenNorStopped) {
  DisplayWindows windows(DisplayWindows::Options{helperDir_, {}});
  FILE* f = std::fopen(pidFile().c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%d", getppid());  // the test's own runner
  std::fclose(f);
  EXPECT_FALSE(windows.IsOpen());
  windows.Close();
  EXPECT_EQ(kill(getppid(), 0), 0);
}

TEST_F(DisplayWindowsTest, WithoutHelperOrBrowserTheOpenFailsInWords) {
  DisplayWindows::Options options;
  options.programDir = "/nonexistent";
  options.browsers = {"/nonexistent/chromium"};
  DisplayWindows windows(options);
  Result<std::string> opened = windows.Open({"about:blank", "1", true, nullptr});
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().Message(),
            "the customer display could not be opened: there is no display helper installed and "
            "no Chromium browser to fall back on");
  EXPECT_EQ(windows.LastLaunch().mode, "");
  EXPECT_EQ(windows.LastLaunch().detail, opened.error().Message());
  EXPECT_FALSE(windows.IsOpen());
}

}  // namespace
}  // namespace zentrel::display
