// A fresh folder under the system's temporary folder for one test, removed with everything
// in it (read-only entries included) when the object goes.
//
// Thread-safety: for one thread at a time.
#pragma once

#include <string>
#include <string_view>

namespace zentrel::testing {

class TempDir {
 public:
  // The folder is named "<prefix>-XXXXXX"; path() is empty when it could not be made.
  explicit TempDir(std::string_view prefix = "zentrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A path inside the folder.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace zentrel::testing
