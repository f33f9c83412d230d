// OpenInSystemBrowser and DisplayAvailable. xdg-open is replaced by a script in a private
// PATH folder that writes its arguments into a FIFO, so the test sees exactly what the
// helper was given, and no real browser starts.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zentrel::platform {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zentrel-opener-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fifo_ = dir_ / "calls";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    // Opened read-write so that it never reports end-of-file between two writers.
    fd_ = open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd_, 0);
    fs::path script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" << fifo_.string()
                          << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    fs::remove_all(dir_);
  }

  // The next line the fake opener wrote, waiting up to 10 s.
  std::string nextCall() {
    std::string line;
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return "(timed out; so far: " + line + ")";
      char c;
      while (read(fd_, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
      }
    }
  }

  fs::path dir_;
  fs::path fifo_;
  int fd_ = -1;
};

TEST_F(FakeOpener, PassesTheURLAsOneArgumentWithoutAShell) {
  ScopedEnv path("PATH", dir_.c_str());
  static const char* const urls[] = {
      "https://example.com/a?b=1&c=$(touch${IFS}/tmp/zentrel-pwned);x`id`|cat",
      "HTTP://EXAMPLE.COM/",
      "mailto:till@example.com?subject=Z%20report",
  };
  for (const char* url : urls) {
    Status status = OpenInSystemBrowser(url);
    ASSERT_TRUE(status.ok()) << url << ": " << status.error().Message();
    EXPECT_EQ(nextCall(), std::string("1|") + url);
  }
  EXPECT_FALSE(fs::exists("/tmp/zentrel-pwned"));
}

TEST_F(FakeOpener, RefusesEverythingButWebAndMailLinks) {
  ScopedEnv path("PATH", dir_.c_str());
  static const char* const urls[] = {
      "",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "data:text/html,hi",
      "ftp://example.com/",
      "app://zentrel/index.html",
      "http://",
      "https:",
      "-a https://example.com",
      "https://example.com/a b",
      "https://example.com/\n--help",
      "xdg-open",
  };
  for (const char* url : urls) {
    Status status = OpenInSystemBrowser(url);
    ASSERT_FALSE(status.ok()) << "accepted \"" << url << "\"";
    EXPECT_NE(status.error().Message().find("refusing"), std::string::npos);
  }
  // Nothing reached the opener: the next call is the first line in the FIFO.
  ASSERT_TRUE(OpenInSystemBrowser("https://example.com/after").ok());
  EXPECT_EQ(nextCall(), "1|https://example.com/after");
}

TEST(OpenInSystemBrowser, FailsWhenXdgOpenIsMissing) {
  ScopedEnv path("PATH", "/nonexistent-zentrel-path");
  Status status = OpenInSystemBrowser("https://example.com/");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().Message().find("xdg-open"), std::string::npos);
}

TEST(DisplayAvailable, FollowsWaylandAndX11Variables) {
  static const struct {
    const char* wayland;
    const char* x11;
    bool expected;
  } cases[] = {
      {nullptr, nullptr, false}, {"", "", false},  {"wayland-0", nullptr, true},
      {nullptr, ":99", true},    {"", ":0", true}, {"wayland-1", "", true},
  };
  for (const auto& c : cases) {
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv x11("DISPLAY", c.x11);
    EXPECT_EQ(DisplayAvailable(), c.expected)
        << "WAYLAND_DISPLAY=" << (c.wayland ? c.wayland : "(unset)")
        << " DISPLAY=" << (c.x11 ? c.x11 : "(unset)");
  }
}

}  // namespace
}  // namespace zentrel::platform
