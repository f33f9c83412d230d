// Operations of the staff area: roles, users, PINs, sign-in and the session of the calling
// front end, suspension, and the built-in administrator. Also the access gate that the
// registry consults before every operation that is not Open.
#include <nlohmann/json.hpp>

#include "app/staff_ops.h"

#include "app/binding.h"
#include "app/session.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "services/staff_service.h"

namespace zentrel {

namespace {

using nlohmann::json;

std::vector<models::User> forPage(std::vector<models::User> users) {
  for (auto& u : users) u = services::forPage(std::move(u));
  return users;
}

}  // namespace

AccessVerdict StaffAccessVerdict(const db::DbPtr& database, uint64_t userID,
                                 const Access& access) {
  if (!database) return AccessVerdict::kNotAllowed;
  auto lease = database->Acquire();
  if (!lease.ok()) return AccessVerdict::kNotAllowed;
  auto user = db::FindByID<models::User>(**lease, userID);
  // A user deleted or suspended since signing in is signed out.
  if (!user.ok())
    return db::IsNotFound(user.error()) ? AccessVerdict::kSignInRequired
                                        : AccessVerdict::kNotAllowed;
  if (user->Status == "suspended") return AccessVerdict::kSignInRequired;
  if (access.kind != Access::Kind::kPermission) return AccessVerdict::kAllowed;
  return services::userHasPermission(**lease, userID, access.permission)
             ? AccessVerdict::kAllowed
             : AccessVerdict::kNotAllowed;
}

namespace {

// {"signed_in", "user" (the User with its role, or null), "grants_everything"}.
json getSession(const db::DbPtr& database) {
  SessionPtr session = CurrentSession();
  uint64_t me = session ? session->UserID() : 0;
  if (me != 0 && database) {
    if (auto lease = database->Acquire(); lease.ok()) {
      auto user = services::actingUser(**lease, me);
      if (user.ok()) {
        const bool everything = user->Role && services::roleGrantsEverything(*user->Role);
        return {{"signed_in", true},
                {"user", db::ToJson(services::forPage(*user))},
                {"grants_everything", everything}};
      }
      // Deleted or suspended since signing in.
      session->SignOut();
    }
  }
  return {{"signed_in", false}, {"user", nullptr}, {"grants_everything", false}};
}

// [{"id", "username", "role_name"}].
Result<json> getSignInProfiles(const StaffDeps& d) {
  d.ensureDB();
  db::DbPtr database = d.db->Current();
  if (!database) return db::errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, database->Acquire());
  ASSIGN_OR_RETURN(auto users,
                   db::Query<models::User>(*lease).Order("username ASC").Preload("Role").All());
  json out = json::array();
  for (const auto& u : users) {
    out.push_back(
        {{"id", u.ID}, {"username", u.Username}, {"role_name", u.Role ? u.Role->Name : ""}});
  }
  return out;
}

}  // namespace

void RegisterStaffOps(OperationRegistry& r, const StaffDeps& deps) {
  r.SetAccessGate([cell = deps.db](uint64_t user, const Access& access) {
    return StaffAccessVerdict(cell->Current(), user, access);
  });
  // The staff service exists from the start; the guard makes sure the database is there.
  Area area(r, deps.guard);

  // Never an error: the built-in list when the cloud gives none.
  Bind(r, "GetAvailablePermissions", access::SignedIn(),
       [d = deps] { return d.staff->GetAvailablePermissions(); });
  area.Bind("GetRoles", access::Need(perm::kTeamsRead),
            [d = deps]() -> Result<std::vector<models::Role>> { return d.staff->GetRoles(); });
  area.Bind("CreateRole", access::Need(perm::kTeamsWrite),
            Params("name", "permissions"), [d = deps](std::string name, std::vector<std::string> permissions) -> Result<models::Role> {
              return d.staff->CreateRole(name, permissions);
            });
  area.Bind(
      "UpdateRole", access::Need(perm::kTeamsWrite),
      Params("roleID", "name", "permissions"), [d = deps](uint64_t roleID, std::string name, std::vector<std::string> permissions) -> Status {
        return d.staff->UpdateRole(roleID, name, permissions);
      });
  area.Bind("GetUsers", access::Need(perm::kTeamsRead), [d = deps]() -> Result<std::vector<models::User>> {
    ASSIGN_OR_RETURN(auto users, d.staff->GetUsers());
    return forPage(std::move(users));
  });
  area.Bind("CreateUser", access::Need(perm::kTeamsWrite),
            Params("username", "pin", "roleID", "branchID"), [d = deps](std::string username, std::string pin, uint64_t roleID,
                   int64_t branchID) -> Result<models::User> {
              ASSIGN_OR_RETURN(models::User user, d.staff->CreateUser(username, pin, roleID,
                                                                            branchID,
                                                                            CurrentUserID()));
              return services::forPage(std::move(user));
            });
  area.Bind("UpdateUserRole", access::Need(perm::kTeamsWrite),
            Params("userID", "roleID"), [d = deps](uint64_t userID, uint64_t roleID) -> Status {
              return d.staff->UpdateUserRole(userID, roleID, CurrentUserID());
            });
  area.Bind("UpdateUserBranch", access::Need(perm::kTeamsWrite),
            Params("userID", "branchID"), [d = deps](uint64_t userID, uint64_t branchID) -> Status {
              return d.staff->UpdateUserBranch(userID, branchID);
            });
  area.Bind("UpdateUserProfile", access::Need(perm::kTeamsWrite),
            Params("userID", "username", "pin"), [d = deps](uint64_t userID, std::string username, std::string pin) -> Status {
              return d.staff->UpdateUserProfile(userID, username, pin, CurrentUserID());
            });
  area.Bind(
      "SuspendUser", access::Need(perm::kTeamsWrite),
      Params("userID", "reason", "actingUserID"), [d = deps](uint64_t userID, std::string reason, std::optional<uint64_t> actingUserID) -> Status {
        ASSIGN_OR_RETURN(uint64_t me, ActingUserID(actingUserID));
        return d.staff->SuspendUser(userID, reason, me);
      });
  area.Bind("ReinstateUser", access::Need(perm::kTeamsWrite),
            Params("userID", "actingUserID"), [d = deps](uint64_t userID, std::optional<uint64_t> actingUserID) -> Status {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(actingUserID));
              return d.staff->ReinstateUser(userID, me);
            });

  // Sign-in: Open, so that the sign-in pad works before anyone is signed in.
  area.Bind("GetSignInProfiles", access::Open(), [d = deps] { return getSignInProfiles(d); });
  area.Bind("GetSession", access::Open(), [d = deps] { return getSession(d.db->Current()); });
  area.Bind("Login", access::Open(),
            Params("userID", "pin"), [d = deps](uint64_t userID, std::string pin) -> Result<models::User> {
              SessionPtr session = CurrentSession();
              // Whoever was signed in at this front end is signed out by any attempt, so a failed
              // attempt never leaves the previous user's session open on the till.
              if (session) session->SignOut();
              ASSIGN_OR_RETURN(models::User user, d.staff->Login(userID, pin));
              if (session) session->SignIn(user.ID);
              logger::Info("signed in", {logger::Str("user", user.Username), logger::Uint("user_id", user.ID)});
              return services::forPage(std::move(user));
            });
  Bind(r, "Logout", access::Open(), [] {
    if (SessionPtr session = CurrentSession(); session && session->SignedIn()) {
      logger::Info("signed out", {logger::Uint("user_id", session->UserID())});
      session->SignOut();
      logger::SetUsername("");
    }
  });

  // Set-up and recovery of the built-in administrator: Open so that set-up can make the
  // first one; once the terminal is set up the service asks for a signed-in administrator.
  Bind(r, "AutoCreateAdmin", access::Open(), Params("pin"), [d = deps](std::string pin) -> Result<models::User> {
    d.ensureDB();
    ASSIGN_OR_RETURN(models::User admin, d.staff->AutoCreateAdmin(pin, CurrentUserID()));
    return services::forPage(std::move(admin));
  });
  // Asks the cloud: bound outside the area's guard, so that the page's thread never holds
  // the database in place while it waits for a cloud thread (which may have to reset it).
  Bind(r, "ResetAdminPIN", access::Open(),
       Params("accountPassword", "newPIN"), [d = deps](std::string accountPassword, std::string newPIN) -> Status {
         d.ensureDB();
         return d.staff->ResetAdminPIN(accountPassword, newPIN);
       });
}

}  // namespace zentrel
