// The permission vocabulary that roles choose from: the built-in list, in its order, shared by
// the terminal (when the cloud offers none) and the project's own cloud server.
//
// Thread-safety: a constant.
#pragma once

#include <string>
#include <vector>

namespace zentrel {

inline const std::vector<std::string>& PermissionVocabulary() {
  static const std::vector<std::string> list = {"pos:read",
                                                "pos:write",
                                                "inventory:read",
                                                "inventory:write",
                                                "transfers:read",
                                                "transfers:write",
                                                "reports:read",
                                                "analytics:read",
                                                "branches:read_all",
                                                "sales:refund",
                                                "sales:discount",
                                                "customers:read",
                                                "customers:write",
                                                "customers:delete",
                                                "teams:read",
                                                "teams:write",
                                                "attendance:read_all_branches",
                                                "accounting:read",
                                                "accounting:write"};
  return list;
}

}  // namespace zentrel
