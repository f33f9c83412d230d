/*
 * Maps COM-style names or device paths to Linux character devices and writes raw bytes to them.
 * SendToSerialPort first resolves the name with ResolveSerialPort. Then, under one process-wide
 * mutex, it opens the device and sets raw 8N1 with no flow control. It picks the speed from
 * kSpeeds or setCustomSpeed, writes every byte and waits for the transmission to finish.
 */
#include "display/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/text.h"

namespace zentrel::display {

namespace {

constexpr int kPorts = 16;
constexpr int kWriteWaitMs = 3000;

// Only one send runs at a time in this process, across all ports, so the frames of two threads
// never interleave on a device.
std::mutex sendMu;  // serialises sends to every port

// "COM3" (any letter case) gives 3; anything else 0.
int comNumber(std::string_view name) {
  // Only "COM" followed by one or two digits (4 or 5 characters) is accepted. For example, "com12"
  // gives 12. "COM0" gives 0, so it is not treated as a COM name.
  if (name.size() < 4 || name.size() > 5) return 0;
  for (size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  }
  int n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

struct Speed {
  int baud;
  speed_t code;
};
// Only these rates go through cfsetspeed. Any other rate needs setCustomSpeed.
constexpr Speed kSpeeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Closes the descriptor on every return path of SendToSerialPort. It cannot be copied, so the
// descriptor is closed exactly once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string errnoText() { return std::strerror(errno); }

}  // namespace

std::vector<std::string> AvailableSerialPorts() {
  std::vector<std::string> out;
  // A fixed list from COM1 to COM16. The ports are not probed.
  for (int i = 1; i <= kPorts; ++i) out.push_back("COM" + std::to_string(i));
  return out;
}

Result<std::string> ResolveSerialPort(std::string_view rawName) {
  std::string name = Trimmed(std::string(rawName));
  // Empty or blank input means COM1.
  if (name.empty()) name = "COM1";
  if (int n = comNumber(name); n > 0) {
    if (n > kPorts) return Errorf("%s is not one of this computer's serial ports", name.c_str());
    // COMn maps to /dev/ttyS(n-1), so COM1 is /dev/ttyS0 and COM16 is /dev/ttyS15.
    name = "/dev/ttyS" + std::to_string(n - 1);
  }
  auto refuse = [&] {
    return Errorf("%s is not a serial port: choose COM1 to COM16 or a device such as /dev/ttyUSB0",
                  std::string(rawName).c_str());
  };
  // Any absolute path may be given (a udev or socat link to the device, say); what it
  // resolves to decides.
  if (name.front() != '/') return refuse();
  // realpath follows every link and fails when the target does not exist.
  char real[PATH_MAX];
  if (realpath(name.c_str(), real) == nullptr) {
    return Errorf("the serial port %s is not there: %s", name.c_str(), errnoText().c_str());
  }
  std::string resolved = real;
  struct stat st {};
  // The resolved path must lie under /dev/ and be a character device. For example, a link that
  // resolves to a regular file in /tmp is refused.
  if (resolved.rfind("/dev/", 0) != 0 || stat(resolved.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    return refuse();
  }
  return resolved;
}

Status SendToSerialPort(std::string_view name, int baud, std::string_view bytes) {
  ASSIGN_OR_RETURN(std::string path, ResolveSerialPort(name));
  // A zero or negative baud rate means 9600.
  if (baud <= 0) baud = 9600;
  std::lock_guard lock(sendMu);
  // O_NONBLOCK makes writes return EAGAIN when the buffer is full, which the loop below handles.
  // O_NOCTTY stops the port from becoming our controlling terminal.
  Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    return Errorf("could not open the serial port %s: %s", path.c_str(), errnoText().c_str());
  }
  if (!isatty(fd.get())) {
    return Errorf("%s is not a serial port", path.c_str());
  }
  termios tio {};
  if (tcgetattr(fd.get(), &tio) != 0) {
    return Errorf("could not read the settings of %s: %s", path.c_str(), errnoText().c_str());
  }
  cfmakeraw(&tio);
  // 8 data bits, 1 stop bit, no parity and no hardware flow control. CLOCAL makes the port ignore
  // modem control lines.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // Software flow control is off, so bytes in the command stream are never taken as XON or XOFF.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  bool standard = false;
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) {
      cfsetspeed(&tio, s.code);
      standard = true;
    }
  }
  if (tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
    return Errorf("could not set up the serial port %s: %s", path.c_str(), errnoText().c_str());
  }
  // For a rate not in kSpeeds, such as 14400, tcsetattr applies the speed that tcgetattr read, and
  // setCustomSpeed must then set the rate. If it fails, the send stops before any byte is written.
  if (!standard && !setCustomSpeed(fd.get(), baud)) {
    return Errorf("the serial port %s does not take %d baud", path.c_str(), baud);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // When the output buffer is full, the loop waits up to kWriteWaitMs (3000 ms) for room. If it
    // times out, the error reports how many bytes went out.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd.get(), POLLOUT, 0};
      int ready = poll(&p, 1, kWriteWaitMs);
      if (ready > 0) continue;
      if (ready < 0 && errno == EINTR) continue;
      return Errorf("the serial port %s did not take the text (sent %zu of %zu bytes)",
                    path.c_str(), done, bytes.size());
    }
    // A zero-byte write, or any error other than EINTR or EAGAIN, ends the send.
    return Errorf("could not write to the serial port %s: %s", path.c_str(), errnoText().c_str());
  }
  // tcdrain blocks until all written output has been transmitted, so success means the bytes have
  // left the port, not just reached the driver's buffer.
  if (tcdrain(fd.get()) != 0) {
    return Errorf("the serial port %s did not finish sending: %s", path.c_str(),
                  errnoText().c_str());
  }
  return Ok();
}

}  // namespace zentrel::display
