/*
 * Checks how the cloud server address is picked from its possible sources, and how a dotenv text
 * is loaded into the process environment without replacing variables that are already set.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zentrel::config {
namespace {

TEST(CloudURLTest, FirstNonEmptySourceTrimmedWithoutTrailingSlashes) {
  struct {
    const char* name;
    const char* env;
    const char* atStart;
    const char* buildDefault;
    const char* want;
  } cases[] = {
      {"env wins, trimmed", "  https://cloud.example.com//  ", "https://start", "https://build",
       "https://cloud.example.com"},
      {"blank env falls through", "   \t", "https://start/", "https://build", "https://start"},
      {"build default", "", "", " https://build/ ", "https://build"},
      {"built-in origin last", "", "", "", "https://origin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveCloudServerURL(c.env, c.atStart, c.buildDefault, "https://origin/"), c.want) << c.name;
  }
}

TEST(DotEnvTest, LoadsKeysWithoutOverridingTheEnvironment) {
  // Setting and clearing the keys first keeps the result independent of the runner's environment:
  // KEEP exists beforehand and must survive the file, and the other two must start unset.
  setenv("ZT_DOTENV_KEEP", "from-env", 1);
  unsetenv("ZT_DOTENV_NEW");
  unsetenv("ZT_DOTENV_QUOTED");
  applyDotEnv("# comment\nexport ZT_DOTENV_NEW = hello # trailing\nZT_DOTENV_KEEP=from-file\n"
              "ZT_DOTENV_QUOTED=\"a # b\"\nnot a pair\n");
  EXPECT_STREQ(std::getenv("ZT_DOTENV_NEW"), "hello");
  EXPECT_STREQ(std::getenv("ZT_DOTENV_KEEP"), "from-env");
  EXPECT_STREQ(std::getenv("ZT_DOTENV_QUOTED"), "a # b");
}

}  // namespace
}  // namespace zentrel::config
