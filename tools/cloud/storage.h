// Storage of zentrel-cloud: the narrow interface the server keeps its data behind, with two
// implementations over sql.h: SQLite (one file, one machine) and PostgreSQL (one database
// that several server processes share).
//
// Accounts, tenants and tokens have tables of their own. Everything else a tenant owns
// (branches, terminals, roles, staff users, products and the synced records) is a document:
// a JSON object of one kind under one key, inside one tenant, with the columns lookups need
// beside it (the terminal and branch that wrote a record). Branch stock is kept in rows per
// variant and branch, not inside the product, and variants are indexed by SKU.
//
// Every write of a document takes the tenant's next stamp, a time in microseconds that is
// unique and strictly increasing within the tenant: max(now, the tenant's last stamp + 1).
// It is given inside the writing transaction while that holds the tenant's counter, so the
// tenant's writes commit in stamp order and a reader paging by stamp never skips one that
// committed late. List pages (ListDocs) and record pulls (ListStamped) go by it. Writes of
// different tenants never wait for each other's counter.
//
// Read-modify-write work runs in WriteBatch: one transaction of one tenant, in which reads
// see the batch's own writes and nothing another writer of the tenant does in between.
// Nothing here reads across tenants: every call names its tenant.
//
// A document is bounded by the size its kind may have (MaxDocumentBytes); a larger one is
// refused with errRecordTooLarge and not stored. A second account for an address that has
// one is refused with errConflict. errBusy (sql.h) means the database could not be had in
// time; the server answers 503.
//
// Attempts at anything guessable (codes, passwords) are counted here, in fixed windows per
// scope and key, so that the counts hold for every server process and across restarts.
// Counting is one transaction whose counters are row-locked, so parallel attempts cannot
// pass a limit together.
//
// Announcements (Announce, OnAnnounce) carry the relay's messages between the server
// processes of one database: on PostgreSQL every process hears every announcement, its own
// included; on SQLite only the process that made it.
//
// The schema is versioned: opening a store brings it up to date, one numbered step at a
// time, each in a transaction.
//
// A SQLite file is made private: its folder, when this makes it, is 0700 and the file 0600.
//
// Thread-safety: every member may be called from any thread; each call takes a connection
// from a bounded pool (SQLite in WAL mode, so reads never wait for a writer).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
  uint64_t accountID = 0;   // the account that signed in; 0 on rows older than the column
  std::string terminalID;   // the terminal it is bound to; empty until one registers with it
};

// One limit on attempts: at most `max` in a window of `windowMs` (the window starts with
// the first attempt counted in it).
struct AttemptLimit {
  std::string scope;
  std::string key;
  int max = 0;
  int64_t windowMs = 0;
};

struct Reservation {
  bool granted = false;
  size_t refused = 0;        // when not granted: the index of the limit that refused
  int64_t retryAfterMs = 0;  // when not granted: until that limit's window ends
  std::vector<int> counts;   // when granted: each counter after this attempt
};

// Refusals a caller tells apart (compare with Error::Is).
extern const Error errRecordTooLarge;  // "the record is too large"
extern const Error errConflict;        // "the record already exists"

// The largest JSON text a document of `kind` may have.
size_t MaxDocumentBytes(const std::string& kind);

struct Document {
  std::string key;
  std::string body;  // JSON object text
  int64_t seq = 0;    // the write's stamp: what list pages go by
  int64_t stamp = 0;  // microseconds since 1970 UTC, unique and increasing in the tenant
};

// The columns of a synced record beside its body: who wrote it.
struct DocMeta {
  std::string terminalID;
  uint64_t branchID = 0;
};

// A variant as the SKU index holds it.
struct VariantRow {
  uint64_t variantID = 0;
  std::string sku;
  std::string productKey;  // the key of its product's document
};

// One variant's quantity at one branch.
struct StockRow {
  uint64_t variantID = 0;
  uint64_t branchID = 0;
  int64_t quantity = 0;
};

// The documents of one tenant as seen from inside a WriteBatch transaction: reads see the
// batch's own writes. Valid only while the batch's work runs, on its thread.
class DocBatch {
 public:
  virtual ~DocBatch() = default;
  virtual Result<std::optional<Document>> Get(const std::string& kind, const std::string& key) = 0;
  // Inserts or replaces, taking the tenant's next stamp; returns it. errRecordTooLarge when
  // the body is larger than its kind allows.
  virtual Result<int64_t> Put(const std::string& kind, const std::string& key,
                              const std::string& body, const DocMeta& meta = {}) = 0;
  // It is not an error if the document did not exist.
  virtual Status Delete(const std::string& kind, const std::string& key) = 0;
  // Takes `count` numbers of a per-tenant counter at once; returns the first.
  virtual Result<uint64_t> NextIDs(const std::string& counter, uint64_t count) = 0;
  // Sets quantities (inserting rows that are missing).
  virtual Status SetStock(const std::vector<StockRow>& rows) = 0;
  // Records (or updates) variants in the SKU index.
  virtual Status IndexVariants(const std::vector<VariantRow>& rows) = 0;
  // The tenant's variants with this SKU, as Storage::FindSku.
  virtual Result<std::vector<VariantRow>> FindSku(const std::string& sku) = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // errConflict when the owner's address has an account already.
  virtual Result<Tenant> CreateTenant(const Tenant& tenant, const Account& owner) = 0;
  virtual Result<std::optional<Tenant>> FindTenant(uint64_t id) = 0;
  virtual Status MarkTenantDeleted(uint64_t id) = 0;
  // Name, business type and logo.
  virtual Status UpdateTenant(const Tenant& tenant) = 0;
  // The VAT rate, marked as configured. Apart from the profile, so that neither change
  // undoes the other.
  virtual Status SetTenantVat(uint64_t id, double rate) = 0;

  virtual Result<std::optional<Account>> FindAccount(const std::string& email) = 0;
  virtual Result<std::vector<Account>> TenantAccounts(uint64_t tenantID) = 0;
  virtual Status UpdateAccount(const Account& account) = 0;

  // Tokens are kept by a digest, never as issued.
  virtual Status PutToken(const std::string& digest, const TokenGrant& grant) = 0;
  virtual Result<std::optional<TokenGrant>> FindToken(const std::string& digest) = 0;
  // Replaces one token by another in one step; false (and nothing stored) when the old one
  // is gone already, so that of two rotations of one token only one succeeds.
  virtual Result<bool> RotateToken(const std::string& oldDigest, const std::string& newDigest,
                                   const TokenGrant& grant) = 0;
  // Binds an unbound token to a terminal; a token bound already keeps its terminal.
  virtual Status BindToken(const std::string& digest, const std::string& terminalID) = 0;
  // Revokes the tokens of an account (and the tenant's rows that name no account).
  virtual Status RevokeAccountTokens(uint64_t tenantID, uint64_t accountID) = 0;
  // Revokes the tokens bound to a terminal, except `keepDigest`.
  virtual Status RevokeTerminalTokens(uint64_t tenantID, const std::string& terminalID,
                                      const std::string& keepDigest) = 0;
  // Drops expired tokens and attempt counters whose window has ended.
  virtual Status Prune(int64_t nowMs) = 0;

  // Counts one attempt against every limit when all of them have room; otherwise counts
  // nothing and names the limit that refused.
  virtual Result<Reservation> ReserveAttempt(const std::vector<AttemptLimit>& limits,
                                             int64_t nowMs) = 0;
  // Gives back an attempt counted by ReserveAttempt (one that succeeded).
  virtual Status ReleaseAttempt(const std::vector<AttemptLimit>& limits) = 0;
  // Forgets a counter (a new code was issued, a password was reset).
  virtual Status ForgetAttempts(const std::string& scope, const std::string& key) = 0;
  // Voids an account's e-mail verification (`reset` false) or password reset code, when it
  // is still `code`.
  virtual Status VoidCode(uint64_t accountID, bool reset, const std::string& code) = 0;

  virtual Result<std::optional<Document>> GetDoc(uint64_t tenantID, const std::string& kind,
                                                 const std::string& key) = 0;
  // Inserts or replaces, as a batch of one write; returns its stamp. errRecordTooLarge when
  // the body is larger than its kind allows.
  virtual Result<int64_t> PutDoc(uint64_t tenantID, const std::string& kind, const std::string& key,
                                 const std::string& body) = 0;
  virtual Status DeleteDoc(uint64_t tenantID, const std::string& kind, const std::string& key) = 0;
  // In stamp order, starting after `afterSeq` (a stamp); limit < 0 means all.
  virtual Result<std::vector<Document>> ListDocs(uint64_t tenantID, const std::string& kind,
                                                 int64_t afterSeq = 0, int limit = -1) = 0;
  // The next number of a per-tenant counter (branch and role IDs), from 1.
  virtual Result<uint64_t> NextID(uint64_t tenantID, const std::string& counter) = 0;

  // Runs `work` as one transaction of the tenant: everything it writes is kept, or nothing
  // when it (or the commit) fails. Each Put takes the stamp max(nowMicros, the tenant's last
  // stamp + 1), so stamps stay unique and increasing across batches, processes and a clock
  // that steps back. `work` must not call this Storage: it has the batch. On errBusy the
  // whole batch may be run again, so `work` keeps no effects outside it.
  virtual Status WriteBatch(uint64_t tenantID, int64_t nowMicros,
                            const std::function<Status(DocBatch&)>& work) = 0;
  // The tenant's documents of one kind whose stamp is at least `sinceStamp`, in stamp order,
  // at most `limit` of them.
  // Records written by `excludeTerminal` (when not empty) are left out.
  virtual Result<std::vector<Document>> ListStamped(uint64_t tenantID, const std::string& kind,
                                                    int64_t sinceStamp, int limit,
                                                    const std::string& excludeTerminal = "") = 0;

  // The quantities of the given variants: at `branchID`, or summed over every branch when it
  // is 0. Variants without a row are left out.
  virtual Result<std::vector<StockRow>> StockOf(uint64_t tenantID,
                                                const std::vector<uint64_t>& variantIDs,
                                                uint64_t branchID) = 0;

  // The tenant's variants with this SKU (usually one), by the SKU index.
  virtual Result<std::vector<VariantRow>> FindSku(uint64_t tenantID, const std::string& sku) = 0;

  // Sends `message` (at most 7,000 bytes) to every OnAnnounce handler of every process on
  // this database.
  virtual Status Announce(const std::string& message) = 0;
  // Set before the server starts, on the announcing thread (SQLite) or a thread of the
  // store's (PostgreSQL). An empty handler stops the listening.
  virtual void OnAnnounce(std::function<void(const std::string&)> handler) = 0;
};

// Opens (creating when missing) the SQLite store at `path`: a missing folder is made 0700,
// the file (and its journal files) 0600.
Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& path);

// Opens the PostgreSQL store at `url` (a libpq URL such as postgres://host/db), creating or
// upgrading its tables. `connections` bounds the pool this process keeps.
Result<std::unique_ptr<Storage>> OpenPostgresStorage(const std::string& url, size_t connections = 16);

// PostgreSQL for a libpq URL ("postgres://..." or "postgresql://..."), else a SQLite path.
bool IsPostgresURL(const std::string& where);
Result<std::unique_ptr<Storage>> OpenStorage(const std::string& where);

// Copies everything in the SQLite store at `sqlitePath` into the PostgreSQL store at `url`,
// in one transaction. Refused (nothing copied) when the target already holds a tenant of the
// file. `progress` hears each table's name and row count as it is copied.
Status CopySqliteToPostgres(const std::string& sqlitePath, const std::string& url,
                            const std::function<void(const std::string&, size_t)>& progress);

}  // namespace zentrel::cloudserver
