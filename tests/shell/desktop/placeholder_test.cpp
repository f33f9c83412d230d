// Without a built front end the program still gets a page, which says so.
#include <gtest/gtest.h>

#include "shell/assets/assets.h"

namespace zentrel::assets {
namespace {

TEST(PlaceholderAssets, ServeOnlyANotBuiltIndexPage) {
  EXPECT_TRUE(IsPlaceholder());
  const Asset* index = FindAsset("");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "index.html");
  EXPECT_EQ(index->mimeType, "text/html");
  EXPECT_NE(index->data.find("front end was not built"), std::string_view::npos);
  EXPECT_EQ(FindAsset("assets/index.js"), nullptr);
}

}  // namespace
}  // namespace zentrel::assets
