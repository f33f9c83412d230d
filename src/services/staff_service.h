// Staff: roles and their permission strings, users and their PINs, sign-in checks,
// suspension, and the terminal's built-in "Admin" account.
//
// The free functions are the rules other areas share (whether a user holds a permission,
// which branch a user may see, who is acting). StaffService holds the operations of the
// staff screens; it keeps the application's database cell and takes the current database at
// the start of each operation.
//
// Administrators: users whose role grants everything (a flag stored on the role, never read
// from its name). Only an administrator may change an administrator's PIN, role or standing,
// give anyone a role that grants everything, or create or reset the built-in administrator
// once the terminal is set up; the last active administrator can be neither suspended nor
// given a lesser role.
//
// Wrong PINs are throttled (PINThrottle): sign-in and clocking in per user, refund approver
// PINs on a throttle of their own. Each attempt is reserved before its PIN is compared, so
// parallel attempts cannot all reach the compare: after five misses in a row the key is
// locked out for 30 seconds, each further miss doubles the wait up to 15 minutes, and a
// correct PIN clears the count. The throttles live in memory and start afresh with the
// program.
//
// Cloud: the permission list, the administrator PIN reset and the upload of changed users
// and roles go through StaffCloud, which the cloud layer fills in. Until it does, the
// permission list is the built-in one, the reset answers "cloud server unreachable: ..."
// and the uploads do nothing.
//
// Thread-safety: the service and the throttle may be used from any thread; the throttle's
// table is guarded by its mutex, the cloud hooks by the service's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "db/database.h"
#include "models/staff.h"

namespace zentrel::services {

// ---- Permission vocabulary

// The 19 permission strings offered when the cloud does not supply its own list.
const std::vector<std::string>& BuiltinPermissions();
// The 14 strings of the built-in "Super Admin" role.
const std::vector<std::string>& AdminPermissions();
// The roles a new shop starts with beside "Super Admin": "Manager" and "Cashier", each with
// its permission strings, in that order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& StarterRoles();

// Whether the role allows every permission: its stored flag, whatever its name.
bool roleGrantsEverything(const models::Role& role);
// An administrator role: one that grants everything.
bool isAdminRole(const models::Role& role);

// ---- Shared rules (each on one connection)

// The bcrypt hash of the trimmed PIN; an empty PIN gives an empty hash.
Result<std::string> hashStaffPIN(const std::string& pin);
// False when the user has no hash; otherwise whether the trimmed PIN matches it.
bool staffPINMatches(const std::string& pin, const models::User& user);
// False for user 0 or a user that cannot be loaded; true when the role grants everything
// or lists the permission exactly.
bool userHasPermission(db::Connection& conn, uint64_t userID, const std::string& permission);
// The terminal's branch when it has one, else the user's (0 when unknown).
uint64_t homeBranchFor(db::Connection& conn, uint64_t userID);
// The requested branch when the user holds "branches:read_all", else homeBranchFor.
uint64_t branchScopeFor(db::Connection& conn, uint64_t userID, uint64_t requested);
// The user with the role; refuses an unknown or suspended user.
Result<models::User> actingUser(db::Connection& conn, uint64_t userID);
// Users not deleted, not suspended, whose role is an administrator role.
int64_t countActiveAdmins(db::Connection& conn);
// Whether the user exists, is not suspended and holds an administrator role.
bool isActiveAdministrator(db::Connection& conn, uint64_t userID);
// Stores a user received from the cloud, matched to a local one by username; its role is
// the local role named like the downloaded one ("role": {"name"}), never the cloud's ID.
Status applyCloudUser(db::Connection& conn, uint64_t tenantID, models::User user);

// The user as the page may see it: no clear PIN and no hash.
models::User forPage(models::User user);

// ---- Wrong-PIN throttle

class PINThrottle {
 public:
  static constexpr int kFreeMisses = 5;
  static constexpr std::chrono::seconds kFirstLockout{30};
  static constexpr std::chrono::seconds kLongestLockout{15 * 60};

  // One reserved attempt. `lockout` is how long the key stays locked should the PIN turn
  // out wrong: zero while free misses remain.
  struct Attempt {
    std::chrono::steady_clock::duration lockout{};
  };

  // Lockouts run on the clock's monotonic time.
  explicit PINThrottle(ClockPtr clock = SystemClock());

  // Reserves an attempt for `key` before its PIN is compared; refused with the wait while
  // the key is locked out. The reservation counts as a miss at once (and the one that uses
  // up the free misses starts the lockout), so attempts made in parallel are held to the
  // free misses; Success takes the count back.
  Result<Attempt> Reserve(uint64_t key);
  // Records a wrong PIN for a key that was compared without a reservation of its own (a
  // reservation of another key bounded the attempt).
  void Miss(uint64_t key);
  // The PIN was right: the key's count starts afresh.
  void Success(uint64_t key);
  // How long the key is still locked out; zero when it is not.
  std::chrono::steady_clock::duration LockedFor(uint64_t key) const;

  // "too many wrong PINs — try again in %lld seconds"
  static Error WaitError(std::chrono::steady_clock::duration left);
  // What a wrong PIN answers: `wrong`, or the wait when the attempt started a lockout.
  static Error MissError(const Attempt& attempt, const Error& wrong);

 private:
  struct Entry {
    int misses = 0;
    std::chrono::steady_clock::time_point lockedUntil{};
  };
  // Counts one miss; the lockout it starts, or zero.
  std::chrono::steady_clock::duration missLocked(Entry& e);
  mutable std::mutex mu_;
  const ClockPtr clock_;
  std::map<uint64_t, Entry> entries_;  // GUARDED_BY(mu_)
};

// ---- Cloud seam

struct CloudReply {
  int status = 0;
  std::string body;
};

struct StaffCloud {
  // A request to the cloud server with the terminal's authorisation: method, path below the
  // base URL ("/api/v1/..."), JSON body ("" for none) and time limit. A transport failure
  // is an error.
  std::function<Result<CloudReply>(const std::string& method, const std::string& path,
                                   const std::string& body, std::chrono::milliseconds timeout)>
      request;
  // Uploads of changed users and roles; each is expected to return at once.
  std::function<void(const models::User& user, bool created)> userChanged;
  std::function<void(const models::Role& role, bool created, const std::string& oldName)>
      roleChanged;
};

// ---- Operations

class StaffService {
 public:
  explicit StaffService(std::shared_ptr<db::DbCell> cell, ClockPtr clock = SystemClock());

  void SetCloud(StaffCloud cloud);
  // Sign-in and clock-in PINs, per user.
  PINThrottle& Throttle() { return throttle_; }
  // Refund approver PINs, counted apart from sign-ins (refund_rules.h).
  PINThrottle& ApproverThrottle() { return approverThrottle_; }

  std::vector<std::string> GetAvailablePermissions();
  Result<std::vector<models::Role>> GetRoles();
  Result<models::Role> CreateRole(const std::string& name,
                                  const std::vector<std::string>& permissions);
  Status UpdateRole(uint64_t roleID, const std::string& name,
                    const std::vector<std::string>& permissions);
  Result<std::vector<models::User>> GetUsers();
  // `actingUserID` is the signed-in user making the change: an administrator role, or a
  // change to an administrator's PIN or role, needs that user to be an administrator.
  Result<models::User> CreateUser(const std::string& username, const std::string& pin,
                                  uint64_t roleID, int64_t branchID, uint64_t actingUserID);
  Status UpdateUserRole(uint64_t userID, uint64_t roleID, uint64_t actingUserID);
  Status UpdateUserBranch(uint64_t userID, uint64_t branchID);
  Status UpdateUserProfile(uint64_t userID, const std::string& username, const std::string& pin,
                           uint64_t actingUserID);
  // The user and role for a correct PIN, throttled; refuses a suspended account.
  Result<models::User> Login(uint64_t userID, const std::string& pin);
  // Checks a PIN under the throttle (sign-in and clocking in).
  Result<models::User> VerifyPIN(uint64_t userID, const std::string& pin);
  Status SuspendUser(uint64_t userID, const std::string& reason, uint64_t actingUserID);
  Status ReinstateUser(uint64_t userID, uint64_t actingUserID);
  // Keeps the built-in administrator "Admin" of the terminal's tenant, with the built-in
  // "Super Admin" role (which grants everything). Once the terminal is set up only a
  // signed-in administrator (`actingUserID`) may create it or replace its PIN; while set-up
  // runs, only while no active administrator exists (afterwards the one there is is returned
  // unchanged, whatever the PIN). An empty PIN changes nothing.
  Result<models::User> AutoCreateAdmin(const std::string& pin, uint64_t actingUserID);
  Status ResetAdminPIN(const std::string& accountPassword, const std::string& newPIN);

  // Whether the terminal's set-up is still running (no configuration row, or not active).
  bool SetupInProgress();

 private:
  StaffCloud cloud() const;
  void userChanged(const models::User& user, bool created) const;
  void roleChanged(const models::Role& role, bool created, const std::string& oldName) const;
  Result<models::User> loadUser(db::Connection& conn, uint64_t id) const;
  // What ensureAdmin made or changed, told to the cloud once the caller's transaction has
  // committed (the sync queue writes on a connection of its own).
  struct AdminChanges {
    std::vector<models::Role> createdRoles;
    std::optional<models::User> user;
    bool userCreated = false;
  };
  // Creates or resets the administrator without asking who may (the caller decided). When it
  // has to make the "Super Admin" role too, the tenant is new: the starter roles it has no
  // role of that name for are made with it, and never again afterwards.
  models::User ensureAdmin(db::Connection& conn, const std::string& hash, bool mayResetPIN,
                           AdminChanges& changes);
  void seedStarterRoles(db::Connection& conn, uint64_t tenantID, AdminChanges& changes);
  void tellCloud(const AdminChanges& changes) const;

  // The time staff records are stamped with (UTC).
  Time now() const;

  std::shared_ptr<db::DbCell> cell_;
  const ClockPtr clock_;
  PINThrottle throttle_;
  PINThrottle approverThrottle_;
  mutable std::mutex mu_;
  StaffCloud cloud_;  // GUARDED_BY(mu_)
};

}  // namespace zentrel::services
