// Receipt printing against stand-in CUPS programs: lpstat and lp are scripts in a private
// PATH folder (lp records its arguments and the file it was given), and HOME points at a
// fresh folder, so the test sees exactly what would reach the print system and where a
// picture is saved when nothing prints it.
#include "platform/printer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace zentrel::platform {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zentrel-printer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    bin_ = root_ / "bin";
    home_ = root_ / "home";
    fs::create_directories(bin_);
    fs::create_directories(home_);
    for (const char* name : {"PATH", "HOME", "XDG_CONFIG_HOME"}) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
    }
    // Only our stand-ins and the shell they need are found.
    setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (const char* name : {"PATH", "HOME", "XDG_CONFIG_HOME"}) {
      auto it = saved_.find(name);
      if (it != saved_.end()) {
        setenv(name, it->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    fs::remove_all(root_);
  }

  void script(const std::string& name, const std::string& body) {
    fs::path p = bin_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
  }
  // lpstat naming `printer`, and an lp that copies the file and writes its arguments.
  void cupsWithDefault(const std::string& printer, int lpExit = 0) {
    script("lpstat", "echo 'system default destination: " + printer + "'\n");
    script("lp", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + (root_ / "lp-args").string() +
                     "'; last=\"$a\"; done\ncp \"$last\" '" + (root_ / "printed.png").string() +
                     "'\n" +
                     (lpExit == 0 ? "echo 'request id is " + printer + "-7 (1 file(s))'\n"
                                  : "echo 'lp: Printer not found' >&2\n") +
                     "exit " + std::to_string(lpExit) + "\n");
  }

  fs::path root_, bin_, home_;
  std::map<std::string, std::string> saved_;
};

const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

TEST_F(PrinterTest, DefaultPrinterIsWhatCUPSNames) {
  struct Case {
    std::optional<std::string> lpstat;  // script body; none: CUPS not installed
    std::string want;
  };
  const Case cases[] = {
      {"echo 'system default destination: Till-80'\n", "Till-80"},
      {"echo 'no system default destination'\n", ""},
      {"echo 'lpstat: Bad file descriptor' >&2; exit 1\n", ""},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    fs::remove(bin_ / "lpstat");
    if (c.lpstat) script("lpstat", *c.lpstat);
    EXPECT_EQ(DefaultPrinter(), c.want) << c.lpstat.value_or("(no lpstat)");
  }
}

TEST_F(PrinterTest, PrintsOnTheDefaultPrinterAndLeavesNoFileBehind) {
  cupsWithDefault("Till-80");
  Result<ReceiptOutput> out = PrintOrSaveImage("Receipt_INV-2f1e0d9c.png", kPNG);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_TRUE(out->printed);
  EXPECT_EQ(out->printer, "Till-80");
  EXPECT_TRUE(out->path.empty());
  EXPECT_EQ(readAll(root_ / "printed.png"), kPNG);
  std::string args = readAll(root_ / "lp-args");
  EXPECT_EQ(args.rfind("-d\nTill-80\n-t\nReceipt_INV-2f1e0d9c\n-o\nfit-to-page\n", 0), 0u) << args;
  // The print file was removed once lp had it.
  std::string printedFrom = args.substr(args.rfind('\n', args.size() - 2) + 1);
  printedFrom.pop_back();
  EXPECT_FALSE(fs::exists(printedFrom)) << printedFrom;
  EXPECT_FALSE(fs::exists(home_ / "Pictures"));
}

TEST_F(PrinterTest, WithoutAPrinterThePictureGoesToTheUsersPicturesFolder) {
  // The user-dirs file names the pictures folder; a second save does not overwrite the first.
  fs::create_directories(home_ / ".config");
  fs::create_directories(home_ / "Bilder");
  std::ofstream(home_ / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                  << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  for (const char* want : {"Bilder/Receipt_INV-1.png", "Bilder/Receipt_INV-1 (2).png"}) {
    Result<ReceiptOutput> out = PrintOrSaveImage("Receipt_INV-1.png", kPNG);
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_FALSE(out->printed);
    EXPECT_EQ(out->path, (home_ / want).string());
    EXPECT_EQ(readAll(out->path), kPNG);
    EXPECT_TRUE(out->problem.empty());
  }
}

TEST_F(PrinterTest, APrinterThatRefusesTheJobLeavesThePictureAndTheReason) {
  cupsWithDefault("Till-80", 1);
  fs::create_directories(home_ / "Downloads");  // no pictures folder: downloads it is
  Result<ReceiptOutput> out = PrintOrSaveImage("Receipt_INV-2.png", kPNG);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_FALSE(out->printed);
  EXPECT_EQ(out->path, (home_ / "Downloads/Receipt_INV-2.png").string());
  EXPECT_NE(out->problem.find("Printer not found"), std::string::npos) << out->problem;
}

TEST_F(PrinterTest, OnlyPlainPictureNamesAreTaken) {
  for (const char* bad : {"../Receipt.png", "Receipt_1.txt", ".png", ".hidden.png", "a/b.png",
                          "Receipt 1.png", "-d.png"}) {
    EXPECT_FALSE(PrintOrSaveImage(bad, kPNG).ok()) << bad;
  }
  EXPECT_TRUE(SafeImageName("Receipt_EXC-7a6b5c4d-0000-4000-8000-000000000000.png"));
  EXPECT_FALSE(fs::exists(home_ / "Pictures"));
}

}  // namespace
}  // namespace zentrel::platform
