// Child processes of the display code: started without a shell from an argument list, with
// the program's environment minus the WEBVIEW2_ variables, and the few /proc queries that
// let us stop only what is ours.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zentrel::display {

struct RunResult {
  bool started = false;
  int exitCode = -1;  // -1 when killed, timed out or not started
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs `args` (args[0] a path or a name found in PATH), collects its output and waits for it
// to end, for at most `timeoutMs` (then it is killed).
RunResult RunAndWait(const std::vector<std::string>& args, int timeoutMs);

// Starts `args` with standard input from /dev/null and standard output and error to
// /dev/null. Returns the child's process ID, or -1 with errno set. The caller reaps it.
pid_t StartDetachedOutput(const std::vector<std::string>& args);

// The resolved executable of a process ("/proc/PID/exe"), without the " (deleted)" mark;
// empty when it cannot be read (gone, or not ours).
std::string ProcessExecutable(pid_t pid);

// The command line of a process, its arguments joined by NUL bytes; empty when unreadable.
std::string ProcessCommandLine(pid_t pid);

// Up to 64 KiB of a file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path);

// The IDs of this user's processes, other than this one, for which `match` says yes.
std::vector<pid_t> FindOwnProcesses(const std::function<bool(pid_t)>& match);

// Asks `pid` to end (SIGTERM); when it has not ended after `graceMs`, kills it (SIGKILL).
// `stillSame` is asked again before each signal, so a process ID that has been reused by
// something else is never signalled.
void StopProcess(pid_t pid, int graceMs, const std::function<bool(pid_t)>& stillSame);

}  // namespace zentrel::display
