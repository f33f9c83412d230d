// The store of storage.h, written once over sql.h for both databases: the schema steps of
// each, and the statements, which both speak.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "core/paths.h"
#include "sql.h"
#include "storage.h"

namespace zentrel::cloudserver {

// PutDoc and Batch::Put answer errRecordTooLarge before writing; CreateTenant turns errUnique on
// the e-mail into errConflict.
const Error errRecordTooLarge("the record is too large");
const Error errConflict("the record already exists");

// Bounds a stored body's length in bytes by kind: a product may be 8 MiB, a role 16 KiB, a
// customer 32 KiB, and any kind not named here, a sale for one, 256 KiB.
size_t MaxDocumentBytes(const std::string& kind) {
  // A product carries its variants (their stock is kept in rows of its own); a staff user or
  // a role is a handful of fields, and a terminal or a branch fewer still.
  if (kind == "product") return 8 * 1024 * 1024;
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

bool IsPostgresURL(const std::string& where) {
  return where.rfind("postgres://", 0) == 0 || where.rfind("postgresql://", 0) == 0;
}

namespace {

using db::V;

// ---------- schema ----------

// SQLite, step 1: the tables as files made before the schema had versions hold them, with
// the columns those files may lack added. A column already there is fine.
Status sqliteBaseline(SqlConn& conn) {
  // CREATE TABLE IF NOT EXISTS leaves an older file's tables as they are, which is why the newer
  // columns are added one by one below.
  RETURN_IF_ERROR(conn.Script(R"sql(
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
  verify_code TEXT NOT NULL DEFAULT ''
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
CREATE TABLE IF NOT EXISTS documents (
  tenant_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  body TEXT NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, kind, key)
);
CREATE TABLE IF NOT EXISTS counters (
  tenant_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  value INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, name)
);
)sql"));
  const std::pair<const char*, const char*> columns[] = {
      {"accounts", "verify_expires_ms INTEGER NOT NULL DEFAULT 0"},
      {"accounts", "reset_code TEXT NOT NULL DEFAULT ''"},
      {"accounts", "reset_expires_ms INTEGER NOT NULL DEFAULT 0"},
      {"tokens", "account_id INTEGER NOT NULL DEFAULT 0"},
      {"tokens", "terminal_id TEXT NOT NULL DEFAULT ''"},
      {"documents", "stamp INTEGER NOT NULL DEFAULT 0"},
  };
  // Each ALTER runs alone so that a column already present fails only its own statement; that
  // "duplicate column" message is the one failure passed over, and any other ends the migration.
  for (const auto& [table, column] : columns) {
    Status added = conn.Script(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column);
    if (!added.ok() && added.error().Message().find("duplicate column") == std::string::npos)
      return added.error();
  }
  return Ok();
}

// SQLite, step 2: every write stamped per tenant (the old global sequence goes), the columns
// that pulls filter by, and branch stock in rows of its own.
constexpr const char* kSqliteRowsAndStamps = R"sql(
CREATE TABLE documents_next (
  tenant_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  body TEXT NOT NULL,
  stamp INTEGER NOT NULL,
  terminal_id TEXT NOT NULL DEFAULT '',
  branch_id INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (tenant_id, kind, key)
);
INSERT INTO documents_next (tenant_id, kind, key, body, stamp, terminal_id, branch_id)
  SELECT tenant_id, kind, key, body, CASE WHEN stamp > 0 THEN stamp ELSE seq END,
         CASE WHEN json_valid(body) THEN COALESCE(json_extract(body, '$.terminal_id'), '') ELSE '' END,
         CASE WHEN json_valid(body)
              THEN COALESCE(CAST(json_extract(body, '$.branch_id') AS INTEGER), 0) ELSE 0 END
  FROM documents;
DROP TABLE documents;
ALTER TABLE documents_next RENAME TO documents;
CREATE UNIQUE INDEX documents_by_stamp ON documents (tenant_id, stamp);
CREATE INDEX documents_by_kind ON documents (tenant_id, kind, stamp);
CREATE TABLE stock (
  tenant_id INTEGER NOT NULL,
  variant_id INTEGER NOT NULL,
  branch_id INTEGER NOT NULL,
  quantity INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, variant_id, branch_id)
);
INSERT OR REPLACE INTO stock (tenant_id, variant_id, branch_id, quantity)
  SELECT d.tenant_id, json_extract(v.value, '$.id'), CAST(q.key AS INTEGER), q.value
  FROM documents d, json_each(d.body, '$.variants') v, json_each(v.value, '$.quantities') q
  WHERE d.kind = 'product' AND q.type = 'integer' AND json_extract(v.value, '$.id') IS NOT NULL;
INSERT INTO counters (tenant_id, name, value)
  SELECT tenant_id, 'record_stamp', MAX(stamp) FROM documents WHERE true GROUP BY tenant_id
  ON CONFLICT (tenant_id, name) DO UPDATE
  SET value = CASE WHEN excluded.value > value THEN excluded.value ELSE value END;
DROP TABLE IF EXISTS sequence;
CREATE INDEX IF NOT EXISTS attempts_by_end ON attempts (window_ends_ms);
CREATE INDEX IF NOT EXISTS tokens_by_expiry ON tokens (expires_at_ms);
CREATE INDEX IF NOT EXISTS tokens_by_terminal ON tokens (tenant_id, terminal_id);
CREATE INDEX IF NOT EXISTS accounts_by_tenant ON accounts (tenant_id);
)sql";

// PostgreSQL, step 1: the whole schema as it stands.
constexpr const char* kPostgresSchema = R"sql(
CREATE TABLE tenants (
  id BIGSERIAL PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  business_type TEXT NOT NULL DEFAULT 'retail',
  logo TEXT NOT NULL DEFAULT '',
  vat_rate DOUBLE PRECISION NOT NULL DEFAULT 0,
  vat_configured BIGINT NOT NULL DEFAULT 0,
  deleted BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE accounts (
  id BIGSERIAL PRIMARY KEY,
  tenant_id BIGINT NOT NULL,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  verified BIGINT NOT NULL DEFAULT 0,
  verify_code TEXT NOT NULL DEFAULT '',
  verify_expires_ms BIGINT NOT NULL DEFAULT 0,
  reset_code TEXT NOT NULL DEFAULT '',
  reset_expires_ms BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX accounts_by_tenant ON accounts (tenant_id);
CREATE TABLE tokens (
  digest TEXT PRIMARY KEY,
  tenant_id BIGINT NOT NULL,
  issued_at_ms BIGINT NOT NULL,
  expires_at_ms BIGINT NOT NULL,
  account_id BIGINT NOT NULL DEFAULT 0,
  terminal_id TEXT NOT NULL DEFAULT ''
);
CREATE INDEX tokens_by_expiry ON tokens (expires_at_ms);
CREATE INDEX tokens_by_terminal ON tokens (tenant_id, terminal_id);
CREATE TABLE attempts (
  scope TEXT NOT NULL,
  key TEXT NOT NULL,
  window_ends_ms BIGINT NOT NULL,
  count BIGINT NOT NULL,
  PRIMARY KEY (scope, key)
);
CREATE INDEX attempts_by_end ON attempts (window_ends_ms);
CREATE TABLE counters (
  tenant_id BIGINT NOT NULL,
  name TEXT NOT NULL,
  value BIGINT NOT NULL,
  PRIMARY KEY (tenant_id, name)
);
CREATE TABLE documents (
  tenant_id BIGINT NOT NULL,
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  body TEXT NOT NULL,
  stamp BIGINT NOT NULL,
  terminal_id TEXT NOT NULL DEFAULT '',
  branch_id BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (tenant_id, kind, key)
);
CREATE UNIQUE INDEX documents_by_stamp ON documents (tenant_id, stamp);
CREATE INDEX documents_by_kind ON documents (tenant_id, kind, stamp);
CREATE TABLE stock (
  tenant_id BIGINT NOT NULL,
  variant_id BIGINT NOT NULL,
  branch_id BIGINT NOT NULL,
  quantity BIGINT NOT NULL,
  PRIMARY KEY (tenant_id, variant_id, branch_id)
);
)sql";

// Both, the next step: the SKU index of variants (filled from the products already kept).
constexpr const char* kVariantsTable = R"sql(
CREATE TABLE variants (
  tenant_id BIGINT NOT NULL,
  variant_id BIGINT NOT NULL,
  product_key TEXT NOT NULL,
  sku TEXT NOT NULL,
  PRIMARY KEY (tenant_id, variant_id)
);
CREATE INDEX variants_by_sku ON variants (tenant_id, sku);
)sql";
// Fills the SKU index from each stored product's variants: a variant without an "id" is skipped,
// one without "sku" gets '', and OR REPLACE keeps the last of two rows for one tenant and variant.
constexpr const char* kSqliteVariantsFromProducts = R"sql(
INSERT OR REPLACE INTO variants (tenant_id, variant_id, product_key, sku)
  SELECT d.tenant_id, json_extract(v.value, '$.id'), d.key,
         COALESCE(json_extract(v.value, '$.sku'), '')
  FROM documents d, json_each(d.body, '$.variants') v
  WHERE d.kind = 'product' AND json_extract(v.value, '$.id') IS NOT NULL;
)sql";

using Step = std::function<Status(SqlConn&)>;

// Step i of the list is schema version i + 1, and migrate skips the first `version` steps, so
// steps may only be appended. A SQLite file at version 1, for example, runs the last two; the two
// dialects count their versions apart, three steps here against two.
std::vector<Step> schemaSteps(Dialect dialect) {
  auto script = [](const char* sql) { return [sql](SqlConn& c) { return c.Script(sql); }; };
  if (dialect == Dialect::kSqlite) {
    // The variants step is two scripts on SQLite: the shared table, then its fill from product
    // bodies with SQLite's JSON functions. PostgreSQL gets the table alone.
    return {sqliteBaseline, script(kSqliteRowsAndStamps), [](SqlConn& c) -> Status {
              RETURN_IF_ERROR(c.Script(kVariantsTable));
              return c.Script(kSqliteVariantsFromProducts);
            }};
  }
  return {script(kPostgresSchema), script(kVariantsTable)};
}

// Brings the schema up to date: every step not yet taken, in order, in one transaction. On
// PostgreSQL an advisory lock makes processes that start together take turns.
Status migrate(SqlConn& conn) {
  // Everything runs in one transaction: a step that fails rolls back every step of this run, and
  // the stored version stays where it was.
  return InTransaction(conn, [&]() -> Status {
    if (conn.dialect() == Dialect::kPostgres)
      RETURN_IF_ERROR(conn.Query("SELECT pg_advisory_xact_lock(7261001)"));
    RETURN_IF_ERROR(conn.Script("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)"));
    // COALESCE makes a new, empty schema_version read as version 0, so every step runs.
    ASSIGN_OR_RETURN(auto rows, conn.Query("SELECT COALESCE(MAX(version), 0) FROM schema_version"));
    const int64_t at = IntAt(rows.at(0), 0);
    const std::vector<Step> steps = schemaSteps(conn.dialect());
    for (size_t i = static_cast<size_t>(at); i < steps.size(); ++i) {
      Status done = steps[i](conn);
      if (!done.ok()) return Wrapf(done.error(), "schema step %zu", i + 1);
    }
    // The version is written only when a step ran; DELETE then INSERT keeps a single row.
    if (static_cast<size_t>(at) < steps.size()) {
      RETURN_IF_ERROR(conn.Exec("DELETE FROM schema_version"));
      RETURN_IF_ERROR(
          conn.Exec("INSERT INTO schema_version (version) VALUES (?)", {V(steps.size())}));
    }
    return Ok();
  });
}

// ---------- the store ----------

// The per-tenant counter that holds the last stamp given.
constexpr const char* kStampCounter = "record_stamp";
// Rows per statement when many are written at once.
constexpr size_t kRowsPerStatement = 200;
// The channel announcements travel on (PostgreSQL).
constexpr const char* kAnnounceChannel = "zentrel_relay";

// Rows come as (key, body, stamp); the stamp fills both numeric fields of Document.
Document document(const Row& row) {
  const int64_t stamp = IntAt(row, 2);
  return Document{TextAt(row, 0), TextAt(row, 1), stamp, stamp};
}

std::vector<Document> documents(const std::vector<Row>& rows) {
  std::vector<Document> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.push_back(document(row));
  return out;
}

// "(?, ?), (?, ?)": `rows` groups of `width` placeholders.
std::string placeholders(size_t rows, size_t width) {
  std::string group = "(";
  for (size_t i = 0; i < width; ++i) group += i == 0 ? "?" : ", ?";
  group += ")";
  std::string out;
  for (size_t i = 0; i < rows; ++i) out += (i == 0 ? "" : ", ") + group;
  return out;
}

// Inserts rows of `width` values each (`values` holds them one after the other) into
// `table` ("name (columns)"), a few hundred rows a statement; `tail` follows each statement's
// VALUES (an ON CONFLICT clause).
Status insertRows(SqlConn& conn, const std::string& table, size_t width,
                  const std::vector<db::Value>& values, const std::string& tail) {
  // Example: 450 rows go in statements of 200, 200 and 50, each bound to its own slice of
  // `values`.
  const size_t rows = values.size() / width;
  for (size_t from = 0; from < rows; from += kRowsPerStatement) {
    const size_t n = std::min(rows - from, kRowsPerStatement);
    const std::vector<db::Value> chunk(values.begin() + static_cast<std::ptrdiff_t>(from * width),
                                       values.begin() + static_cast<std::ptrdiff_t>((from + n) * width));
    RETURN_IF_ERROR(
        conn.Exec("INSERT INTO " + table + " VALUES " + placeholders(n, width) + tail, chunk));
  }
  return Ok();
}

// A call that needs no transaction takes a lease of its own and gives it back on return, so its
// statement runs in autocommit; calls whose statements must hold together run inside InTransaction
// on one lease.
class SqlStorage final : public Storage {
 public:
  SqlStorage(std::unique_ptr<SqlPool> pool, std::string url)
      : pool_(std::move(pool)), url_(std::move(url)) {}

  Result<Tenant> CreateTenant(const Tenant& tenant, const Account& owner) override {
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    Tenant made = tenant;
    // The tenant and its owner's account go in one transaction, so a taken address rolls back the
    // new tenant row as well and leaves no tenant without an account.
    Status done = InTransaction(*conn, [&]() -> Status {
      ASSIGN_OR_RETURN(auto ids, conn->Query("INSERT INTO tenants (name, business_type, logo) "
                                             "VALUES (?, ?, ?) RETURNING id",
                                             {V(tenant.name), V(tenant.businessType), V(tenant.logo)}));
      // Only the id comes from the database; the rest of `made` is the caller's tenant.
      made.id = static_cast<uint64_t>(IntAt(ids.at(0), 0));
      // The address's unique key decides between parallel sign-ups, in any process.
      return StatusOf(conn->Exec("INSERT INTO accounts (tenant_id, email, password_hash, verified, verify_code, "
                 "verify_expires_ms) VALUES (?, ?, ?, ?, ?, ?)",
                 {V(made.id), V(owner.email), V(owner.passwordHash), V(owner.verified),
                  V(owner.verifyCode), V(owner.verifyExpiresMs)}));
    });
    // The tenant's id is generated, so errUnique here comes from the accounts insert.
    if (!done.ok()) return done.error().Is(errUnique) ? errConflict : done.error();
    return made;
  }

  Result<std::optional<Tenant>> FindTenant(uint64_t id) override {
    ASSIGN_OR_RETURN(auto rows, query("SELECT id, name, business_type, logo, vat_rate, "
                                      "vat_configured, deleted FROM tenants WHERE id = ?",
                                      {V(id)}));
    // No such tenant is an empty optional, not an error.
    if (rows.empty()) return std::optional<Tenant>();
    const Row& r = rows.front();
    return std::optional<Tenant>(Tenant{static_cast<uint64_t>(IntAt(r, 0)), TextAt(r, 1),
                                        TextAt(r, 2), TextAt(r, 3), RealAt(r, 4), IntAt(r, 5) != 0,
                                        IntAt(r, 6) != 0});
  }

  // Only the flag is set; the tenant's rows stay. An unknown id changes nothing and still
  // succeeds.
  Status MarkTenantDeleted(uint64_t id) override {
    return exec("UPDATE tenants SET deleted = 1 WHERE id = ?", {V(id)});
  }

  // The VAT fields are left to SetTenantVat, which also marks the rate as configured.
  Status UpdateTenant(const Tenant& t) override {
    return exec("UPDATE tenants SET name = ?, business_type = ?, logo = ? WHERE id = ?",
                {V(t.name), V(t.businessType), V(t.logo), V(t.id)});
  }

  Status SetTenantVat(uint64_t id, double rate) override {
    return exec("UPDATE tenants SET vat_rate = ?, vat_configured = 1 WHERE id = ?",
                {V(rate), V(id)});
  }

  Result<std::optional<Account>> FindAccount(const std::string& email) override {
    // email is unique, so at most one row matches; the address is compared as stored, with no case
    // folding here.
    ASSIGN_OR_RETURN(auto rows, accounts("email = ?", V(email)));
    if (rows.empty()) return std::optional<Account>();
    return std::optional<Account>(rows.front());
  }

  Result<std::vector<Account>> TenantAccounts(uint64_t tenantID) override {
    return accounts("tenant_id = ?", V(tenantID));
  }

  // The account's tenant and e-mail are not changed here; every other field is written from `a`.
  Status UpdateAccount(const Account& a) override {
    return exec(
        "UPDATE accounts SET password_hash = ?, verified = ?, verify_code = ?, "
        "verify_expires_ms = ?, reset_code = ?, reset_expires_ms = ? WHERE id = ?",
        {V(a.passwordHash), V(a.verified), V(a.verifyCode), V(a.verifyExpiresMs), V(a.resetCode),
         V(a.resetExpiresMs), V(a.id)});
  }

  Status PutToken(const std::string& digest, const TokenGrant& g) override {
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    // putToken upserts by digest, so putting a digest again replaces its grant.
    return putToken(*conn, digest, g);
  }

  Result<std::optional<TokenGrant>> FindToken(const std::string& digest) override {
    ASSIGN_OR_RETURN(auto rows, query("SELECT tenant_id, issued_at_ms, expires_at_ms, account_id, "
                                      "terminal_id FROM tokens WHERE digest = ?",
                                      {V(digest)}));
    if (rows.empty()) return std::optional<TokenGrant>();
    const Row& r = rows.front();
    return std::optional<TokenGrant>(TokenGrant{static_cast<uint64_t>(IntAt(r, 0)), IntAt(r, 1),
                                                IntAt(r, 2), static_cast<uint64_t>(IntAt(r, 3)),
                                                TextAt(r, 4)});
  }

  Result<bool> RotateToken(const std::string& oldDigest, const std::string& newDigest,
                           const TokenGrant& g) override {
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    bool rotated = false;
    // The delete and the insert share one transaction, so a failed insert brings the old token
    // back.
    RETURN_IF_ERROR(InTransaction(*conn, [&]() -> Status {
      // Of two rotations of one token, the second finds nothing left to delete.
      ASSIGN_OR_RETURN(int64_t gone, conn->Exec("DELETE FROM tokens WHERE digest = ?", {V(oldDigest)}));
      // Nothing deleted: the old token was gone already (a second rotation of it, a revocation or
      // a prune), so no new token is stored and the answer is false.
      if (gone == 0) return Ok();
      rotated = true;
      return putToken(*conn, newDigest, g);
    }));
    return rotated;
  }

  Status BindToken(const std::string& digest, const std::string& terminalID) override {
    // Only a token not yet bound is bound; one bound already keeps its first terminal, and either
    // way the call succeeds.
    return exec("UPDATE tokens SET terminal_id = ? WHERE digest = ? AND terminal_id = ''",
                {V(terminalID), V(digest)});
  }

  Status RevokeAccountTokens(uint64_t tenantID, uint64_t accountID) override {
    // Tokens with account_id 0, the column's default, cannot be told apart by account, so they are
    // revoked along with the named account's.
    return exec("DELETE FROM tokens WHERE tenant_id = ? AND account_id IN (?, 0)",
                {V(tenantID), V(accountID)});
  }

  Status RevokeTerminalTokens(uint64_t tenantID, const std::string& terminalID,
                              const std::string& keepDigest) override {
    // The digest in keepDigest survives, so the caller's own token can stay while its terminal's
    // other tokens go.
    return exec("DELETE FROM tokens WHERE tenant_id = ? AND terminal_id = ? AND digest <> ?",
                {V(tenantID), V(terminalID), V(keepDigest)});
  }

  Status Prune(int64_t nowMs) override {
    // Both use <=: a token expiring at nowMs, and a window ending then, are gone.
    RETURN_IF_ERROR(exec("DELETE FROM tokens WHERE expires_at_ms <= ?", {V(nowMs)}));
    return exec("DELETE FROM attempts WHERE window_ends_ms <= ?", {V(nowMs)});
  }

  // Counts one attempt against every limit in `limits`, all or none. Example with max 10: a live
  // count of 10 is refused by the plain read; a count of 9 is raised to 10 and granted; if two
  // requests both read 9, the second raises it to 11 and is refused, and its whole transaction is
  // rolled back.
  Result<Reservation> ReserveAttempt(const std::vector<AttemptLimit>& limits,
                                     int64_t nowMs) override {
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    // A refusal is answered from a plain read, without taking any lock.
    ASSIGN_OR_RETURN(Reservation early, checkAttempts(*conn, limits, nowMs));
    // A refusal from the read carries the index of the limit and the time until its window ends.
    if (!early.granted) return early;
    // Counting row-locks each counter as it goes (the limits come in one order every time);
    // a count beyond its limit undoes the whole attempt.
    static const Error overLimit("over the limit");
    Reservation r;
    Status counted = InTransaction(*conn, [&]() -> Status {
      r = Reservation{};
      for (size_t i = 0; i < limits.size(); ++i) {
        const AttemptLimit& l = limits[i];
        // A window that has ended restarts at count 1 and ends windowMs from now; a live one keeps
        // its end and counts up. A new row starts at 1 the same way.
        ASSIGN_OR_RETURN(
            auto rows,
            conn->Query(
                "INSERT INTO attempts (scope, key, window_ends_ms, count) VALUES (?, ?, ?, 1) "
                "ON CONFLICT (scope, key) DO UPDATE SET "
                "window_ends_ms = CASE WHEN attempts.window_ends_ms <= ? "
                "THEN excluded.window_ends_ms ELSE attempts.window_ends_ms END, "
                "count = CASE WHEN attempts.window_ends_ms <= ? THEN 1 ELSE attempts.count + 1 END "
                "RETURNING window_ends_ms, count",
                {V(l.scope), V(l.key), V(nowMs + l.windowMs), V(nowMs), V(nowMs)}));
        const int count = static_cast<int>(IntAt(rows.at(0), 1));
        if (count > l.max) {
          r.refused = i;
          // Window end minus now: a 15-minute window that began 5 minutes ago gives 600000 ms.
          r.retryAfterMs = IntAt(rows.at(0), 0) - nowMs;
          return overLimit;
        }
        r.counts.push_back(count);
      }
      r.granted = true;
      return Ok();
    });
    // An overLimit abort returns `r` with `refused` set and `granted` false; the counts taken
    // before it were rolled back.
    if (!counted.ok() && !counted.error().Is(overLimit)) return counted.error();
    return r;
  }

  // Gives back one count per limit, never below 0, each in its own statement outside any
  // transaction; a limit with no row is left alone.
  Status ReleaseAttempt(const std::vector<AttemptLimit>& limits) override {
    for (const AttemptLimit& l : limits) {
      RETURN_IF_ERROR(exec(
          "UPDATE attempts SET count = CASE WHEN count > 0 THEN count - 1 ELSE 0 END "
          "WHERE scope = ? AND key = ?",
          {V(l.scope), V(l.key)}));
    }
    return Ok();
  }

  // Drops the counter outright, so the next attempt opens a new window.
  Status ForgetAttempts(const std::string& scope, const std::string& key) override {
    return exec("DELETE FROM attempts WHERE scope = ? AND key = ?", {V(scope), V(key)});
  }

  Status VoidCode(uint64_t accountID, bool reset, const std::string& code) override {
    // The stored code must still equal `code`, so a newer code issued in the meantime is not
    // voided.
    return exec(reset ? "UPDATE accounts SET reset_code = '', reset_expires_ms = 0 "
                        "WHERE id = ? AND reset_code = ?"
                      : "UPDATE accounts SET verify_code = '', verify_expires_ms = 0 "
                        "WHERE id = ? AND verify_code = ?",
                {V(accountID), V(code)});
  }

  Result<std::optional<Document>> GetDoc(uint64_t tenantID, const std::string& kind,
                                         const std::string& key) override {
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    return getDoc(*conn, tenantID, kind, key);
  }

  Result<int64_t> PutDoc(uint64_t tenantID, const std::string& kind, const std::string& key,
                         const std::string& body) override {
    // Checked before a connection is taken, so an oversized body costs no transaction.
    if (body.size() > MaxDocumentBytes(kind)) return errRecordTooLarge;
    int64_t stamp = 0;
    // Through WriteBatch, so that a single put takes its stamp from the tenant's counter like any
    // other.
    RETURN_IF_ERROR(WriteBatch(tenantID, nowMicros(), [&](DocBatch& batch) -> Status {
      ASSIGN_OR_RETURN(stamp, batch.Put(kind, key, body));
      return Ok();
    }));
    return stamp;
  }

  Status DeleteDoc(uint64_t tenantID, const std::string& kind, const std::string& key) override {
    // Removes the row outright and stamps nothing, so readers of ListStamped are not told of the
    // removal by this call.
    return exec("DELETE FROM documents WHERE tenant_id = ? AND kind = ? AND key = ?",
                {V(tenantID), V(kind), V(key)});
  }

  Result<std::vector<Document>> ListDocs(uint64_t tenantID, const std::string& kind,
                                         int64_t afterSeq, int limit) override {
    // Strictly after afterSeq, in stamp order; a negative limit means no limit.
    ASSIGN_OR_RETURN(auto rows, query("SELECT key, body, stamp FROM documents WHERE tenant_id = ? "
                                      "AND kind = ? AND stamp > ? ORDER BY stamp LIMIT ?",
                                      {V(tenantID), V(kind), V(afterSeq), V(rowLimit(limit))}));
    return documents(rows);
  }

  Status WriteBatch(uint64_t tenantID, int64_t nowMicros,
                    const std::function<Status(DocBatch&)>& work) override {
    // One lease holds the whole transaction: start takes the stamp counter, `work` runs its puts
    // through the batch, and finish stores the last stamp given; a failure anywhere rolls all of
    // it back, the counter included.
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    return InTransaction(*conn, [&]() -> Status {
      Batch batch(*conn, tenantID, nowMicros);
      RETURN_IF_ERROR(batch.start());
      RETURN_IF_ERROR(work(batch));
      return batch.finish();
    });
  }

  Result<std::vector<Document>> ListStamped(uint64_t tenantID, const std::string& kind,
                                            int64_t sinceStamp, int limit,
                                            const std::string& excludeTerminal) override {
    ASSIGN_OR_RETURN(
        auto rows,
        query("SELECT key, body, stamp FROM documents WHERE tenant_id = ? AND kind = ? "
              "AND stamp >= ? AND (? = '' OR terminal_id <> ?) ORDER BY stamp LIMIT ?",
              {V(tenantID), V(kind), V(sinceStamp), V(excludeTerminal), V(excludeTerminal),
               V(rowLimit(limit))}));
    return documents(rows);
  }

  // Outside any batch: the counter's upsert is its only statement.
  Result<uint64_t> NextID(uint64_t tenantID, const std::string& counter) override {
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    return nextIDs(*conn, tenantID, counter, 1);
  }

  Result<std::vector<StockRow>> StockOf(uint64_t tenantID, const std::vector<uint64_t>& variantIDs,
                                        uint64_t branchID) override {
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    std::vector<StockRow> out;
    // IDs go 400 to a statement. branchID 0 sums every branch: a variant with 3 in branch 1 and 5
    // in branch 2 gives {variant, 0, 8}; a variant with no stock rows is missing from the answer.
    for (size_t from = 0; from < variantIDs.size(); from += kRowsPerStatement * 2) {
      const size_t n = std::min(variantIDs.size() - from, kRowsPerStatement * 2);
      std::vector<db::Value> args = {V(tenantID)};
      for (size_t i = 0; i < n; ++i) args.push_back(V(variantIDs[from + i]));
      std::string sql = "SELECT variant_id, SUM(quantity) FROM stock WHERE tenant_id = ? AND "
                        "variant_id IN " + placeholders(1, n);
      if (branchID != 0) {
        sql += " AND branch_id = ?";
        args.push_back(V(branchID));
      }
      ASSIGN_OR_RETURN(auto rows, conn->Query(sql + " GROUP BY variant_id", args));
      for (const Row& r : rows)
        out.push_back(StockRow{static_cast<uint64_t>(IntAt(r, 0)), branchID, IntAt(r, 1)});
    }
    return out;
  }

  // One SKU may belong to several variants; all come back, by variant ID.
  Result<std::vector<VariantRow>> FindSku(uint64_t tenantID, const std::string& sku) override {
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    return findSku(*conn, tenantID, sku);
  }

  Status Announce(const std::string& message) override {
    // SQLite serves one process, so the handler is called at once on the caller's thread. It is
    // copied under the mutex and run outside it, so a handler may call OnAnnounce without blocking
    // on announceMu_.
    if (pool_->dialect() == Dialect::kSqlite) {
      std::function<void(const std::string&)> handler;
      {
        std::lock_guard lock(announceMu_);
        handler = onAnnounce_;
      }
      if (handler) handler(message);
      return Ok();
    }
    // pg_notify reaches every process listening on the channel, this one included through its
    // Listener.
    return exec("SELECT pg_notify(?, ?)", {V(kAnnounceChannel), V(message)});
  }

  void OnAnnounce(std::function<void(const std::string&)> handler) override {
    {
      std::lock_guard lock(announceMu_);
      onAnnounce_ = handler;
    }
    // On SQLite the stored handler is all Announce needs.
    if (pool_->dialect() != Dialect::kPostgres) return;
    // The old listener is stopped before a new one starts, so two never hand over messages at
    // once; the answer of WaitListening below is not checked.
    listener_.reset();
    if (!handler) return;
    listener_ = std::make_unique<Listener>(url_, kAnnounceChannel, std::move(handler));
    // What is announced once the server is up reaches this process too.
    listener_->WaitListening(std::chrono::seconds(10));
  }

 private:
  // The work of one WriteBatch, inside its transaction. It starts by taking the tenant's
  // stamp counter (row-locked on PostgreSQL until the commit, the file's write lock on
  // SQLite) and stores the last stamp given back once, before the commit.
  class Batch final : public DocBatch {
   public:
    // Holds the lease's connection by reference; a Batch lives only inside WriteBatch's
    // transaction.
    Batch(SqlConn& conn, uint64_t tenantID, int64_t nowMicros)
        : conn_(conn), tenantID_(tenantID), nowMicros_(nowMicros) {}

    // The no-op update makes the upsert return the current value, create the counter at 0 on a
    // tenant's first write and, on PostgreSQL, lock its row, so that two batches of one tenant
    // take turns until the first commits.
    Status start() {
      ASSIGN_OR_RETURN(auto rows,
                       conn_.Query("INSERT INTO counters (tenant_id, name, value) VALUES (?, ?, 0) "
                                   "ON CONFLICT (tenant_id, name) DO UPDATE "
                                   "SET value = counters.value RETURNING value",
                                   {V(tenantID_), V(kStampCounter)}));
      last_ = IntAt(rows.at(0), 0);
      return Ok();
    }

    Result<std::optional<Document>> Get(const std::string& kind, const std::string& key) override {
      return getDoc(conn_, tenantID_, kind, key);
    }

    Result<int64_t> Put(const std::string& kind, const std::string& key, const std::string& body,
                        const DocMeta& meta) override {
      if (body.size() > MaxDocumentBytes(kind)) return errRecordTooLarge;
      // Stamps rise within a tenant even when the clock stalls or goes back: with last_ 5000000
      // and now 5000000 the stamp is 5000001; with last_ 4000 and now 5000010 it is 5000010.
      const int64_t stamp = std::max(nowMicros_, last_ + 1);
      // An existing key takes the new stamp, so a rewritten record moves to the end of the stamp
      // order.
      RETURN_IF_ERROR(conn_
                          .Exec("INSERT INTO documents (tenant_id, kind, key, body, stamp, "
                                "terminal_id, branch_id) VALUES (?, ?, ?, ?, ?, ?, ?) "
                                "ON CONFLICT (tenant_id, kind, key) DO UPDATE SET "
                                "body = excluded.body, stamp = excluded.stamp, "
                                "terminal_id = excluded.terminal_id, branch_id = excluded.branch_id",
                                {V(tenantID_), V(kind), V(key), V(body), V(stamp),
                                 V(meta.terminalID), V(meta.branchID)})
                          );
      last_ = stamp;
      changed_ = true;
      return stamp;
    }

    Status Delete(const std::string& kind, const std::string& key) override {
      // A delete neither takes a stamp nor sets changed_.
      return StatusOf(conn_.Exec("DELETE FROM documents WHERE tenant_id = ? AND kind = ? AND key = ?",
                {V(tenantID_), V(kind), V(key)}));
    }

    // Runs in the batch's transaction, so IDs taken by a batch that rolls back are given back with
    // it.
    Result<uint64_t> NextIDs(const std::string& counter, uint64_t count) override {
      return nextIDs(conn_, tenantID_, counter, count);
    }

    // The batch's tenant is written on every row; rows for other variants and branches keep their
    // quantities.
    Status SetStock(const std::vector<StockRow>& rows) override {
      std::vector<db::Value> values;
      values.reserve(rows.size() * 4);
      for (const StockRow& r : rows)
        values.insert(values.end(), {V(tenantID_), V(r.variantID), V(r.branchID), V(r.quantity)});
      return insertRows(conn_, "stock (tenant_id, variant_id, branch_id, quantity)", 4, values,
                        " ON CONFLICT (tenant_id, variant_id, branch_id) DO UPDATE "
                        "SET quantity = excluded.quantity");
    }

    // Upserts by variant; a variant left out of `rows` keeps its row here.
    Status IndexVariants(const std::vector<VariantRow>& rows) override {
      std::vector<db::Value> values;
      values.reserve(rows.size() * 4);
      for (const VariantRow& r : rows)
        values.insert(values.end(), {V(tenantID_), V(r.variantID), V(r.productKey), V(r.sku)});
      return insertRows(conn_, "variants (tenant_id, variant_id, product_key, sku)", 4, values,
                        " ON CONFLICT (tenant_id, variant_id) DO UPDATE SET "
                        "product_key = excluded.product_key, sku = excluded.sku");
    }

    Result<std::vector<VariantRow>> FindSku(const std::string& sku) override {
      return findSku(conn_, tenantID_, sku);
    }

    Status finish() {
      // The counter is written once, only after at least one Put, with the highest stamp given.
      if (!changed_) return Ok();
      return StatusOf(conn_.Exec("UPDATE counters SET value = ? WHERE tenant_id = ? AND name = ?",
                {V(last_), V(tenantID_), V(kStampCounter)}));
    }

   private:
    SqlConn& conn_;
    const uint64_t tenantID_;
    const int64_t nowMicros_;
    // The tenant's last stamp: read in start, raised by each Put.
    int64_t last_ = 0;
    bool changed_ = false;
  };

  // PutDoc's stamps come from the system clock here, whatever clock the caller uses.
  static int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  static int64_t rowLimit(int limit) {
    // A negative limit becomes the largest int64_t, so LIMIT cuts nothing; 0 returns no rows.
    return limit < 0 ? std::numeric_limits<int64_t>::max() : limit;
  }

  static Result<std::optional<Document>> getDoc(SqlConn& conn, uint64_t tenantID,
                                                const std::string& kind, const std::string& key) {
    ASSIGN_OR_RETURN(auto rows, conn.Query("SELECT key, body, stamp FROM documents WHERE "
                                           "tenant_id = ? AND kind = ? AND key = ?",
                                           {V(tenantID), V(kind), V(key)}));
    if (rows.empty()) return std::optional<Document>();
    return std::optional<Document>(document(rows.front()));
  }

  static Result<std::vector<VariantRow>> findSku(SqlConn& conn, uint64_t tenantID,
                                                 const std::string& sku) {
    ASSIGN_OR_RETURN(auto rows, conn.Query("SELECT variant_id, sku, product_key FROM variants "
                                           "WHERE tenant_id = ? AND sku = ? ORDER BY variant_id",
                                           {V(tenantID), V(sku)}));
    std::vector<VariantRow> out;
    for (const Row& r : rows)
      out.push_back(VariantRow{static_cast<uint64_t>(IntAt(r, 0)), TextAt(r, 1), TextAt(r, 2)});
    return out;
  }

  static Result<uint64_t> nextIDs(SqlConn& conn, uint64_t tenantID, const std::string& counter,
                                  uint64_t count) {
    // A new counter starts at `count`, an existing one grows by it; the answer is the first of the
    // block. Counter at 10 with count 3: it becomes 13 and the IDs 11 to 13 are handed out. A
    // first call with count 1 gives 1.
    ASSIGN_OR_RETURN(auto rows, conn.Query("INSERT INTO counters (tenant_id, name, value) "
                                           "VALUES (?, ?, ?) ON CONFLICT (tenant_id, name) DO "
                                           "UPDATE SET value = counters.value + ? RETURNING value",
                                           {V(tenantID), V(counter), V(count), V(count)}));
    return static_cast<uint64_t>(IntAt(rows.at(0), 0)) - count + 1;
  }

  static Status putToken(SqlConn& conn, const std::string& digest, const TokenGrant& g) {
    return StatusOf(conn.Exec("INSERT INTO tokens (digest, tenant_id, issued_at_ms, expires_at_ms, account_id, "
              "terminal_id) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (digest) DO UPDATE SET "
              "tenant_id = excluded.tenant_id, issued_at_ms = excluded.issued_at_ms, "
              "expires_at_ms = excluded.expires_at_ms, account_id = excluded.account_id, "
              "terminal_id = excluded.terminal_id",
              {V(digest), V(g.tenantID), V(g.issuedAtMs), V(g.expiresAtMs), V(g.accountID),
               V(g.terminalID)}));
  }

  // Whether every limit has room for one more attempt, and the counts it would make.
  static Result<Reservation> checkAttempts(SqlConn& conn, const std::vector<AttemptLimit>& limits,
                                           int64_t nowMs) {
    // A window that has ended counts as 0. A limit is refused once its count has reached max, as
    // one more would pass it; counts holds what each would become.
    Reservation r;
    for (size_t i = 0; i < limits.size(); ++i) {
      ASSIGN_OR_RETURN(auto rows,
                       conn.Query("SELECT window_ends_ms, count FROM attempts WHERE scope = ? "
                                  "AND key = ?",
                                  {V(limits[i].scope), V(limits[i].key)}));
      const bool live = !rows.empty() && IntAt(rows[0], 0) > nowMs;
      const int count = live ? static_cast<int>(IntAt(rows[0], 1)) : 0;
      if (count >= limits[i].max) {
        r.refused = i;
        r.retryAfterMs = IntAt(rows[0], 0) - nowMs;
        return r;
      }
      r.counts.push_back(count + 1);
    }
    r.granted = true;
    return r;
  }

  // `where` is a fixed fragment from this class's callers; the value is bound.
  Result<std::vector<Account>> accounts(const char* where, const db::Value& arg) {
    ASSIGN_OR_RETURN(auto rows,
                     query(std::string("SELECT id, tenant_id, email, password_hash, verified, "
                                       "verify_code, verify_expires_ms, reset_code, "
                                       "reset_expires_ms FROM accounts WHERE ") +
                               where + " ORDER BY id",
                           {arg}));
    std::vector<Account> out;
    for (const Row& r : rows) {
      out.push_back(Account{static_cast<uint64_t>(IntAt(r, 0)), static_cast<uint64_t>(IntAt(r, 1)),
                            TextAt(r, 2), TextAt(r, 3), IntAt(r, 4) != 0, TextAt(r, 5),
                            IntAt(r, 6), TextAt(r, 7), IntAt(r, 8)});
    }
    return out;
  }

  Result<std::vector<Row>> query(const std::string& sql, const std::vector<db::Value>& args) {
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    return conn->Query(sql, args);
  }

  // The count of changed rows is dropped: an UPDATE or DELETE that matched nothing still succeeds.
  Status exec(const std::string& sql, const std::vector<db::Value>& args) {
    ASSIGN_OR_RETURN(auto conn, pool_->Acquire());
    return StatusOf(conn->Exec(sql, args));
  }

  // Every call takes its connections from here; the pool is shared by all request threads.
  const std::unique_ptr<SqlPool> pool_;
  const std::string url_;  // PostgreSQL's, for the listener; empty on SQLite
  std::mutex announceMu_;
  std::function<void(const std::string&)> onAnnounce_;  // GUARDED_BY(announceMu_)
  std::unique_ptr<Listener> listener_;  // set once, before serving
};

// The folder (when missing) and the file are made private before SQLite opens the file; a
// file made earlier with a wider mode is narrowed, since it holds codes and PIN hashes.
// SQLite gives its journal files the mode of the database file.
Status makePrivate(const std::string& path) {
  namespace fs = std::filesystem;
  const std::string folder = fs::path(path).parent_path().string();
  RETURN_IF_ERROR(paths::MakePrivateDirectories(folder));
  RETURN_IF_ERROR(paths::CreatePrivateFile(path));
  // The database file and the companion files SQLite may make; one that does not exist fails stat
  // and is passed over.
  for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"}) {
    struct stat st {};
    // 0077 masks the group and other bits; any of them set narrows the file to owner read and
    // write.
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 0077) != 0 &&
        ::chmod(file.c_str(), 0600) != 0)
      return Errorf("could not make %s private", file.c_str());
  }
  return Ok();
}

// How long a request waits for a connection, and a SQLite write for another writer's lock,
// before it is answered 503.
constexpr auto kConnectionWait = std::chrono::seconds(5);
constexpr auto kSqliteBusyWait = std::chrono::seconds(5);
// SQLite in WAL mode reads beside one writer: a few connections are plenty.
constexpr size_t kSqliteConnections = 8;

// The schema is migrated on the first connection before the pool is handed out, so every later
// lease sees it current; that connection then goes back to the pool idle.
Result<std::unique_ptr<SqlPool>> openPool(const std::string& where, size_t connections) {
  std::unique_ptr<SqlPool> pool;
  if (IsPostgresURL(where)) {
    pool = std::make_unique<SqlPool>(
        Dialect::kPostgres, [where] { return OpenPostgresConn(where); }, connections,
        kConnectionWait);
  } else {
    // Only a SQLite file is narrowed; a PostgreSQL server keeps its own files.
    RETURN_IF_ERROR(makePrivate(where));
    pool = std::make_unique<SqlPool>(
        Dialect::kSqlite, [where] { return OpenSqliteConn(where, kSqliteBusyWait); },
        connections, kConnectionWait);
  }
  ASSIGN_OR_RETURN(auto conn, pool->Acquire());
  RETURN_IF_ERROR(migrate(*conn));
  return pool;
}

}  // namespace

Result<std::unique_ptr<Storage>> OpenSqliteStorage(const std::string& path) {
  ASSIGN_OR_RETURN(auto pool, openPool(path, kSqliteConnections));
  return std::unique_ptr<Storage>(std::make_unique<SqlStorage>(std::move(pool), ""));
}

Result<std::unique_ptr<Storage>> OpenPostgresStorage(const std::string& url, size_t connections) {
  ASSIGN_OR_RETURN(auto pool, openPool(url, connections));
  return std::unique_ptr<Storage>(std::make_unique<SqlStorage>(std::move(pool), url));
}

Result<std::unique_ptr<Storage>> OpenStorage(const std::string& where) {
  return IsPostgresURL(where) ? OpenPostgresStorage(where) : OpenSqliteStorage(where);
}

Status CopySqliteToPostgres(const std::string& sqlitePath, const std::string& url,
                            const std::function<void(const std::string&, size_t)>& progress) {
  // Checked first because opening the pool would create a new, empty file at the path.
  if (!std::filesystem::exists(sqlitePath)) return Errorf("%s does not exist", sqlitePath.c_str());
  // Opening each store brings its schema up to date first.
  ASSIGN_OR_RETURN(auto fromPool, openPool(sqlitePath, 1));
  ASSIGN_OR_RETURN(auto toPool, openPool(url, 1));
  ASSIGN_OR_RETURN(auto from, fromPool->Acquire());
  ASSIGN_OR_RETURN(auto to, toPool->Acquire());

  struct Table {
    const char* name;
    const char* columns;
    size_t width;
    const char* onConflict;  // attempt counters of the same address may exist already
  };
  // Every table of both schemas except schema_version, which each side's migration keeps.
  const Table tables[] = {
      {"tenants", "id, name, business_type, logo, vat_rate, vat_configured, deleted", 7, ""},
      {"accounts",
       "id, tenant_id, email, password_hash, verified, verify_code, verify_expires_ms, "
       "reset_code, reset_expires_ms",
       9, ""},
      {"tokens", "digest, tenant_id, issued_at_ms, expires_at_ms, account_id, terminal_id", 6, ""},
      {"attempts", "scope, key, window_ends_ms, count", 4, " ON CONFLICT DO NOTHING"},
      {"counters", "tenant_id, name, value", 3, ""},
      {"documents", "tenant_id, kind, key, body, stamp, terminal_id, branch_id", 7, ""},
      {"stock", "tenant_id, variant_id, branch_id, quantity", 4, ""},
      {"variants", "tenant_id, variant_id, product_key, sku", 4, ""},
  };
  // The whole copy is one transaction on PostgreSQL, so a failure leaves it as it was.
  Status copied = InTransaction(*to, [&]() -> Status {
    ASSIGN_OR_RETURN(auto ids, from->Query("SELECT id FROM tenants"));
    // Any tenant ID already in PostgreSQL stops the copy before a row is written.
    for (const Row& id : ids) {
      ASSIGN_OR_RETURN(auto there, to->Query("SELECT 1 FROM tenants WHERE id = ?", {id.at(0)}));
      if (!there.empty())
        return Errorf("the database already holds tenant %lld",
                      static_cast<long long>(IntAt(id, 0)));
    }
    for (const Table& t : tables) {
      ASSIGN_OR_RETURN(auto rows, from->Query(std::string("SELECT ") + t.columns + " FROM " + t.name));
      std::vector<db::Value> values;
      values.reserve(rows.size() * t.width);
      // Rows are read in the listed column order, so each row's values go straight into the
      // insert.
      for (const Row& row : rows) values.insert(values.end(), row.begin(), row.end());
      Status put = insertRows(*to, std::string(t.name) + " (" + t.columns + ")", t.width, values,
                              t.onConflict);
      // A clash in any other table is named by table; attempts skip theirs through ON CONFLICT DO
      // NOTHING.
      if (!put.ok() && put.error().Is(errUnique))
        return Wrapf(put.error(), "the database already holds a row of %s", t.name);
      RETURN_IF_ERROR(put);
      if (progress) progress(t.name, rows.size());
    }
    // New tenants and accounts are numbered after the copied ones.
    for (const char* table : {"tenants", "accounts"}) {
      // Rows were inserted with their ids, which leaves the BIGSERIAL sequences behind; setval
      // moves each to the largest id, so with ids up to 42 the next tenant gets 43.
      RETURN_IF_ERROR(to->Query(std::string("SELECT setval(pg_get_serial_sequence('") + table +
                                "', 'id'), GREATEST((SELECT MAX(id) FROM " + table + "), 1))")
                          );
    }
    return Ok();
  });
  return copied;
}

}  // namespace zentrel::cloudserver
