// Access: what an operation requires of the caller, declared when the operation is bound.
//
//   Bind(r, "GetProducts", access::Need(perm::kInventoryRead), [this] { ... });
//
// Three kinds:
//   - Open: anyone who can reach the shell (start-up, diagnostics, Login, and the set-up
//     steps that must run before any staff exists);
//   - SignedIn: any signed-in staff member, whatever the role;
//   - Need(p): a signed-in staff member whose role grants permission p.
// The registry keeps the declaration beside the handler and checks it before the handler
// runs, so an operation cannot be bound without saying who may call it. The permission is
// one of core/permissions.h; the registry refuses any other.
//
// Thread-safety: plain values.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/permissions.h"

namespace zentrel {

struct Access {
  enum class Kind { kOpen, kSignedIn, kPermission };
  Kind kind = Kind::kSignedIn;
  std::string permission;  // for kPermission
};

namespace access {
inline Access Open() { return {Access::Kind::kOpen, {}}; }
inline Access SignedIn() { return {Access::Kind::kSignedIn, {}}; }
inline Access Need(std::string_view permission) {
  return {Access::Kind::kPermission, std::string(permission)};
}
}  // namespace access

}  // namespace zentrel
