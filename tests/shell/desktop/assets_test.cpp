// FindAsset and MimeTypeFor against testdata/dist, embedded by zentrel_embed_assets.
#include "shell/assets/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zentrel::assets {
namespace {

// Reads a fixture from the folder named by ZENTREL_ASSETS_FIXTURE as raw bytes. The string is
// sized from file_size before the read, so binary content with NUL bytes comes through whole and
// can be compared byte for byte with the embedded copy.
std::string readFixture(const std::string& rel) {
  std::filesystem::path path = std::filesystem::path(ZENTREL_ASSETS_FIXTURE) / rel;
  std::string data(std::filesystem::file_size(path), '\0');
  std::ifstream(path, std::ios::binary)
      .read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

// An empty request and "/" both resolve to index.html, and a leading slash is dropped. The stored
// path keeps an uppercase extension and a space in a name exactly as they are on disk.
TEST(FindAsset, FindsEachFileWithItsExactBytesAndType) {
  static const struct {
    const char* request;
    const char* file;
    const char* mimeType;
  } cases[] = {
      {"", "index.html", "text/html"},
      {"/", "index.html", "text/html"},
      {"index.html", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"assets/index-3f9a1c.js", "assets/index-3f9a1c.js", "text/javascript"},
      {"/assets/index-77e0b2.css", "assets/index-77e0b2.css", "text/css"},
      {"assets/logo.PNG", "assets/logo.PNG", "image/png"},  // NUL bytes inside
      {"logo.svg", "logo.svg", "image/svg+xml"},
      {"manifest.json", "manifest.json", "application/json"},
      {"fonts/Inter Regular.woff2", "fonts/Inter Regular.woff2", "font/woff2"},
      {"README", "README", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("request \"") + c.request + "\"");
    const Asset* asset = FindAsset(c.request);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.file);
    EXPECT_EQ(asset->mimeType, c.mimeType);
    std::string expected = readFixture(c.file);
    // Without this check, a missing or empty fixture could let an empty embedded asset pass the
    // comparison below.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(asset->data, expected);
  }
}

// Each request here must give nullptr: dot segments, doubled, leading or trailing slashes, a bare
// folder name, a case mismatch such as "INDEX.HTML", and a name still percent-encoded, which
// FindAsset does not decode itself.
TEST(FindAsset, RefusesTraversalOddSegmentsAndMissingFiles) {
  static const char* const cases[] = {
      "assets/../index.html",
      "../dist/index.html",
      "..",
      "./index.html",
      "assets/./logo.PNG",
      "assets//index-3f9a1c.js",
      "//index.html",
      "index.html/",
      "assets",
      "assets/",
      "missing.js",
      "INDEX.HTML",
      "index.htm",
      "fonts/Inter%20Regular.woff2",
  };
  for (const char* request : cases) {
    EXPECT_EQ(FindAsset(request), nullptr) << "request \"" << request << "\"";
  }
}

TEST(FindAsset, IsTheRealFolderNotThePlaceholder) { EXPECT_FALSE(IsPlaceholder()); }

// Only the last extension of the last path segment counts. "a.js.map" reads as map and "a.tar.gz"
// as gz, which has no type and falls back to octet-stream. A dot in a folder name ("dir.css/file")
// is ignored, and ".js" with no stem still counts as js.
TEST(MimeTypeFor, UsesTheExtensionCaseInsensitively) {
  static const struct {
    const char* path;
    const char* mimeType;
  } cases[] = {
      {"a.html", "text/html"},
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.css", "text/css"},
      {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.ico", "image/x-icon"},
      {"a.json", "application/json"},
      {"a.woff2", "font/woff2"},
      {"a.js.map", "application/json"},
      {"a.txt", "text/plain"},
      {"dir/A.JS", "text/javascript"},
      {"a.tar.gz", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"dir.css/file", "application/octet-stream"},
      {".js", "text/javascript"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MimeTypeFor(c.path), c.mimeType) << c.path;
  }
}

}  // namespace
}  // namespace zentrel::assets
