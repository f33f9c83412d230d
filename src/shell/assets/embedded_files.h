// The table that cmake/EmbedAssets.cmake generates for each embedding target: one row per
// embedded file, pointing at the bytes that the assembler placed in read-only data.
//
// Internal to the assets library; use assets.h.
//
// Thread-safety: constant data.
#pragma once

#include <cstddef>

namespace zentrel::assets::detail {

struct EmbeddedFile {
  const char* path;   // relative to the embedded folder, '/'-separated, no leading '/'
  const char* begin;  // first byte
  const char* end;    // one past the last byte (a NUL follows, but is not part of the file)
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
// True when the folder was missing and the built-in "not built" page stands in for it.
extern const bool kEmbeddedPlaceholder;

}  // namespace zentrel::assets::detail
