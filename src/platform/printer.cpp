/*
 * Reaches the print system in two ways: IPP calls to CUPS list the queues, and the lp and lpstat
 * programs, run through runCommand under a time limit, print files and report the default queue.
 * PrintOrSaveImage tries the default printer first through a private temporary file. When there is
 * no default, or lp refuses the job, it saves the image under a free name in the user's pictures
 * or downloads folder instead.
 */
#include "platform/printer.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "platform/spawn_settings.h"

namespace zentrel::platform {

namespace {

namespace fs = std::filesystem;

// Covers the whole run of one command, reading included, not each read on its own.
constexpr int kCommandTimeoutMs = 10000;

// An exitCode of 0 is the only success the callers accept.
struct CommandResult {
  int exitCode = -1;   // -1 when it could not start, was killed or timed out
  std::string output;  // standard output and standard error together
};

// Runs argv (looked up in PATH) without a shell and collects what it writes, for at most
// kCommandTimeoutMs; a program still running then is killed.
CommandResult runCommand(const std::vector<std::string>& args) {
  CommandResult result;
  int fds[2];
  // The read end must not leak into the child, and it stays closed-on-exec there because only the
  // write end is duplicated.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  SpawnSettings spawn;
  // A descriptor made by dup2 loses the close-on-exec flag, so the child keeps stdout and stderr
  // on the pipe while the original write end closes at exec.
  posix_spawn_file_actions_adddup2(spawn.actions(), fds[1], 1);
  posix_spawn_file_actions_adddup2(spawn.actions(), fds[1], 2);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], spawn.actions(), spawn.attr(), argv.data(), environ);
  // The parent drops its write end at once; otherwise read would never see end of file, and every
  // run would wait out the full timeout.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandTimeoutMs);
  bool timedOut = false;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // The wait is the time left until the single deadline, recomputed on each pass.
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A result of 0 means the deadline passed with nothing to read.
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 is end of file: the child has closed its end, usually by exiting.
    if (n <= 0) break;
    // Appending stops once 65536 bytes are held, so the text can reach 65536 plus one 4096-byte
    // chunk. Later output is still read and discarded, so the child never blocks on a full pipe.
    if (result.output.size() < 65536) result.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Killing a program still running lets the waitpid below return.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A timed-out run or one ended by a signal keeps exitCode at -1.
  if (!timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// A value of the user-dirs file: XDG_PICTURES_DIR="$HOME/Pictures".
std::optional<std::string> userDir(const std::string& key, const std::string& home) {
  std::string config;
  // XDG_CONFIG_HOME counts only when it is absolute; otherwise the file is looked for under
  // home/.config.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (!home.empty()) {
    config = home + "/.config";
  } else {
    return std::nullopt;
  }
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    // This is a prefix test, so comment lines and other keys are skipped, and the first matching
    // line decides.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // With home "/home/u", "$HOME/Pictures" becomes "/home/u/Pictures".
    if (value.rfind("$HOME", 0) == 0) {
      value = home + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      return std::nullopt;  // only absolute paths and $HOME-relative ones are valid
    }
    // A user-dirs entry equal to the home folder means "disabled".
    if (fs::path(value).lexically_normal() == fs::path(home).lexically_normal())
      return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  // The error_code form reports a failed check as false instead of throwing.
  return !path.empty() && fs::is_directory(path, ec);
}

}  // namespace

Result<std::vector<PrinterQueue>> ListPrintQueues() {
  // Connects to the server named by the client configuration, waiting at most 5000 ms.
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              5000, nullptr);
  if (http == nullptr) return Error("the print system (CUPS) is not running");
  // Asking only for these attributes keeps the reply to what a PrinterQueue holds.
  static const char* const kWanted[] = {"printer-name",     "device-uri",
                                        "printer-make-and-model", "printer-state",
                                        "printer-is-accepting-jobs", "printer-state-reasons"};
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/");
  std::vector<PrinterQueue> out;
  // Every status above IPP_STATUS_OK_CONFLICTING is a failure; the three OK statuses pass.
  if (response == nullptr || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
    ipp_status_t status = cupsLastError();
    std::string why = cupsLastErrorString();
    if (response != nullptr) ippDelete(response);
    httpClose(http);
    // CUPS answers "not found" when it has no queues at all.
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return out;
    return Errorf("the print system did not list its printers: %s", why.c_str());
  }
  std::string defaultName;
  if (const char* d = cupsGetDefault2(http); d != nullptr) defaultName = d;
  // The reply is a run of printer groups divided by other group tags. The inner while skips to the
  // next printer group, and the for loop reads one queue until its group ends.
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;) {
    while (attr != nullptr && ippGetGroupTag(attr) != IPP_TAG_PRINTER)
      attr = ippNextAttribute(response);
    if (attr == nullptr) break;
    PrinterQueue q;
    for (; attr != nullptr && ippGetGroupTag(attr) == IPP_TAG_PRINTER;
         attr = ippNextAttribute(response)) {
      const char* rawName = ippGetName(attr);
      // An attribute without a name ends this queue.
      if (rawName == nullptr) break;
      std::string_view name = rawName;
      auto text = [&](int i) {
        const char* v = ippGetString(attr, i, nullptr);
        return std::string(v == nullptr ? "" : v);
      };
      if (name == "printer-name") q.name = text(0);
      else if (name == "device-uri") q.deviceURI = text(0);
      else if (name == "printer-make-and-model") q.makeAndModel = text(0);
      else if (name == "printer-state") q.state = ippGetInteger(attr, 0);
      else if (name == "printer-is-accepting-jobs") q.accepting = ippGetBoolean(attr, 0) != 0;
      else if (name == "printer-state-reasons") {
        // State reasons are joined with commas: the values "a" and "b" give "a,b".
        for (int i = 0; i < ippGetCount(attr); ++i) {
          if (!q.stateReasons.empty()) q.stateReasons += ",";
          q.stateReasons += text(i);
        }
      }
    }
    // A queue that reported no name is dropped. isDefault compares names, so an empty default name
    // marks no queue.
    if (!q.name.empty()) {
      q.isDefault = q.name == defaultName;
      out.push_back(std::move(q));
    }
  }
  ippDelete(response);
  httpClose(http);
  return out;
}

Result<std::string> PrintTextFile(const std::string& printer, const std::string& path) {
  // A name starting with '-' would be read by lp as an option.
  if (printer.empty() || printer.front() == '-') return Error("no printer was named");
  // The "--" makes lp take the path as a file even if it starts with '-'. On success the trimmed
  // output of lp is returned.
  CommandResult r = runCommand({"lp", "-d", printer, "--", path});
  if (r.exitCode != 0) {
    std::string why = Trimmed(r.output);
    if (why.empty()) why = r.exitCode < 0 ? "the print system did not answer" : "lp failed";
    return Errorf("the printer %s did not take the page: %s", printer.c_str(), why.c_str());
  }
  return Trimmed(r.output);
}

std::string DefaultPrinter() {
  CommandResult r = runCommand({"lpstat", "-d"});
  if (r.exitCode != 0) return "";
  // "system default destination: Till" (or "no system default destination").
  constexpr std::string_view kMarker = "system default destination:";
  size_t at = r.output.find(kMarker);
  // The marker must start the output or a line. "no system default destination" lacks the colon
  // and so yields "". For "system default destination: Till\n" the result is "Till".
  if (at == std::string::npos || (at > 0 && r.output[at - 1] != '\n')) return "";
  std::string rest = r.output.substr(at + kMarker.size());
  rest = rest.substr(0, rest.find('\n'));
  return Trimmed(rest);
}

Result<std::string> PrintFile(const std::string& printer, const std::string& path,
                              const std::string& title) {
  if (printer.empty() || printer.front() == '-') return Error("no printer was named");
  // The options fit the page onto custom 80 by 297 mm media.
  CommandResult r = runCommand(
      {"lp", "-d", printer, "-t", title, "-o", "fit-to-page", "-o", "media=Custom.80x297mm", path});
  if (r.exitCode != 0) {
    std::string why = Trimmed(r.output);
    if (why.empty()) why = r.exitCode < 0 ? "the print system did not answer" : "lp failed";
    return Errorf("the printer %s did not take the receipt: %s", printer.c_str(), why.c_str());
  }
  return Trimmed(r.output);
}

std::string PicturesDirectory() {
  std::string home = paths::HomeDirectory();
  if (home.empty()) return "";
  std::optional<std::string> pictures = userDir("XDG_PICTURES_DIR", home);
  std::optional<std::string> downloads = userDir("XDG_DOWNLOAD_DIR", home);
  // The first of these that is an existing folder wins: the configured pictures folder, then the
  // configured downloads folder, then home/Pictures, then home/Downloads.
  for (const std::optional<std::string>& dir :
       {pictures, downloads, std::optional<std::string>(home + "/Pictures"),
        std::optional<std::string>(home + "/Downloads")}) {
    if (dir && isDirectory(*dir)) return *dir;
  }
  // When none exists, the pictures folder is created and its path is returned even if creating it
  // failed.
  std::string made = pictures.value_or(home + "/Pictures");
  std::error_code ec;
  fs::create_directories(made, ec);
  return made;
}

std::string UniquePath(const std::string& dir, const std::string& name) {
  fs::path first = fs::path(dir) / name;
  std::error_code ec;
  if (!fs::exists(first, ec)) return first.string();
  std::string stem = first.stem().string();
  std::string ext = first.extension().string();
  // With "r.png" taken, "r (2).png", "r (3).png" and so on up to "r (999).png" are tried. If all
  // are taken, the taken first name is returned.
  for (int n = 2; n < 1000; ++n) {
    fs::path candidate = fs::path(dir) / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!fs::exists(candidate, ec)) return candidate.string();
  }
  return first.string();
}

bool SafeImageName(std::string_view fileName) {
  constexpr std::string_view kExt = ".png";
  // The name must be longer than ".png" alone and at most 120 characters. Because only letters,
  // digits, '-', '_' and '.' pass, a name cannot hold a '/' and so cannot leave the folder it is
  // joined to.
  if (fileName.size() <= kExt.size() || fileName.size() > 120) return false;
  if (fileName.substr(fileName.size() - kExt.size()) != kExt || fileName.front() == '.' ||
      fileName.front() == '-')
    return false;
  return std::ranges::all_of(fileName, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

namespace {

Status writeFile(const std::string& path, std::string_view bytes, mode_t mode, bool exclusive) {
  // In exclusive mode an existing file makes open fail; otherwise it is emptied. The mode applies
  // only when the file is created.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = open(path.c_str(), flags, mode);
  if (fd < 0) return Errorf("could not write %s: %s", path.c_str(), std::strerror(errno));
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop continues from where the last write ended.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      close(fd);
      return Errorf("could not write %s: %s", path.c_str(), std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return Errorf("could not write %s: %s", path.c_str(), std::strerror(errno));
  return Ok();
}

}  // namespace

Result<ReceiptOutput> PrintOrSaveImage(const std::string& fileName, std::string_view png) {
  if (!SafeImageName(fileName)) return Errorf("%s is not a receipt image name", fileName.c_str());
  ReceiptOutput out;
  if (std::string printer = DefaultPrinter(); !printer.empty()) {
    // The print system reads the file while lp runs; a private copy is enough.
    std::string tmp = (fs::temp_directory_path() / "zentrel-receipt-XXXXXX").string();
    // mkstemp replaces the XXXXXX and creates the file with mode 0600. writeFile then reopens it
    // non-exclusively, since the file already exists.
    int fd = mkstemp(tmp.data());
    if (fd >= 0) {
      close(fd);
      Status written = writeFile(tmp, png, 0600, false);
      // SafeImageName has guaranteed the ".png" ending, so dropping four characters leaves the
      // bare name as the job title.
      std::string title = fileName.substr(0, fileName.size() - 4);
      Result<std::string> job =
          written.ok() ? PrintFile(printer, tmp, title) : Result<std::string>(written.error());
      std::error_code ec;
      // The temporary file is removed whether lp took the job or not.
      fs::remove(tmp, ec);
      if (job.ok()) {
        out.printed = true;
        out.printer = printer;
        return out;
      }
      // The printing problem is kept for the caller, and the image is then saved to a folder
      // instead.
      out.problem = job.error().Message();
    } else {
      out.problem = Format("could not make a print file: %s", std::strerror(errno));
    }
  }
  std::string dir = PicturesDirectory();
  if (dir.empty()) return Error("there is no folder to save the receipt image in");
  // Another save may take the free name between the check and the write: O_EXCL catches it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string path = UniquePath(dir, fileName);
    Status s = writeFile(path, png, 0644, true);
    if (s.ok()) {
      out.path = path;
      return out;
    }
    std::error_code ec;
    // If the failed path does not exist, the failure was not a name clash, so no further attempt
    // would help.
    if (!fs::exists(path, ec)) return s.error();
  }
  return Errorf("could not find a free name for %s", fileName.c_str());
}

}  // namespace zentrel::platform
