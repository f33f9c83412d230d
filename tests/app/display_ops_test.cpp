// The customer display and peripheral operations as the till's page calls them: the display
// settings row, the display links, the pole display on a pseudo-terminal, and an empty
// printer list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/display_ops.h"
#include "app_fixture.h"
#include "display/pty_pair.h"
#include "support/loopback.h"
#include "support/scoped_env.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

// Each test runs against a fresh App from AppFixture and calls configure() itself before signing
// in.
class DisplayOpsTest : public AppFixture {};

TEST_F(DisplayOpsTest, SettingsFallBackUntilSavedThenOneRowIsKept) {
  configure();
  SessionPtr admin = signIn(user("ada", adminRole()));
  // Before any save, GetDisplaySettings answers with these defaults instead of an error, and the
  // saves below start from them.
  json fallback = call(admin, "GetDisplaySettings", json::array());
  EXPECT_EQ(fallback["display_type"], "graphical");
  EXPECT_EQ(fallback["graphical_mode"], "cart");
  EXPECT_EQ(fallback["target_display_id"], "1");
  EXPECT_EQ(fallback["fullscreen"], true);
  EXPECT_EQ(fallback["baud_rate"], 9600);
  EXPECT_EQ(fallback["protocol"], "esc_pos");
  EXPECT_EQ(fallback["greeting_line1"], "Welcome to");
  EXPECT_EQ(fallback["greeting_line2"], "Zentrel");
  EXPECT_EQ(fallback["auto_launch"], false);

  json first = fallback;
  first["id"] = 77;
  first["display_type"] = "pole";
  first["serial_port"] = "COM3";
  // Two saves in a row: the id each carries is not used to pick a row, so the second save updates
  // the row the first one made rather than adding another, as the count of 1 below checks.
  call(admin, "SaveDisplaySettings", json::array({first}));
  json second = first;
  second["id"] = 999;  // ignored: the one row is updated
  second["baud_rate"] = 19200;
  second["greeting_line1"] = "Hello";
  call(admin, "SaveDisplaySettings", json::array({second}));

  json saved = call(admin, "GetDisplaySettings", json::array());
  EXPECT_NE(saved["id"], 999);
  EXPECT_EQ(saved["display_type"], "pole");
  EXPECT_EQ(saved["serial_port"], "COM3");
  EXPECT_EQ(saved["baud_rate"], 19200);
  EXPECT_EQ(saved["greeting_line1"], "Hello");
  auto lease = app_->currentDB()->Acquire();
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(*db::Query<models::DisplaySetting>(**lease).Count(), 1);

  // The port list is the sixteen names COM1 to COM16, even though the diagnostics report the
  // platform as linux.
  json ports = call(admin, "GetAvailableSerialPorts", json::array());
  ASSERT_EQ(ports.size(), 16u);
  EXPECT_EQ(ports.front(), "COM1");
  EXPECT_EQ(ports.back(), "COM16");
  EXPECT_EQ(call(admin, "CustomerDisplayDiagnostics", json::array())["platform"], "linux");
}

TEST_F(DisplayOpsTest, DisplayLinksFollowTheEdgeServerOrFallBack) {
  struct Case {
    const char* what;
    int port;
    std::string ip, edge;
    std::string wantLocal, wantWireless;
  } cases[] = {
      {"edge server listening", 8123, "192.168.1.20", "",
       "http://127.0.0.1:8123/display?t=T", "http://192.168.1.20:8123/display?t=T"},
      {"only the phone link known", 0, "", "http://10.0.0.4:9000/?session=x",
       "http://10.0.0.4:9000/display?t=T", "http://127.0.0.1:8080/display?t=T"},
      {"nothing known", 0, "", "", "http://127.0.0.1:8080/display?t=T",
       "http://127.0.0.1:8080/display?t=T"},
  };
  for (const Case& c : cases) {
    DisplayDeps deps;
    // Each lambda captures the current case by reference, so these deps must not be used beyond
    // this loop iteration.
    deps.links.localHTTPPort = [&] { return c.port; };
    deps.links.boundIP = [&] { return c.ip; };
    deps.links.edgeURL = [&] { return c.edge; };
    deps.links.withSessionToken = [](const std::string& link) { return link + "?t=T"; };
    EXPECT_EQ(GetCustomerDisplayURL(deps), c.wantLocal) << c.what;
    EXPECT_EQ(GetWirelessCustomerDisplayURL(deps), c.wantWireless) << c.what;
  }
  // The App's own links, before any edge server: the fallback address, with the session token.
  configure();
  SessionPtr admin = signIn(user("ada", adminRole()));
  const std::string link = call(admin, "GetCustomerDisplayURL", json::array()).get<std::string>();
  // Through the App no edge server has started, so the link is the fallback address followed by a
  // session token of 48 characters.
  EXPECT_EQ(link.rfind("http://127.0.0.1:8080/display?t=", 0), 0u) << link;
  EXPECT_EQ(link.size(), std::string("http://127.0.0.1:8080/display?t=").size() + 48) << link;
}

TEST_F(DisplayOpsTest, PoleDisplayShowsTillEventsOnlyWhenChosen) {
  configure();
  SessionPtr admin = signIn(user("ada", adminRole()));
  PtyPair pty;

  // Arguments are the port path, baud rate, protocol and the two lines. The 45 bytes are a 4-byte
  // prefix, each line padded to 20 characters, and one byte between the two lines.
  json tested = call(admin, "TestPoleDisplay", json{pty.path(), 9600, "cd5220", "Hello", "World"});
  EXPECT_EQ(tested, "Successfully sent 45 bytes to " + pty.path() + " (cd5220)");
  EXPECT_EQ(pty.readAll(), "\x0c\x1bQAHello               \rWorld               ");
  // A path that exists but is not a serial device is refused before anything is written.
  EXPECT_NE(refusal(admin, "TestPoleDisplay", json{"/etc/passwd", 9600, "esc_pos", "a", "b"})
                .find("is not a serial port"),
            std::string::npos);

  // A graphical display: nothing is sent, even to a port that could not take it.
  json settings = call(admin, "GetDisplaySettings", json::array());
  settings["serial_port"] = "/etc/passwd";
  call(admin, "SaveDisplaySettings", json::array({settings}));
  // The display type is still graphical, so this event writes nothing and the unusable port is
  // never opened; the next readAll therefore holds only the pole output.
  call(admin, "UpdatePoleDisplayState", json{"item_scan", "Bread", "500.00", "", ""});

  settings["display_type"] = "pole";
  settings["serial_port"] = pty.path();
  settings["protocol"] = "esc_pos";
  call(admin, "SaveDisplaySettings", json::array({settings}));
  // Each line is fitted to 20 characters: the 26-character name is cut to its first 20, and
  // 'Price: 5,000.00' (15 characters) is padded with five spaces.
  call(admin, "UpdatePoleDisplayState", json{"item_scan", "Extra Large Hoodie Blue XL", "5,000.00", "", ""});
  EXPECT_EQ(pty.readAll(), std::string("\x1b@\x0c\x1f$\x01\x01") + "Extra Large Hoodie B" +
                               "\x1f$\x01\x02" + "Price: 5,000.00     ");
}

TEST_F(DisplayOpsTest, NoPrintSystemMeansAnEmptyListAndAFailedTestPrint) {
  configure();
  SessionPtr admin = signIn(user("ada", adminRole()));
  EnvOverride env;
  // Pointing the print server at a loopback port that nothing listens on makes every print-system
  // call fail to connect.
  env.set("CUPS_SERVER", "127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
  EXPECT_EQ(call(admin, "GetConnectedPrinters", json::array()), json::array());
  // The printer list degrades to empty, while a test print reports its failure as a refusal.
  EXPECT_FALSE(refusal(admin, "TestPrintReceipt", json{"Till", "80mm"}).empty());
}

}  // namespace
}  // namespace zentrel::testing
