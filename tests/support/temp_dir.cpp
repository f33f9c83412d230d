/*
 * Makes a uniquely named directory with mkdtemp. When the object goes, it grants permissions back
 * throughout and then removes the directory, passing an error_code to each filesystem call so
 * failures are ignored rather than thrown.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace zentrel::testing {

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp rewrites the XXXXXX in tmpl in place; on failure path_ stays empty and the destructor
  // does nothing.
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests take permissions away to provoke failures; removal needs them back.
  std::filesystem::permissions(path_, std::filesystem::perms::all, ec);
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const {
  return (std::filesystem::path(path_) / name).string();
}

}  // namespace zentrel::testing
