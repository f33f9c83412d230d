// Sql: the two databases zentrel-cloud keeps its data in, SQLite for one machine and
// PostgreSQL for a business that runs several server processes, behind one narrow face so
// that the store's statements are written once.
//
// Statements use "?" placeholders (the PostgreSQL side numbers them); values are always
// bound, never spliced into the text. A row is a vector of db::Value holding Null, int64_t,
// double or text. The statements the store runs are the SQL both databases speak: upserts
// with ON CONFLICT, RETURNING, CASE rather than two-argument MAX.
//
// Failures a caller tells apart (Error::Is): errUnique, a unique key is taken already;
// errBusy, the database could not give a connection or its write lock in time (the server
// answers 503 and the caller tries again).
//
// Thread-safety: a SqlConn belongs to one thread at a time; SqlPool hands them out and may
// be used from any thread. A Listener runs a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/value.h"

namespace zentrel::cloudserver {

extern const Error errUnique;  // "the key is taken already"
extern const Error errBusy;    // "the database is busy; try again"

enum class Dialect { kSqlite, kPostgres };

using Row = std::vector<db::Value>;

// The outcome of a call whose value is not needed.
template <typename T>
Status StatusOf(const Result<T>& r) {
  if (!r.ok()) return r.error();
  return Ok();
}

// Column readers for rows: a null reads as 0 or "".
int64_t IntAt(const Row& row, size_t col);
double RealAt(const Row& row, size_t col);
std::string TextAt(const Row& row, size_t col);

class SqlConn {
 public:
  virtual ~SqlConn() = default;
  virtual Dialect dialect() const = 0;
  virtual Result<std::vector<Row>> Query(std::string_view sql,
                                         const std::vector<db::Value>& args = {}) = 0;
  // Runs one statement; returns the number of rows it changed.
  virtual Result<int64_t> Exec(std::string_view sql, const std::vector<db::Value>& args = {}) = 0;
  // Runs statements that take no values, one after the other (a schema step).
  virtual Status Script(std::string_view sql) = 0;
  // A write transaction. On SQLite it takes the file's write lock at once, so that reads
  // inside it see what no other writer can change until the commit.
  virtual Status Begin() = 0;
  virtual Status Commit() = 0;
  virtual void Rollback() = 0;
  // False once the connection is beyond use (the server went away); the pool drops it.
  virtual bool Healthy() const = 0;
};

// "?" placeholders numbered for PostgreSQL ("$1", "$2", ...); text inside quotes is left as
// it is.
std::string NumberPlaceholders(std::string_view sql);

// Opens the SQLite file at `path` (which must exist or be creatable) in WAL mode; a write
// waits for another writer's lock up to `busyWait`, then fails with errBusy.
Result<std::unique_ptr<SqlConn>> OpenSqliteConn(const std::string& path,
                                                std::chrono::milliseconds busyWait);
// Connects to PostgreSQL with a libpq connection URL or keyword string.
Result<std::unique_ptr<SqlConn>> OpenPostgresConn(const std::string& url);

// A bounded set of connections, opened as they are first needed and kept for reuse.
class SqlPool {
 public:
  using Opener = std::function<Result<std::unique_ptr<SqlConn>>()>;

  // At most `size` connections; Acquire waits up to `wait` for one to come back.
  SqlPool(Dialect dialect, Opener open, size_t size, std::chrono::milliseconds wait);
  ~SqlPool();
  SqlPool(const SqlPool&) = delete;
  SqlPool& operator=(const SqlPool&) = delete;

  // A connection on loan; it goes back to the pool (or is dropped when no longer healthy)
  // when the lease ends.
  class Lease {
   public:
    Lease(SqlPool* pool, std::unique_ptr<SqlConn> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    SqlConn* operator->() const { return conn_.get(); }
    SqlConn& operator*() const { return *conn_; }

   private:
    SqlPool* pool_;
    std::unique_ptr<SqlConn> conn_;
  };

  // errBusy when every connection stays out for the whole wait.
  Result<Lease> Acquire();
  Dialect dialect() const { return dialect_; }

 private:
  void giveBack(std::unique_ptr<SqlConn> conn);

  const Dialect dialect_;
  const Opener open_;
  const size_t size_;
  const std::chrono::milliseconds wait_;
  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<SqlConn>> idle_;  // GUARDED_BY(mu_)
  size_t out_ = 0;                              // GUARDED_BY(mu_) connections on loan
};

// Runs `work` inside a write transaction on `conn`: committed when it succeeds, rolled back
// when it (or the commit) fails.
Status InTransaction(SqlConn& conn, const std::function<Status()>& work);

// PostgreSQL notifications on one channel: a connection of its own LISTENs and hands every
// payload to `onMessage` (on the listener's thread), reconnecting after a failure.
// Notifications sent while it was reconnecting are lost; callers treat them as hints.
class Listener {
 public:
  Listener(std::string url, std::string channel, std::function<void(const std::string&)> onMessage);
  ~Listener();  // stops the thread
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits (up to `wait`) until the channel is being listened to; tests use it so that a
  // notification sent afterwards is sure to be heard.
  bool WaitListening(std::chrono::milliseconds wait);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zentrel::cloudserver
