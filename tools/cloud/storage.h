// Storage of zentrel-cloud: the narrow interface the server keeps its data behind, and its
// SQLite implementation (one file).
//
// Accounts, tenants and tokens have tables of their own. Everything else a tenant owns
// (branches, terminals, roles, staff users, and later the synced records) is a document:
// a JSON object of one kind under one key, inside one tenant. Every write of a document
// takes the next value of one increasing sequence, which is what record pulls page by.
// Nothing here reads across tenants: every call names its tenant.
//
// Thread-safety: every member may be called from any thread; the SQLite store serialises
// its work on one connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace zentrel::db {
class Connection;
}

namespace zentrel::cloudserver {

struct Tenant {
  uint64_t id = 0;
  std::string name;
  std::string businessType;
  std::string logo;
  double vatRate = 0;
  bool vatConfigured = false;
  bool deleted = false;
};

struct Account {
  uint64_t id = 0;
  uint64_t tenantID = 0;
  std::string email;  // lower case
  std::string passwordHash;
  bool verified = false;
  std::string verifyCode;
  int64_t verifyExpiresMs = 0;  // the verification code is refused from then on
  std::string resetCode;        // password reset code; empty when none was asked for
  int64_t resetExpiresMs = 0;
};

struct TokenGrant {
  uint64_t tenantID = 0;
  int64_t issuedAtMs = 0;
  int64_t expiresAtMs = 0;
};

struct Document {
  std::string key;
  std::string body;  // JSON object text
  int64_t seq = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  virtual Result<Tenant> CreateTenant(const Tenant& tenant, const Account& owner) = 0;
  virtual Result<std::optional<Tenant>> FindTenant(uint64_t id) = 0;
  virtual Status MarkTenantDeleted(uint64_t id) = 0;
  // Name, business type, logo and the VAT fields.
  virtual Status UpdateTenant(const Tenant& tenant) = 0;

  virtual Result<std::optional<Account>> FindAccount(const std::string& email) = 0;
  virtual Result<std::vector<Account>> TenantAccounts(uint64_t tenantID) = 0;
  virtual Status UpdateAccount(const Account& account) = 0;

  // Tokens are kept by a digest, never as issued.
  virtual Status PutToken(const std::string& digest, const TokenGrant& grant) = 0;
  virtual Result<std::optional<TokenGrant>> FindToken(const std::string& digest) = 0;

  virtual Result<std::optional<Document>> GetDoc(uint64_t tenantID, const std::string& kind,
                                                 const std::string& key) = 0;
  // Inserts or replaces; returns the write's sequence number.
  virtual Result<int64_t> PutDoc(uint64_t tenantID, const std::string& kind, const std::string& key,
                                 const std::string& body) = 0;
  virtual Status DeleteDoc(uint64_t tenantID, const std::string& kind, const std::string& key) = 0;
  // In sequence order, starting after `afterSeq`; limit < 0 means all.
  virtual Result<std::vector<Document>> ListDocs(uint64_t tenantID, const std::string& kind,
                                                 int64_t afterSeq = 0, int limit = -1) = 0;
  // The next number of a per-tenant counter (branch and role IDs), from 1.
  virtual Result<uint64_t> NextID(uint64_t tenantID, const std::string& counter) = 0;
};

// Opens (creating when missing) the SQLite store at `path`.
Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& path);

}  // namespace zentrel::cloudserver
