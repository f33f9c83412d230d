/*
 * Keeps the terminal's staff accounts and roles, checks PINs behind a per-user backoff, and guards
 * every change that could strip the tenant of its last active administrator. Most public methods
 * lease a connection from the DbCell for their own scope. Checks that could race (role change,
 * suspension, admin creation) run inside one write transaction instead. After a write succeeds,
 * the stored row is reloaded and handed to the cloud hooks through userChanged or roleChanged,
 * outside any transaction and outside mu_. The cloud hooks are shared state guarded by mu_, and
 * cloud requests are only made when SetCloud has supplied a request hook. The two PIN throttles
 * count misses per user ID on the service clock's monotonic time.
 */
#include "services/staff_service.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/permissions.h"
#include "core/text.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/config.h"

namespace zentrel::services {

namespace {

using nlohmann::json;

const Error errUserNotFound("user not found");
const Error errInvalidPIN("invalid PIN");
const Error errNoConfig("tenant config not found");
const Error errAccountGone("that account no longer exists");
// Returned both for PIN changes and for role or suspension changes whose target holds an
// administrator role.
const Error errAdministratorsOnly(
    "only an administrator may change an administrator's PIN, role or standing");
const Error errAdminRoleNeedsAdmin(
    "only an administrator may give someone a role that grants everything");
const Error errAutoAdminNeedsAdmin(
    "only a signed-in administrator may create or reset the administrator account");
const Error errRoleNotFound("that role no longer exists");

// Used when the target counts toward countActiveAdmins and fewer than two are active, so the
// change would leave none.
Error onlyAdministratorError(const std::string& username) {
  return Errorf(
      "%s is the only active administrator — make someone else an administrator first, or "
      "there would be nobody left who can undo this",
      username.c_str());
}

// A user whose Role was not loaded (null) is never an administrator, so callers load users through
// findUser, which preloads the role.
bool holdsAdminRole(const models::User& user) {
  return user.Role && isAdminRole(*user.Role);
}

// Refuses a username that another user (not `except`) already has, in any letter case: the
// sign-in pad and the terminals of a tenant tell staff apart by it, so a second "Admin" would
// stand in for the administrator.
Status usernameFree(db::Connection& conn, const std::string& username, uint64_t except) {
  // Both sides are trimmed and lowered, so " admin" clashes with "Admin". Creation passes 0 so no
  // row is excluded, and an update passes the user's own ID so keeping one's own name is not a
  // clash.
  auto clash = db::Query<models::User>(conn)
                   .Where("lower(trim(username)) = lower(trim(?)) AND id <> ?",
                          {db::V(username), db::V(except)})
                   .Count();
  if (!clash.ok()) return clash.error();
  if (*clash > 0)
    return Errorf("a staff member named %s already exists", Quote(Trimmed(username)).c_str());
  return Ok();
}

// Refuses a role name that another role (not `except`) already has, in any letter case:
// the terminals of a tenant match roles by name.
Status roleNameFree(db::Connection& conn, const std::string& name, uint64_t except) {
  // Same rule as usernameFree, applied to roles: case and surrounding spaces are ignored, and
  // `except` lets a role keep its own name.
  auto clash = db::Query<models::Role>(conn)
                   .Where("lower(trim(name)) = lower(trim(?)) AND id <> ?",
                          {db::V(name), db::V(except)})
                   .Count();
  if (!clash.ok()) return clash.error();
  if (*clash > 0) return Errorf("a role named %s already exists", Quote(Trimmed(name)).c_str());
  return Ok();
}

// Any read failure, not only a missing row, gives none, and the first row is taken as the
// terminal's configuration.
std::optional<models::TenantConfig> configRow(db::Connection& conn) {
  auto cfg = db::Query<models::TenantConfig>(conn).First();
  if (!cfg.ok()) return std::nullopt;
  return std::move(cfg).value();
}

// The role is preloaded so that holdsAdminRole and permission checks see it.
Result<models::User> findUser(db::Connection& conn, uint64_t id) {
  return db::Query<models::User>(conn).Where("id = ?", {db::V(id)}).Preload("Role").First();
}

// Column-wise update of one user; a user that is not there is "user not found".
Status updateUser(db::Connection& conn, const Time& stamp, uint64_t id,
                  std::vector<std::pair<std::string, db::Value>> columns) {
  // Every update made through here stamps updated_at. The columns come by value, so the caller's
  // vector is never changed.
  columns.emplace_back("updated_at", db::V(stamp));
  ASSIGN_OR_RETURN(int64_t changed,
                   db::UpdateColumns(conn, models::User::Spec(), db::V(id), columns));
  // No row touched is read as a missing user.
  if (changed == 0) return errUserNotFound;
  return Ok();
}

}  // namespace

// ---- Permission vocabulary

const std::vector<std::string>& BuiltinPermissions() { return PermissionVocabulary(); }

// Permissions written on a freshly made "Super Admin" role. Administrator standing comes from its
// GrantsEverything flag, not from this list.
const std::vector<std::string>& AdminPermissions() {
  static const std::vector<std::string> list = {
      "pos:read",        "pos:write",         "inventory:read", "inventory:write", "reports:read",
      "analytics:read",  "branches:read_all", "sales:refund",   "sales:discount",  "sales:price_override",
      "customers:read",  "customers:write",   "teams:read",     "teams:write",     "settings:write"};
  return list;
}

// Seeded once by seedStarterRoles when the Super Admin role is first made. Manager lacks
// branches:read_all, so branchScopeFor keeps managers on their home branch.
const std::vector<std::pair<std::string, std::vector<std::string>>>& StarterRoles() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> list = {
      {"Manager",
       {"pos:read", "pos:write", "inventory:read", "inventory:write", "reports:read",
        "analytics:read", "sales:refund", "sales:discount", "sales:price_override",
        "customers:read", "customers:write", "teams:read", "transfers:read", "transfers:write",
        "accounting:read"}},
      {"Cashier", {"pos:read", "pos:write", "customers:read", "customers:write"}},
  };
  return list;
}

// The flag alone decides: a role that lists every permission but lacks GrantsEverything is not an
// administrator role.
bool roleGrantsEverything(const models::Role& role) { return role.GrantsEverything; }

bool isAdminRole(const models::Role& role) { return roleGrantsEverything(role); }

// ---- Shared rules

Result<std::string> hashStaffPIN(const std::string& pin) {
  // A blank or all-space PIN gives an empty hash, not an error. Callers read an empty hash as "no
  // PIN": ensureAdmin then makes nothing, and staffPINMatches refuses every PIN.
  std::string trimmed = Trimmed(pin);
  if (trimmed.empty()) return std::string();
  return models::HashPIN(trimmed);
}

bool staffPINMatches(const std::string& pin, const models::User& user) {
  // A user stored without a hash can never sign in, not even with a blank PIN.
  if (user.PINHash.empty()) return false;
  return models::VerifyPIN(Trimmed(pin), user.PINHash);
}

// ID 0, an unknown user and a user without a role get nothing. GrantsEverything passes any
// permission; otherwise the string must match a listed one exactly.
bool userHasPermission(db::Connection& conn, uint64_t userID, const std::string& permission) {
  if (userID == 0) return false;
  auto user = findUser(conn, userID);
  if (!user.ok() || !user->Role) return false;
  if (roleGrantsEverything(*user->Role)) return true;
  const auto& perms = user->Role->Permissions;
  return std::find(perms.begin(), perms.end(), permission) != perms.end();
}

uint64_t homeBranchFor(db::Connection& conn, uint64_t userID) {
  // The terminal's configured branch wins over the user's own; the user's BranchID is used only
  // when the config is missing or its branch is 0, and 0 when neither is known.
  if (auto cfg = configRow(conn); cfg && cfg->BranchID != 0) return cfg->BranchID;
  auto user = db::FindByID<models::User>(conn, userID);
  return user.ok() ? user->BranchID : 0;
}

uint64_t branchScopeFor(db::Connection& conn, uint64_t userID, uint64_t requested) {
  // A user who may read every branch gets the requested branch unchanged, even 0. Anyone else is
  // pinned to their home branch whatever they asked for.
  if (userHasPermission(conn, userID, "branches:read_all")) return requested;
  return homeBranchFor(conn, userID);
}

// Resolves the person making a change: a missing user becomes a message a person can read, and a
// suspended user may not act.
Result<models::User> actingUser(db::Connection& conn, uint64_t userID) {
  auto user = findUser(conn, userID);
  if (!user.ok()) {
    if (db::IsNotFound(user.error())) return Error("we could not tell who is making this change");
    return user.error();
  }
  if (user->Status == "suspended") return Error("a suspended account cannot change another");
  return user;
}

int64_t countActiveAdmins(db::Connection& conn) {
  // A user counts only when neither they nor their role is deleted, their role grants everything,
  // and their status is null or anything but "suspended".
  auto n = conn.Scalar(
      "SELECT count(*) FROM users u JOIN roles r ON r.id = u.role_id AND r.deleted_at IS NULL "
      "WHERE u.deleted_at IS NULL AND (u.status IS NULL OR u.status <> ?) AND "
      "r.grants_everything = 1",
      {db::V("suspended")});
  // A failed query or a non-integer result reads as 0, which makes every `< 2` guard refuse the
  // change.
  if (!n.ok()) return 0;
  const auto* count = std::get_if<int64_t>(&*n);
  return count ? *count : 0;
}

bool isActiveAdministrator(db::Connection& conn, uint64_t userID) {
  // True only for an existing, unsuspended user holding an administrator role; ID 0 is never one.
  if (userID == 0) return false;
  auto user = actingUser(conn, userID);
  return user.ok() && holdsAdminRole(*user);
}

Status applyCloudUser(db::Connection& conn, uint64_t tenantID, models::User user) {
  // Merges a cloud user into the local table, matched by trimmed username in any case. A user with
  // a blank name is skipped with Ok.
  user.TenantID = tenantID;
  std::string username = Trimmed(user.Username);
  if (username.empty()) return Ok();
  // The cloud numbers its roles its own way: the user's role is the local one of the same
  // name. A role this terminal does not know leaves the user's role as it is.
  std::optional<uint64_t> roleID;
  const std::string roleName = user.Role ? Trimmed(user.Role->Name) : std::string();
  if (!roleName.empty()) {
    auto role =
        db::Query<models::Role>(conn).Where("lower(name) = lower(?)", {db::V(roleName)}).First();
    if (role.ok()) {
      roleID = role->ID;
    } else if (!db::IsNotFound(role.error())) {
      return role.error();
    }
  }
  // Only the incoming name is trimmed here; the stored name is compared lowered but as stored.
  auto local =
      db::Query<models::User>(conn).Where("lower(username) = lower(?)", {db::V(username)}).First();
  if (!local.ok()) {
    if (!db::IsNotFound(local.error())) return local.error();
    // A new local row gets its own ID and no plain PIN. Its role is the same-named local one, or 0
    // when none is known.
    user.ID = 0;
    user.Username = username;
    user.RoleID = roleID.value_or(0);
    user.Role.reset();
    user.PIN.clear();
    return db::Create(conn, user);
  }
  // An existing user has only name, branch, role (when a local match was found) and PIN hash (when
  // the cloud sent one) overwritten; status and suspension fields stay local.
  std::vector<std::pair<std::string, db::Value>> columns = {{"username", db::V(username)},
                                                            {"branch_id", db::V(user.BranchID)}};
  if (roleID) columns.emplace_back("role_id", db::V(*roleID));
  if (!user.PINHash.empty()) columns.emplace_back("pin_hash", db::V(user.PINHash));
  return updateUser(conn, Time::NowUTC(), local->ID, std::move(columns));
}

models::User forPage(models::User user) {
  // Both the PIN and its hash are blanked before a user is shown on a page.
  user.PIN.clear();
  user.PINHash.clear();
  return user;
}

// ---- Throttle

PINThrottle::PINThrottle(ClockPtr clock) : clock_(std::move(clock)) {}

Error PINThrottle::WaitError(std::chrono::steady_clock::duration left) {
  // The remaining time is rounded up to whole seconds with a floor of 1, so 29.2 s reads "30
  // seconds" and a few milliseconds read "1 seconds".
  auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  if (seconds < 1) seconds = 1;
  return Errorf("too many wrong PINs — try again in %lld seconds", static_cast<long long>(seconds));
}

Error PINThrottle::MissError(const Attempt& attempt, const Error& wrong) {
  // `lockout` is the wait the reserving miss started; when it is zero the caller's plain wrong-PIN
  // error is returned.
  if (attempt.lockout > std::chrono::steady_clock::duration::zero())
    return WaitError(attempt.lockout);
  return wrong;
}

std::chrono::steady_clock::duration PINThrottle::missLocked(Entry& e) {
  // Misses below kFreeMisses cost nothing. From there the wait is kFirstLockout times 2 to the
  // power of misses past the threshold: at threshold + 2 it is four times kFirstLockout, until
  // kLongestLockout caps it.
  ++e.misses;
  if (e.misses < kFreeMisses) return std::chrono::steady_clock::duration::zero();
  // 30 s at the fifth miss, doubling with each one after, never longer than the cap (the
  // shift is bounded so the product cannot overflow).
  const int doublings = std::min(e.misses - kFreeMisses, 16);
  const std::chrono::steady_clock::duration wait =
      std::min<std::chrono::steady_clock::duration>(kFirstLockout * (int64_t{1} << doublings),
                                                    kLongestLockout);
  // The lock is kept on the monotonic clock, so moving the wall clock cannot shorten it.
  e.lockedUntil = clock_->Monotonic() + wait;
  return wait;
}

Result<PINThrottle::Attempt> PINThrottle::Reserve(uint64_t key) {
  std::lock_guard lock(mu_);
  // The entry is created on first use and stays until Success erases it.
  Entry& e = entries_[key];
  const auto now = clock_->Monotonic();
  // While locked the attempt is refused without counting another miss.
  if (now < e.lockedUntil) return WaitError(e.lockedUntil - now);
  // The attempt is booked as a miss in advance; a correct PIN then calls Success, which erases the
  // entry and so undoes it.
  return Attempt{missLocked(e)};
}

void PINThrottle::Miss(uint64_t key) {
  std::lock_guard lock(mu_);
  (void)missLocked(entries_[key]);
}

void PINThrottle::Success(uint64_t key) {
  std::lock_guard lock(mu_);
  // The count restarts from zero after a success.
  entries_.erase(key);
}

// Read-only: an unknown key or an expired lock gives zero, and no entry is created because find is
// used instead of operator[].
std::chrono::steady_clock::duration PINThrottle::LockedFor(uint64_t key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::chrono::steady_clock::duration::zero();
  const auto now = clock_->Monotonic();
  if (now >= it->second.lockedUntil) return std::chrono::steady_clock::duration::zero();
  return it->second.lockedUntil - now;
}

// ---- Service

StaffService::StaffService(std::shared_ptr<db::DbCell> cell, ClockPtr clock)
    : cell_(std::move(cell)), clock_(clock), throttle_(clock), approverThrottle_(clock) {}

// Every stamp the service writes comes from the injected clock.
Time StaffService::now() const { return clock_->NowUTC(); }

void StaffService::SetCloud(StaffCloud cloud) {
  std::lock_guard lock(mu_);
  cloud_ = std::move(cloud);
}

// A copy is returned under mu_, so hooks run after the lock is released and a hook may call
// SetCloud without deadlocking.
StaffCloud StaffService::cloud() const {
  std::lock_guard lock(mu_);
  return cloud_;
}

void StaffService::userChanged(const models::User& user, bool created) const {
  // An unset hook means the change stays local.
  if (auto hook = cloud().userChanged) hook(user, created);
}

void StaffService::roleChanged(const models::Role& role, bool created,
                               const std::string& oldName) const {
  if (auto hook = cloud().roleChanged) hook(role, created, oldName);
}

Result<models::User> StaffService::loadUser(db::Connection& conn, uint64_t id) const {
  return findUser(conn, id);
}

namespace {

// A null cell or a closed database gives errDatabaseNotOpen. The lease lasts as long as the
// returned value.
Result<db::Database::Lease> lease(const std::shared_ptr<db::DbCell>& cell) {
  db::DbPtr database = cell ? cell->Current() : nullptr;
  if (!database) return db::errDatabaseNotOpen;
  return database->Acquire();
}

}  // namespace

// Set-up counts as running when there is no config row or it is inactive. An unreachable database
// answers false.
bool StaffService::SetupInProgress() {
  auto conn = lease(cell_);
  if (!conn.ok()) return false;
  auto cfg = configRow(**conn);
  return !cfg || !cfg->IsActive;
}

std::vector<std::string> StaffService::GetAvailablePermissions() {
  auto request = cloud().request;
  // The cloud list is used only when a request hook exists, the terminal has a config row, the
  // reply is 2xx, and the body is an object whose "permissions" is an array of strings.
  if (!request) return BuiltinPermissions();
  {
    auto conn = lease(cell_);
    if (!conn.ok() || !configRow(**conn)) return BuiltinPermissions();
  }
  auto reply = request("GET", "/api/v1/tenant/permissions", "", std::chrono::seconds(5));
  if (!reply.ok() || reply->status < 200 || reply->status > 299) return BuiltinPermissions();
  // Parsed without exceptions: bad JSON becomes a discarded value that fails is_object.
  json body = json::parse(reply->body, nullptr, false);
  if (!body.is_object() || !body.contains("permissions") || !body["permissions"].is_array()) {
    return BuiltinPermissions();
  }
  std::vector<std::string> out;
  for (const auto& p : body["permissions"]) {
    // One entry that is not a string discards the whole reply; an empty list also falls back to
    // the built-in list.
    if (!p.is_string()) return BuiltinPermissions();
    out.push_back(p.get<std::string>());
  }
  return out.empty() ? BuiltinPermissions() : out;
}

Result<std::vector<models::Role>> StaffService::GetRoles() {
  ASSIGN_OR_RETURN(auto conn, lease(cell_));
  return db::Query<models::Role>(*conn).All();
}

Result<models::Role> StaffService::CreateRole(const std::string& name,
                                              const std::vector<std::string>& permissions) {
  ASSIGN_OR_RETURN(auto conn, lease(cell_));
  auto cfg = configRow(*conn);
  // A role needs the tenant from the config row. The hook hears of it only after the insert
  // succeeds, with created true and no old name.
  if (!cfg) return errNoConfig;
  RETURN_IF_ERROR(roleNameFree(*conn, name, 0));
  models::Role role;
  role.TenantID = cfg->TenantID;
  role.Name = name;
  role.Permissions = permissions;
  RETURN_IF_ERROR(db::Create(*conn, role));
  roleChanged(role, true, "");
  return role;
}

Status StaffService::UpdateRole(uint64_t roleID, const std::string& name,
                                const std::vector<std::string>& permissions) {
  ASSIGN_OR_RETURN(auto conn, lease(cell_));
  // A missing role fails here as not found, which is why the update count below is not checked.
  ASSIGN_OR_RETURN(models::Role role, db::FindByID<models::Role>(*conn, roleID));
  // The built-in role may keep its exact name but not take another; the comparison is
  // case-sensitive.
  if (role.Name == "Super Admin" && name != role.Name)
    return Error("cannot rename Super Admin role");
  RETURN_IF_ERROR(roleNameFree(*conn, name, roleID));
  const std::string oldName = role.Name;
  ASSIGN_OR_RETURN(int64_t changed,
                   db::UpdateColumns(*conn, models::Role::Spec(), db::V(roleID),
                                     {{"name", db::V(name)},
                                      {"permissions", db::V(json(permissions).dump())},
                                      {"updated_at", db::V(now())}}));
  (void)changed;
  // Reloaded so the hook gets the stored row, together with the old name, since roles are matched
  // by name.
  ASSIGN_OR_RETURN(role, db::FindByID<models::Role>(*conn, roleID));
  roleChanged(role, false, oldName);
  return Ok();
}

Result<std::vector<models::User>> StaffService::GetUsers() {
  ASSIGN_OR_RETURN(auto conn, lease(cell_));
  ASSIGN_OR_RETURN(auto users, db::Query<models::User>(*conn).Preload("Role").All());
  // Only the plain PIN field is blanked here.
  for (auto& u : users) u.PIN.clear();
  return users;
}

Result<models::User> StaffService::CreateUser(const std::string& username, const std::string& pin,
                                              uint64_t roleID, int64_t branchID,
                                              uint64_t actingUserID) {
  ASSIGN_OR_RETURN(auto conn, lease(cell_));
  auto cfg = configRow(*conn);
  if (!cfg) return errNoConfig;
  if (auto role = db::FindByID<models::Role>(*conn, roleID); role.ok()) {
    // Giving someone a role that grants everything requires an active administrator as the actor.
    if (isAdminRole(*role) && !isActiveAdministrator(*conn, actingUserID))
      return errAdminRoleNeedsAdmin;
  } else if (!db::IsNotFound(role.error())) {
    return role.error();
  }
  RETURN_IF_ERROR(usernameFree(*conn, username, 0));
  models::User user;
  user.TenantID = cfg->TenantID;
  // A branch of 0 or below means the terminal's configured branch.
  user.BranchID = branchID > 0 ? static_cast<uint64_t>(branchID) : cfg->BranchID;
  user.Username = username;
  user.RoleID = roleID;
  user.PIN = pin;
  RETURN_IF_ERROR(db::Create(*conn, user));
  // Reloaded with its role so the hook sees what was stored.
  ASSIGN_OR_RETURN(user, loadUser(*conn, user.ID));
  userChanged(user, true);
  return user;
}

Status StaffService::UpdateUserRole(uint64_t userID, uint64_t roleID, uint64_t actingUserID) {
  db::DbPtr database = cell_ ? cell_->Current() : nullptr;
  if (!database) return db::errDatabaseNotOpen;
  models::User changed;
  // One write transaction: the last administrator cannot be demoted by two changes racing
  // past the count.
  Status done = database->InTx([&](db::Connection& conn) -> Status {
    auto user = loadUser(conn, userID);
    if (!user.ok()) return db::IsNotFound(user.error()) ? errUserNotFound : user.error();
    auto role = db::FindByID<models::Role>(conn, roleID);
    if (!role.ok()) return db::IsNotFound(role.error()) ? errRoleNotFound : role.error();
    const bool wasAdmin = holdsAdminRole(*user);
    const bool becomesAdmin = isAdminRole(*role);
    // An administrator target, or an administrator role being given, both need an active
    // administrator acting; the error names which case it was.
    if ((wasAdmin || becomesAdmin) && !isActiveAdministrator(conn, actingUserID))
      return wasAdmin ? errAdministratorsOnly : errAdminRoleNeedsAdmin;
    // Demoting an active administrator needs at least two active ones beforehand. For example,
    // with admins A and B, A may demote B (count 2), but A alone then cannot demote A (count 1). A
    // suspended target is not counted, so no check is needed for one.
    if (wasAdmin && !becomesAdmin && user->Status != "suspended" && countActiveAdmins(conn) < 2)
      return onlyAdministratorError(user->Username);
    RETURN_IF_ERROR(updateUser(conn, now(), userID, {{"role_id", db::V(roleID)}}));
    ASSIGN_OR_RETURN(changed, loadUser(conn, userID));
    return Ok();
  });
  if (!done.ok()) return done.error();
  // The hook runs only after the commit, so the cloud never hears of a change that was rolled
  // back.
  userChanged(changed, false);
  return Ok();
}

Status StaffService::UpdateUserBranch(uint64_t userID, uint64_t branchID) {
  ASSIGN_OR_RETURN(auto conn, lease(cell_));
  RETURN_IF_ERROR(updateUser(*conn, now(), userID, {{"branch_id", db::V(branchID)}}));
  // A failed reload skips the hook but does not fail the update.
  if (auto user = loadUser(*conn, userID); user.ok()) userChanged(*user, false);
  return Ok();
}

Status StaffService::UpdateUserProfile(uint64_t userID, const std::string& username,
                                       const std::string& pin, uint64_t actingUserID) {
  ASSIGN_OR_RETURN(auto conn, lease(cell_));
  // The name is always written and checked against other users. A missing user surfaces later as
  // errUserNotFound from updateUser.
  RETURN_IF_ERROR(usernameFree(*conn, username, userID));
  std::vector<std::pair<std::string, db::Value>> columns = {{"username", db::V(username)}};
  // A blank PIN leaves the stored hash untouched. A new PIN for an administrator needs an active
  // administrator acting.
  if (!Trimmed(pin).empty()) {
    auto user = loadUser(*conn, userID);
    if (!user.ok()) return db::IsNotFound(user.error()) ? errUserNotFound : user.error();
    if (holdsAdminRole(*user) && !isActiveAdministrator(*conn, actingUserID))
      return errAdministratorsOnly;
    ASSIGN_OR_RETURN(std::string hash, hashStaffPIN(pin));
    columns.emplace_back("pin_hash", db::V(hash));
  }
  RETURN_IF_ERROR(updateUser(*conn, now(), userID, std::move(columns)));
  if (auto user = loadUser(*conn, userID); user.ok()) userChanged(*user, false);
  return Ok();
}

Result<models::User> StaffService::VerifyPIN(uint64_t userID, const std::string& pin) {
  models::User user;
  {
    // The lease ends with this block, before the throttle and the slow hash compare.
    ASSIGN_OR_RETURN(auto conn, lease(cell_));
    auto found = loadUser(*conn, userID);
    if (!found.ok()) return db::IsNotFound(found.error()) ? errUserNotFound : found.error();
    user = std::move(found).value();
  }
  // The attempt is counted before the slow compare, so a burst of attempts in parallel
  // cannot all get there.
  ASSIGN_OR_RETURN(PINThrottle::Attempt attempt, throttle_.Reserve(userID));
  // While the user is locked, Reserve has already refused, so even a correct PIN gets the wait
  // error.
  if (!staffPINMatches(pin, user)) return PINThrottle::MissError(attempt, errInvalidPIN);
  throttle_.Success(userID);
  return user;
}

Result<models::User> StaffService::Login(uint64_t userID, const std::string& pin) {
  ASSIGN_OR_RETURN(models::User user, VerifyPIN(userID, pin));
  // Suspension is checked after the PIN: a wrong PIN still counts as a miss, and a correct one
  // clears the count before the refusal.
  if (user.Status == "suspended") {
    std::string reason = Trimmed(user.SuspendedReason);
    if (reason.empty()) return Error("this account is suspended — speak to a manager");
    return Errorf("this account is suspended: %s", reason.c_str());
  }
  // The log's username is set only on a successful sign-in.
  logger::SetUsername(user.Username);
  return user;
}

Status StaffService::SuspendUser(uint64_t userID, const std::string& reason,
                                 uint64_t actingUserID) {
  db::DbPtr database = cell_ ? cell_->Current() : nullptr;
  if (!database) return db::errDatabaseNotOpen;
  models::User changed;
  // One write transaction: two managers suspending the last two administrators at once
  // cannot both pass the count.
  Status done = database->InTx([&](db::Connection& conn) -> Status {
    auto user = loadUser(conn, userID);
    // The order matters: missing, already suspended, actor unknown or suspended, self, last
    // administrator, then actor not an administrator.
    if (!user.ok()) return db::IsNotFound(user.error()) ? errAccountGone : user.error();
    if (user->Status == "suspended")
      return Errorf("%s is already suspended", user->Username.c_str());
    ASSIGN_OR_RETURN(models::User actor, actingUser(conn, actingUserID));
    if (actor.ID == user->ID) return Error("you cannot suspend your own account");
    // The target is still counted here, so suspending the only active administrator (count 1) is
    // refused whoever asks.
    if (holdsAdminRole(*user) && countActiveAdmins(conn) < 2)
      return onlyAdministratorError(user->Username);
    if (holdsAdminRole(*user) && !holdsAdminRole(actor)) return errAdministratorsOnly;
    RETURN_IF_ERROR(updateUser(conn, now(), userID,
                               {{"status", db::V("suspended")},
                                {"suspended_at", db::V(now())},
                                {"suspended_reason", db::V(Trimmed(reason))},
                                {"suspended_by", db::V(actor.Username)}}));
    ASSIGN_OR_RETURN(changed, loadUser(conn, userID));
    return Ok();
  });
  if (!done.ok()) return done.error();
  userChanged(changed, false);
  return Ok();
}

Status StaffService::ReinstateUser(uint64_t userID, uint64_t actingUserID) {
  // Not run in a transaction: reinstating a user can only raise the administrator count.
  ASSIGN_OR_RETURN(auto conn, lease(cell_));
  auto user = loadUser(*conn, userID);
  if (!user.ok()) return db::IsNotFound(user.error()) ? errAccountGone : user.error();
  if (user->Status != "suspended") return Errorf("%s is not suspended", user->Username.c_str());
  auto actor = actingUser(*conn, actingUserID);
  if (!actor.ok()) return actor.error();
  if (holdsAdminRole(*user) && !holdsAdminRole(*actor)) return errAdministratorsOnly;
  // The suspension fields are cleared to null or empty and the status set to "active".
  RETURN_IF_ERROR(updateUser(*conn, now(), userID,
                             {{"suspended_at", db::V(db::Null{})},
                              {"status", db::V("active")},
                              {"suspended_reason", db::V("")},
                              {"suspended_by", db::V("")}}));
  if (auto reloaded = loadUser(*conn, userID); reloaded.ok()) userChanged(*reloaded, false);
  return Ok();
}

void StaffService::tellCloud(const AdminChanges& changes) const {
  // Called after the commit; created roles are reported before the user.
  for (const auto& role : changes.createdRoles) roleChanged(role, true, "");
  if (changes.user) userChanged(*changes.user, changes.userCreated);
}

void StaffService::seedStarterRoles(db::Connection& c, uint64_t tenantID,
                                    AdminChanges& changes) {
  for (const auto& [name, permissions] : StarterRoles()) {
    // A role of that name (in any letter case) that came down from the cloud stays as it is.
    auto taken = db::Query<models::Role>(c)
                     .Where("lower(trim(name)) = lower(?)", {db::V(name)})
                     .Count();
    // A role is made only when the count succeeds and finds none. Stored names are trimmed and
    // lowered while the starter name is only lowered.
    if (!taken.ok() || *taken > 0) continue;
    models::Role seeded;
    seeded.TenantID = tenantID;
    seeded.Name = name;
    seeded.Permissions = permissions;
    if (Status made = db::Create(c, seeded); made.ok()) {
      changes.createdRoles.push_back(seeded);
    } else {
      logger::Warn("could not make a starter role",
                   {logger::Str("role", name), logger::Err(made.error())});
    }
  }
}

models::User StaffService::ensureAdmin(db::Connection& c, const std::string& hash,
                                       bool mayResetPIN, AdminChanges& changes) {
  auto cfg = configRow(c);
  const uint64_t tenantID = cfg ? cfg->TenantID : 0;
  // Any non-deleted "admin" of another tenant is soft-deleted first, so the lookup below finds
  // only this tenant's. The result of this run is ignored.
  if (tenantID != 0) {
    (void)c.Run(
        "UPDATE users SET deleted_at = ? WHERE lower(username) = 'admin' AND tenant_id <> ? "
        "AND deleted_at IS NULL",
        {db::V(now()), db::V(tenantID)});
  }
  auto findAdmin = [&] {
    return db::Query<models::User>(c)
        .Where("tenant_id = ? AND lower(username) = 'admin'", {db::V(tenantID)})
        .Preload("Role")
        .First();
  };
  auto existing = findAdmin();
  // An administrator is made only when none exists and a hash was given. An empty hash makes this
  // method a lookup.
  if (!existing.ok() && db::IsNotFound(existing.error()) && !hash.empty()) {
    models::User admin;
    admin.Username = "Admin";
    admin.TenantID = tenantID;
    admin.BranchID = cfg ? cfg->BranchID : 0;
    admin.PINHash = hash;
    // Exact name match; the oldest such role wins.
    auto role = db::Query<models::Role>(c)
                    .Where("tenant_id = ? AND name = ?", {db::V(tenantID), db::V("Super Admin")})
                    .Order("id")
                    .First();
    // Starter roles are seeded only when the Super Admin role itself had to be made here.
    if (!role.ok() && db::IsNotFound(role.error())) {
      models::Role fresh;
      fresh.TenantID = tenantID;
      fresh.Name = "Super Admin";
      fresh.Permissions = AdminPermissions();
      fresh.GrantsEverything = true;
      if (db::Create(c, fresh).ok()) {
        changes.createdRoles.push_back(fresh);
        role = fresh;
        seedStarterRoles(c, tenantID, changes);
      }
    }
    if (role.ok()) {
      // The built-in role is the administrator role, also when it came down from the cloud.
      if (!role->GrantsEverything) {
        (void)db::UpdateColumns(c, models::Role::Spec(), db::V(role->ID),
                                {{"grants_everything", db::V(true)}});
      }
      admin.RoleID = role->ID;
    }
    // A failed insert leaves `changes` without a user, so no hook fires for it.
    if (db::Create(c, admin).ok()) {
      changes.user = admin;
      changes.userCreated = true;
    }
  } else if (existing.ok() && !hash.empty() && mayResetPIN) {
    if (updateUser(c, now(), existing->ID, {{"pin_hash", db::V(hash)}}).ok()) {
      if (auto reloaded = loadUser(c, existing->ID); reloaded.ok()) changes.user = *reloaded;
    }
  }
  // The row is read again so the caller sees what was stored; none gives a default User with ID 0.
  auto admin = findAdmin();
  return admin.ok() ? std::move(admin).value() : models::User{};
}

Result<models::User> StaffService::AutoCreateAdmin(const std::string& pin,
                                                   uint64_t actingUserID) {
  db::DbPtr database = cell_ ? cell_->Current() : nullptr;
  // No database gives an empty user rather than an error.
  if (!database) return models::User{};
  // Hashed before the transaction: bcrypt is slow and the write lock is shared.
  auto hash = hashStaffPIN(pin);
  if (!hash.ok()) return hash.error();
  models::User out;
  AdminChanges changes;
  // One write transaction: two set-up screens cannot both find no administrator and both
  // make one.
  Status done = database->InTx([&](db::Connection& c) -> Status {
    auto cfg = configRow(c);
    const bool setUp = cfg && cfg->IsActive;
    // On a configured terminal only an active administrator may create the account or reset its
    // PIN.
    if (setUp) {
      if (!isActiveAdministrator(c, actingUserID)) return errAutoAdminNeedsAdmin;
      out = ensureAdmin(c, *hash, /*mayResetPIN=*/true, changes);
      return Ok();
    }
    // While set-up runs the built-in role of the tenant is the administrator role, also when
    // it came down from the cloud with the tenant's staff.
    const uint64_t tenantID = cfg ? cfg->TenantID : 0;
    (void)c.Run("UPDATE roles SET grants_everything = 1 WHERE tenant_id = ? AND name = ? AND "
                "deleted_at IS NULL",
                {db::V(tenantID), db::V("Super Admin")});
    // During set-up a PIN is written only while no active administrator exists; otherwise the
    // existing one is returned untouched.
    if (countActiveAdmins(c) == 0) {
      out = ensureAdmin(c, *hash, /*mayResetPIN=*/true, changes);
      return Ok();
    }
    // An administrator exists: nothing is made or reset. The built-in one is returned when
    // there is one, else the first administrator.
    out = ensureAdmin(c, "", /*mayResetPIN=*/false, changes);
    if (out.ID != 0) return Ok();
    // Falls back to the lowest-ID unsuspended holder of a non-deleted role that grants everything;
    // when there is none, the empty user is returned.
    auto first = db::Query<models::User>(c)
                     .Where("(status IS NULL OR status <> ?) AND role_id IN (SELECT id FROM roles "
                            "WHERE grants_everything = 1 AND deleted_at IS NULL)",
                            {db::V("suspended")})
                     .Order("id")
                     .Preload("Role")
                     .First();
    if (first.ok()) out = std::move(first).value();
    return Ok();
  });
  if (!done.ok()) return done.error();
  // The cloud is told only after the commit.
  tellCloud(changes);
  return out;
}

Status StaffService::ResetAdminPIN(const std::string& accountPassword, const std::string& newPIN) {
  const std::string pin = Trimmed(newPIN);
  // Trimmed length, not digit content, is checked.
  if (pin.size() < 4) return Error("PIN must be at least 4 digits");
  {
    ASSIGN_OR_RETURN(auto conn, lease(cell_));
    auto cfg = configRow(*conn);
    if (!cfg) return Error("terminal not configured");
    // A terminal without an access token is refused before any request is made.
    if (Trimmed(cfg->AccessToken).empty()) {
      return Error(
          "this terminal is not signed in — sign in with your account email and password first");
    }
  }
  auto request = cloud().request;
  if (!request)
    return Error(
        "cloud server unreachable: this terminal has no connection to the cloud server yet");
  json body = {{"account_password", accountPassword}, {"new_pin", pin}};
  // The lease from the block above is already released while this request runs, for up to 8
  // seconds.
  auto reply =
      request("POST", "/api/v1/tenant/reset-admin-pin", body.dump(), std::chrono::seconds(8));
  if (!reply.ok()) return Wrapf(reply.error(), "cloud server unreachable");
  // Only a 200 counts as success. Otherwise the cloud's own non-empty "error" string is shown when
  // the body carries one.
  if (reply->status != 200) {
    json answer = json::parse(reply->body, nullptr, false);
    if (answer.is_object() && answer.contains("error") && answer["error"].is_string() &&
        !answer["error"].get<std::string>().empty()) {
      return Error(answer["error"].get<std::string>());
    }
    return Error("Failed to reset Admin PIN");
  }
  ASSIGN_OR_RETURN(auto conn, lease(cell_));
  // Any "admin" in any letter case is matched, with no tenant filter.
  auto admin = db::Query<models::User>(*conn).Where("lower(username) = 'admin'").First();
  if (admin.ok()) {
    ASSIGN_OR_RETURN(std::string hash, hashStaffPIN(pin));
    RETURN_IF_ERROR(updateUser(*conn, now(), admin->ID, {{"pin_hash", db::V(hash)}}));
    if (auto reloaded = loadUser(*conn, admin->ID); reloaded.ok()) userChanged(*reloaded, false);
    return Ok();
  }
  // The cloud has checked the account password: that is the authority here.
  ASSIGN_OR_RETURN(std::string hash, hashStaffPIN(pin));
  AdminChanges changes;
  (void)ensureAdmin(*conn, hash, /*mayResetPIN=*/true, changes);
  tellCloud(changes);
  return Ok();
}

}  // namespace zentrel::services
