#include "db/sqlite.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zentrel::db {

const Error errNotFound("record not found");

namespace {
std::atomic<SlowStatementHandler> slowHandler{nullptr};
std::atomic<int64_t> slowThresholdNs{200'000'000};

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void reportIfSlow(const char* sql, int64_t startedNs) {
  SlowStatementHandler h = slowHandler.load(std::memory_order_relaxed);
  if (h == nullptr || startedNs == 0) return;
  int64_t took = steadyNs() - startedNs;
  if (took > slowThresholdNs.load(std::memory_order_relaxed))
    h(sql != nullptr ? sql : "", static_cast<double>(took) / 1e6);
}
}  // namespace

void SetSlowStatementHandler(SlowStatementHandler handler, std::chrono::milliseconds threshold) {
  slowThresholdNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(threshold).count());
  slowHandler.store(handler);
}

Statement::~Statement() {
  if (stmt_ && startedNs_ != 0) finishTiming();
}

void Statement::finishTiming() {
  reportIfSlow(sqlite3_sql(stmt_.get()), startedNs_);
  startedNs_ = 0;
}
bool IsNotFound(const Error& e) { return e.Is(errNotFound); }

namespace {

// Prepared statements kept for reuse, per open connection and by SQL text. Preparing is a
// large part of a short statement's cost (a sale runs a dozen of them), so a statement that
// ends is reset and parked here, and the next Prepare of the same text on the same
// connection takes it back. A connection's parked statements are finalized when it closes.
class StatementCache {
 public:
  static StatementCache& Get() {
    static StatementCache* cache = new StatementCache();  // outlives every connection
    return *cache;
  }
  void Open(sqlite3* db) {
    std::lock_guard lock(mu_);
    parked_[db];
  }
  // The parked statements of a closing connection, for the caller to finalize.
  std::vector<sqlite3_stmt*> Close(sqlite3* db) {
    std::vector<sqlite3_stmt*> out;
    std::lock_guard lock(mu_);
    auto it = parked_.find(db);
    if (it == parked_.end()) return out;
    for (auto& [sql, st] : it->second) out.push_back(st);
    parked_.erase(it);
    return out;
  }
  sqlite3_stmt* Take(sqlite3* db, std::string_view sql) {
    std::lock_guard lock(mu_);
    auto conn = parked_.find(db);
    if (conn == parked_.end()) return nullptr;
    auto it = conn->second.find(std::string(sql));
    if (it == conn->second.end()) return nullptr;
    sqlite3_stmt* st = it->second;
    conn->second.erase(it);
    return st;
  }
  // True when parked; false when the caller must finalize it.
  bool Park(sqlite3_stmt* st) {
    sqlite3* db = sqlite3_db_handle(st);
    const char* sql = sqlite3_sql(st);
    if (sql == nullptr) return false;
    std::lock_guard lock(mu_);
    auto conn = parked_.find(db);
    if (conn == parked_.end() || conn->second.size() >= kPerConnection) return false;
    conn->second.emplace(sql, st);
    return true;
  }

 private:
  static constexpr size_t kPerConnection = 96;
  std::mutex mu_;
  std::unordered_map<sqlite3*, std::unordered_multimap<std::string, sqlite3_stmt*>> parked_;
};

// Writers of one database file in this process take turns on a gate before BEGIN IMMEDIATE,
// so a waiting writer starts the moment the one before it commits, instead of sleeping in
// SQLite's busy handler, whose back-off grows to tens of milliseconds under load. A writer
// that cannot have the gate within the busy time-out goes on to BEGIN IMMEDIATE anyway and
// meets SQLite's own lock, as it did without the gate.
class WriteGates {
 public:
  static WriteGates& Get() {
    static WriteGates* gates = new WriteGates();  // outlives every connection
    return *gates;
  }
  // Takes the gate of the connection's file; false when it could not be had in time.
  bool Enter(sqlite3* db) {
    std::timed_mutex* gate = nullptr;
    {
      std::lock_guard lock(mu_);
      const char* file = sqlite3_db_filename(db, "main");
      auto& slot = gates_[file != nullptr ? file : ""];
      if (!slot) slot = std::make_unique<std::timed_mutex>();
      gate = slot.get();
    }
    if (!gate->try_lock_for(std::chrono::seconds(10))) return false;
    std::lock_guard lock(mu_);
    held_[db] = gate;
    return true;
  }
  void Leave(sqlite3* db) {
    std::timed_mutex* gate = nullptr;
    {
      std::lock_guard lock(mu_);
      auto it = held_.find(db);
      if (it == held_.end()) return;
      gate = it->second;
      held_.erase(it);
    }
    gate->unlock();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<std::timed_mutex>> gates_;  // GUARDED_BY(mu_)
  std::map<sqlite3*, std::timed_mutex*> held_;                      // GUARDED_BY(mu_)
};

}  // namespace

void Statement::Finalizer::operator()(sqlite3_stmt* s) const {
  if (s == nullptr) return;
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (!StatementCache::Get().Park(s)) sqlite3_finalize(s);
}

Status Statement::Bind(int index, const Value& value) {
  sqlite3_stmt* s = stmt_.get();
  int rc = SQLITE_OK;
  switch (value.index()) {
    case 0:
      rc = sqlite3_bind_null(s, index);
      break;
    case 1:
      rc = sqlite3_bind_int64(s, index, std::get<int64_t>(value));
      break;
    case 2:
      rc = sqlite3_bind_double(s, index, std::get<double>(value));
      break;
    case 3: {
      const auto& str = std::get<std::string>(value);
      rc = sqlite3_bind_text64(s, index, str.data(), str.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case 4: {
      std::string text = std::get<Time>(value).InUTC().StorageText();
      rc = sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case 5:
      rc = sqlite3_bind_int(s, index, std::get<bool>(value) ? 1 : 0);
      break;
    case 6: {
      std::string text = std::get<ZonedTime>(value).time.StorageText();
      rc = sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default:
      break;
  }
  if (rc != SQLITE_OK) return conn_->sqliteError(rc, "bind");
  return Ok();
}

Status Statement::BindAll(const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i)
    RETURN_IF_ERROR(Bind(static_cast<int>(i + 1), values[i]));
  return Ok();
}

Result<bool> Statement::Step() {
  if (startedNs_ == 0 && slowHandler.load(std::memory_order_relaxed) != nullptr)
    startedNs_ = steadyNs();
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  finishTiming();
  if (rc == SQLITE_DONE) return false;
  return conn_->sqliteError(rc, "step");
}

Status Statement::Exec() {
  for (;;) {
    ASSIGN_OR_RETURN(bool row, Step());
    if (!row) return Ok();
  }
}

void Statement::Reset() {
  startedNs_ = 0;
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_.get()); }
std::string Statement::ColumnName(int col) const {
  const char* n = sqlite3_column_name(stmt_.get(), col);
  return n ? n : "";
}
bool Statement::IsNull(int col) const {
  return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL;
}
int64_t Statement::Int(int col) const { return sqlite3_column_int64(stmt_.get(), col); }
double Statement::Real(int col) const { return sqlite3_column_double(stmt_.get(), col); }
std::string Statement::Text(int col) const {
  const unsigned char* t = sqlite3_column_text(stmt_.get(), col);
  int n = sqlite3_column_bytes(stmt_.get(), col);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

Value Statement::Get(int col) const {
  switch (sqlite3_column_type(stmt_.get(), col)) {
    case SQLITE_INTEGER:
      return Int(col);
    case SQLITE_FLOAT:
      return Real(col);
    case SQLITE_TEXT:
    case SQLITE_BLOB:
      return Text(col);
    default:
      return Null{};
  }
}

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& filename, bool uri) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (uri) flags |= SQLITE_OPEN_URI;
  int rc = sqlite3_open_v2(filename.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return Error(msg);
  }
  sqlite3_extended_result_codes(raw, 1);
  StatementCache::Get().Open(raw);
  return std::unique_ptr<Connection>(new Connection(raw));
}

Connection::~Connection() {
  for (sqlite3_stmt* st : StatementCache::Get().Close(db_)) sqlite3_finalize(st);
  sqlite3_close_v2(db_);
}

Error Connection::sqliteError(int rc, std::string_view what) const {
  std::string msg = sqlite3_errmsg(db_);
  if (msg.empty() || msg == "not an error") msg = sqlite3_errstr(rc);
  (void)what;
  return Error(msg);
}

Result<Statement> Connection::Prepare(std::string_view sql) {
  if (sqlite3_stmt* parked = StatementCache::Get().Take(db_, sql)) return Statement(this, parked);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return sqliteError(rc, "prepare");
  return Statement(this, stmt);
}

Status Connection::Exec(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  const int64_t started = slowHandler.load(std::memory_order_relaxed) != nullptr ? steadyNs() : 0;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  reportIfSlow(s.c_str(), started);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return Error(msg);
  }
  return Ok();
}

Result<int64_t> Connection::Run(std::string_view sql, const std::vector<Value>& args) {
  ASSIGN_OR_RETURN(Statement st, Prepare(sql));
  RETURN_IF_ERROR(st.BindAll(args));
  RETURN_IF_ERROR(st.Exec());
  return static_cast<int64_t>(sqlite3_changes64(db_));
}

Result<Value> Connection::Scalar(std::string_view sql, const std::vector<Value>& args) {
  ASSIGN_OR_RETURN(Statement st, Prepare(sql));
  RETURN_IF_ERROR(st.BindAll(args));
  ASSIGN_OR_RETURN(bool row, st.Step());
  if (!row) return errNotFound;
  return st.Get(0);
}

int64_t Connection::LastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::Changes() const { return sqlite3_changes64(db_); }
bool Connection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

Result<std::unique_ptr<Transaction>> Transaction::Begin(Connection& conn) {
  // A connection already in a transaction fails at BEGIN at once; it must not wait for a
  // gate its own thread may hold.
  const bool gated = !conn.InTransaction() && WriteGates::Get().Enter(conn.Raw());
  if (Status s = conn.Exec("BEGIN IMMEDIATE"); !s.ok()) {
    if (gated) WriteGates::Get().Leave(conn.Raw());
    return s.error();
  }
  return std::unique_ptr<Transaction>(new Transaction(conn));
}

Transaction::~Transaction() {
  if (!done_ && conn_.InTransaction()) (void)conn_.Exec("ROLLBACK");
  WriteGates::Get().Leave(conn_.Raw());
}

Status Transaction::Commit() {
  RETURN_IF_ERROR(conn_.Exec("COMMIT"));
  done_ = true;
  WriteGates::Get().Leave(conn_.Raw());
  return Ok();
}

}  // namespace zentrel::db
