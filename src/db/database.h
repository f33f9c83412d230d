// Database: one SQLite file reached through a small pool of connections.
//
// Open takes a connection string "path[?params]" in which "_pragma=name(value)" parameters
// are run on every connection the pool opens (journal mode, busy timeout, synchronous);
// other parameters are passed to SQLite as URI parameters. Every connection therefore has
// the same settings, which is what the per-connection pragmas of SQLite require.
//
// DbCell holds "the current database" of the application. Services keep the cell, not the
// database, so a reopen or reset (which swaps the database in the cell) reaches every
// service at once, while work already running keeps the database it started with alive.
//
// Thread-safety: Database and DbCell are safe to share between threads; a Lease (one
// connection) belongs to one thread at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "db/sqlite.h"

namespace zentrel::db {

struct TableSpec;

// Named hooks that run before every insert and every whole-record update of any record
// (the UTC storage rule is one). Registered once, before the database is used.
class HookRegistry {
 public:
  using Hook = std::function<void(const TableSpec& table, void* record)>;
  enum class On { kCreate, kUpdate };
  // Refuses an empty name or one already registered.
  Status Register(const std::string& name, On when, Hook hook);
  void Run(On when, const TableSpec& table, void* record) const;
  bool Has(const std::string& name) const;

 private:
  mutable std::mutex mu_;
  struct Entry {
    std::string name;
    On when;
    Hook hook;
  };
  std::vector<Entry> hooks_;  // GUARDED_BY(mu_)
};

class Database : public std::enable_shared_from_this<Database> {
 public:
  // A pooled connection; returned to the pool when the lease ends.
  class Lease {
   public:
    Lease(std::shared_ptr<Database> owner, std::unique_ptr<Connection> conn)
        : owner_(std::move(owner)), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    std::shared_ptr<Database> owner_;
    std::unique_ptr<Connection> conn_;
  };

  static Result<std::shared_ptr<Database>> Open(const std::string& connectionString);
  ~Database();

  Result<Lease> Acquire();
  // Checks that a connection can be had and answers a trivial query.
  Status Ping();
  // Runs fn inside BEGIN IMMEDIATE ... COMMIT on one connection; rolls back on error.
  Status InTx(const std::function<Status(Connection&)>& fn);

  const std::string& Path() const { return path_; }
  HookRegistry& Hooks() { return hooks_; }

 private:
  Database() = default;
  Result<std::unique_ptr<Connection>> openConnection();
  void release(std::unique_ptr<Connection> conn);

  std::string path_;       // file path as given, without parameters
  std::string filename_;   // what sqlite3_open_v2 gets
  bool uri_ = false;
  std::vector<std::string> pragmas_;  // "name=value", in order
  HookRegistry hooks_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;  // GUARDED_BY(mu_)
};

using DbPtr = std::shared_ptr<Database>;

// Splits "path?a=b&_pragma=x(y)" into the path, the pragmas ("x=y") and the other params.
struct ConnectionString {
  std::string path;
  std::vector<std::string> pragmas;
  std::vector<std::pair<std::string, std::string>> params;
};
ConnectionString ParseConnectionString(std::string_view dsn);

class DbCell {
 public:
  DbCell() = default;
  explicit DbCell(DbPtr db) : db_(std::move(db)) {}
  DbPtr Current() const {
    std::lock_guard lock(mu_);
    return db_;
  }
  void Replace(DbPtr db) {
    std::lock_guard lock(mu_);
    db_.swap(db);
    // The old database (now in `db`) is released outside the lock; work still using it
    // keeps it alive until that work ends.
  }

 private:
  mutable std::mutex mu_;
  DbPtr db_;  // GUARDED_BY(mu_)
};

}  // namespace zentrel::db
