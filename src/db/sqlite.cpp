#include "db/sqlite.h"

#include <sqlite3.h>

#include <atomic>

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

void Statement::Finalizer::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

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
  return std::unique_ptr<Connection>(new Connection(raw));
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Error Connection::sqliteError(int rc, std::string_view what) const {
  std::string msg = sqlite3_errmsg(db_);
  if (msg.empty() || msg == "not an error") msg = sqlite3_errstr(rc);
  (void)what;
  return Error(msg);
}

Result<Statement> Connection::Prepare(std::string_view sql) {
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
  RETURN_IF_ERROR(conn.Exec("BEGIN IMMEDIATE"));
  return std::unique_ptr<Transaction>(new Transaction(conn));
}

Transaction::~Transaction() {
  if (!done_ && conn_.InTransaction()) (void)conn_.Exec("ROLLBACK");
}

Status Transaction::Commit() {
  RETURN_IF_ERROR(conn_.Exec("COMMIT"));
  done_ = true;
  return Ok();
}

}  // namespace zentrel::db
