// The whole desktop shell under a virtual X server (run through xvfb-run): a test page
// calls operations over the bridge, receives an event from C++, fetches embedded files,
// tries to leave the program's origin, and reports everything it saw to the "Done"
// operation, which closes the window from a worker thread.
//
// xdg-open is replaced by a script in a private PATH folder that writes each URL into a
// FIFO, read by the "Opened" operation; no real browser starts.
#include "shell/desktop/desktop_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zentrel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Stands in for the front end. The page calls Echo with "</script>" and non-ASCII text, and makes
// ten Echo calls at once; Promise.all pairs each reply with its request. Three failing calls are
// checked only for a rejection message. The page then fetches an embedded file by absolute app URL
// and a missing one by relative path, waits for the event sent from domReady and for the 1000x700
// resize, and finally tries three ways off the origin.
constexpr const char* kTestPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>shell test</title></head>
<body>
<script>
const seen = {};
function call(op, ...args) {
  return window.webkit.messageHandlers.zentrel.postMessage({op, args}).then((text) => {
    const reply = JSON.parse(text);
    if (!reply.ok) throw new Error(reply.error);
    return reply.result;
  });
}
async function outcome(promise) {
  try { await promise; return 'resolved'; } catch (e) { return e.message; }
}
// Registered while the page loads, before C++ emits anything from domReady.
const firstEvent = new Promise((resolve) =>
  window.addEventListener('zentrel:event', (e) => resolve(e.detail), {once: true}));

async function main() {
  try {
    seen.echo = await call('Echo', {text: 'h\u00e9llo <\/script>', n: 42, list: [1, null, true]});
    seen.concurrent = await Promise.all([1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((i) => call('Echo', i)));
    seen.unknown = await outcome(call('NoSuchOperation', 1));
    seen.badArgs = await outcome(call('Echo'));
    seen.malformed = await outcome(
      window.webkit.messageHandlers.zentrel.postMessage('not a call').then((text) => {
        const reply = JSON.parse(text);
        if (!reply.ok) throw new Error(reply.error);
      }));
    const index = await fetch('app://zentrel/index.html');
    seen.index = {status: index.status, type: index.headers.get('content-type')};
    seen.missing = (await fetch('/assets/no-such-file.js')).status;
    seen.event = await firstEvent;
    seen.screens = await call('Screens');
    while (window.innerWidth !== 1000 || window.innerHeight !== 700) {
      await new Promise((resolve) => window.addEventListener('resize', resolve, {once: true}));
    }
    seen.size = [window.innerWidth, window.innerHeight];
    // Leaving the program's origin: both go to the system browser and this page stays.
    location.href = 'https://example.com/navigation';
    const link = document.createElement('a');
    link.href = 'https://example.com/new-window';
    link.target = '_blank';
    document.body.appendChild(link);
    link.click();
    seen.openedWindow = window.open('https://example.com/window-open');
    seen.opened = await call('Opened', 3);
    seen.location = location.href;
  } catch (e) {
    seen.failure = String((e && e.stack) || e);
  }
  // The window closes while this call is answered; its reply may never come.
  call('Done', seen).catch(() => {});
}
main();
</script>
</body></html>
)html";

// A private PATH folder whose xdg-open writes its argument into a FIFO.
class FakeOpener {
 public:
  // Any failure here leaves fd_ at -1, which ok() reports. Opening the FIFO with O_RDWR and
  // O_NONBLOCK does not wait for a writer, so the constructor returns before any xdg-open runs.
  FakeOpener() {
    char pattern[] = "/tmp/zentrel-shell-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    fs::path fifo = dir_ / "opened";
    if (mkfifo(fifo.c_str(), 0600) != 0) return;
    fd_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // read-write: never end-of-file
    fs::path script = dir_ / "xdg-open";
    // The script writes "$1" and a newline into the FIFO; next() uses the newline to split URLs.
    // The FIFO path is single-quoted inside the script.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << fifo.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // Removing the folder also deletes the FIFO and the xdg-open script.
  ~FakeOpener() {
    if (fd_ >= 0) close(fd_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  bool ok() const { return fd_ >= 0; }
  const fs::path& dir() const { return dir_; }

  // The next `count` URLs opened, waiting up to 10 s for each.
  std::vector<std::string> next(int count) {
    std::vector<std::string> urls;
    std::string line;
    // A poll that times out or fails ends the loop, so fewer than count URLs may come back, and
    // the sorted comparison in the test then shows which are missing. The inner loop reads one
    // byte at a time until the non-blocking read stops returning data. A partial URL stays in line
    // until the next poll completes it.
    while (static_cast<int>(urls.size()) < count) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      char c;
      while (read(fd_, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        urls.push_back(line);
        line.clear();
      }
    }
    return urls;
  }

 private:
  fs::path dir_;
  int fd_ = -1;
};

// What the callbacks and operations saw; written from the GTK thread and workers.
struct Observed {
  std::mutex mu;
  std::vector<std::string> callbacks;
  events::Context context;
  json pageReport;
  // Set in startup only if the context carries all three of frontend, events and window.
  bool contextComplete = false;
  std::vector<events::Screen> domReadyScreens;
  bool domReadyScreensOk = false;
  // Written by the GTK timeout and read only after RunDesktopShell has returned.
  bool watchdogFired = false;

  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    callbacks.push_back(what);
  }
  // Hands out a copy taken under the lock, so a worker thread reading it cannot race with startup
  // writing it.
  events::Context ctx() {
    std::lock_guard<std::mutex> lock(mu);
    return context;
  }
};

// Puts both screen lists in one JSON form, so the list the page got from a worker can be compared
// with the list domReady read on the GTK thread.
json screensJSON(const std::vector<events::Screen>& screens) {
  json out = json::array();
  for (const events::Screen& s : screens) {
    out.push_back({{"width", s.width},
                   {"height", s.height},
                   {"logicalWidth", s.logicalWidth},
                   {"logicalHeight", s.logicalHeight},
                   {"isCurrent", s.isCurrent},
                   {"isPrimary", s.isPrimary}});
  }
  return out;
}

TEST(DesktopShell, PageRoundTripsCallsEventsFilesAndExternalLinks) {
  FakeOpener opener;
  ASSERT_TRUE(opener.ok());
  // Putting the FakeOpener folder first makes the shell's xdg-open resolve to the FIFO-writing
  // script.
  std::string path = opener.dir().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);

  Observed seen;
  OperationRegistry registry;
  ASSERT_TRUE(registry
                  .Register("Echo", access::Open(),
                            [](const json& args, json& out) {
                              out = args.at(0);
                              return Ok();
                            })
                  .ok());
  ASSERT_TRUE(registry
                  .Register("Screens", access::Open(),
                            [&seen](const json&, json& out) {
                              // From a worker thread: the call has to go through the GTK thread and
                              // back.
                              std::vector<events::Screen> screens;
                              if (!seen.ctx()->window->Screens(screens))
                                return Status(Error("no screens"));
                              out = screensJSON(screens);
                              return Ok();
                            })
                  .ok());
  ASSERT_TRUE(registry
                  .Register("Opened", access::Open(),
                            [&opener](const json& args, json& out) {
                              // Blocks its worker on the FIFO for up to 10 s per expected URL.
                              out = opener.next(args.at(0).get<int>());
                              return Ok();
                            })
                  .ok());
  ASSERT_TRUE(registry
                  .Register("Done", access::Open(),
                            [&seen](const json& args, json& out) {
                              {
                                std::lock_guard<std::mutex> lock(seen.mu);
                                seen.pageReport = args.at(0);
                              }
                              // Called from a worker thread, so the quit has to reach the GTK loop
                              // through the frontend.
                              seen.ctx()->frontend->Quit();
                              out = nullptr;
                              return Ok();
                            })
                  .ok());

  guint watchdog = 0;
  ShellCallbacks callbacks;
  callbacks.startup = [&](events::Context ctx) {
    seen.note("startup");
    {
      std::lock_guard<std::mutex> lock(seen.mu);
      seen.context = ctx;
      seen.contextComplete = ctx && ctx->frontend && ctx->events && ctx->window;
    }
    // The 30 s timeout quits the window if the page stalls. It gets &seen because Observed holds
    // both the flag and the context.
    watchdog = g_timeout_add_seconds(
        30,
        [](gpointer data) -> gboolean {
          auto* observed = static_cast<Observed*>(data);
          observed->watchdogFired = true;
          observed->ctx()->frontend->Quit();
          return G_SOURCE_REMOVE;
        },
        &seen);
  };
  callbacks.domReady = [&](events::Context ctx) {
    seen.note("domReady");
    // On the GTK thread the window calls run at once.
    seen.domReadyScreensOk = ctx->window->Screens(seen.domReadyScreens);
    ctx->window->Unmaximise();
    // The page waits until innerWidth and innerHeight are 1000 and 700, so main() only continues
    // once these calls have reached the window.
    ctx->window->SetSize(1000, 700);
    ctx->window->Centre();
    // The payloads carry "</script>" and U+2028 so the test can check that both arrive in the page
    // unchanged.
    ctx->events->EmitEvent("test:ping", R"([{"n":1,"html":"</script><b>"},"x\u2028y"])");
  };
  callbacks.shutdown = [&](events::Context ctx) {
    seen.note("shutdown");
    // Runtime calls are no-ops from here on, and must not fail or block.
    ctx->events->EmitEvent("test:late", "[]");
    std::vector<events::Screen> screens;
    EXPECT_FALSE(ctx->window->Screens(screens));
  };

  WindowOptions options;
  options.inlineStartPage = kTestPage;
  options.startPath = "test.html";
  Status status = RunDesktopShell(options, registry, callbacks);
  // Removes the watchdog after a normal finish, since seen goes out of scope with this test. After
  // it has fired, its source is already removed.
  if (!seen.watchdogFired && watchdog != 0) g_source_remove(watchdog);
  ASSERT_TRUE(status.ok()) << status.error().Message();

  EXPECT_FALSE(seen.watchdogFired) << "the page did not finish within 30 s";
  // Each callback runs once and in this order.
  EXPECT_EQ(seen.callbacks, (std::vector<std::string>{"startup", "domReady", "shutdown"}));
  EXPECT_TRUE(seen.contextComplete);

  ASSERT_TRUE(seen.domReadyScreensOk);
  ASSERT_EQ(seen.domReadyScreens.size(), 1u);
  EXPECT_EQ(seen.domReadyScreens[0].width, 1920);
  EXPECT_EQ(seen.domReadyScreens[0].height, 1080);
  EXPECT_EQ(seen.domReadyScreens[0].logicalWidth, 1920);
  EXPECT_TRUE(seen.domReadyScreens[0].isCurrent);

  const json& page = seen.pageReport;
  ASSERT_TRUE(page.is_object()) << "the page never reported";
  EXPECT_FALSE(page.contains("failure")) << page.value("failure", "");
  EXPECT_EQ(page["echo"],
            json::parse(R"({"text":"h\u00e9llo </script>","n":42,"list":[1,null,true]})"));
  EXPECT_EQ(page["concurrent"], json::parse("[1,2,3,4,5,6,7,8,9,10]"));
  // Only that each call rejected with a non-empty message is checked; the exact texts are produced
  // by the shell.
  for (const char* key : {"unknown", "badArgs", "malformed"}) {
    ASSERT_TRUE(page[key].is_string()) << key;
    EXPECT_NE(page[key], "resolved") << key;
    EXPECT_FALSE(page[key].get<std::string>().empty()) << key;
  }
  EXPECT_EQ(page["index"], json::parse(R"({"status":200,"type":"text/html"})"));
  EXPECT_EQ(page["missing"], 404);
  EXPECT_EQ(
      page["event"],
      json::parse(R"({"name":"test:ping","payloads":[{"n":1,"html":"</script><b>"},"x\u2028y"]})"));
  EXPECT_EQ(page["screens"], screensJSON(seen.domReadyScreens));
  EXPECT_EQ(page["size"], json::parse("[1000,700]"));
  // Sorted because the three openings can reach the FIFO in any order.
  std::vector<std::string> opened = page.value("opened", std::vector<std::string>{});
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/navigation",
                                              "https://example.com/new-window",
                                              "https://example.com/window-open"}));
  EXPECT_EQ(page["openedWindow"], nullptr);  // no second window inside the program
  // All three off-origin attempts went to xdg-open, so the page stayed where it loaded.
  EXPECT_EQ(page["location"], "app://zentrel/test.html");
}

}  // namespace
}  // namespace zentrel::desktop
