// A thin RAII layer over the SQLite C API.
//
//   Connection   one sqlite3 handle; closed in its destructor.
//   Statement    a prepared statement; finalized in its destructor. Values are always bound
//                (SQLITE_TRANSIENT), never spliced into SQL text.
//   Transaction  BEGIN IMMEDIATE on construction, ROLLBACK in the destructor unless
//                Commit() succeeded. The destructor never throws.
//
// SQLite result codes become Errors in one place (sqliteError). The sentinel errNotFound
// ("record not found") marks a missing row so that callers can tell it from a failure.
//
// Thread-safety: a Connection and its statements belong to one thread at a time; the pool
// in database.h hands them out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zentrel::db {

// "record not found": the lookup matched no row.
extern const Error errNotFound;
bool IsNotFound(const Error& e);

class Connection;
class HookRegistry;

// Called for every statement that runs longer than `threshold` from its first step to its
// end: the SQL text with its placeholders (never the bound values) and the time it took.
// Set once at start-up; null turns the report off.
using SlowStatementHandler = void (*)(std::string_view sql, double milliseconds);
void SetSlowStatementHandler(SlowStatementHandler handler, std::chrono::milliseconds threshold);

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  ~Statement();  // reports a slow statement that was left before its end

  // Binds a value to the 1-based parameter index.
  Status Bind(int index, const Value& value);
  Status BindAll(const std::vector<Value>& values);

  // Advances: true when a row is available, false when done.
  Result<bool> Step();
  // Runs to completion (for statements without rows).
  Status Exec();
  void Reset();

  int ColumnCount() const;
  std::string ColumnName(int col) const;
  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Real(int col) const;
  std::string Text(int col) const;
  // Column read as the value type SQLite holds (null, integer, real or text).
  Value Get(int col) const;

 private:
  friend class Connection;
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const;
  };
  Statement(Connection* conn, sqlite3_stmt* stmt) : conn_(conn), stmt_(stmt) {}
  void finishTiming();
  Connection* conn_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  int64_t startedNs_ = 0;  // steady clock at the first step; 0 when not running
};

class Connection {
 public:
  // Opens a file (flags read-write and create; `uri` allows a file: URI).
  static Result<std::unique_ptr<Connection>> Open(const std::string& filename, bool uri = false);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<Statement> Prepare(std::string_view sql);
  // Runs one or more statements without parameters.
  Status Exec(std::string_view sql);
  // Prepares, binds and runs one statement; returns the number of changed rows.
  Result<int64_t> Run(std::string_view sql, const std::vector<Value>& args = {});
  // First column of the first row, or errNotFound.
  Result<Value> Scalar(std::string_view sql, const std::vector<Value>& args = {});

  int64_t LastInsertRowID() const;
  int64_t Changes() const;
  bool InTransaction() const;
  sqlite3* Raw() const { return db_; }

  // Before-write hooks of the database this connection belongs to (may be null).
  const HookRegistry* Hooks() const { return hooks_; }
  void SetHooks(const HookRegistry* hooks) { hooks_ = hooks; }

  // The Error for a failed SQLite call on this connection.
  Error sqliteError(int rc, std::string_view what) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  const HookRegistry* hooks_ = nullptr;
};

class Transaction {
 public:
  // Starts BEGIN IMMEDIATE; check Begun() (or use Begin()).
  static Result<std::unique_ptr<Transaction>> Begin(Connection& conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Status Commit();

 private:
  explicit Transaction(Connection& conn) : conn_(conn) {}
  Connection& conn_;
  bool done_ = false;
};

}  // namespace zentrel::db
