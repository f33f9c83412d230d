// Receipts on paper, or as a picture when there is no printer: the default printer is the
// one CUPS names (`lpstat -d`), jobs go to it with `lp`; without one the picture is saved in
// the user's pictures folder (XDG user directories), else the downloads folder.
//
// The CUPS programs are started without a shell, with fixed arguments; the only value
// from outside that reaches them is the file we wrote ourselves and a title made of safe
// characters. Each waits at most a few seconds, so a stuck print system cannot hold up a
// till.
//
// Thread-safety: every function may be called from any thread; two saves of the same name
// at once may pick the same free name only if they race within one directory listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zentrel::platform {

// One print queue as CUPS describes it.
struct PrinterQueue {
  std::string name;
  std::string deviceURI;     // "usb://...", "socket://host:9100", "ipp://...", "file:..."
  std::string makeAndModel;  // the driver's description, may be empty
  int state = 3;             // IPP printer-state: 3 idle, 4 processing, 5 stopped
  bool accepting = true;     // printer-is-accepting-jobs
  std::string stateReasons;  // printer-state-reasons, comma-separated ("none", "paused", ...)
  bool isDefault = false;
};

// The queues of the print system CUPS_SERVER (or the local one) names. An error when the
// print system cannot be asked; an empty list when it has no queues.
Result<std::vector<PrinterQueue>> ListPrintQueues();

// Sends a plain-text file to `printer` as it is (`lp -d NAME -- FILE`, no shell) and returns
// the print system's answer. `printer` must be one of ListPrintQueues' names.
Result<std::string> PrintTextFile(const std::string& printer, const std::string& path);

// The default printer's name, or empty when there is none (or CUPS is not installed).
std::string DefaultPrinter();

// Sends a file to `printer` scaled to the paper, with `title` as the job's name. Returns
// the print system's answer (for example "request id is Till-12 (1 file(s))").
Result<std::string> PrintFile(const std::string& printer, const std::string& path,
                              const std::string& title);

// Where pictures the user keeps are saved: XDG_PICTURES_DIR from the user-dirs file when
// it exists, else XDG_DOWNLOAD_DIR, else ~/Pictures or ~/Downloads when they exist, else
// ~/Pictures (created). Empty when there is no home folder.
std::string PicturesDirectory();

// `dir`/`name`, or with " (2)", " (3)", ... before the extension when taken.
std::string UniquePath(const std::string& dir, const std::string& name);

struct ReceiptOutput {
  bool printed = false;
  std::string printer;  // when printed
  std::string path;     // when saved
  std::string problem;  // why a printer that exists did not take it, when it did not
};

// Prints a PNG on the default printer; when there is none, or it refuses the job, saves
// the PNG as `fileName` in the pictures folder. `fileName` must be a plain file name
// ending in ".png" made of letters, digits, "-", "_" and ".".
Result<ReceiptOutput> PrintOrSaveImage(const std::string& fileName, std::string_view png);

// Whether `fileName` is acceptable to PrintOrSaveImage.
bool SafeImageName(std::string_view fileName);

}  // namespace zentrel::platform
