// The staff area: roles, users, PINs, sign-in and the calling front end's session,
// suspension and the built-in administrator (staff_ops.cpp); and the access gate the registry
// consults before every operation that is not Open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/access.h"
#include "app/area.h"

namespace zentrel {

namespace services {
class StaffService;
}  // namespace services

struct StaffDeps : AreaDeps {
  std::shared_ptr<services::StaffService> staff;
  // Reopens the database when it went away (the sign-in pad and set-up work before any
  // guarded operation has run).
  std::function<void()> ensureDB;
};

// Registers the staff operations and the registry's access gate.
void RegisterStaffOps(OperationRegistry& registry, const StaffDeps& deps);

// Whether `userID` may call an operation with `access`: a user deleted or suspended since
// signing in must sign in again; a permission is looked up in the user's stored role.
AccessVerdict StaffAccessVerdict(const db::DbPtr& database, uint64_t userID,
                                 const Access& access);

}  // namespace zentrel
