// zentrel-cloud: the tenant's cloud server, on one machine with a SQLite file, or as several
// processes sharing one PostgreSQL database.
//
//   zentrel-cloud [--host ADDR] [--port N] [--db PATH|URL] [--db-connections N]
//                 [--test-hooks] [--token-hours N] [--relay-secret S]
//                 [--connections-per-client N]
//   zentrel-cloud migrate --from PATH --db URL
//
// Listens on 127.0.0.1 unless --host names another address; prints the address it serves.
// Data: --db, else $ZENTREL_CLOUD_DB, else zentrel-cloud.db in its data folder
// (core/paths.h); a postgres:// or postgresql:// URL names a PostgreSQL database (its
// password is best kept in PGPASSWORD or ~/.pgpass rather than in the URL). The data holds
// reset codes and PIN hashes: everything the program creates is private to the user
// (folders 0700, files 0600), its log folder too. Terminals' sockets need "X-Relay-Secret"
// when --relay-secret (else $WS_SECRET) is set. One client address holds at most
// --connections-per-client connections at once (64 unless given; 0: no bound).
//
// "migrate" copies everything in a SQLite file into a PostgreSQL database, in one
// transaction, refusing a database that already holds one of the file's tenants.
#include <semaphore.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/paths.h"
#include "logger/logger.h"
#include "server.h"
#include "storage.h"

namespace {

sem_t stopSignal;

void onSignal(int) { sem_post(&stopSignal); }

void usage() {
  std::fprintf(
      stderr,
      "usage: zentrel-cloud [--host ADDR] [--port N] [--db PATH|URL] [--db-connections N]\n"
      "                     [--test-hooks] [--token-hours N] [--relay-secret S]\n"
      "                     [--connections-per-client N]\n"
      "       zentrel-cloud migrate --from PATH --db URL\n"
      "  --host ADDR       address to listen on (default 127.0.0.1)\n"
      "  --port N          port (default 8787; 0 picks a free one)\n"
      "  --db PATH|URL     SQLite file, or postgres://host/database (default\n"
      "                    $ZENTREL_CLOUD_DB, else zentrel-cloud.db in its data folder)\n"
      "  --db-connections N  PostgreSQL connections this process keeps (default 16)\n"
      "  --from PATH       (migrate) the SQLite file to copy from\n"
      "  --test-hooks      enable the loopback-only /__test/ hooks\n"
      "  --token-hours N   lifetime of access tokens (default 720)\n"
      "  --relay-secret S  admit sockets only with this X-Relay-Secret (default $WS_SECRET)\n"
      "  --connections-per-client N\n"
      "                    connections one client address may hold at once (default 64;\n"
      "                    0: no bound)\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zentrel;
  ::umask(077);
  cloudserver::Options opt;
  opt.port = 8787;
  std::string dbPath;
  std::string migrateFrom;
  bool migrate = false;
  size_t connections = 16;
  if (const char* env = std::getenv("ZENTREL_CLOUD_DB"); env != nullptr && *env != '\0')
    dbPath = env;
  if (const char* env = std::getenv("WS_SECRET"); env != nullptr) opt.relaySecret = env;
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "migrate") {
    migrate = true;
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    try {
      if (a == "--host") {
        opt.host = value();
      } else if (a == "--port") {
        opt.port = std::stoi(value());
      } else if (a == "--db") {
        dbPath = value();
      } else if (a == "--db-connections") {
        connections = static_cast<size_t>(std::max(1, std::stoi(value())));
      } else if (a == "--from" && migrate) {
        migrateFrom = value();
      } else if (a == "--test-hooks") {
        opt.testHooks = true;
      } else if (a == "--relay-secret") {
        opt.relaySecret = value();
      } else if (a == "--connections-per-client") {
        opt.connectionsPerClient = std::stoi(value());
        if (opt.connectionsPerClient < 0) throw std::invalid_argument("negative");
      } else if (a == "--token-hours") {
        opt.tokenLifetime = std::chrono::hours(std::stoi(value()));
      } else {
        usage();
        return a == "--help" || a == "-h" ? 0 : 2;
      }
    } catch (const std::exception&) {
      usage();
      return 2;
    }
  }
  if (migrate) {
    if (migrateFrom.empty() || !cloudserver::IsPostgresURL(dbPath)) {
      usage();
      return 2;
    }
    Status copied = cloudserver::CopySqliteToPostgres(
        migrateFrom, dbPath, [](const std::string& table, size_t rows) {
          std::printf("copied %-10s %zu rows\n", table.c_str(), rows);
          std::fflush(stdout);
        });
    if (!copied.ok()) {
      std::fprintf(stderr, "zentrel-cloud: nothing was copied: %s\n", copied.error().Message().c_str());
      return 1;
    }
    std::printf("done: %s is now in the database\n", migrateFrom.c_str());
    return 0;
  }
  if (dbPath.empty()) dbPath = paths::DataDirectory("zentrel-cloud") + "/zentrel-cloud.db";

  if (Status s = logger::Init("zentrel-cloud"); !s.ok()) {
    logger::Warn("Logger init warning", {logger::Err(s.error())});
  }
  const bool postgres = cloudserver::IsPostgresURL(dbPath);
  auto storage = postgres ? cloudserver::OpenPostgresStorage(dbPath, connections)
                          : cloudserver::OpenSqliteStorage(dbPath);
  // A URL is not echoed: it may carry a password.
  const std::string shown = postgres ? "the PostgreSQL database" : dbPath;
  if (!storage.ok()) {
    std::fprintf(stderr, "zentrel-cloud: cannot open %s: %s\n", shown.c_str(),
                 storage.error().Message().c_str());
    return 1;
  }
  cloudserver::CloudServer server(opt, std::move(*storage));
  auto port = server.Start();
  if (!port.ok()) {
    std::fprintf(stderr, "zentrel-cloud: %s\n", port.error().Message().c_str());
    return 1;
  }
  logger::Info("zentrel-cloud serving",
               {logger::Str("url", server.BaseURL()), logger::Str("db", shown),
                logger::Bool("test_hooks", opt.testHooks)});
  std::printf("zentrel-cloud serving %s\n", server.BaseURL().c_str());
  std::fflush(stdout);

  sem_init(&stopSignal, 0, 0);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  while (sem_wait(&stopSignal) != 0) {
  }
  logger::Info("zentrel-cloud stopping");
  server.Stop();
  logger::Shutdown();
  return 0;
}
