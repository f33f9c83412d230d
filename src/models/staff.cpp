#include "models/staff.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <string_view>

#include "db/schema_builder.h"

namespace zentrel::models {

namespace {

constexpr int kPINCost = 10;

std::string trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

// crypt_r's work area is large (tens of kilobytes), so it lives on the heap, zeroed as the
// library asks before first use.
std::unique_ptr<crypt_data> newCryptData() { return std::make_unique<crypt_data>(); }

// A failed crypt_r returns null or a text starting with '*'.
bool cryptFailed(const char* out) { return out == nullptr || out[0] == '*'; }

Status hashUserPIN(User& u) {
  std::string pin = trimSpace(u.PIN);
  if (pin.empty()) return Ok();
  ASSIGN_OR_RETURN(u.PINHash, HashPIN(pin));
  u.PIN.clear();
  return Ok();
}

}  // namespace

Result<std::string> HashPIN(const std::string& pin) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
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
  const char* out = crypt_r(pin.c_str(), hash.c_str(), data.get());
  if (cryptFailed(out)) return false;
  std::string_view got(out);
  return got.size() == hash.size() && CRYPTO_memcmp(got.data(), hash.data(), hash.size()) == 0;
}

const db::TableSpec& Branch::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<Branch>("Branch")
                                        .Key("ID", &Branch::ID)
                                        .Field("TenantID", &Branch::TenantID)
                                        .Field("Name", &Branch::Name)
                                        .Field("IsVirtual", &Branch::IsVirtual)
                                        .Field("OpeningTime", &Branch::OpeningTime)
                                        .Field("ClosingTime", &Branch::ClosingTime)
                                        .Field("AutoCloseEnabled", &Branch::AutoCloseEnabled)
                                        .Field("AutoCloseGraceMinutes", &Branch::AutoCloseGraceMinutes)
                                        .Build();
  return spec;
}

const db::TableSpec& Role::Spec() {
  static const db::TableSpec spec = db::SchemaBuilder<Role>("Role")
                                        .Key("ID", &Role::ID)
                                        .Field("TenantID", &Role::TenantID).NotNull()
                                        .Field("Name", &Role::Name).NotNull()
                                        .Field("Permissions", &Role::Permissions)
                                        .Field("CreatedAt", &Role::CreatedAt)
                                        .Field("UpdatedAt", &Role::UpdatedAt)
                                        .SoftDelete("DeletedAt", &Role::DeletedAt)
                                        .Build();
  return spec;
}

const db::TableSpec& User::Spec() {
  static const db::TableSpec spec =
      db::SchemaBuilder<User>("User")
          .Key("ID", &User::ID)
          .Field("TenantID", &User::TenantID).NotNull()
          .Field("BranchID", &User::BranchID).NotNull()
          .Field("Username", &User::Username).NotNull()
          .Field("RoleID", &User::RoleID)
          .BelongsTo("Role", &User::Role, &User::RoleID)
          .JsonOnly("PIN", &User::PIN, "pin").InputOnly()
          .Field("PINHash", &User::PINHash)
          .Field("Status", &User::Status).Default("'active'")
          .Field("SuspendedAt", &User::SuspendedAt)
          .Field("SuspendedReason", &User::SuspendedReason)
          .Field("SuspendedBy", &User::SuspendedBy)
          .Field("CreatedAt", &User::CreatedAt)
          .Field("UpdatedAt", &User::UpdatedAt)
          .SoftDelete("DeletedAt", &User::DeletedAt)
          .BeforeSave(hashUserPIN)
          .Build();
  return spec;
}

}  // namespace zentrel::models
