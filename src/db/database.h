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

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "db/sqlite.h"

namespace zentrel::db {

// "the local database is not open": the one answer of every operation, service and pass that
// finds no database in its cell.
extern const Error errDatabaseNotOpen;

struct TableSpec;

// Named hooks that run before every insert and every whole-record update of any record
// (the UTC storage rule is one), registered once, before the database is used; and the
// clock those writes are stamped with (created, updated and deleted times).
class HookRegistry {
 public:
  using Hook = std::function<void(const TableSpec& table, void* record)>;
  enum class On { kCreate, kUpdate };
  // Refuses an empty name or one already registered.
  Status Register(const std::string& name, On when, Hook hook);
  void Run(On when, const TableSpec& table, void* record) const;
  bool Has(const std::string& name) const;
  // The system clock until set.
  void SetClock(ClockPtr clock);
  Time Now() const;

 private:
  mutable std::mutex mu_;
  ClockPtr clock_ = SystemClock();  // GUARDED_BY(mu_)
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
  // The clock of this database's writes and of the ledger's "today" (HookRegistry).
  void SetClock(ClockPtr clock) { hooks_.SetClock(std::move(clock)); }
  Time Now() const { return hooks_.Now(); }

 private:
  Database() = default;
  Result<std::unique_ptr<Connection>> openConnection();
  void release(std::unique_ptr<Connection> conn);

  std::string path_;      // file path as given, without parameters
  std::string filename_;  // what sqlite3_open_v2 gets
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

// DbCell: "the current database" of the application, and the gate between the operations
// that use it and the rare work that replaces it (reopen, reset).
//
// An operation holds a Use for its whole run; while any Use is held the database in the cell
// cannot be replaced, so every read of Current() within the operation sees the same database.
// Swap waits for the running uses to end, keeps new ones waiting meanwhile (a steady stream of
// operations cannot starve a reset), runs its work on the current database and installs the
// result. Uses nest on one thread, and a thread that holds a Use may itself Swap (an operation
// that resets the database): its own uses are not waited for.
//
// Thread-safety: every member is safe from any thread.
class DbCell {
 public:
  DbCell() = default;
  explicit DbCell(DbPtr db) : db_(std::move(db)) {}
  DbCell(const DbCell&) = delete;
  DbCell& operator=(const DbCell&) = delete;

  class Use {
   public:
    explicit Use(DbCell* cell) : cell_(cell) {}
    Use(Use&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
    Use& operator=(Use&&) = delete;
    ~Use();

   private:
    DbCell* cell_;
  };

  // Waits while a swap is in progress, then holds the database in place until the Use ends.
  Use Enter();
  DbPtr Current() const {
    std::lock_guard lock(mu_);
    return db_;
  }
  // Installs `db` once no other thread uses the cell.
  void Replace(DbPtr db);
  // Runs `make` on the current database once no other thread uses the cell, and installs
  // what it returns; on an error the cell keeps its database.
  Status Swap(const std::function<Result<DbPtr>(DbPtr current)>& make);

 private:
  // Waits for exclusive access; returns with mu_ held through `lock`.
  void waitExclusive(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  DbPtr db_;               // GUARDED_BY(mu_)
  int active_ = 0;         // uses held, GUARDED_BY(mu_)
  bool swapping_ = false;  // GUARDED_BY(mu_)
};

}  // namespace zentrel::db
