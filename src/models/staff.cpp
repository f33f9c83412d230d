/*
 * Hashes and checks user PINs with bcrypt through crypt_r, and builds the table specs of branches,
 * roles and users. The User spec installs hashUserPIN as its save hook, so a PIN given as input
 * becomes PINHash and is cleared before the row is written. VerifyPIN later recomputes a hash with
 * the stored one as its setting and compares the two texts.
 */
#include "models/staff.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <string_view>

#include "core/text.h"
#include "db/schema_builder.h"

namespace zentrel::models {

namespace {

// bcrypt cost factor: each hash runs 2^10 rounds of key expansion.
constexpr int kPINCost = 10;

// crypt_r's work area is large (tens of kilobytes), so it lives on the heap, zeroed as the
// library asks before first use.
std::unique_ptr<crypt_data> newCryptData() { return std::make_unique<crypt_data>(); }

// A failed crypt_r returns null or a text starting with '*'.
bool cryptFailed(const char* out) { return out == nullptr || out[0] == '*'; }

// A PIN that is empty after trimming leaves PINHash as it was, so saving a user without typing a
// PIN keeps the old one. Otherwise the trimmed PIN is hashed and the clear text is dropped from
// the record.
Status hashUserPIN(User& u) {
  std::string pin = Trimmed(u.PIN);
  if (pin.empty()) return Ok();
  ASSIGN_OR_RETURN(u.PINHash, HashPIN(pin));
  u.PIN.clear();
  return Ok();
}

}  // namespace

Result<std::string> HashPIN(const std::string& pin) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // The "$2b$" prefix selects bcrypt; passing no random bytes leaves the salt to the library, so
  // two hashes of one PIN differ.
  if (crypt_gensalt_rn("$2b$", kPINCost, nullptr, 0, salt, sizeof salt) == nullptr) {
    return Error("could not hash the PIN: no salt");
  }
  auto data = newCryptData();
  const char* out = crypt_r(pin.c_str(), salt, data.get());
  if (cryptFailed(out)) return Error("could not hash the PIN");
  return std::string(out);
}

bool VerifyPIN(const std::string& pin, const std::string& hash) {
  if (hash.empty()) return false;
  auto data = newCryptData();
  // A bcrypt hash carries its own prefix, cost and salt, so using it as the setting rehashes pin
  // under the same salt; a correct PIN yields the stored text.
  const char* out = crypt_r(pin.c_str(), hash.c_str(), data.get());
  if (cryptFailed(out)) return false;
  std::string_view got(out);
  // Lengths are checked first because CRYPTO_memcmp compares a fixed count of bytes.
  return got.size() == hash.size() && CRYPTO_memcmp(got.data(), hash.data(), hash.size()) == 0;
}

const db::TableSpec& Branch::Spec() {
  using R = Branch;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("Branch")
          .Key("ID", &R::ID)
          .Field("TenantID", &R::TenantID)
          .Field("Name", &R::Name)
          .Field("IsVirtual", &R::IsVirtual)
          .Field("OpeningTime", &R::OpeningTime)
          .Field("ClosingTime", &R::ClosingTime)
          .Field("AutoCloseEnabled", &R::AutoCloseEnabled)
          .Field("AutoCloseGraceMinutes", &R::AutoCloseGraceMinutes)
          .Build();
  return spec;
}

const db::TableSpec& Role::Spec() {
  using R = Role;
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("Role")
          .Key("ID", &R::ID)
          .Field("TenantID", &R::TenantID).NotNull()
          .Field("Name", &R::Name).NotNull()
          .Field("Permissions", &R::Permissions)
          .Field("GrantsEverything", &R::GrantsEverything).Default("false")
          .Field("CreatedAt", &R::CreatedAt)
          .Field("UpdatedAt", &R::UpdatedAt)
          .SoftDelete("DeletedAt", &R::DeletedAt)
          .Build();
  return spec;
}

const db::TableSpec& User::Spec() {
  using R = User;
  // Built once on first call. PIN has no column, CloudID is indexed, CloudUsername stays out of
  // JSON, and the hook runs before each insert or whole save.
  static const db::TableSpec spec =
      db::SchemaBuilder<R>("User")
          .Key("ID", &R::ID)
          .Field("TenantID", &R::TenantID).NotNull()
          .Field("BranchID", &R::BranchID).NotNull()
          .Field("Username", &R::Username).NotNull()
          .Field("RoleID", &R::RoleID)
          .BelongsTo("Role", &R::Role, &R::RoleID)
          .JsonOnly("PIN", &R::PIN, "pin").InputOnly()
          .Field("PINHash", &R::PINHash)
          .Field("Status", &R::Status).Default("'active'")
          .Field("SuspendedAt", &R::SuspendedAt)
          .Field("SuspendedReason", &R::SuspendedReason)
          .Field("SuspendedBy", &R::SuspendedBy)
          .Field("CloudID", &R::CloudID).Index()
          .Field("CloudUsername", &R::CloudUsername).NoJson()
          .Field("CreatedAt", &R::CreatedAt)
          .Field("UpdatedAt", &R::UpdatedAt)
          .SoftDelete("DeletedAt", &R::DeletedAt)
          .BeforeSave(hashUserPIN)
          .Build();
  return spec;
}

}  // namespace zentrel::models
