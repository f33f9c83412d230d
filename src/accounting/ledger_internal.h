// Helpers shared by the accounting sources; not part of the subsystem's interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/database.h"
#include "db/value.h"

namespace zentrel::accounting::internal {

// What the postings need from the terminal's configuration row. Without a row (or with
// tenant 0) postings use tenant 1 and branch 1 and an empty terminal id.
struct TerminalSetup {
  bool configured = false;  // a TenantConfig row exists
  bool active = false;
  uint64_t configTenant = 0;  // as stored
  uint64_t tenant = 1;
  uint64_t branch = 1;
  std::string terminalID;
};
Result<TerminalSetup> LoadSetup(db::Connection& conn);

// A time bound as SQLite should compare it: truncated to the millisecond. SQLite's date
// functions round to the millisecond, so the last nanosecond of a day would otherwise
// compare as the next midnight.
inline Time SqlBound(const Time& t) {
  return Time(t.UnixSeconds(), t.Nanos() / 1000000 * 1000000, t.OffsetSeconds());
}

// The write transaction of one ledger operation: BEGIN IMMEDIATE on a connection that holds
// none, or a savepoint inside the caller's transaction. Rolled back unless committed.
class WriteScope {
 public:
  static Result<std::unique_ptr<WriteScope>> Begin(db::Connection& conn);
  ~WriteScope();
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  Status Commit();

 private:
  WriteScope(db::Connection& conn, std::unique_ptr<db::Transaction> tx)
      : conn_(conn), tx_(std::move(tx)) {}
  db::Connection& conn_;
  std::unique_ptr<db::Transaction> tx_;  // null: a savepoint
  bool done_ = false;
};

std::string Lower(std::string_view s);
// "?,?,?" for n placeholders.
std::string Placeholders(size_t n);
std::vector<db::Value> IDValues(const std::vector<uint64_t>& ids);

}  // namespace zentrel::accounting::internal
