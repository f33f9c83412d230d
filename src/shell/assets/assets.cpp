/*
 * Looks up the front end's files embedded in the program. On first use, allAssets turns each row
 * of detail::kEmbeddedFiles into an Asset tagged with MimeTypeFor and keeps them sorted by path.
 * FindAsset strips one leading '/', maps an empty path to index.html and refuses paths with empty,
 * '.' or '..' segments through isPlainPath. It then binary-searches that sorted vector, so
 * returned pointers point into a function-local static.
 */
#include "shell/assets/assets.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "shell/assets/embedded_files.h"

namespace zentrel::assets {

namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view mimeType;
};

// What the bundler emits, plus the usual image and font types a page may carry.
constexpr std::array<MimeEntry, 17> kMimeTypes = {{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"txt", "text/plain"},
}};

// Lowercases only the ASCII letters of a, so b must already be lowercase, as every kMimeTypes
// extension is; "PNG" matches "png".
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// True when every '/'-separated segment is a plain name.
bool isPlainPath(std::string_view path) {
  // Each pass checks the text up to the next '/'; "a/b" passes, while "", "a//b", "a/" and "./a"
  // fail.
  while (true) {
    size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// Built once from the generated table, sorted by path for binary search.
const std::vector<Asset>& allAssets() {
  // C++ runs this initialiser once, even when several threads make the first call at the same
  // time.
  static const std::vector<Asset> assets = [] {
    std::vector<Asset> out;
    out.reserve(detail::kEmbeddedFileCount);
    for (size_t i = 0; i < detail::kEmbeddedFileCount; ++i) {
      const detail::EmbeddedFile& f = detail::kEmbeddedFiles[i];
      std::string_view path = f.path;
      std::string_view data(f.begin, static_cast<size_t>(f.end - f.begin));
      out.push_back(Asset{path, data, MimeTypeFor(path)});
    }
    // FindAsset's lower_bound relies on this ordering by path.
    std::sort(out.begin(), out.end(),
              [](const Asset& a, const Asset& b) { return a.path < b.path; });
    return out;
  }();
  return assets;
}

}  // namespace

std::string_view MimeTypeFor(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last dot of the last segment counts: "lib.v2/app.min.JS" gives "JS", hence
  // "text/javascript", while "lib.v2/README" has no dot and falls through.
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view extension = name.substr(dot + 1);
    for (const MimeEntry& entry : kMimeTypes) {
      if (equalsIgnoringCase(extension, entry.extension)) return entry.mimeType;
    }
  }
  return "application/octet-stream";
}

const Asset* FindAsset(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // So "/" and "" both become "index.html", while "//x" keeps one '/' and is then refused by
  // isPlainPath.
  if (path.empty()) path = "index.html";
  if (!isPlainPath(path)) return nullptr;
  const std::vector<Asset>& assets = allAssets();
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

bool IsPlaceholder() { return detail::kEmbeddedPlaceholder; }

}  // namespace zentrel::assets
