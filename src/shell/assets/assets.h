// The front end's files, embedded into the program at build time (cmake/EmbedAssets.cmake).
//
// Paths are relative to the front end's dist folder, '/'-separated, without a leading '/'.
// When the front end was not built, the only file is a small index.html saying so.
//
// Thread-safety: every function may be called from any thread; the returned data lives
// for the whole process.
#pragma once

#include <string_view>

namespace zentrel::assets {

struct Asset {
  std::string_view path;
  std::string_view data;
  std::string_view mimeType;
};

// The file at `path`; "" and "/" mean "index.html", and one leading '/' is ignored.
// Returns nullptr when there is no such file, and for any path with an empty, "." or ".."
// segment, so that a request can never name something outside the folder.
const Asset* FindAsset(std::string_view path);

// The MIME type for a file name, from its extension (case-insensitive);
// "application/octet-stream" when the extension is unknown.
std::string_view MimeTypeFor(std::string_view path);

// True when the front end was not built and the placeholder page is all there is.
bool IsPlaceholder();

}  // namespace zentrel::assets
