// The PostgreSQL side of sql.h, over libpq: one connection per SqlConn, statements sent with
// their values bound (text form, typed by the value), and a listener for notifications.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <type_traits>

#include "logger/logger.h"
#include "sql.h"

namespace zentrel::cloudserver {

namespace {

// Type OIDs from PostgreSQL's catalogue (pg_type.h is a server header).
constexpr Oid kBool = 16;
// Query turns columns of the integer and bool types into int64 and the float and numeric types
// into double; any other type, such as text or timestamps, stays a string.
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;

using ResultPtr = std::unique_ptr<PGresult, void (*)(PGresult*)>;

// Whatever a server error's SQLSTATE says callers care about.
Error serverError(const PGresult* res, PGconn* conn) {
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  // With no result there is no SQLSTATE, and the message comes from the connection instead;
  // trailing newlines and spaces are trimmed so the text reads cleanly after a colon.
  std::string message = res != nullptr ? PQresultErrorMessage(res) : PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  const std::string code = state != nullptr ? state : "";
  // A unique-key violation is wrapped around errUnique, keeping the server's text after the
  // sentinel's message.
  if (code == "23505") return Error::Wrap(errUnique.Message() + ": " + message, errUnique);
  // Serialization failures, deadlocks, lock and statement timeouts: try again later.
  if (code == "40001" || code == "40P01" || code == "55P03" || code == "57014" ||
      code == "53300")
    return Error::Wrap(errBusy.Message() + ": " + message, errBusy);
  // Any other code becomes a plain error, with a fixed text when the server gave none.
  return Error(message.empty() ? "the database failed" : message);
}

// Owns one PGconn, closed by the destructor; all statements, including transaction control, run on
// it one at a time.
class PostgresConn final : public SqlConn {
 public:
  explicit PostgresConn(PGconn* conn) : conn_(conn) {}
  ~PostgresConn() override { PQfinish(conn_); }

  Dialect dialect() const override { return Dialect::kPostgres; }

  Result<std::vector<Row>> Query(std::string_view sql,
                                 const std::vector<db::Value>& args) override {
    ASSIGN_OR_RETURN(ResultPtr res, run(sql, args));
    std::vector<Row> rows;
    const int n = PQntuples(res.get());
    const int cols = PQnfields(res.get());
    rows.reserve(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
      Row row;
      row.reserve(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c) {
        if (PQgetisnull(res.get(), r, c)) {
          row.emplace_back(db::Null{});
          continue;
        }
        const char* text = PQgetvalue(res.get(), r, c);
        // Values arrive in text form: integer types are parsed base 10, PostgreSQL's bool text "t"
        // becomes 1 and anything else 0, and float and numeric are parsed as double.
        switch (PQftype(res.get(), c)) {
          case kInt8:
          case kInt4:
          case kInt2:
            row.emplace_back(static_cast<int64_t>(std::strtoll(text, nullptr, 10)));
            break;
          case kBool:
            row.emplace_back(int64_t{text[0] == 't' ? 1 : 0});
            break;
          case kFloat8:
          case kFloat4:
          case kNumeric:
            row.emplace_back(std::strtod(text, nullptr));
            break;
          default:
            // The length comes from PQgetlength rather than from the value's terminator.
            row.emplace_back(std::string(text, static_cast<size_t>(PQgetlength(res.get(), r, c))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  Result<int64_t> Exec(std::string_view sql, const std::vector<db::Value>& args) override {
    ASSIGN_OR_RETURN(ResultPtr res, run(sql, args));
    const char* changed = PQcmdTuples(res.get());
    // PQcmdTuples gives the affected-row count as text, for example "3" after an UPDATE of three
    // rows; it is empty for commands that report no count, which yields 0.
    return static_cast<int64_t>(changed != nullptr && *changed ? std::strtoll(changed, nullptr, 10) : 0);
  }

  // Sent with PQexec and no parameters, so the text may hold several statements separated by
  // semicolons, as OpenPostgresConn's SET pair does.
  Status Script(std::string_view sql) override {
    ResultPtr res(PQexec(conn_, std::string(sql).c_str()), PQclear);
    const ExecStatusType status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return serverError(res.get(), conn_);
    return Ok();
  }

  Status Begin() override { return Script("BEGIN"); }
  Status Commit() override { return Script("COMMIT"); }
  // ROLLBACK is sent only while a transaction is open or failed, so calling this after a commit
  // does nothing; its outcome is ignored.
  void Rollback() override {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) (void)Script("ROLLBACK");
  }
  bool Healthy() const override {
    // A connection left inside a transaction counts as unhealthy, as does a broken one.
    return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }

 private:
  Result<ResultPtr> run(std::string_view sql, const std::vector<db::Value>& args) {
    // Each value is turned into text in held, which must outlive PQexecParams because values only
    // points into it.
    const std::string text = NumberPlaceholders(sql);
    std::vector<std::string> held(args.size());
    std::vector<const char*> values(args.size(), nullptr);
    std::vector<Oid> types(args.size(), 0);
    for (size_t i = 0; i < args.size(); ++i) {
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // A null leaves its pointer null and its type 0, so the server infers the type.
            if constexpr (std::is_same_v<T, db::Null>) {
              return;
            } else if constexpr (std::is_same_v<T, int64_t>) {
              held[i] = std::to_string(x);
              types[i] = kInt8;
            } else if constexpr (std::is_same_v<T, bool>) {
              // bool is sent as int8 0 or 1.
              held[i] = x ? "1" : "0";
              types[i] = kInt8;
            } else if constexpr (std::is_same_v<T, double>) {
              char buf[40];
              // %.17g keeps enough digits for the double to read back unchanged, e.g. 0.1 is sent
              // as 0.10000000000000001.
              std::snprintf(buf, sizeof buf, "%.17g", x);
              held[i] = buf;
              types[i] = kFloat8;
            } else if constexpr (std::is_same_v<T, std::string>) {
              held[i] = x;
              types[i] = kText;
            } else if constexpr (std::is_same_v<T, Time>) {
              held[i] = x.StorageText();
              types[i] = kText;
            } else {
              held[i] = x.time.StorageText();
              types[i] = kText;
            }
            values[i] = held[i].c_str();
          },
          args[i]);
    }
    // Null lengths and formats mark every parameter as text; the final 0 asks for text results,
    // which Query parses.
    ResultPtr res(PQexecParams(conn_, text.c_str(), static_cast<int>(args.size()), types.data(),
                               values.data(), nullptr, nullptr, 0),
                  PQclear);
    const ExecStatusType status = PQresultStatus(res.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return serverError(res.get(), conn_);
    return res;
  }

  PGconn* conn_;
};

Result<PGconn*> connect(const std::string& url) {
  PGconn* conn = PQconnectdb(url.c_str());
  // The failed PGconn is still freed before the error returns.
  if (PQstatus(conn) != CONNECTION_OK) {
    // libpq's message names the host and port, never the password.
    std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return Errorf("could not connect to PostgreSQL: %s", message.c_str());
  }
  // Notices (e.g. "relation already exists, skipping") are not for the log.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  return conn;
}

}  // namespace

Result<std::unique_ptr<SqlConn>> OpenPostgresConn(const std::string& url) {
  ASSIGN_OR_RETURN(PGconn * conn, connect(url));
  auto out = std::make_unique<PostgresConn>(conn);
  // A statement or a lock that takes this long is refused rather than left to hold up the
  // request (and its connection) any longer.
  RETURN_IF_ERROR(out->Script("SET statement_timeout = '30s'; SET lock_timeout = '10s'"));
  return std::unique_ptr<SqlConn>(std::move(out));
}

// Shared between the Listener and its thread: stopping and wake end the thread, and listening,
// under mu, tells WaitListening when a LISTEN is in effect.
struct Listener::Impl {
  std::string url;
  std::string channel;
  std::function<void(const std::string&)> onMessage;
  int wake = -1;  // eventfd: written to stop the thread
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable listeningChanged;
  bool listening = false;  // GUARDED_BY(mu)
  std::thread thread;

  void setListening(bool on) {
    std::lock_guard lock(mu);
    listening = on;
    listeningChanged.notify_all();
  }

  // Listens on one connection until it fails or the listener stops.
  void session(PGconn* conn) {
    // The channel is an identifier of ours, never outside input.
    ResultPtr res(PQexec(conn, ("LISTEN " + channel).c_str()), PQclear);
    // If LISTEN fails, the session ends without marking listening, and run reconnects after its
    // backoff.
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return;
    setListening(true);
    while (!stopping.load()) {
      // The server socket and the eventfd are polled together with a one-second timeout, so the
      // destructor's write wakes the thread at once.
      pollfd fds[2] = {{PQsocket(conn), POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
      if (stopping.load()) break;
      // Errors and hangups also reach PQconsumeInput, which returns 0 on a broken connection and
      // ends the session.
      if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
      if (PQconsumeInput(conn) == 0) break;
      while (PGnotify* note = PQnotifies(conn)) {
        std::string payload = note->extra != nullptr ? note->extra : "";
        PQfreemem(note);
        // onMessage runs on this thread, once per notification, in the order libpq hands them
        // over.
        onMessage(payload);
      }
    }
    // Cleared before run closes the connection, so WaitListening does not report a session that
    // has ended.
    setListening(false);
  }

  void run() {
    // After each failed connect or lost session the wait doubles up to 5 s (200, 400, 800, 1600,
    // 3200, 5000 ms); a successful connect resets it to 200.
    auto backoff = std::chrono::milliseconds(200);
    while (!stopping.load()) {
      auto conn = connect(url);
      if (conn.ok()) {
        backoff = std::chrono::milliseconds(200);
        session(*conn);
        PQfinish(*conn);
        if (stopping.load()) break;
        logger::Warn("Relay listener lost its database connection; reconnecting");
      }
      // The eventfd is polled as the timer, so stopping cuts the backoff short.
      pollfd fd{wake, POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(backoff.count()));
      backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
    }
  }
};

Listener::Listener(std::string url, std::string channel,
                   std::function<void(const std::string&)> onMessage)
    : impl_(std::make_unique<Impl>()) {
  impl_->url = std::move(url);
  impl_->channel = std::move(channel);
  impl_->onMessage = std::move(onMessage);
  impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The thread holds the raw Impl pointer; it stays valid because the destructor joins the thread
  // before impl_ is destroyed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

Listener::~Listener() {
  // stopping is set before the wake write, so a thread woken from poll sees it and leaves its
  // loop.
  impl_->stopping.store(true);
  const uint64_t one = 1;
  (void)!::write(impl_->wake, &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->wake);
}

// Returns true once a LISTEN is in effect, or false if the wait elapses first; after a reconnect
// it waits for the new LISTEN.
bool Listener::WaitListening(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mu);
  return impl_->listeningChanged.wait_for(lock, wait, [&] { return impl_->listening; });
}

}  // namespace zentrel::cloudserver
