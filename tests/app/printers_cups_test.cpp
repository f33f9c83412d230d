// The printers operations against a private CUPS scheduler (tests/display/with-cupsd.sh
// starts it and names it in CUPS_SERVER): the list as the settings screen sees it, and the
// test slip printed to a PDF queue and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_fixture.h"
#include "display/process.h"

namespace zentrel::testing {
namespace {

using nlohmann::json;

// The slip's text as pdftotext reads it, with blanks removed. The PDF filter embeds a subset
// of a monospaced font without a character map, so pdftotext may give each character as its
// glyph number in the font: a fixed offset from the character within ASCII. The offset is
// the one under which the slip's title reads.
std::string slipText(const std::string& extracted) {
  std::string bare;
  for (char c : extracted) {
    if (c != ' ' && c != '\f') bare.push_back(c);
  }
  for (int shift = 0; shift < 96; ++shift) {
    std::string out = bare;
    for (char& c : out) {
      int v = static_cast<unsigned char>(c);
      if (c != '\n' && v < 127) c = static_cast<char>(32 + (v - 32 + shift) % 95);
    }
    std::erase(out, ' ');
    if (out.find("THERMALPRINTERTESTSLIP") != std::string::npos) return out;
  }
  return bare;
}

class PrintersOnCupsTest : public AppFixture {
 protected:
  void SetUp() override {
    if (std::getenv("CUPS_SERVER") == nullptr) GTEST_SKIP() << "run through with-cupsd.sh";
    AppFixture::SetUp();
  }
};

TEST_F(PrintersOnCupsTest, AnEmptyPrintSystemListsNothing) {
  configure();
  SessionPtr admin = signIn(user("ada", adminRole()));
  EXPECT_EQ(call(admin, "GetConnectedPrinters", json::array()), json::array());
  EXPECT_NE(refusal(admin, "TestPrintReceipt", json{"", "80mm"}).find("no default printer"),
            std::string::npos);
}

TEST_F(PrintersOnCupsTest, QueuesAreListedWithTheirKindAndState) {
  configure();
  SessionPtr admin = signIn(user("ada", adminRole()));
  json printers = call(admin, "GetConnectedPrinters", json::array());
  std::map<std::string, json> byName;
  for (const json& p : printers) byName[p["name"]] = p;
  ASSERT_EQ(byName.size(), 3u) << printers.dump();
  struct Case {
    std::string name, type, status;
    bool isDefault;
  } cases[] = {
      {"TM-T20-USB", "usb", "ready", false},
      {"Kitchen-LAN", "network", "offline", false},
      {"Slips-PDF", "system", "ready", true},
  };
  for (const Case& c : cases) {
    const json& p = byName[c.name];
    EXPECT_EQ(p["type"], c.type) << c.name;
    EXPECT_EQ(p["status"], c.status) << c.name;
    EXPECT_EQ(p["is_default"], c.isDefault) << c.name;
  }
  EXPECT_EQ(byName["Kitchen-LAN"]["port"], "socket://127.0.0.1:9");
}

TEST_F(PrintersOnCupsTest, TheTestSlipReachesThePrinterAndAnUnknownPrinterIsRefused) {
  configure();
  SessionPtr admin = signIn(user("ada", adminRole()));
  EXPECT_NE(refusal(admin, "TestPrintReceipt", json{"No Such; rm -rf /", "80mm"})
                .find("there is no printer called"),
            std::string::npos);
  EXPECT_EQ(call(admin, "TestPrintReceipt", json{"Slips-PDF", "80mm"}), true);

  const std::string pdf = std::string(std::getenv("ZENTREL_TEST_PDF_DIR")) + "/slip.pdf";
  // The scheduler writes the file when the job is done; wait for the job, then read it.
  display::RunResult done;
  for (int i = 0; i < 300; ++i) {
    done = display::RunAndWait({"lpstat", "-o", "Slips-PDF"}, 10000);
    struct stat st {};
    if (done.exitCode == 0 && done.out.empty() && stat(pdf.c_str(), &st) == 0 && st.st_size > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  display::RunResult text = display::RunAndWait({"pdftotext", "-layout", pdf, "-"}, 30000);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const std::string slip = slipText(text.out);
  for (std::string want : {std::string("THERMALPRINTERTESTSLIP"), std::string("PaperWidth:80mm"),
                           std::string("Printer:Slips-PDF"), std::string("ZentrelPOSSystem")}) {
    EXPECT_NE(slip.find(want), std::string::npos) << want << " in\n" << slip;
  }
}

}  // namespace
}  // namespace zentrel::testing
