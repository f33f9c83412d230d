// Operations of the customer display and the peripherals. The display window is opened on
// the monitor the settings name (display/display_windows.h); the pole display is written
// through the serial port the settings name; printers come from CUPS.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "app/binding.h"
#include "app/display_ops.h"
#include "db/mapper.h"
#include "display/display_windows.h"
#include "display/monitors.h"
#include "display/pole_display.h"
#include "display/printers.h"
#include "display/serial_port.h"
#include "logger/logger.h"
#include "models/config.h"

namespace zentrel {

namespace {

// This port is used when neither a local HTTP port nor an edge URL is available.
constexpr int kFallbackPort = 8080;

// These defaults are returned when no settings row can be read. They are not written to the
// database here, so only a save makes them stored.
models::DisplaySetting fallbackSettings() {
  models::DisplaySetting s;
  s.DisplayType = "graphical";
  s.GraphicalMode = "cart";
  s.TargetDisplayID = "1";
  s.Fullscreen = true;
  s.BaudRate = 9600;
  s.Protocol = "esc_pos";
  s.GreetingLine1 = "Welcome to";
  s.GreetingLine2 = "Zentrel";
  s.AutoLaunch = false;
  return s;
}

// The settings row when there is one; nothing when there is no row or no database.
std::optional<models::DisplaySetting> storedSettings(const DisplayDeps& d) {
  // Every failure ends as nullopt, whether there is no database, no lease, an empty table or a
  // query error. Readers then fall back to the defaults without learning why.
  db::DbPtr database = d.db ? d.db->Current() : nullptr;
  if (!database) return std::nullopt;
  auto lease = database->Acquire();
  if (!lease.ok()) return std::nullopt;
  auto row = db::Query<models::DisplaySetting>(**lease).First();
  if (!row.ok()) return std::nullopt;
  return *row;
}

std::string withToken(const DisplayDeps& d, const std::string& link) {
  // Without a token hook the link is returned as given.
  return d.links.withSessionToken ? d.links.withSessionToken(link) : link;
}

// Keeps a single settings row. A missing row is created with ID 0 so the database assigns one, and
// any other query error is returned. An existing row is overwritten under its own ID, whatever ID
// the page sent. With no database the call reports success and stores nothing.
Status saveDisplaySettings(const DisplayDeps& d, models::DisplaySetting given) {
  db::DbPtr database = d.db ? d.db->Current() : nullptr;
  if (!database) return Ok();
  ASSIGN_OR_RETURN(auto lease, database->Acquire());
  auto row = db::Query<models::DisplaySetting>(*lease).First();
  if (!row.ok()) {
    if (!row.error().Is(db::errNotFound)) return row.error();
    given.ID = 0;
    return db::Create(*lease, given);
  }
  given.ID = row->ID;
  return db::Save(*lease, given);
}

Result<std::string> testPoleDisplay(const std::string& port, int baud, const std::string& protocol,
                                    const std::string& line1, const std::string& line2) {
  // An empty port falls back to COM1. The reply reports the byte count of the formatted data, so
  // 12 bytes on COM1 with esc_pos read "Successfully sent 12 bytes to COM1 (esc_pos)".
  std::string data = display::FormatPoleDisplayData(protocol, line1, line2);
  std::string used = port.empty() ? "COM1" : port;
  logger::Info("Testing pole display",
               {logger::Str("port", used), logger::Int("baud", baud),
                logger::Str("protocol", protocol), logger::Int("bytes", static_cast<int64_t>(data.size()))});
  RETURN_IF_ERROR(display::SendToSerialPort(used, baud, data));
  return Format("Successfully sent %zu bytes to %s (%s)", data.size(), used.c_str(),
                protocol.c_str());
}

Status updatePoleDisplayState(const DisplayDeps& d, const std::string& event,
                              const std::string& label, const std::string& amount,
                              const std::string& total, const std::string& change) {
  // Uses the stored or default settings, not values from the page. Any display type other than
  // pole makes this a successful no-op.
  models::DisplaySetting s = GetDisplaySettings(d);
  if (s.DisplayType != "pole") return Ok();
  display::PoleLines lines = display::PoleLinesForEvent(event, label, amount, total, change,
                                                        s.GreetingLine1, s.GreetingLine2);
  Result<std::string> sent = testPoleDisplay(s.SerialPort, s.BaudRate, s.Protocol, lines.line1,
                                             lines.line2);
  // The success message is dropped; only an error is passed on.
  return sent.ok() ? Ok() : Status(sent.error());
}

// Gives the current local time as zero-padded year-month-day hour:minute:second, which is printed
// on the test slip.
std::string localDateTime() {
  Time::Civil c = Time::Now().Fields();
  return Format("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
}

}  // namespace

std::shared_ptr<display::DisplayWindows> MakeDisplayWindows() {
  return std::make_shared<display::DisplayWindows>();
}

// Settings are re-read on every call, so a save takes effect at the next use without a restart.
models::DisplaySetting GetDisplaySettings(const DisplayDeps& d) {
  return storedSettings(d).value_or(fallbackSettings());
}

std::string GetCustomerDisplayURL(const DisplayDeps& d) {
  // The order of preference is the local HTTP port when positive, then the edge URL, then the
  // fallback port. Each result passes through withToken.
  int port = d.links.localHTTPPort ? d.links.localHTTPPort() : 0;
  if (port > 0) return withToken(d, Format("http://127.0.0.1:%d/display", port));
  std::string edge = d.links.edgeURL ? d.links.edgeURL() : "";
  if (!edge.empty()) {
    // Only the part before "?" is kept and one trailing slash is removed, so an edge value ending
    // in "/app/?k=v" yields "/app/display".
    if (size_t q = edge.find('?'); q != std::string::npos) edge.resize(q);
    if (!edge.empty() && edge.back() == '/') edge.pop_back();
    return withToken(d, edge + "/display");
  }
  return withToken(d, Format("http://127.0.0.1:%d/display", kFallbackPort));
}

std::string GetWirelessCustomerDisplayURL(const DisplayDeps& d) {
  std::string ip = d.links.boundIP ? d.links.boundIP() : "";
  // Loopback replaces an empty bound IP and the fallback port replaces a non-positive port, so
  // some URL is always produced.
  if (ip.empty()) ip = "127.0.0.1";
  int port = d.links.localHTTPPort ? d.links.localHTTPPort() : 0;
  if (port <= 0) port = kFallbackPort;
  return withToken(d, Format("http://%s:%d/display", ip.c_str(), port));
}

Result<std::string> OpenCustomerDisplayWindow(const DisplayDeps& d) {
  std::string url = GetCustomerDisplayURL(d);
  logger::Info("Opening dedicated customer display window",
               {logger::Str("url", display::LoggableLink(url))});
  models::DisplaySetting settings = GetDisplaySettings(d);
  display::DisplayWindows::OpenRequest request;
  request.url = url;
  request.targetID = settings.TargetDisplayID;
  request.fullscreen = settings.Fullscreen;
  // Captures d and settings by reference, so the callback is only valid during this call. It
  // re-applies the current cloud checkout link and, when a graphical mode is set, broadcasts that
  // mode together with the link.
  request.beforeLaunch = [&d, &settings] {
    std::string cloudLink = d.links.cloudCheckoutURL ? d.links.cloudCheckoutURL() : "";
    if (!cloudLink.empty() && d.links.setCloudCheckoutURL) d.links.setCloudCheckoutURL(cloudLink);
    if (!settings.GraphicalMode.empty() && d.links.broadcastModeChange)
      d.links.broadcastModeChange(settings.GraphicalMode, cloudLink);
  };
  return d.windows->Open(request);
}

void AutoLaunchCustomerDisplayOnStartup(const DisplayDeps& d, std::stop_token stop) {
  {
    // A local mutex and condition variable give a 1.5 s pause that a stop request can cut short.
    // The predicate is always false, so the stop_requested check afterwards is what tells a stop
    // from a timeout.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (cv.wait_for(lock, stop, std::chrono::milliseconds(1500), [] { return false; })) return;
    if (stop.stop_requested()) return;
  }
  models::DisplaySetting s = GetDisplaySettings(d);
  // The window opens only when auto-launch is on and the display is graphical. A failed open is
  // logged, not returned.
  if (!s.AutoLaunch || s.DisplayType != "graphical") return;
  logger::Info("Auto-launching secondary customer display on POS startup",
               {logger::Str("target_id", s.TargetDisplayID)});
  if (auto opened = OpenCustomerDisplayWindow(d); !opened.ok()) {
    logger::Error("Failed to auto-launch customer display on startup", {logger::Err(opened.error())});
  }
}

void RegisterDisplayOps(OperationRegistry& r, const DisplayDeps& deps) {
  // There are three levels: any signed-in user reads, the till permission drives the display
  // window and the pole display, and settings write saves display settings.
  const Access reader = access::SignedIn();
  const Access till = access::Need(perm::kPosWrite);
  const Access settings = access::Need(perm::kSettingsWrite);

  Bind(r, "GetConnectedDisplays", reader,
       [d = deps] { return d.windows->ListMonitors(); });
  Bind(r, "GetCustomerDisplayURL", reader, [d = deps] { return GetCustomerDisplayURL(d); });
  Bind(r, "GetWirelessCustomerDisplayURL", reader,
       [d = deps] { return GetWirelessCustomerDisplayURL(d); });
  Bind(r, "IsCustomerDisplayOpen", reader, [d = deps] { return d.windows->IsOpen(); });
  Bind(r, "OpenCustomerDisplayWindow", till,
       [d = deps] { return OpenCustomerDisplayWindow(d); });
  Bind(r, "CloseCustomerDisplayWindow", till, [d = deps] { d.windows->Close(); });
  // Answers the state after the toggle: false once closed, true once opened. An open failure is
  // returned as the error.
  Bind(r, "ToggleCustomerDisplayWindow", till, [d = deps]() -> Result<bool> {
    if (d.windows->IsOpen()) {
      d.windows->Close();
      return false;
    }
    Result<std::string> opened = OpenCustomerDisplayWindow(d);
    if (!opened.ok()) return opened.error();
    return true;
  });
  Bind(r, "GetDisplaySettings", reader, [d = deps] { return GetDisplaySettings(d); });
  Bind(r, "SaveDisplaySettings", settings, Params("settings"),
       [d = deps](models::DisplaySetting s) { return saveDisplaySettings(d, std::move(s)); });
  Bind(r, "GetAvailableSerialPorts", reader, [] { return display::AvailableSerialPorts(); });
  Bind(r, "CustomerDisplayDiagnostics", reader, [d = deps] {
    std::string helper = d.windows->FindHelper();
    display::HelperProbe probe = d.windows->Probe();
    display::LaunchRecord launch = d.windows->LastLaunch();
    // A snapshot for troubleshooting. The platform is a fixed value, and helper_found only says
    // whether FindHelper returned a path.
    return nlohmann::json{{"platform", "linux"},
                          {"helper_path", helper},
                          {"helper_found", !helper.empty()},
                          {"helper_dir", d.windows->ProgramDir()},
                          {"probe_monitors", probe.monitors},
                          {"probe_error", probe.error},
                          {"mode", launch.mode},
                          {"detail", launch.detail},
                          {"last_failure", d.windows->LastFailure()},
                          {"display_is_on", d.windows->IsOpen()}};
  });

  Bind(r, "TestPoleDisplay", till, Params("port", "baud", "protocol", "line1", "line2"),
       [](std::string port, int baud, std::string protocol, std::string line1, std::string line2) {
         return testPoleDisplay(port, baud, protocol, line1, line2);
       });
  Bind(r, "UpdatePoleDisplayState", till, Params("event", "label", "amount", "total", "change"),
       [d = deps](std::string event, std::string label, std::string amount, std::string total,
                  std::string change) {
         return updatePoleDisplayState(d, event, label, amount, total, change);
       });

  Bind(r, "GetConnectedPrinters", reader, [] { return display::GetConnectedPrinters(); });
  // Answers true when the print system took the slip; every failure is an error.
  Bind(r, "TestPrintReceipt", till, Params("printerName", "paperWidth"),
       [d = deps](std::string printerName, std::string paperWidth) -> Result<bool> {
         logger::Info("Initiating test print",
                      {logger::Str("printer", printerName), logger::Str("width", paperWidth)});
         std::string company;
         // The company name comes from the tenant config when the hook exists and succeeds.
         // Otherwise the slip carries an empty name and printing goes on.
         if (d.tenantConfig) {
           if (auto cfg = d.tenantConfig(); cfg.ok()) company = cfg->CompanyName;
         }
         std::string slip =
             display::TestSlipText(company, paperWidth, printerName, localDateTime());
         Result<std::string> job = display::PrintTestSlip(printerName, slip);
         if (!job.ok()) {
           logger::Warn("test print failed", {logger::Err(job.error())});
           // The failure is logged and also returned, so the page sees it.
           return job.error();
         }
         return true;
       });
}

}  // namespace zentrel
