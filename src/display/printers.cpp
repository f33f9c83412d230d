/*
 * Lists CUPS print queues as records for the settings screen and prints a test slip.
 * GetConnectedPrinters turns each platform::PrinterQueue into a ConnectedPrinter:
 * ClassifyPrinterType derives Type from the queue name and device URI, and PrinterStatus derives
 * Status from the IPP state. PrintTestSlip checks the chosen queue against a fresh CUPS list,
 * writes the slip text to a temporary file in PrivateDirectory and hands that file to
 * platform::PrintTextFile.
 */
#include "display/printers.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "db/schema_builder.h"
#include "display/private_dir.h"
#include "logger/logger.h"
#include "platform/printer.h"

namespace zentrel::display {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// This is a plain substring test, so a needle also matches inside a longer word.
bool hasAny(const std::string& text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

}  // namespace

const db::TableSpec& ConnectedPrinter::Spec() {
  using P = ConnectedPrinter;
  static const db::TableSpec spec = db::SchemaBuilder<P>("ConnectedPrinter")
                                        .JsonOnly("Name", &P::Name, "name")
                                        .JsonOnly("Type", &P::Type, "type")
                                        .JsonOnly("IsDefault", &P::IsDefault, "is_default")
                                        .JsonOnly("Status", &P::Status, "status")
                                        .JsonOnly("Driver", &P::Driver, "driver")
                                        .JsonOnly("Port", &P::Port, "port")
                                        .Build();
  return spec;
}

std::string ClassifyPrinterType(std::string_view rawName, std::string_view rawPort) {
  const std::string name = lower(rawName);
  const std::string port = lower(rawPort);
  std::string kind = "system";
  if (hasAny(port, {"usb"}) || hasAny(name, {"pos", "thermal", "xprinter", "tm-", "xp-"}))
    kind = "usb";
  if (hasAny(port, {"bth", "bluetooth"}) || hasAny(name, {"bluetooth"})) kind = "bluetooth";
  // CUPS names a network queue by its address scheme rather than by a port name.
  if (hasAny(port, {"tcp", "ip_", "9100"}) ||
      hasAny(port.substr(0, port.find(':')), {"socket", "ipp", "http", "lpd", "dnssd", "smb"}))
    kind = "network";
  return kind;
}

std::string PrinterStatus(int ippState, bool accepting, std::string_view rawReasons) {
  const std::string reasons = lower(rawReasons);
  // In IPP, printer state 4 means processing and 5 means stopped. The offline tests come first, so
  // a stopped queue or one refusing jobs is never reported as "busy".
  if (ippState == 5 || !accepting || hasAny(reasons, {"offline", "paused", "shutdown"}))
    return "offline";
  if (ippState == 4) return "busy";
  return "ready";
}

std::vector<ConnectedPrinter> GetConnectedPrinters() {
  std::vector<ConnectedPrinter> out;
  Result<std::vector<platform::PrinterQueue>> queues = platform::ListPrintQueues();
  if (!queues.ok()) {
    // On failure the list is empty and only a warning is logged, so callers see the same result as
    // when there are no printers.
    logger::Warn("printers could not be listed", {logger::Err(queues.error())});
    return out;
  }
  for (const platform::PrinterQueue& q : *queues) {
    ConnectedPrinter p;
    p.Name = q.name;
    p.Type = ClassifyPrinterType(q.name, q.deviceURI);
    p.IsDefault = q.isDefault;
    p.Status = PrinterStatus(q.state, q.accepting, q.stateReasons);
    p.Driver = q.makeAndModel;
    p.Port = q.deviceURI;
    out.push_back(std::move(p));
  }
  return out;
}

std::string TestSlipText(std::string_view companyName, std::string_view paperWidth,
                         std::string_view printer, const std::string& localDateTime) {
  // A rule 32 '=' characters wide frames the header and footer.
  const std::string rule(32, '=');
  std::string company(companyName);
  // An empty company name is replaced by a placeholder, so the header line is never blank.
  if (company.empty()) company = "Your Store";
  std::string out;
  auto line = [&](std::string_view l) {
    out.append(l);
    out.push_back('\n');
  };
  line(rule);
  line("   " + company);
  line("   THERMAL PRINTER TEST SLIP");
  line(rule);
  line("Status: READY");
  line("Date: " + localDateTime);
  line("Paper Width: " + std::string(paperWidth));
  line("Printer: " + std::string(printer));
  line("");
  // The check mark takes three bytes in UTF-8, so on these lines the byte length differs from the
  // printed width.
  line("[\u2713] Hardware Connection Active");
  line("[\u2713] ESC/POS Feed & Cut Ready");
  line("");
  line(rule);
  line("      Zentrel POS System");
  line(rule);
  out.append("\n\n");
  return out;
}

Result<std::string> PrintTestSlip(const std::string& wanted, const std::string& slip) {
  ASSIGN_OR_RETURN(std::vector<platform::PrinterQueue> queues, platform::ListPrintQueues());
  std::string printer = wanted;
  if (printer.empty()) {
    // There is no break: if several queues were flagged as default, the last one wins.
    for (const auto& q : queues) {
      if (q.isDefault) printer = q.name;
    }
    if (printer.empty()) return Error("there is no default printer: choose a printer first");
  }
  // A printer name must match a CUPS queue name exactly, including letter case, whether it was
  // given or taken from the default.
  bool known = std::any_of(queues.begin(), queues.end(),
                           [&](const platform::PrinterQueue& q) { return q.name == printer; });
  if (!known) return Errorf("there is no printer called %s", Quote(printer).c_str());

  ASSIGN_OR_RETURN(std::string dir, PrivateDirectory());
  // mkstemp replaces the six X's in this buffer with a unique suffix, so afterwards path names the
  // file it created.
  std::string path = dir + "/test-slip-XXXXXX";
  int fd = mkstemp(path.data());  // O_EXCL: never someone else's file
  if (fd < 0) return Errorf("could not write the test slip: %s", std::strerror(errno));
  size_t done = 0;
  bool ok = true;
  // write may accept fewer bytes than asked, so the loop goes on until all are written. It retries
  // on EINTR and treats a zero return or any other error as failure.
  while (done < slip.size()) {
    ssize_t n = write(fd, slip.data() + done, slip.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // close is called even after a failed write, so the descriptor is not leaked. A failing close
  // also counts as a failed write.
  ok = close(fd) == 0 && ok;
  Result<std::string> job = ok ? platform::PrintTextFile(printer, path)
                               : Result<std::string>(Error("could not write the test slip"));
  std::error_code ec;
  // The file is removed whether or not printing succeeded. Removal errors go to ec and never
  // replace the job's result.
  std::filesystem::remove(path, ec);
  return job;
}

}  // namespace zentrel::display
