// A pseudo-terminal pair for tests of serial-line output: the program writes to path() (the
// /dev/pts/N side) as it would to a serial port, the test reads what arrived at the other
// side.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace zentrel::testing {

class PtyPair {
 public:
  PtyPair() {
    int follower = -1;
    char name[256] = {};
    EXPECT_EQ(openpty(&leader_, &follower, name, nullptr, nullptr), 0);
    path_ = name;
    // Keep the follower open so the line stays up while the program opens and closes it.
    follower_ = follower;
    termios raw{};
    tcgetattr(leader_, &raw);
    cfmakeraw(&raw);
    tcsetattr(leader_, TCSANOW, &raw);
  }
  ~PtyPair() {
    close(leader_);
    close(follower_);
  }
  const std::string& path() const { return path_; }

  // Everything written so far (waits for the first byte at most 5 seconds).
  std::string readAll() {
    std::string out;
    char buf[512];
    int wait = 5000;
    for (;;) {
      pollfd p{leader_, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) break;
      ssize_t n = read(leader_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      wait = 100;
    }
    return out;
  }

 private:
  int leader_ = -1;
  int follower_ = -1;
  std::string path_;
};

}  // namespace zentrel::testing
