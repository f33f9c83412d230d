/*
 * Keeps the cloud server's tenants, accounts, tokens, attempt counters, per-tenant counters and
 * JSON documents in one SQLite file, behind the Storage interface. OpenSqliteStorage narrows the
 * file's permissions, opens one connection in WAL mode, creates the schema and adds the columns
 * that older files lack, then gives that connection to SqliteStorage. Every SqliteStorage method
 * takes mu_ before it uses the connection, so calls from threads of this process run one at a
 * time. Writes with several steps run in a db::Transaction that commits only after each step
 * succeeds. WriteBatch gives the caller's work a Batch whose Puts take stamps from the tenant's
 * "record_stamp" counter, and finish stores the last of them before the commit.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/paths.h"
#include "db/sqlite.h"
#include "storage.h"

namespace zentrel::cloudserver {

// Returned as error values by CreateTenant, PutDoc and Batch::Put.
const Error errRecordTooLarge("the record is too large");
const Error errConflict("the record already exists");

// Chooses a cap by exact match on the kind. Any kind not named here, the empty string included,
// gets 256 KiB. Callers refuse only when body.size() is greater than the cap, so a product body of
// exactly 1048576 bytes is still stored.
size_t MaxDocumentBytes(const std::string& kind) {
  // A product carries its variants and their per-branch stock; a staff user or a role is a
  // handful of fields, and a terminal or a branch fewer still.
  if (kind == "product") return 1024 * 1024;
  if (kind == "user" || kind == "category") return 64 * 1024;
  if (kind == "role") return 16 * 1024;
  if (kind == "terminal" || kind == "branch") return 8 * 1024;
  // Synced records: a sale, layaway or return carries its lines; the others are flat.
  if (kind == "customer" || kind == "shift" || kind == "time_card" || kind == "debtor_payment" ||
      kind == "stock_movement")
    return 32 * 1024;
  if (kind == "customer_match" || kind == "sale_tombstone") return 4 * 1024;
  return 256 * 1024;
}

namespace {

using db::V;

// Each statement is IF NOT EXISTS or OR IGNORE, so the schema runs on every open without harm. The
// CHECK keeps sequence to a single row, seeded at 0 only once, so the first seq given is 1. The
// token columns account_id and terminal_id, and the documents column stamp, are added later by
// OpenSqliteStorage.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tenants (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL DEFAULT '',
  business_type TEXT NOT NULL DEFAULT 'retail',
  logo TEXT NOT NULL DEFAULT '',
  vat_rate REAL NOT NULL DEFAULT 0,
  vat_configured INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tenant_id INTEGER NOT NULL,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0,
  verify_code TEXT NOT NULL DEFAULT '',
  verify_expires_ms INTEGER NOT NULL DEFAULT 0,
  reset_code TEXT NOT NULL DEFAULT '',
  reset_expires_ms INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tokens (
  digest TEXT PRIMARY KEY,
  tenant_id INTEGER NOT NULL,
  issued_at_ms INTEGER NOT NULL,
  expires_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS attempts (
  scope TEXT NOT NULL,
  key TEXT NOT NULL,
  window_ends_ms INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (scope, key)
);
CREATE INDEX IF NOT EXISTS attempts_by_end ON attempts (window_ends_ms);
CREATE INDEX IF NOT EXISTS tokens_by_expiry ON tokens (expires_at_ms);
CREATE TABLE IF NOT EXISTS documents (
  tenant_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  body TEXT NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, kind, key)
);
CREATE INDEX IF NOT EXISTS documents_by_seq ON documents (tenant_id, kind, seq);
CREATE TABLE IF NOT EXISTS counters (
  tenant_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  value INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, name)
);
CREATE TABLE IF NOT EXISTS sequence (id INTEGER PRIMARY KEY CHECK (id = 1), value INTEGER NOT NULL);
INSERT OR IGNORE INTO sequence (id, value) VALUES (1, 0);
)sql";

// One connection owned here and guarded by mu_. Private helpers marked REQUIRES(mu_) expect the
// caller to hold it already, because std::mutex cannot be locked twice by one thread.
class SqliteStorage final : public Storage {
 public:
  explicit SqliteStorage(std::unique_ptr<db::Connection> conn) : conn_(std::move(conn)) {}

  // The address check and both inserts share one transaction, so a taken address returns
  // errConflict before anything is inserted. The VAT and deleted columns take their table
  // defaults. The returned Tenant is the input with only its id filled in.
  Result<Tenant> CreateTenant(const Tenant& tenant, const Account& owner) override {
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*conn_));
    // Inside the write transaction, so that of parallel sign-ups (in any process) only one
    // finds the address free.
    ASSIGN_OR_RETURN(auto taken, conn_->Prepare("SELECT 1 FROM accounts WHERE email = ?"));
    RETURN_IF_ERROR(taken.Bind(1, V(owner.email)));
    ASSIGN_OR_RETURN(bool exists, taken.Step());
    if (exists) return errConflict;
    RETURN_IF_ERROR(conn_->Run("INSERT INTO tenants (name, business_type, logo) VALUES (?, ?, ?)",
                               {V(tenant.name), V(tenant.businessType), V(tenant.logo)}));
    Tenant made = tenant;
    // Read now, because the account insert that follows would replace the last row ID with the
    // account's.
    made.id = static_cast<uint64_t>(conn_->LastInsertRowID());
    RETURN_IF_ERROR(
        conn_->Run("INSERT INTO accounts (tenant_id, email, password_hash, verified, verify_code, "
                   "verify_expires_ms) VALUES (?, ?, ?, ?, ?, ?)",
                   {V(made.id), V(owner.email), V(owner.passwordHash), V(owner.verified),
                    V(owner.verifyCode), V(owner.verifyExpiresMs)}));
    RETURN_IF_ERROR(tx->Commit());
    return made;
  }

  // Returns an empty optional when no row has the id. The columns fill Tenant by position, in its
  // field order.
  Result<std::optional<Tenant>> FindTenant(uint64_t id) override {
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(
        auto st,
        conn_->Prepare("SELECT id, name, business_type, logo, vat_rate, vat_configured, deleted "
                       "FROM tenants WHERE id = ?"));
    RETURN_IF_ERROR(st.Bind(1, V(id)));
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) return std::optional<Tenant>();
    Tenant t{static_cast<uint64_t>(st.Int(0)),
             st.Text(1),
             st.Text(2),
             st.Text(3),
             st.Real(4),
             st.Int(5) != 0,
             st.Int(6) != 0};
    return std::optional<Tenant>(t);
  }

  // Sets only a flag and keeps the row and the tenant's data. An unknown id changes nothing and
  // still returns Ok.
  Status MarkTenantDeleted(uint64_t id) override {
    std::lock_guard lock(mu_);
    RETURN_IF_ERROR(conn_->Run("UPDATE tenants SET deleted = 1 WHERE id = ?", {V(id)}));
    return Ok();
  }

  // Writes every profile column and the VAT pair from t, keyed by t.id. The deleted flag is left
  // as it is.
  Status UpdateTenant(const Tenant& t) override {
    std::lock_guard lock(mu_);
    RETURN_IF_ERROR(conn_->Run(
        "UPDATE tenants SET name = ?, business_type = ?, logo = ?, vat_rate = ?, "
        "vat_configured = ? WHERE id = ?",
        {V(t.name), V(t.businessType), V(t.logo), V(t.vatRate), V(t.vatConfigured), V(t.id)}));
    return Ok();
  }

  // email is UNIQUE, so at most one row matches. SQLite's default = on TEXT is case-sensitive, so
  // the address must arrive in the same case it was stored in.
  Result<std::optional<Account>> FindAccount(const std::string& email) override {
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(auto rows, accounts("email = ?", V(email)));
    if (rows.empty()) return std::optional<Account>();
    return std::optional<Account>(rows.front());
  }

  // Ordered by id. AUTOINCREMENT ids only grow, so this is also the order in which the accounts
  // were inserted.
  Result<std::vector<Account>> TenantAccounts(uint64_t tenantID) override {
    std::lock_guard lock(mu_);
    return accounts("tenant_id = ?", V(tenantID));
  }

  // Keyed by a.id. tenant_id and email are never written here, so an update cannot move an account
  // to another tenant or change its address.
  Status UpdateAccount(const Account& a) override {
    std::lock_guard lock(mu_);
    RETURN_IF_ERROR(
        conn_->Run("UPDATE accounts SET password_hash = ?, verified = ?, verify_code = ?, "
                   "verify_expires_ms = ?, "
                   "reset_code = ?, reset_expires_ms = ? WHERE id = ?",
                   {V(a.passwordHash), V(a.verified), V(a.verifyCode), V(a.verifyExpiresMs),
                    V(a.resetCode), V(a.resetExpiresMs), V(a.id)}));
    return Ok();
  }

  // A locked wrapper. RotateToken calls putToken directly because it already holds mu_.
  Status PutToken(const std::string& digest, const TokenGrant& g) override {
    std::lock_guard lock(mu_);
    return putToken(digest, g);
  }

  // Rows stored before the account_id and terminal_id columns existed read back with their
  // defaults: 0 and the empty string.
  Result<std::optional<TokenGrant>> FindToken(const std::string& digest) override {
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(auto st, conn_->Prepare("SELECT tenant_id, issued_at_ms, expires_at_ms, "
                                             "account_id, terminal_id FROM tokens WHERE digest = ?"));
    RETURN_IF_ERROR(st.Bind(1, V(digest)));
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) return std::optional<TokenGrant>();
    return std::optional<TokenGrant>(TokenGrant{static_cast<uint64_t>(st.Int(0)), st.Int(1),
                                                st.Int(2), static_cast<uint64_t>(st.Int(3)),
                                                st.Text(4)});
  }

  // The delete comes first, and its row count decides the outcome. Of two rotations of one old
  // digest, the second finds 0 rows and returns false.
  Result<bool> RotateToken(const std::string& oldDigest, const std::string& newDigest,
                           const TokenGrant& g) override {
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*conn_));
    ASSIGN_OR_RETURN(int64_t gone,
                     conn_->Run("DELETE FROM tokens WHERE digest = ?", {V(oldDigest)}));
    // Returns before any insert, so this call stores no new token.
    if (gone == 0) return false;
    RETURN_IF_ERROR(putToken(newDigest, g));
    RETURN_IF_ERROR(tx->Commit());
    return true;
  }

  // The terminal_id = '' guard keeps an existing binding. An unknown or already bound digest
  // changes no row and still returns Ok.
  Status BindToken(const std::string& digest, const std::string& terminalID) override {
    std::lock_guard lock(mu_);
    RETURN_IF_ERROR(conn_->Run("UPDATE tokens SET terminal_id = ? WHERE digest = ? AND terminal_id = ''",
                      {V(terminalID), V(digest)}));
    return Ok();
  }

  // IN (?, 0) also deletes the tenant's rows that name no account, which read back as account_id
  // 0.
  Status RevokeAccountTokens(uint64_t tenantID, uint64_t accountID) override {
    std::lock_guard lock(mu_);
    RETURN_IF_ERROR(conn_->Run("DELETE FROM tokens WHERE tenant_id = ? AND account_id IN (?, 0)",
                      {V(tenantID), V(accountID)}));
    return Ok();
  }

  // Every token of the tenant bound to terminalID goes, except the one whose digest is keepDigest.
  Status RevokeTerminalTokens(uint64_t tenantID, const std::string& terminalID,
                              const std::string& keepDigest) override {
    std::lock_guard lock(mu_);
    RETURN_IF_ERROR(conn_->Run(
        "DELETE FROM tokens WHERE tenant_id = ? AND terminal_id = ? AND digest != ?",
        {V(tenantID), V(terminalID), V(keepDigest)}));
    return Ok();
  }

  // Uses <= for both tables, so a window that ends exactly at nowMs is dropped. That matches
  // checkAttempts, which treats such a window as over.
  Status Prune(int64_t nowMs) override {
    std::lock_guard lock(mu_);
    RETURN_IF_ERROR(conn_->Run("DELETE FROM tokens WHERE expires_at_ms <= ?", {V(nowMs)}));
    RETURN_IF_ERROR(conn_->Run("DELETE FROM attempts WHERE window_ends_ms <= ?", {V(nowMs)}));
    return Ok();
  }

  // Example with max 5 and windowMs 60000. A row with count 3 that ends after nowMs gives counts
  // [4] and becomes count 4 with the same end. A row that has ended, or no row at all, gives [1]
  // and becomes count 1 ending at nowMs + 60000.
  Result<Reservation> ReserveAttempt(const std::vector<AttemptLimit>& limits,
                                     int64_t nowMs) override {
    std::lock_guard lock(mu_);
    // A refusal is answered from a plain read, without taking the write lock; the counting
    // reads again inside the transaction.
    ASSIGN_OR_RETURN(Reservation early, checkAttempts(limits, nowMs));
    if (!early.granted) return early;
    ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*conn_));
    // Checked again inside the transaction because another process may have counted between the
    // early read and Begin. Only this second result is returned after the writes.
    ASSIGN_OR_RETURN(Reservation r, checkAttempts(limits, nowMs));
    if (!r.granted) return r;
    // In DO UPDATE, a bare window_ends_ms is the stored row's value. Both CASEs therefore use the
    // same ended-window test as checkAttempts, and the stored counts match r.counts.
    for (size_t i = 0; i < limits.size(); ++i) {
      const AttemptLimit& l = limits[i];
      RETURN_IF_ERROR(conn_->Run(
          "INSERT INTO attempts (scope, key, window_ends_ms, count) VALUES (?, ?, ?, 1) "
          "ON CONFLICT (scope, key) DO UPDATE SET "
          "window_ends_ms = CASE WHEN window_ends_ms <= ? THEN excluded.window_ends_ms "
          "ELSE window_ends_ms END, "
          "count = CASE WHEN window_ends_ms <= ? THEN 1 ELSE count + 1 END",
          {V(l.scope), V(l.key), V(nowMs + l.windowMs), V(nowMs), V(nowMs)}));
    }
    RETURN_IF_ERROR(tx->Commit());
    return r;
  }

  // Each limit is updated on its own, with no transaction. MAX keeps a count from dropping below
  // 0, and the window's end is left unchanged. A missing row is untouched.
  Status ReleaseAttempt(const std::vector<AttemptLimit>& limits) override {
    std::lock_guard lock(mu_);
    for (const AttemptLimit& l : limits) {
      RETURN_IF_ERROR(conn_->Run(
          "UPDATE attempts SET count = MAX(count - 1, 0) WHERE scope = ? AND key = ?",
          {V(l.scope), V(l.key)}));
    }
    return Ok();
  }

  // Deleting the row means the next ReserveAttempt for this scope and key inserts a new row with
  // count 1 and a fresh window.
  Status ForgetAttempts(const std::string& scope, const std::string& key) override {
    std::lock_guard lock(mu_);
    RETURN_IF_ERROR(conn_->Run("DELETE FROM attempts WHERE scope = ? AND key = ?", {V(scope), V(key)}));
    return Ok();
  }

  // Compare-and-clear: the code columns are emptied only while they still hold `code`. A newer
  // code issued in the meantime therefore survives. `reset` picks the reset pair over the verify
  // pair.
  Status VoidCode(uint64_t accountID, bool reset, const std::string& code) override {
    std::lock_guard lock(mu_);
    RETURN_IF_ERROR(conn_->Run(reset ? "UPDATE accounts SET reset_code = '', reset_expires_ms = 0 "
                              "WHERE id = ? AND reset_code = ?"
                            : "UPDATE accounts SET verify_code = '', verify_expires_ms = 0 "
                              "WHERE id = ? AND verify_code = ?",
                      {V(accountID), V(code)}));
    return Ok();
  }

  // Reads key, body, seq and stamp in the order that document() expects.
  Result<std::optional<Document>> GetDoc(uint64_t tenantID, const std::string& kind,
                                         const std::string& key) override {
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(
        auto st,
        conn_->Prepare(
            "SELECT key, body, seq, stamp FROM documents WHERE tenant_id = ? AND kind = ? "
            "AND key = ?"));
    RETURN_IF_ERROR(st.BindAll({V(tenantID), V(kind), V(key)}));
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (!row) return std::optional<Document>();
    return std::optional<Document>(document(st));
  }

  // The size check runs before the lock and the transaction, so an oversized body touches nothing.
  // The file-wide sequence row is raised and read back in the same transaction; for example, 41
  // becomes 42, and the document is stored and returned with seq 42. stamp is not written, so the
  // row takes the default 0, which ListStamped's stamp > 0 leaves out.
  Result<int64_t> PutDoc(uint64_t tenantID, const std::string& kind, const std::string& key,
                         const std::string& body) override {
    if (body.size() > MaxDocumentBytes(kind)) return errRecordTooLarge;
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*conn_));
    RETURN_IF_ERROR(conn_->Run("UPDATE sequence SET value = value + 1 WHERE id = 1"));
    ASSIGN_OR_RETURN(db::Value seqValue, conn_->Scalar("SELECT value FROM sequence WHERE id = 1"));
    // sequence.value is an INTEGER seeded at 0 and only incremented, so the scalar holds an
    // int64_t.
    const int64_t seq = std::get<int64_t>(seqValue);
    RETURN_IF_ERROR(conn_->Run(
        "INSERT OR REPLACE INTO documents (tenant_id, kind, key, body, seq) VALUES (?, ?, ?, ?, ?)",
        {V(tenantID), V(kind), V(key), V(body), V(seq)}));
    RETURN_IF_ERROR(tx->Commit());
    return seq;
  }

  // Deleting a document that is not there changes nothing and returns Ok.
  Status DeleteDoc(uint64_t tenantID, const std::string& kind, const std::string& key) override {
    std::lock_guard lock(mu_);
    RETURN_IF_ERROR(conn_->Run("DELETE FROM documents WHERE tenant_id = ? AND kind = ? AND key = ?",
                               {V(tenantID), V(kind), V(key)}));
    return Ok();
  }

  // To page, pass the last seq of the previous page as afterSeq: a page with seqs 3 and 7 is
  // followed by a call with afterSeq 7. SQLite treats a negative LIMIT as no limit, so the default
  // -1 returns all rows. A replaced document gets a new seq and moves to the end.
  Result<std::vector<Document>> ListDocs(uint64_t tenantID, const std::string& kind,
                                         int64_t afterSeq, int limit) override {
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(
        auto st,
        conn_->Prepare("SELECT key, body, seq, stamp FROM documents WHERE tenant_id = ? "
                       "AND kind = ? AND seq > ? ORDER BY seq LIMIT ?"));
    RETURN_IF_ERROR(st.BindAll({V(tenantID), V(kind), V(afterSeq), V(limit)}));
    return documents(st);
  }

  // mu_ is held while work runs, so work calling back into this store would deadlock on it. finish
  // runs before Commit, so the stamp counter is saved in the same transaction as the documents. A
  // failure in work or in finish returns before the commit.
  Status WriteBatch(uint64_t tenantID, int64_t nowMicros,
                    const std::function<Status(DocBatch&)>& work) override {
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*conn_));
    Batch batch(*this, tenantID, nowMicros);
    RETURN_IF_ERROR(work(batch));
    RETURN_IF_ERROR(batch.finish());
    return tx->Commit();
  }

  // stamp >= sinceStamp is inclusive, so a caller that passes its last stamp receives that record
  // again. stamp > 0 leaves out rows with the default stamp. Ordering is by stamp, and LIMIT
  // behaves as in ListDocs.
  Result<std::vector<Document>> ListStamped(uint64_t tenantID, const std::string& kind,
                                            int64_t sinceStamp, int limit) override {
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(
        auto st,
        conn_->Prepare("SELECT key, body, seq, stamp FROM documents WHERE tenant_id = ? "
                       "AND kind = ? AND stamp >= ? AND stamp > 0 ORDER BY stamp LIMIT ?"));
    RETURN_IF_ERROR(st.BindAll({V(tenantID), V(kind), V(sinceStamp), V(limit)}));
    return documents(st);
  }

  // The upsert starts a new counter at 1 and raises an existing one by 1. The value is read back
  // before the commit, so the first call returns 1 and the next returns 2.
  Result<uint64_t> NextID(uint64_t tenantID, const std::string& counter) override {
    std::lock_guard lock(mu_);
    ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*conn_));
    RETURN_IF_ERROR(
        conn_->Run("INSERT INTO counters (tenant_id, name, value) VALUES (?, ?, 1) "
                   "ON CONFLICT (tenant_id, name) DO UPDATE SET value = value + 1",
                   {V(tenantID), V(counter)}));
    ASSIGN_OR_RETURN(db::Value v,
                     conn_->Scalar("SELECT value FROM counters WHERE tenant_id = ? AND name = ?",
                                   {V(tenantID), V(counter)}));
    RETURN_IF_ERROR(tx->Commit());
    return static_cast<uint64_t>(std::get<int64_t>(v));
  }

 private:
  // The work of one WriteBatch, inside its transaction. The tenant's last stamp is read at
  // the first write and stored back once, before the commit.
  class Batch final : public DocBatch {
   public:
    // Borrows the store and uses its connection without locking, relying on WriteBatch holding mu_
    // and the transaction for the batch's whole life.
    Batch(SqliteStorage& store, uint64_t tenantID, int64_t nowMicros)
        : store_(store), tenantID_(tenantID), nowMicros_(nowMicros) {}

    // Runs on the batch's own connection and transaction, so it sees documents that earlier Puts
    // in this batch wrote.
    Result<std::optional<Document>> Get(const std::string& kind, const std::string& key) override {
      ASSIGN_OR_RETURN(auto st, store_.conn_->Prepare(
                                    "SELECT key, body, seq, stamp FROM documents WHERE "
                                    "tenant_id = ? AND kind = ? AND key = ?"));
      RETURN_IF_ERROR(st.BindAll({V(tenantID_), V(kind), V(key)}));
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) return std::optional<Document>();
      return std::optional<Document>(document(st));
    }

    // stamp is max(nowMicros_, last + 1). With last 1000 and now 900 (a clock that stepped back),
    // the stamp is 1001 and the next Put gets 1002. With now 5000, the stamp is 5000 and then
    // 5001. seq comes from the sequence row raised just before, read inside the same INSERT.
    Result<int64_t> Put(const std::string& kind, const std::string& key,
                        const std::string& body) override {
      if (body.size() > MaxDocumentBytes(kind)) return errRecordTooLarge;
      db::Connection& conn = *store_.conn_;
      // The counter is read once per batch, at the first Put. COALESCE yields 0 when the tenant
      // has no counter row, so the first stamp ever is max(now, 1).
      if (!last_) {
        ASSIGN_OR_RETURN(db::Value v,
                         conn.Scalar("SELECT COALESCE(MAX(value), 0) FROM counters "
                                     "WHERE tenant_id = ? AND name = ?",
                                     {V(tenantID_), V(kStampCounter)}));
        last_ = std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0;
      }
      const int64_t stamp = std::max(nowMicros_, *last_ + 1);
      RETURN_IF_ERROR(conn.Run("UPDATE sequence SET value = value + 1 WHERE id = 1"));
      RETURN_IF_ERROR(conn.Run(
          "INSERT OR REPLACE INTO documents (tenant_id, kind, key, body, seq, stamp) "
          "VALUES (?, ?, ?, ?, (SELECT value FROM sequence WHERE id = 1), ?)",
          {V(tenantID_), V(kind), V(key), V(body), V(stamp)}));
      // Remembered so that later Puts in this batch keep increasing without reading the counter
      // again.
      last_ = stamp;
      return stamp;
    }

    // Takes no stamp and leaves last_ alone. A missing document is not an error.
    Status Delete(const std::string& kind, const std::string& key) override {
      RETURN_IF_ERROR(
          store_.conn_->Run("DELETE FROM documents WHERE tenant_id = ? AND kind = ? AND key = ?",
                            {V(tenantID_), V(kind), V(key)}));
      return Ok();
    }

    // Keeps the last stamp given, for the tenant's next batch.
    Status finish() {
      // A batch with no Put leaves the counter as it was.
      if (!last_) return Ok();
      // MAX(value, excluded.value) keeps the stored stamp from ever moving backward.
      RETURN_IF_ERROR(store_.conn_->Run(
          "INSERT INTO counters (tenant_id, name, value) VALUES (?, ?, ?) "
          "ON CONFLICT (tenant_id, name) DO UPDATE SET value = MAX(value, excluded.value)",
          {V(tenantID_), V(kStampCounter), V(*last_)}));
      return Ok();
    }

   private:
    SqliteStorage& store_;
    const uint64_t tenantID_;
    const int64_t nowMicros_;
    // Empty until the first Put reads the counter; after that, the last stamp this batch gave.
    std::optional<int64_t> last_;
  };

  // The per-tenant counter that holds the last stamp given.
  static constexpr const char* kStampCounter = "record_stamp";

  // Reads by position, so every SELECT passed here must list key, body, seq and stamp in that
  // order.
  static Document document(const db::Statement& st) {
    return Document{st.Text(0), st.Text(1), st.Int(2), st.Int(3)};
  }

  // Steps until no row is left. A failing Step returns its error and drops the rows already read.
  static Result<std::vector<Document>> documents(db::Statement& st) {
    std::vector<Document> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      out.push_back(document(st));
    }
    return out;
  }

  // REQUIRES(mu_)
  Status putToken(const std::string& digest, const TokenGrant& g) {
    // digest is the primary key, so storing a digest that already exists replaces its whole grant.
    RETURN_IF_ERROR(conn_->Run(
        "INSERT OR REPLACE INTO tokens (digest, tenant_id, issued_at_ms, expires_at_ms, "
        "account_id, terminal_id) VALUES (?, ?, ?, ?, ?, ?)",
        {V(digest), V(g.tenantID), V(g.issuedAtMs), V(g.expiresAtMs), V(g.accountID),
         V(g.terminalID)}));
    return Ok();
  }

  // Whether every limit has room for one more attempt, and the counts it would make.
  // REQUIRES(mu_)
  Result<Reservation> checkAttempts(const std::vector<AttemptLimit>& limits, int64_t nowMs) {
    // Reads only. One statement is reset and rebound for each limit. A row counts as live only
    // while its window ends after nowMs. Checking stops at the first refusal. For example, with
    // max 3, a live count of 3 and an end at nowMs + 20000, it refuses with retryAfterMs 20000.
    Reservation r;
    ASSIGN_OR_RETURN(
        auto st,
        conn_->Prepare("SELECT window_ends_ms, count FROM attempts WHERE scope = ? AND key = ?"));
    for (size_t i = 0; i < limits.size(); ++i) {
      // Reset lets the statement run again for the next limit after the previous Step.
      st.Reset();
      RETURN_IF_ERROR(st.BindAll({V(limits[i].scope), V(limits[i].key)}));
      ASSIGN_OR_RETURN(bool row, st.Step());
      const bool live = row && st.Int(0) > nowMs;
      const int count = live ? static_cast<int>(st.Int(1)) : 0;
      if (count >= limits[i].max) {
        r.refused = i;
        r.retryAfterMs = st.Int(0) - nowMs;
        return r;
      }
      r.counts.push_back(count + 1);
    }
    r.granted = true;
    return r;
  }

  // REQUIRES(mu_)
  Result<std::vector<Account>> accounts(const char* where, const db::Value& arg) {
    ASSIGN_OR_RETURN(
        auto st, conn_->Prepare(std::string("SELECT id, tenant_id, email, password_hash, verified, "
                                            "verify_code, verify_expires_ms, reset_code, "
                                            "reset_expires_ms FROM accounts WHERE ") +
                                where + " ORDER BY id"));
    RETURN_IF_ERROR(st.Bind(1, arg));
    std::vector<Account> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      out.push_back(Account{static_cast<uint64_t>(st.Int(0)), static_cast<uint64_t>(st.Int(1)),
                            st.Text(2), st.Text(3), st.Int(4) != 0, st.Text(5), st.Int(6),
                            st.Text(7), st.Int(8)});
    }
    return out;
  }

  // Serializes every use of conn_ within this process.
  std::mutex mu_;
  std::unique_ptr<db::Connection> conn_;  // GUARDED_BY(mu_)
};

// The folder (when missing) and the file are made private before SQLite opens the file; a
// file made earlier with a wider mode is narrowed, since it holds codes and PIN hashes.
// SQLite gives its journal files the mode of the database file.
Status makePrivate(const std::string& path) {
  namespace fs = std::filesystem;
  // The folder is the parent of the database path. It is made private before the file is created
  // inside it.
  const std::string folder = fs::path(path).parent_path().string();
  RETURN_IF_ERROR(paths::MakePrivateDirectories(folder));
  RETURN_IF_ERROR(paths::CreatePrivateFile(path));
  // Checks the database file and the three side files SQLite may create next to it. A file that
  // does not exist fails stat and is skipped.
  for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"}) {
    struct stat st {};
    // 0077 picks out any group or other bit. A file at 0644 gives 044, so it is narrowed to 0600,
    // while a file already at 0600 is left alone.
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 0077) != 0 &&
        ::chmod(file.c_str(), 0600) != 0)
      return Errorf("could not make %s private", file.c_str());
  }
  return Ok();
}

}  // namespace

Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& path) {
  RETURN_IF_ERROR(makePrivate(path));
  ASSIGN_OR_RETURN(auto conn, db::Connection::Open(path));
  RETURN_IF_ERROR(conn->Exec(
      "PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 10000; PRAGMA synchronous = NORMAL;"));
  RETURN_IF_ERROR(conn->Exec(kSchema));
  // Files made before the codes expired gain the columns; a column already there is fine.
  for (const char* column :
       {"verify_expires_ms INTEGER NOT NULL DEFAULT 0", "reset_code TEXT NOT NULL DEFAULT ''",
        "reset_expires_ms INTEGER NOT NULL DEFAULT 0"}) {
    // Adding a column that is already there fails with a "duplicate column" message, which is
    // taken as success. Any other error stops the open.
    Status added = conn->Exec(std::string("ALTER TABLE accounts ADD COLUMN ") + column);
    if (!added.ok() && added.error().Message().find("duplicate column") == std::string::npos)
      return added.error();
  }
  for (const char* column :
       {"account_id INTEGER NOT NULL DEFAULT 0", "terminal_id TEXT NOT NULL DEFAULT ''"}) {
    // The same tolerant add as for accounts, for the token columns that BindToken and the revokes
    // use.
    Status added = conn->Exec(std::string("ALTER TABLE tokens ADD COLUMN ") + column);
    if (!added.ok() && added.error().Message().find("duplicate column") == std::string::npos)
      return added.error();
  }
  // Created only now because terminal_id may have been added just above.
  RETURN_IF_ERROR(
      conn->Exec("CREATE INDEX IF NOT EXISTS tokens_by_terminal ON tokens (tenant_id, terminal_id)"));
  // Files made before records were synced gain the stamp that pulls page by.
  Status stamped = conn->Exec("ALTER TABLE documents ADD COLUMN stamp INTEGER NOT NULL DEFAULT 0");
  // Existing rows take stamp 0, which ListStamped leaves out.
  if (!stamped.ok() && stamped.error().Message().find("duplicate column") == std::string::npos)
    return stamped.error();
  // Serves ListStamped's tenant, kind and stamp lookup.
  RETURN_IF_ERROR(conn->Exec(
      "CREATE INDEX IF NOT EXISTS documents_by_stamp ON documents (tenant_id, kind, stamp)"));
  // The store takes sole ownership of the connection.
  return std::unique_ptr<Storage>(std::make_unique<SqliteStorage>(std::move(conn)));
}

}  // namespace zentrel::cloudserver
