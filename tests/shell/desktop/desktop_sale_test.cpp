// One sale end to end in the real desktop window (run through xvfb-run): the whole program
// (App with its operations, the embedded front end) on a fresh data folder. A script in
// the page binds the terminal, signs the administrator in, adds a product, then works the
// till the way a cashier does: opens a shift with a float, sells the item (click the tile,
// "Pay Now", "Complete Sale" in cash), closes the shift and prints its report; it reports
// what the page showed to the "Done" operation, which closes the window.
//
// The print system is a pair of stand-in CUPS programs in a private PATH folder: lpstat
// names a default printer and lp keeps a copy of each file it was sent, so the test sees
// what would have reached the paper. Afterwards the sale is read from the database.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/app.h"
#include "app/config.h"
#include "shell/desktop/desktop_shell.h"
#include "store/localdb.h"

namespace zentrel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Installed as the window's user script, it returns at once unless the page is on the app:
// protocol. It runs in two passes tied by one sessionStorage flag. The first pass binds the
// terminal, creates the admin, signs in and adds the product through bridge calls, then sets the
// flag and reloads on the till route. The second pass drives the UI through data-testid selectors.
// Any exception is caught into seen.failure, and Done is called in every case, so the test is not
// left waiting on a silent page.
constexpr const char* kCashierScript = R"js(
(() => {
  if (location.protocol !== 'app:') return;
  const call = (op, ...args) =>
    window.webkit.messageHandlers.zentrel.postMessage({op, args}).then((text) => {
      const reply = JSON.parse(text);
      if (!reply.ok) throw new Error(op + ': ' + reply.error);
      return reply.result;
    });
  const q = (selector) => document.querySelector(selector);
  // Types into a field the way the browser reports typing to the page.
  const type = (el, text) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, text);
    el.dispatchEvent(new Event('input', {bubbles: true}));
  };
  const waitFor = async (find, what) => {
    const end = Date.now() + 30000;
    for (;;) {
      const found = find();
      if (found) return found;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const seen = {notes: []};
  (async () => {
    try {
      if (sessionStorage.getItem('desktop-sale') !== 'sell') {
        // A fresh terminal is bound to a shop first, as onboarding would leave it.
        const status = await call('CheckSetupStatus');
        if (!status.is_setup) {
          await call('SaveSetupConfig', 1, 1, 'Main Branch', '', 'Desk Shop', '', 'retail');
        }
        await call('AutoCreateAdmin', '1234');
        if (!status.is_setup || status.is_active === false) await call('MarkSetupActive');
        const profiles = await call('GetSignInProfiles');
        const admin = profiles.find((p) => p.username.toLowerCase() === 'admin');
        await call('Login', admin.id, '1234');
        await call('CreateProductFull', 'Desk Lamp', 'Home', 2500, '', '', [], [{
          name: 'Standard', sku: 'LAMP-1', price: 2500, cost_price: 1000, quantity: 4,
          track_inventory: true, is_available: true}]);
        sessionStorage.setItem('desktop-sale', 'sell');
        location.hash = '#/pos';
        location.reload();
        return;
      }
      (await waitFor(() => q('[data-testid="open-shift"]:not([disabled])'), 'the shift bar')).click();
      type(await waitFor(() => q('[data-testid="shift-amount"]'), 'the float box'), '1000');
      q('[data-testid="shift-confirm"]').click();
      await waitFor(() => q('[data-testid="close-shift"]'), 'the open shift');
      (await waitFor(() => q('[data-testid="product-tile"]'), 'the product grid')).click();
      await waitFor(() => q('[data-testid="cart-line"]'), 'the item in the cart');
      q('[data-testid="pay-now"]').click();
      const confirm = await waitFor(() => q('[data-testid="confirm-sale"]'), 'the payment dialog');
      seen.total = q('[data-testid="payment-total"]').textContent;
      // The sale note shows for a few seconds only: every note shown is kept.
      new MutationObserver(() => {
        const text = q('[data-testid="till-note"]')?.textContent?.trim();
        if (text && !seen.notes.includes(text)) seen.notes.push(text);
      }).observe(document.body, {subtree: true, childList: true, characterData: true});
      confirm.click();
      seen.printNote = (await waitFor(() => q('[data-testid="print-note"]'), 'the receipt')).textContent;
      await waitFor(() => seen.notes.length > 0, 'the sale note');
      seen.cartLines = document.querySelectorAll('[data-testid="cart-line"]').length;
      // Close the shift with the drawer counted right, and print its report.
      q('[data-testid="close-shift"]').click();
      type(await waitFor(() => q('[data-testid="shift-amount"]'), 'the count box'), '3500');
      q('[data-testid="shift-confirm"]').click();
      seen.verdict = (await waitFor(() => q('[data-testid="z-verdict"]'), 'the shift report')).textContent;
      q('[data-testid="z-print"]').click();
      seen.reportNote = (await waitFor(() => q('[data-testid="z-print-note"]'), 'the report print note')).textContent;
    } catch (e) {
      seen.failure = String((e && e.stack) || e);
    }
    call('Done', seen).catch(() => {});
  })();
})();
)js";

// If the file cannot be opened this returns an empty string, so the PNG signature check below
// fails with a mismatch instead of throwing.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Holds what readSales found: the id, total and method of the last row stepped, and how many rows
// the sales table had.
struct Sold {
  std::string id;
  double total = 0;
  std::string method;
  int rows = 0;
};

// Opens the database read-only so the check cannot change it. If the open or the prepare fails,
// rows stays 0, and ASSERT_EQ(sale.rows, 1) then reports the problem. With several rows, the
// fields end up holding the last one.
Sold readSales(const fs::path& db) {
  Sold out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT id, total_amount, payment_method FROM sales", -1, &st,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++out.rows;
      out.id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out.total = sqlite3_column_double(st, 1);
      out.method = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

TEST(DesktopWindow, ACashierSellsForCashAndTheReceiptAndShiftReportArePrinted) {
  // mkdtemp fills in the XXXXXX in place, so pattern names the created folder afterwards.
  char pattern[] = "/tmp/zentrel-desktop-sale-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  fs::create_directories(root / "home");
  auto script = [&](const char* name, const std::string& body) {
    std::ofstream(bin / name) << "#!/bin/sh\n" << body;
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  // Till-80 is the printer name that both print notes checked at the end expect.
  script("lpstat", "echo 'system default destination: Till-80'\n");
  // lp keeps each file it is sent as printed/<n>.png, n counting from 0.
  const std::string printed = (root / "printed").string();
  fs::create_directories(printed);
  // The script takes the last argument as the file to print and numbers the copy by counting files
  // already in printed. The receipt therefore becomes 0.png and the shift report 1.png. It then
  // echoes a request id in the format lp prints.
  script("lp", "for a in \"$@\"; do last=\"$a\"; done\nn=$(ls '" + printed +
                   "' | wc -l)\ncp \"$last\" '" + printed +
                   "'/$n.png\necho \"request id is Till-80-$n (1 file(s))\"\n");
  std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  // HOME and the data folder sit inside the temporary root, so the run starts from empty data and
  // all of it is removed at the end. The cloud URL points at a loopback port.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("ZENTREL_DATA_DIR", (root / "data").c_str(), 1);
  setenv("CLOUD_SERVER_URL", "http://127.0.0.1:9", 1);
  setenv("ZENTREL_EDGE_HOST", "127.0.0.1", 1);  // the in-store display server on loopback only
  unsetenv("APPDATA");
  ASSERT_EQ(chdir(root.c_str()), 0);  // no .env file moves the database elsewhere

  json report;
  // Lives outside the block so fired can still be read after App and the window are gone. The
  // timeout callback reaches the frontend through ctx.
  struct Watchdog {
    bool fired = false;
    events::Context ctx;
  } watch;
  {
    // The braces destroy App, the registry and the context before logger::Shutdown runs and before
    // the database is read.
    config::LoadProcessConfig();
    AppOptions appOptions;
    appOptions.dbPath = store::GetDBPath();
    App app(std::move(appOptions));
    OperationRegistry registry;
    app.RegisterOperations(registry);
    std::mutex mu;
    events::Context context;
    // Runs outside the GTK thread, so it takes the context under mu, which startup also writes
    // under mu. It then quits through the frontend and replies null; the page ignores that reply.
    ASSERT_TRUE(registry
                    .Register("Done", access::Open(),
                              [&](const json& args, json& out) {
                                events::Context ctx;
                                {
                                  std::lock_guard<std::mutex> lock(mu);
                                  report = args.at(0);
                                  ctx = context;
                                }
                                ctx->frontend->Quit();
                                out = nullptr;
                                return Ok();
                              })
                    .ok());

    guint watchdog = 0;
    ShellCallbacks callbacks;
    // Stores the context in two places before App starts: under mu for Done, and in watch for the
    // watchdog. It then arms a 90 s timeout that quits the window if the script stalls.
    callbacks.startup = [&](events::Context ctx) {
      {
        std::lock_guard<std::mutex> lock(mu);
        context = ctx;
      }
      watch.ctx = ctx;
      app.startup(ctx);
      watchdog = g_timeout_add_seconds(
          90,
          [](gpointer data) -> gboolean {
            auto* w = static_cast<Watchdog*>(data);
            w->fired = true;
            w->ctx->frontend->Quit();
            // G_SOURCE_REMOVE makes the watchdog fire at most once.
            return G_SOURCE_REMOVE;
          },
          &watch);
    };
    callbacks.domReady = [&](events::Context ctx) { app.domReady(std::move(ctx)); };
    callbacks.shutdown = [&](events::Context ctx) { app.shutdown(std::move(ctx)); };

    WindowOptions options;
    options.userScript = kCashierScript;
    Status status = RunDesktopShell(options, registry, callbacks);
    // After a normal finish the timeout is still pending and points at watch, which ends with this
    // test, so it is removed here. Once it has fired, its source is already gone, and removing it
    // again would be an error.
    if (!watch.fired && watchdog != 0) g_source_remove(watchdog);
    ASSERT_TRUE(status.ok()) << status.error().Message();
  }
  logger::Shutdown();

  EXPECT_FALSE(watch.fired) << "the sale did not finish within 90 s";
  ASSERT_TRUE(report.is_object()) << "the page never reported";
  ASSERT_FALSE(report.contains("failure")) << report.value("failure", "");

  // branch.db is looked for inside the ZENTREL_DATA_DIR set above.
  Sold sale = readSales(root / "data" / "branch.db");
  ASSERT_EQ(sale.rows, 1);
  EXPECT_DOUBLE_EQ(sale.total, 2500);
  EXPECT_EQ(sale.method, "cash");
  // The receipt number shown in the print note is "INV-" followed by the first 8 characters of the
  // sale id.
  const std::string number = "INV-" + sale.id.substr(0, 8);

  // The 2,500 price is shown with the naira sign (U+20A6) and two decimals.
  EXPECT_EQ(report.value("total", ""), "\u20a62,500.00");
  // The MutationObserver must have seen exactly one distinct till note.
  EXPECT_EQ(report["notes"], json::array({"\u2713 Sale Complete \u00b7 Cash"}));
  // A completed sale leaves the cart with no lines.
  EXPECT_EQ(report.value("cartLines", -1), 0);
  // The receipt of that sale went to the default printer as a picture.
  EXPECT_EQ(report.value("printNote", ""),
            "Printed receipt #" + number + " on physical printer (Till-80)");
  // Then the shift's report: 1,000 float + 2,500 cash counted right.
  EXPECT_EQ(report.value("verdict", ""), "Balanced");
  // Shift #1, since the data folder was empty.
  EXPECT_EQ(report.value("reportNote", ""), "Printed the report of shift #1 on Till-80");
  // Both copies start with the 8-byte PNG signature, which shows that the receipt (0.png) and the
  // report (1.png) each reached lp as an image.
  for (const char* page : {"0.png", "1.png"}) {
    EXPECT_EQ(readAll(root / "printed" / page).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8))
        << page;
  }

  // The error_code overload keeps a cleanup failure from throwing. A failed ASSERT returns before
  // this point, so the folder is left behind in that case.
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zentrel::desktop
