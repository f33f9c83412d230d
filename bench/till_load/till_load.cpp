// Load test of the whole program: clients sell flat out through the headless bridge while
// the program's threads and memory are sampled; afterwards it times how long the ledger
// takes to book every sale. Then the same data goes through a kill and a restart, and a
// shutdown in the middle of a load.
//
//   till_load <path to zentrel> [seconds, default 20] [clients, default 4]
//
// Phases (each prints its figures):
//   1. load       peak threads, peak resident memory, sales per second, and the time from
//                 the end of the load until every sale has its "POS-" entry;
//   2. kill       a load killed with SIGKILL half-way, the program started again on the
//                 same data: the time until every stored sale has exactly one "POS-" entry,
//                 and whether the trial balance sums to zero;
//   3. shutdown   a load stopped with SIGTERM half-way: how long the program takes to end,
//                 and whether every entry's lines balance.
// Targets on the development machine: fewer than 50 threads, under 100 MB, every sale
// booked within 5 s of the end of the load.
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "db/mapper.h"
#include "models/config.h"
#include "store/localdb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Program {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

// Starts the program headless with its data in `dir` and waits for its address.
Program start(const std::string& program, const fs::path& dir) {
  Program p;
  int out[2];
  if (pipe(out) != 0) return p;
  p.pid = fork();
  if (p.pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    FILE* devnull = std::fopen("/dev/null", "w");
    if (devnull != nullptr) dup2(fileno(devnull), STDERR_FILENO);
    close(out[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("ZENTREL_DATA_DIR", (dir / "data").c_str(), 1);
    setenv("APPDATA", (dir / "appdata").c_str(), 1);
    setenv("CLOUD_SERVER_URL", "http://127.0.0.1:9", 1);
    execl(program.c_str(), program.c_str(), "--serve", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  std::smatch m;
  static const std::regex url(R"(http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))");
  char buf[512];
  while (!std::regex_search(text, m, url)) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (m.size() == 3) {
    p.port = std::stoi(m[1].str());
    p.token = m[2].str();
  }
  return p;
}

// Threads and resident memory (kB) of a process, from /proc.
struct Usage {
  long threads = 0;
  long rssKB = 0;
};
Usage usageOf(pid_t pid) {
  Usage u;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "Threads:")
      in >> u.threads;
    else if (key == "VmRSS:")
      in >> u.rssKB;
    else
      in.ignore(1 << 12, '\n');
  }
  return u;
}

// What the clients did and what the sampler saw.
struct LoadResult {
  long sales = 0;
  long failures = 0;
  double seconds = 0;
  Usage peak;
};

// `clients` threads call CompleteSale until `stopAt` or until told to stop; a sampler
// records peak threads and memory while they run.
LoadResult sell(const Program& p, int clients, double seconds, std::atomic<bool>* halt = nullptr) {
  LoadResult r;
  std::atomic<long> sales{0}, failures{0};
  std::atomic<bool> done{false};
  const auto begin = Clock::now();
  const auto end =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const std::string body =
      R"([null, 0, [{"product_id": 1, "variant_id": 1, "quantity": 1, "price": 500},)"
      R"({"product_id": 1, "variant_id": 2, "quantity": 2, "price": 250}], 0, "cash"])";
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", p.port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      c.set_read_timeout(30, 0);
      httplib::Headers auth = {{"Authorization", "Bearer " + p.token}};
      // Each client is a till of its own: it signs the administrator in and keeps the
      // session cookie the sign-in answers with.
      {
        auto admin = c.Post("/rpc/AutoCreateAdmin", auth, R"(["1234"])", "application/json");
        auto id = admin ? nlohmann::json::parse(admin->body, nullptr, false) : nlohmann::json();
        auto in =
            c.Post("/rpc/Login", auth,
                   nlohmann::json::array({id.is_object() ? id.value("id", 1) : 1, "1234"}).dump(),
                   "application/json");
        if (in && in->has_header("Set-Cookie")) {
          std::string cookie = in->get_header_value("Set-Cookie");
          auth.emplace("Cookie", cookie.substr(0, cookie.find(';')));
        }
      }
      while (Clock::now() < end && !(halt != nullptr && halt->load())) {
        auto res = c.Post("/rpc/CompleteSale", auth, body, "application/json");
        if (res && res->status == 200)
          ++sales;
        else
          ++failures;
      }
    });
  }
  std::thread sampler([&] {
    while (!done) {
      Usage u = usageOf(p.pid);
      r.peak.threads = std::max(r.peak.threads, u.threads);
      r.peak.rssKB = std::max(r.peak.rssKB, u.rssKB);
      std::this_thread::sleep_for(50ms);
    }
  });
  for (auto& t : threads) t.join();
  r.seconds = secondsSince(begin);
  done = true;
  sampler.join();
  r.sales = sales;
  r.failures = failures;
  return r;
}

// Read-only look at the program's database.
struct Books {
  long sales = 0;
  long unbooked = 0;     // sales without a "POS-" entry
  long bookedTwice = 0;  // sales with more than one
  long unbalanced = 0;   // entries whose lines do not balance
  double trialDifference = 0;
};
Books inspect(const fs::path& dbPath) {
  Books b;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return b;
  sqlite3_busy_timeout(db, 5000);
  auto scalar = [db](const char* sql) {
    sqlite3_stmt* st = nullptr;
    double v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      v = sqlite3_column_double(st, 0);
    sqlite3_finalize(st);
    return v;
  };
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  b.sales = static_cast<long>(scalar("SELECT COUNT(*) FROM sales"));
  b.unbooked = static_cast<long>(
      scalar("SELECT COUNT(*) FROM sales s WHERE NOT EXISTS (SELECT 1 FROM journal_entries je "
             "WHERE je.deleted_at IS NULL AND je.reference = 'POS-' || s.id)"));
  b.bookedTwice = static_cast<long>(scalar(
      "SELECT COUNT(*) FROM (SELECT reference FROM journal_entries WHERE reference LIKE 'POS-%' "
      "AND deleted_at IS NULL GROUP BY reference HAVING COUNT(*) > 1)"));
  b.unbalanced = static_cast<long>(scalar(
      "SELECT COUNT(*) FROM (SELECT journal_entry_id FROM journal_lines GROUP BY journal_entry_id "
      "HAVING abs(SUM(debit) - SUM(credit)) >= 0.005)"));
  b.trialDifference = scalar(
      "SELECT COALESCE(SUM(jl.debit - jl.credit), 0) FROM journal_lines jl JOIN journal_entries je "
      "ON je.id = jl.journal_entry_id WHERE je.status IN ('posted','reversed') AND je.deleted_at "
      "IS NULL");
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return b;
}

// Seconds until every sale has its entry (polled every 20 ms), or -1 after `limit`.
double untilBooked(const fs::path& dbPath, double limit) {
  const auto begin = Clock::now();
  while (secondsSince(begin) < limit) {
    Books b = inspect(dbPath);
    if (b.sales >= 0 && b.unbooked == 0) return secondsSince(begin);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

void stopProgram(const Program& p, int sig) {
  kill(p.pid, sig);
  waitpid(p.pid, nullptr, 0);
}

// A database set up as a terminal that has been through onboarding, with two products.
bool prepare(const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root / "data");
  auto opened = zentrel::store::OpenLocalDB((root / "data" / "branch.db").string());
  if (!opened.ok()) {
    std::fprintf(stderr, "prepare: %s\n", opened.error().Message().c_str());
    return false;
  }
  auto lease = (*opened)->Acquire();
  if (!lease.ok()) return false;
  auto& c = **lease;
  zentrel::models::TenantConfig cfg;
  cfg.TenantID = 1;
  cfg.BranchID = 1;
  cfg.IsActive = true;
  cfg.TerminalID = "5b0c2f7e-1d43-4c8a-9e61-2a7d3f9b8c10";
  cfg.TerminalName = "Load till";
  cfg.VatRate = 7.5;
  if (!zentrel::db::Create(c, cfg).ok()) return false;
  (void)c.Exec(
      "INSERT INTO products (id, name, category, base_price) VALUES (1, 'Load product', 'Bench', "
      "500);"
      "INSERT INTO product_variants (id, product_id, name, sku, price, cost_price, quantity, "
      "track_inventory, is_available) VALUES (1, 1, 'Small', 'LOAD-1', 500, 300, 1000000000, 1, 1),"
      "(2, 1, 'Large', 'LOAD-2', 250, 100, 1000000000, 1, 1);");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: till_load <zentrel> [seconds] [clients]\n");
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const double seconds = argc > 2 ? std::atof(argv[2]) : 20;
  const int clients = argc > 3 ? std::atoi(argv[3]) : 4;
  const fs::path root =
      fs::temp_directory_path() / ("zentrel-till-load-" + std::to_string(getpid()));
  const fs::path dbPath = root / "data" / "branch.db";
  if (!prepare(root)) return 1;
  int rc = 0;

  // 1. Load.
  {
    Program p = start(program, root);
    if (p.port == 0) {
      std::fprintf(stderr, "the program did not start\n");
      return 1;
    }
    const Usage idle = usageOf(p.pid);
    LoadResult r = sell(p, clients, seconds);
    const double booked = untilBooked(dbPath, 60);
    Books b = inspect(dbPath);
    const Usage after = usageOf(p.pid);
    std::printf("load: %d clients for %.0f s\n", clients, r.seconds);
    std::printf("  sales %ld (%.0f sales/s), failed calls %ld\n", r.sales,
                static_cast<double>(r.sales) / r.seconds, r.failures);
    std::printf("  threads: idle %ld, peak %ld, after %ld (target < 50)\n", idle.threads,
                r.peak.threads, after.threads);
    std::printf("  resident memory: idle %.1f MB, peak %.1f MB (target < 100 MB)\n",
                idle.rssKB / 1024.0, r.peak.rssKB / 1024.0);
    std::printf(
        "  every sale booked %.2f s after the load ended (target <= 5 s); booked twice %ld\n",
        booked, b.bookedTwice);
    if (r.peak.threads >= 50 || r.peak.rssKB >= 100 * 1024 || booked < 0 || booked > 5 ||
        b.bookedTwice != 0)
      rc = 1;
    stopProgram(p, SIGTERM);
  }

  // 2. Kill half-way through a load, then start again on the same data.
  {
    Program p = start(program, root);
    std::atomic<bool> halt{false};
    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 4));
      kill(p.pid, SIGKILL);
      halt = true;
    });
    LoadResult r = sell(p, clients, seconds / 2, &halt);
    killer.join();
    waitpid(p.pid, nullptr, 0);
    Books before = inspect(dbPath);
    const auto restart = Clock::now();
    Program again = start(program, root);
    const double started = secondsSince(restart);
    const double booked = untilBooked(dbPath, 60);
    Books b = inspect(dbPath);
    std::printf("kill: SIGKILL after %ld sales with %ld of %ld stored sales unbooked\n", r.sales,
                before.unbooked, before.sales);
    std::printf(
        "  restarted in %.2f s; every sale booked %.2f s after start-up; booked twice %ld; "
        "unbalanced entries %ld; trial balance difference %.2f\n",
        started, started + booked, b.bookedTwice, b.unbalanced, b.trialDifference);
    if (booked < 0 || b.bookedTwice != 0 || b.unbalanced != 0 ||
        std::abs(b.trialDifference) >= 0.01)
      rc = 1;
    stopProgram(again, SIGTERM);
  }

  // 3. Shut down in the middle of a load.
  {
    Program p = start(program, root);
    std::atomic<bool> halt{false};
    double stopSeconds = 0;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 4));
      const auto t = Clock::now();
      kill(p.pid, SIGTERM);
      waitpid(p.pid, nullptr, 0);
      stopSeconds = secondsSince(t);
      halt = true;
    });
    LoadResult r = sell(p, clients, seconds / 2, &halt);
    stopper.join();
    Books b = inspect(dbPath);
    std::printf(
        "shutdown: SIGTERM after %ld sales ended the program in %.2f s; %ld sales wait for the "
        "next "
        "start-up; unbalanced entries %ld\n",
        r.sales, stopSeconds, b.unbooked, b.unbalanced);
    if (b.unbalanced != 0 || stopSeconds > 5) rc = 1;
  }
  fs::remove_all(root);
  return rc;
}
