/*
 * Starts child programs with posix_spawnp, and inspects and stops processes through /proc and
 * signals. RunAndWait and StartDetachedOutput share childEnvironment and pointers to build argv
 * and envp, and platform::SpawnSettings to hold the file actions. ProcessExecutable,
 * ProcessCommandLine and FindOwnProcesses let callers identify a process. StopProcess asks a
 * caller-supplied check before each signal it sends.
 */
#include "display/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/spawn_settings.h"

namespace zentrel::display {

namespace {

// The environment for children: ours without the WEBVIEW2_ overrides.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The first 9 characters, the length of "WEBVIEW2_", are compared, so only variables with that
    // prefix are dropped.
    if (std::strncmp(*e, "WEBVIEW2_", 9) == 0) continue;
    env.emplace_back(*e);
  }
  return env;
}

// The char* entries point into the strings of `list`, so `list` must outlive the result and must
// not change while the result is used. The trailing nullptr ends the array, as exec-style calls
// expect.
std::vector<char*> pointers(std::vector<std::string>& list) {
  std::vector<char*> out;
  out.reserve(list.size() + 1);
  for (std::string& s : list) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Signal 0 only checks whether the process exists. EPERM means it exists but cannot be signalled
// by us.
bool exists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

RunResult RunAndWait(const std::vector<std::string>& argsIn, int timeoutMs) {
  RunResult result;
  if (argsIn.empty()) return result;
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these pipe ends out of the child. The adddup2 actions below still give the
  // child its stdout and stderr, because dup2 clears close-on-exec on the copy.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  platform::SpawnSettings spawn;
  posix_spawn_file_actions_adddup2(spawn.actions(), outPipe[1], 1);
  posix_spawn_file_actions_adddup2(spawn.actions(), errPipe[1], 2);
  // The arguments are copied because pointers needs strings it can change.
  std::vector<std::string> args = argsIn;
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], spawn.actions(), spawn.attr(), argv.data(), envp.data());
  // The parent closes its write ends right after spawning. If they stayed open, the reads below
  // would never see end-of-file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    // On a spawn failure the error text goes into err, started stays false and exitCode stays -1.
    result.err = std::strerror(rc);
    return result;
  }
  result.started = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[4096];
  // Both pipes are read until each reaches end-of-file or an error, under one overall deadline.
  // For example, with timeoutMs 2000 and 1500 ms already spent, poll waits at most 500 ms.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // A poll error other than EINTR stops the reading without marking a timeout, so the child is
      // then waited for but not killed.
      timedOut = ready == 0;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Finished streams are marked with fd -1, and poll ignores negative descriptors.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::string& into = i == 0 ? result.out : result.err;
      // Appending stops once a stream holds 1 << 20 bytes (one chunk may go past that). Reading
      // still goes on, so the child never stalls on a full pipe.
      if (into.size() < (1 << 20)) into.append(buf, static_cast<size_t>(n));
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  // The child is killed before waitpid, so the wait below cannot hang on a child that outlived the
  // deadline.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exitCode is set only for a normal exit within the time limit. A death by signal, or a timeout,
  // leaves it at -1.
  if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

pid_t StartDetachedOutput(const std::vector<std::string>& argsIn) {
  if (argsIn.empty()) {
    errno = EINVAL;
    return -1;
  }
  platform::SpawnSettings spawn;
  // Output and errors are sent to /dev/null through file actions, so the child never writes to our
  // terminal.
  posix_spawn_file_actions_addopen(spawn.actions(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(spawn.actions(), 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = argsIn;
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], spawn.actions(), spawn.attr(), argv.data(), envp.data());
  if (rc != 0) {
    // posix_spawnp returns its error code instead of setting errno, so the code is copied into
    // errno for the caller.
    errno = rc;
    return -1;
  }
  return pid;
}

std::string ProcessExecutable(pid_t pid) {
  if (pid <= 0) return "";
  char buf[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink does not add a NUL terminator, so the string is built from the length n, and one byte
  // of the buffer is left unused.
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string exe(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" when the executable file has been removed or replaced.
  // Stripping it returns the bare path.
  if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

std::string ReadSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  // The check comes before each read, so the last read can add up to 4096 more bytes, and the
  // result may go slightly past 64 KiB.
  while (out.size() < 65536) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

std::string ProcessCommandLine(pid_t pid) {
  if (pid <= 0) return "";
  // Arguments in this file are separated by NUL bytes, which std::string keeps.
  return ReadSmallFile("/proc/" + std::to_string(pid) + "/cmdline");
}

std::vector<pid_t> FindOwnProcesses(const std::function<bool(pid_t)>& match) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  const pid_t self = getpid();
  const uid_t uid = geteuid();
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long n = std::strtol(e->d_name, &end, 10);
    // Only names that are all digits and positive are taken as process folders. Entries such as
    // "self" are skipped.
    if (end == e->d_name || *end != '\0' || n <= 0) continue;
    pid_t pid = static_cast<pid_t>(n);
    if (pid == self) continue;
    struct stat st {};
    // The owner is taken from the uid of the /proc/PID folder and compared with our effective uid.
    // A process that ends between readdir and stat fails the stat and is skipped.
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != uid) continue;
    if (match(pid)) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

void StopProcess(pid_t pid, int graceMs, const std::function<bool(pid_t)>& stillSame) {
  // stillSame is asked first, so a process ID that has been reused by another process is never
  // sent SIGTERM.
  if (pid <= 0 || !stillSame(pid)) return;
  kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  // The process is checked every 50 ms until graceMs has passed; a graceMs of 1000 gives about 20
  // checks.
  while (std::chrono::steady_clock::now() < deadline) {
    // A child of ours that ended is a zombie until reaped; its exe link is gone then.
    if (!exists(pid) || !stillSame(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // stillSame is asked once more, just before SIGKILL.
  if (stillSame(pid)) kill(pid, SIGKILL);
}

}  // namespace zentrel::display
