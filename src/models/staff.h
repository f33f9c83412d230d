// Organisation and staff records: branches, roles and users.
//
// Users sign in with a PIN. The clear PIN only ever arrives as input ("pin" in JSON); the
// save hook of User replaces it with its bcrypt hash, so the clear PIN is never stored and
// never written to JSON. Only the hash ("pin_hash") travels to the cloud.
//
// Thread-safety: records are plain values; Spec() is built once and then only read;
// HashPIN and VerifyPIN may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/schema.h"

namespace zentrel::models {

// A branch of the tenant as downloaded from the cloud; the ID is the cloud's branch ID.
struct Branch {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  std::string Name;
  bool IsVirtual = false;
  std::string OpeningTime;  // "HH:MM" (24-hour), empty when not set
  std::string ClosingTime;  // "HH:MM" (24-hour), empty when not set
  bool AutoCloseEnabled = false;
  int AutoCloseGraceMinutes = 0;

  static const db::TableSpec& Spec();
};

// A role's permission strings say what its holders may do. A role that grants everything
// (the built-in administrator roles) allows every permission, listed or not; only that stored
// flag makes a role an administrator role, never its name.
struct Role {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  std::string Name;
  std::vector<std::string> Permissions;
  bool GrantsEverything = false;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  static const db::TableSpec& Spec();
};

struct User {
  uint64_t ID = 0;
  uint64_t TenantID = 0;
  uint64_t BranchID = 0;  // the user's home branch
  std::string Username;
  uint64_t RoleID = 0;
  std::shared_ptr<models::Role> Role;  // loaded on request
  std::string PIN;                     // clear PIN: input only, never stored
  std::string PINHash;
  std::string Status = "active";  // "active" or "suspended"
  std::optional<Time> SuspendedAt;
  std::string SuspendedReason;
  std::string SuspendedBy;
  // The cloud's own ID of this user once the cloud has named it (0 before): the identity
  // that survives a rename on every terminal ("cloud_id").
  uint64_t CloudID = 0;
  // The username last sent to the cloud, so that a rename can name the account it renames.
  // Kept locally only.
  std::string CloudUsername;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  static const db::TableSpec& Spec();
};

// The bcrypt hash (cost 10, fresh random salt) of `pin` exactly as given.
Result<std::string> HashPIN(const std::string& pin);

// True when `pin`, exactly as given, matches the bcrypt `hash`. False for an empty or
// malformed hash. The comparison takes the same time wherever the texts differ.
bool VerifyPIN(const std::string& pin, const std::string& hash);

}  // namespace zentrel::models
