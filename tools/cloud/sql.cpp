/*
 * Puts SQLite behind the SqlConn face of sql.h and lends connections of either database through
 * SqlPool, beside the row readers, the placeholder numbering and the transaction wrapper the store
 * uses. A SqliteConn turns each value into one of four plain kinds and binds it, steps the
 * statement to its end and reads each column by the type SQLite reports. It folds SQLite's error
 * codes into errBusy and errUnique. SqlPool counts the connections on loan under its mutex, opens
 * new ones outside it, and gets each back when its Lease is destroyed.
 */
#include "sql.h"

#include <sqlite3.h>

#include <type_traits>
#include <utility>

namespace zentrel::cloudserver {

// Sentinels: failure() and SqlPool::Acquire wrap these, so callers match them with Error::Is
// whatever detail the message adds.
const Error errUnique("the key is taken already");
const Error errBusy("the database is busy; try again");

namespace {

// Values the store binds are integers, reals, text and null; the other kinds db::Value can
// hold are turned into those.
db::Value plain(const db::Value& v) {
  return std::visit(
      [](const auto& x) -> db::Value {
        using T = std::decay_t<decltype(x)>;
        // A bool is stored as 1 or 0; a ZonedTime keeps only its time's storage text, so its zone
        // is not stored.
        if constexpr (std::is_same_v<T, bool>) {
          return int64_t{x ? 1 : 0};
        } else if constexpr (std::is_same_v<T, Time>) {
          return x.StorageText();
        } else if constexpr (std::is_same_v<T, db::ZonedTime>) {
          return x.time.StorageText();
        } else {
          return x;
        }
      },
      v);
}

class SqliteConn final : public SqlConn {
 public:
  explicit SqliteConn(sqlite3* db) : db_(db) {}
  // sqlite3_close_v2 is called even for a handle whose open failed, which OpenSqliteConn relies
  // on.
  ~SqliteConn() override { sqlite3_close_v2(db_); }

  Dialect dialect() const override { return Dialect::kSqlite; }

  Result<std::vector<Row>> Query(std::string_view sql,
                                 const std::vector<db::Value>& args) override {
    std::vector<Row> rows;
    RETURN_IF_ERROR(run(sql, args, &rows));
    return rows;
  }

  Result<int64_t> Exec(std::string_view sql, const std::vector<db::Value>& args) override {
    RETURN_IF_ERROR(run(sql, args, nullptr));
    // The count SQLite keeps for the latest INSERT, UPDATE or DELETE on this connection;
    // RotateToken reads it to tell whether the old token was still there.
    return static_cast<int64_t>(sqlite3_changes64(db_));
  }

  Status Script(std::string_view sql) override {
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return failure();
    return Ok();
  }

  // IMMEDIATE takes the write lock at BEGIN, so a busy file is waited for under the busy timeout
  // and fails with errBusy there, not halfway through the work.
  Status Begin() override { return Script("BEGIN IMMEDIATE"); }
  Status Commit() override { return Script("COMMIT"); }
  void Rollback() override {
    // ROLLBACK only while a transaction is open: a COMMIT that failed as busy can leave one open,
    // while a failed BEGIN leaves none.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool Healthy() const override { return true; }

 private:
  Status run(std::string_view sql, const std::vector<db::Value>& args, std::vector<Row>* rows) {
    sqlite3_stmt* raw = nullptr;
    // Only the first statement of `sql` is prepared; text of several statements goes through
    // Script.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK)
      return failure();
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
    for (size_t i = 0; i < args.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      const db::Value v = plain(args[i]);
      int rc = SQLITE_OK;
      if (const auto* n = std::get_if<int64_t>(&v)) {
        rc = sqlite3_bind_int64(raw, at, *n);
      } else if (const auto* d = std::get_if<double>(&v)) {
        rc = sqlite3_bind_double(raw, at, *d);
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        // SQLITE_TRANSIENT makes SQLite copy the text, since `v` dies at the end of this
        // iteration.
        rc = sqlite3_bind_text64(raw, at, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_null(raw, at);
      }
      if (rc != SQLITE_OK) return failure();
    }
    for (;;) {
      const int rc = sqlite3_step(raw);
      if (rc == SQLITE_DONE) return Ok();
      if (rc != SQLITE_ROW) return failure();
      if (rows == nullptr) continue;
      Row row;
      const int n = sqlite3_column_count(raw);
      row.reserve(static_cast<size_t>(n));
      for (int c = 0; c < n; ++c) {
        switch (sqlite3_column_type(raw, c)) {
          case SQLITE_INTEGER:
            row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(raw, c)));
            break;
          case SQLITE_FLOAT:
            row.emplace_back(sqlite3_column_double(raw, c));
            break;
          case SQLITE_NULL:
            row.emplace_back(db::Null{});
            break;
          default: {
            // Text and blobs both read as text; the byte count is asked for after the text, so it
            // matches the pointer SQLite returned.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
            row.emplace_back(std::string(text ? text : "",
                                         static_cast<size_t>(sqlite3_column_bytes(raw, c))));
          }
        }
      }
      rows->push_back(std::move(row));
    }
  }

  // The error of the call that just failed; a lock that stayed taken, and a unique key that
  // was, are the sentinels callers tell apart.
  Error failure() const {
    const int code = sqlite3_extended_errcode(db_);
    const std::string message = sqlite3_errmsg(db_);
    // The low byte of an extended code is its primary code, so every BUSY or LOCKED variant maps
    // to errBusy; other constraint failures, such as NOT NULL, stay plain errors.
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
      return Error::Wrap(errBusy.Message() + ": " + message, errBusy);
    if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
      return Error::Wrap(errUnique.Message() + ": " + message, errUnique);
    return Error(message);
  }

  sqlite3* db_;
};

}  // namespace

// A real is cut toward zero (2.9 reads as 2); text goes through std::stoll, so "12abc" reads as 12
// and text with no number as 0.
int64_t IntAt(const Row& row, size_t col) {
  if (const auto* n = std::get_if<int64_t>(&row.at(col))) return *n;
  if (const auto* d = std::get_if<double>(&row.at(col))) return static_cast<int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&row.at(col))) {
    try {
      return std::stoll(*s);
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

double RealAt(const Row& row, size_t col) {
  if (const auto* d = std::get_if<double>(&row.at(col))) return *d;
  if (const auto* n = std::get_if<int64_t>(&row.at(col))) return static_cast<double>(*n);
  return 0;
}

std::string TextAt(const Row& row, size_t col) {
  if (const auto* s = std::get_if<std::string>(&row.at(col))) return *s;
  if (const auto* n = std::get_if<int64_t>(&row.at(col))) return std::to_string(*n);
  return "";
}

// Example: "a = ? AND b = '?'" becomes "a = $1 AND b = '?'"; a doubled quote inside a literal
// closes and reopens it, leaving the text as it was.
std::string NumberPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int next = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += '$';
      out += std::to_string(++next);
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::unique_ptr<SqlConn>> OpenSqliteConn(const std::string& path,
                                                std::chrono::milliseconds busyWait) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  // Wrapped before rc is checked, so the handle SQLite returns even from a failed open is closed
  // when `conn` goes.
  auto conn = std::make_unique<SqliteConn>(db);
  if (rc != SQLITE_OK) return Errorf("could not open %s: %s", path.c_str(), sqlite3_errstr(rc));
  sqlite3_busy_timeout(db, static_cast<int>(busyWait.count()));
  // WAL lets readers run beside the one writer; with NORMAL, commits do not wait for a sync of
  // their own.
  RETURN_IF_ERROR(conn->Script("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"));
  return std::unique_ptr<SqlConn>(std::move(conn));
}

SqlPool::SqlPool(Dialect dialect, Opener open, size_t size, std::chrono::milliseconds wait)
    : dialect_(dialect), open_(std::move(open)), size_(size), wait_(wait) {}

SqlPool::~SqlPool() = default;

SqlPool::Lease::~Lease() {
  if (pool_ != nullptr && conn_) pool_->giveBack(std::move(conn_));
}

Result<SqlPool::Lease> SqlPool::Acquire() {
  {
    std::unique_lock lock(mu_);
    // Waits while every slot is on loan; a slot is free when an idle connection exists or fewer
    // than size_ are out.
    if (!returned_.wait_for(lock, wait_, [&] { return !idle_.empty() || out_ < size_; }))
      return Error::Wrap(errBusy.Message() + ": every database connection is in use", errBusy);
    // The slot is counted before the lock is let go, so concurrent callers cannot open more than
    // size_ connections between them.
    ++out_;
    if (!idle_.empty()) {
      std::unique_ptr<SqlConn> conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(conn));
    }
  }
  // Opened outside the lock: connecting to a server takes a while.
  auto opened = open_();
  if (!opened.ok()) {
    std::lock_guard lock(mu_);
    --out_;
    returned_.notify_one();
    return opened.error();
  }
  return Lease(this, std::move(*opened));
}

void SqlPool::giveBack(std::unique_ptr<SqlConn> conn) {
  std::lock_guard lock(mu_);
  --out_;
  // An unhealthy connection is dropped, yet its slot is freed all the same, so the next Acquire
  // opens a new one.
  if (conn->Healthy()) idle_.push_back(std::move(conn));
  returned_.notify_one();
}

Status InTransaction(SqlConn& conn, const std::function<Status()>& work) {
  RETURN_IF_ERROR(conn.Begin());
  Status done = work();
  if (done.ok()) done = conn.Commit();
  // A failed Begin returns above with nothing to undo; a failed work or commit rolls back whatever
  // was done.
  if (!done.ok()) conn.Rollback();
  return done;
}

}  // namespace zentrel::cloudserver
