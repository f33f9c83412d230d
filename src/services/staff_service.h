// Staff: roles and their permission strings, users and their PINs, sign-in checks,
// suspension, and the terminal's built-in "Admin" account.
//
// The free functions are the rules other areas share (whether a user holds a permission,
// which branch a user may see, who is acting). StaffService holds the operations of the
// staff screens; it keeps the application's database cell and takes the current database at
// the start of each operation.
//
// Wrong PINs are throttled per user (PINThrottle): after five misses in a row the user is
// locked out for 30 seconds, and each further miss doubles the wait; a correct PIN clears
// the count. The throttle lives in memory and starts afresh with the program.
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
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "models/staff.h"

namespace zentrel::services {

// ---- Permission vocabulary

// The 19 permission strings offered when the cloud does not supply its own list.
const std::vector<std::string>& BuiltinPermissions();
// The 14 strings of the built-in "Super Admin" role.
const std::vector<std::string>& AdminPermissions();

// A role whose name, trimmed and lower-cased, is "super admin" or contains "admin".
bool roleGrantsEverything(const std::string& roleName);
// A role whose lower-cased name contains "admin".
bool isAdminRole(const std::string& roleName);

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
// Stores a user received from the cloud, matched to a local one by username; its role is
// the local role named like the downloaded one ("role": {"name"}), never the cloud's ID.
Status applyCloudUser(db::Connection& conn, uint64_t tenantID, models::User user);

// The user as the page may see it: no clear PIN and no hash.
models::User forPage(models::User user);

// ---- Wrong-PIN throttle

class PINThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kFreeMisses = 5;
  static constexpr std::chrono::seconds kFirstLockout{30};

  PINThrottle();
  // Tests move time by hand.
  void SetClock(Clock clock);

  // The error to give instead of checking the PIN while the user is locked out.
  Status Check(uint64_t userID) const;
  // Records a wrong PIN; the error says how long to wait when it starts a lockout.
  Status Miss(uint64_t userID);
  void Success(uint64_t userID);

 private:
  struct Entry {
    int misses = 0;
    std::chrono::steady_clock::time_point lockedUntil{};
  };
  static Error waitError(std::chrono::steady_clock::duration left);
  mutable std::mutex mu_;
  Clock clock_;                        // GUARDED_BY(mu_)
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
  explicit StaffService(std::shared_ptr<db::DbCell> cell);

  void SetCloud(StaffCloud cloud);
  PINThrottle& Throttle() { return throttle_; }

  std::vector<std::string> GetAvailablePermissions();
  Result<std::vector<models::Role>> GetRoles();
  Result<models::Role> CreateRole(const std::string& name,
                                  const std::vector<std::string>& permissions);
  Status UpdateRole(uint64_t roleID, const std::string& name,
                    const std::vector<std::string>& permissions);
  Result<std::vector<models::User>> GetUsers();
  Result<models::User> CreateUser(const std::string& username, const std::string& pin,
                                  uint64_t roleID, int64_t branchID);
  Status UpdateUserRole(uint64_t userID, uint64_t roleID);
  Status UpdateUserBranch(uint64_t userID, uint64_t branchID);
  Status UpdateUserProfile(uint64_t userID, const std::string& username, const std::string& pin);
  // The user and role for a correct PIN, throttled; refuses a suspended account.
  Result<models::User> Login(uint64_t userID, const std::string& pin);
  // Checks a PIN under the throttle (sign-in and clocking in).
  Result<models::User> VerifyPIN(uint64_t userID, const std::string& pin);
  Status SuspendUser(uint64_t userID, const std::string& reason, uint64_t actingUserID);
  Status ReinstateUser(uint64_t userID, uint64_t actingUserID);
  // `mayResetPIN`: whether an existing administrator's PIN may be replaced (set-up not yet
  // finished, or a signed-in administrator asks).
  models::User AutoCreateAdmin(const std::string& pin, bool mayResetPIN);
  Status ResetAdminPIN(const std::string& accountPassword, const std::string& newPIN);

  // Whether the terminal's set-up is still running (no configuration row, or not active).
  bool SetupInProgress();

 private:
  StaffCloud cloud() const;
  void userChanged(const models::User& user, bool created) const;
  void roleChanged(const models::Role& role, bool created, const std::string& oldName) const;
  Result<models::User> loadUser(db::Connection& conn, uint64_t id) const;

  std::shared_ptr<db::DbCell> cell_;
  PINThrottle throttle_;
  mutable std::mutex mu_;
  StaffCloud cloud_;  // GUARDED_BY(mu_)
};

}  // namespace zentrel::services
