/*
 * Pools SQLite connections for one database, and provides a cell through which the program reaches
 * the current database while it can be replaced. Open parses the connection string, builds a plain
 * filename or a file: URI, and checks it with one connection. Acquire hands out pooled or new
 * connections as Leases, which give the connection back when they are destroyed. DbCell counts
 * uses, including per thread, so Replace and Swap wait for other threads' uses to end before they
 * change the pointer.
 */
#include "db/database.h"

#include <algorithm>

namespace zentrel::db {

const Error errDatabaseNotOpen("the local database is not open");

namespace {
// A connection released when this many are already idle is dropped instead of kept.
constexpr size_t kMaxIdleConnections = 8;

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' is decoded only when two more characters follow it; otherwise it is copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

Status HookRegistry::Register(const std::string& name, On when, Hook hook) {
  // A second Register with the same name fails and keeps the first hook in place.
  if (name.empty() || !hook) return Error("a hook needs a name and a body");
  std::lock_guard lock(mu_);
  for (const auto& h : hooks_) {
    if (h.name == name) return Errorf("hook %s is already registered", name.c_str());
  }
  hooks_.push_back(Entry{name, when, std::move(hook)});
  return Ok();
}

void HookRegistry::Run(On when, const TableSpec& table, void* record) const {
  // Hooks run in the order they were registered, with mu_ held, so a Register from another thread
  // waits until the run ends.
  std::lock_guard lock(mu_);
  for (const auto& h : hooks_) {
    if (h.when == when) h.hook(table, record);
  }
}

void HookRegistry::SetClock(ClockPtr clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

Time HookRegistry::Now() const {
  ClockPtr clock;
  {
    std::lock_guard lock(mu_);
    // The clock is copied under the lock and called outside it, so a slow clock does not hold up
    // hooks or registration.
    clock = clock_;
  }
  return clock->Now();
}

bool HookRegistry::Has(const std::string& name) const {
  std::lock_guard lock(mu_);
  return std::any_of(hooks_.begin(), hooks_.end(), [&](const auto& h) { return h.name == name; });
}

ConnectionString ParseConnectionString(std::string_view dsn) {
  ConnectionString cs;
  size_t q = dsn.find('?');
  cs.path = std::string(dsn.substr(0, q));
  if (q == std::string_view::npos) return cs;
  std::string_view rest = dsn.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    // Empty pieces, from "&&" or a trailing "&", are skipped.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string key(part.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : percentDecode(part.substr(eq + 1));
    if (key == "_pragma") {
      // name(value) -> name=value
      size_t open = value.find('(');
      if (open != std::string::npos && value.back() == ')') {
        cs.pragmas.push_back(value.substr(0, open) + "=" +
                             value.substr(open + 1, value.size() - open - 2));
      } else {
        cs.pragmas.push_back(value);
      }
    } else {
      cs.params.emplace_back(std::move(key), std::move(value));
    }
  }
  return cs;
}

Result<std::shared_ptr<Database>> Database::Open(const std::string& connectionString) {
  ConnectionString cs = ParseConnectionString(connectionString);
  std::shared_ptr<Database> db(new Database());
  db->path_ = cs.path;
  db->pragmas_ = cs.pragmas;
  if (cs.params.empty()) {
    db->filename_ = cs.path;
  } else {
    // Extra parameters only reach SQLite through a file: URI.
    db->uri_ = true;
    std::string uri = "file:";
    for (char c : cs.path) {
      // These characters would otherwise be read as URI syntax, so "a?b.db" becomes
      // "file:a%3Fb.db".
      if (c == '?' || c == '#' || c == '%') {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
        uri += buf;
      } else {
        uri += c;
      }
    }
    char sep = '?';
    for (const auto& [k, v] : cs.params) {
      uri += sep + k + "=" + v;
      sep = '&';
    }
    db->filename_ = uri;
  }
  // Open one connection now so that a bad path fails here, not at first use.
  ASSIGN_OR_RETURN(auto first, db->openConnection());
  ASSIGN_OR_RETURN(Value v, first->Scalar("SELECT count(*) FROM sqlite_master"));
  (void)v;
  // The checking connection goes into the pool, where the first Acquire can use it.
  db->release(std::move(first));
  return db;
}

Database::~Database() = default;

Result<std::unique_ptr<Connection>> Database::openConnection() {
  ASSIGN_OR_RETURN(auto conn, Connection::Open(filename_, uri_));
  for (const auto& p : pragmas_) RETURN_IF_ERROR(conn->Exec("PRAGMA " + p));
  conn->SetHooks(&hooks_);
  return conn;
}

Result<Database::Lease> Database::Acquire() {
  {
    std::lock_guard lock(mu_);
    // The most recently released connection is reused first.
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(shared_from_this(), std::move(conn));
    }
  }
  // The lock has already been released, so other threads can acquire and release while this
  // connection opens.
  ASSIGN_OR_RETURN(auto conn, openConnection());
  return Lease(shared_from_this(), std::move(conn));
}

void Database::release(std::unique_ptr<Connection> conn) {
  // A connection left inside a transaction (a bug elsewhere) must not poison the pool.
  if (conn->InTransaction()) (void)conn->Exec("ROLLBACK");
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(conn));
}

Database::Lease::~Lease() {
  if (owner_ && conn_) owner_->release(std::move(conn_));
}

Status Database::Ping() {
  ASSIGN_OR_RETURN(Lease lease, Acquire());
  ASSIGN_OR_RETURN(Value v, lease->Scalar("SELECT 1"));
  (void)v;
  return Ok();
}

Status Database::InTx(const std::function<Status(Connection&)>& fn) {
  ASSIGN_OR_RETURN(Lease lease, Acquire());
  // When fn fails, its error is returned without Commit, and the Lease's release then rolls back
  // any transaction that is still open.
  ASSIGN_OR_RETURN(auto tx, Transaction::Begin(*lease));
  RETURN_IF_ERROR(fn(*lease));
  return tx->Commit();
}

namespace {
// Uses held by this thread (on any cell; the program has one).
thread_local int tlsUses = 0;
}  // namespace

DbCell::Use DbCell::Enter() {
  std::unique_lock lock(mu_);
  // A thread that already holds a use must not wait: a swap in progress is waiting for it.
  if (tlsUses == 0) changed_.wait(lock, [&] { return !swapping_; });
  ++active_;
  ++tlsUses;
  return Use(this);
}

DbCell::Use::~Use() {
  if (cell_ == nullptr) return;
  std::lock_guard lock(cell_->mu_);
  --cell_->active_;
  --tlsUses;
  cell_->changed_.notify_all();
}

void DbCell::waitExclusive(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return !swapping_; });
  // Setting swapping_ before the second wait stops new first uses, so active_ can only fall.
  swapping_ = true;
  // The calling thread's own uses are not waited for, so a thread that swaps from inside a Use
  // does not wait on itself.
  const int mine = tlsUses;
  changed_.wait(lock, [&] { return active_ <= mine; });
}

void DbCell::Replace(DbPtr db) {
  std::unique_lock lock(mu_);
  waitExclusive(lock);
  // swap leaves the old database in `db`.
  db_.swap(db);
  swapping_ = false;
  lock.unlock();
  changed_.notify_all();
  // The old database (now in `db`) is released here, outside the lock.
}

Status DbCell::Swap(const std::function<Result<DbPtr>(DbPtr current)>& make) {
  std::unique_lock lock(mu_);
  waitExclusive(lock);
  DbPtr current = db_;
  lock.unlock();
  // Nobody else can enter or swap while swapping_ is set, so `make` runs alone.
  Result<DbPtr> fresh = make(current);
  lock.lock();
  // When `make` fails, the current database stays in place and its error is returned.
  if (fresh.ok()) db_ = std::move(fresh).value();
  swapping_ = false;
  lock.unlock();
  changed_.notify_all();
  return fresh.ok() ? Ok() : Status(fresh.error());
}

}  // namespace zentrel::db
