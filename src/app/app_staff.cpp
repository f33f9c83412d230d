// App operations of the staff area: roles, users, PINs, sign-in and the session of the
// calling front end, suspension, and the built-in administrator. Also the access gate that
// the registry consults before every operation that is not Open.
#include <nlohmann/json.hpp>

#include "app/app.h"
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

AccessVerdict App::accessVerdict(uint64_t userID, const Access& access) {
  db::DbPtr database = currentDB();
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

void App::SetStaffCloud(services::StaffCloud cloud) {
  // Changed users and roles are handed over on the thread that made the change, so they
  // keep the order in which they were made; the cloud layer queues them at once and sends
  // them in the background, and never fails the change.
  staffService_->SetCloud(std::move(cloud));
}

services::PINThrottle& App::pinThrottle() { return staffService_->Throttle(); }
services::PINThrottle& App::approverThrottle() { return staffService_->ApproverThrottle(); }

json App::GetSession() {
  SessionPtr session = CurrentSession();
  uint64_t me = session ? session->UserID() : 0;
  db::DbPtr database = currentDB();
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

Result<json> App::GetSignInProfiles() {
  ensureDBConnected();
  db::DbPtr database = currentDB();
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

void App::registerStaffOperations(OperationRegistry& r) {
  r.SetAccessGate(
      [this](uint64_t user, const Access& access) { return accessVerdict(user, access); });
  // The staff service exists from the start; the guard makes sure the database is there.
  Area area(r, areaDeps().guard);

  // Never an error: the built-in list when the cloud gives none.
  Bind(r, "GetAvailablePermissions", access::SignedIn(),
       [this] { return staffService_->GetAvailablePermissions(); });
  area.Bind("GetRoles", access::Need(perm::kTeamsRead),
            [this]() -> Result<std::vector<models::Role>> { return staffService_->GetRoles(); });
  area.Bind("CreateRole", access::Need(perm::kTeamsWrite),
            Params("name", "permissions"), [this](std::string name, std::vector<std::string> permissions) -> Result<models::Role> {
              return staffService_->CreateRole(name, permissions);
            });
  area.Bind(
      "UpdateRole", access::Need(perm::kTeamsWrite),
      Params("roleID", "name", "permissions"), [this](uint64_t roleID, std::string name, std::vector<std::string> permissions) -> Status {
        return staffService_->UpdateRole(roleID, name, permissions);
      });
  area.Bind("GetUsers", access::Need(perm::kTeamsRead), [this]() -> Result<std::vector<models::User>> {
    ASSIGN_OR_RETURN(auto users, staffService_->GetUsers());
    return forPage(std::move(users));
  });
  area.Bind("CreateUser", access::Need(perm::kTeamsWrite),
            Params("username", "pin", "roleID", "branchID"), [this](std::string username, std::string pin, uint64_t roleID,
                   int64_t branchID) -> Result<models::User> {
              ASSIGN_OR_RETURN(models::User user, staffService_->CreateUser(username, pin, roleID,
                                                                            branchID,
                                                                            CurrentUserID()));
              return services::forPage(std::move(user));
            });
  area.Bind("UpdateUserRole", access::Need(perm::kTeamsWrite),
            Params("userID", "roleID"), [this](uint64_t userID, uint64_t roleID) -> Status {
              return staffService_->UpdateUserRole(userID, roleID, CurrentUserID());
            });
  area.Bind("UpdateUserBranch", access::Need(perm::kTeamsWrite),
            Params("userID", "branchID"), [this](uint64_t userID, uint64_t branchID) -> Status {
              return staffService_->UpdateUserBranch(userID, branchID);
            });
  area.Bind("UpdateUserProfile", access::Need(perm::kTeamsWrite),
            Params("userID", "username", "pin"), [this](uint64_t userID, std::string username, std::string pin) -> Status {
              return staffService_->UpdateUserProfile(userID, username, pin, CurrentUserID());
            });
  area.Bind(
      "SuspendUser", access::Need(perm::kTeamsWrite),
      Params("userID", "reason", "actingUserID"), [this](uint64_t userID, std::string reason, std::optional<uint64_t> actingUserID) -> Status {
        ASSIGN_OR_RETURN(uint64_t me, ActingUserID(actingUserID));
        return staffService_->SuspendUser(userID, reason, me);
      });
  area.Bind("ReinstateUser", access::Need(perm::kTeamsWrite),
            Params("userID", "actingUserID"), [this](uint64_t userID, std::optional<uint64_t> actingUserID) -> Status {
              ASSIGN_OR_RETURN(uint64_t me, ActingUserID(actingUserID));
              return staffService_->ReinstateUser(userID, me);
            });

  // Sign-in: Open, so that the sign-in pad works before anyone is signed in.
  area.Bind("GetSignInProfiles", access::Open(), [this] { return GetSignInProfiles(); });
  area.Bind("GetSession", access::Open(), [this] { return GetSession(); });
  area.Bind("Login", access::Open(),
            Params("userID", "pin"), [this](uint64_t userID, std::string pin) -> Result<models::User> {
              SessionPtr session = CurrentSession();
              // Whoever was signed in at this front end is signed out by any attempt, so a failed
              // attempt never leaves the previous user's session open on the till.
              if (session) session->SignOut();
              ASSIGN_OR_RETURN(models::User user, staffService_->Login(userID, pin));
              if (session) session->SignIn(user.ID);
              return services::forPage(std::move(user));
            });
  Bind(r, "Logout", access::Open(), [] {
    if (SessionPtr session = CurrentSession(); session && session->SignedIn()) {
      session->SignOut();
      logger::SetUsername("");
    }
  });

  // Set-up and recovery of the built-in administrator: Open so that set-up can make the
  // first one; once the terminal is set up the service asks for a signed-in administrator.
  Bind(r, "AutoCreateAdmin", access::Open(), Params("pin"), [this](std::string pin) -> Result<models::User> {
    ensureDBConnected();
    ASSIGN_OR_RETURN(models::User admin, staffService_->AutoCreateAdmin(pin, CurrentUserID()));
    return services::forPage(std::move(admin));
  });
  // Asks the cloud: bound outside the area's guard, so that the page's thread never holds
  // the database in place while it waits for a cloud thread (which may have to reset it).
  Bind(r, "ResetAdminPIN", access::Open(),
       Params("accountPassword", "newPIN"), [this](std::string accountPassword, std::string newPIN) -> Status {
         ensureDBConnected();
         return staffService_->ResetAdminPIN(accountPassword, newPIN);
       });
}

}  // namespace zentrel
