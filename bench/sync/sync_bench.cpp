// Sales round trip through zentrel-cloud on loopback: one till pushes N sales (two lines
// each), another till of the tenant pulls them. Prints the time and the peak memory added
// by each side, for two sizes, beside a baseline: writing the same sales into the pushing
// till's database. The pulling till works page by page, so its added memory should not grow
// with the number of sales.
//
//   ./build/bench/sync/sync_bench [sales]      (default 10000; also runs a quarter of it)
#include <httplib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud/cloud.h"
#include "db/mapper.h"
#include "models/config.h"
#include "models/sales.h"
#include "server.h"
#include "services/stock_journal.h"
#include "storage.h"
#include "store/localdb.h"

using namespace zentrel;
using nlohmann::json;
using Steady = std::chrono::steady_clock;

namespace {

// Peak resident memory since the last reset, in KiB (Linux: VmHWM; the reset writes "5" to
// clear_refs).
long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmHWM:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}
long currentKiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double elapsed(Steady::time_point since) {
  return std::chrono::duration<double>(Steady::now() - since).count();
}

struct Till {
  std::shared_ptr<db::DbCell> cell = std::make_shared<db::DbCell>();
  std::unique_ptr<cloud::Cloud> cloud;
};

std::unique_ptr<Till> openTill(const std::string& path, const std::string& url, uint64_t tenant,
                               const std::string& token, const std::string& terminal) {
  auto t = std::make_unique<Till>();
  auto opened = store::OpenLocalDB(path);
  if (!opened.ok()) return nullptr;
  t->cell->Replace(*opened);
  cloud::CloudDeps deps;
  deps.db = t->cell;
  deps.baseURL = [url] { return url; };
  deps.appVersion = "bench";
  t->cloud = std::make_unique<cloud::Cloud>(std::move(deps));
  auto lease = (*opened)->Acquire();
  // The indexes the program adds when it opens a database (sale lines by sale, ...).
  if (!lease.ok() || !services::stock::EnsureJournalIndexes(**lease).ok()) return nullptr;
  models::TenantConfig cfg;
  cfg.TenantID = tenant;
  cfg.BranchID = 1;
  cfg.TerminalID = terminal;
  cfg.TerminalName = terminal;
  cfg.TerminalStatus = "active";
  cfg.IsActive = true;
  cfg.AccessToken = token;
  if (!lease.ok() || !db::Create(**lease, cfg).ok()) return nullptr;
  return t;
}

Status writeSales(db::Database& d, int n, const std::string& prefix) {
  return d.InTx([&](db::Connection& conn) -> Status {
    for (int i = 0; i < n; ++i) {
      models::Sale s;
      s.ID = prefix + std::to_string(i);
      s.BranchID = 1;
      s.Status = "Completed";
      s.PaymentMethod = "cash";
      s.TotalAmount = 2500;
      s.CreatedAt = Time::NowUTC();
      RETURN_IF_ERROR(db::Create(conn, s));
      for (int k = 0; k < 2; ++k) {
        models::SaleItem it;
        it.SaleID = s.ID;
        it.SKU = "SKU-" + std::to_string(k);
        it.ProductName = "Product " + std::to_string(k);
        it.VariantName = "Standard";
        it.Quantity = 1;
        it.Price = 1250;
        RETURN_IF_ERROR(db::Create(conn, it));
      }
    }
    return Ok();
  });
}

int64_t count(db::Database& d, const char* sql) {
  auto lease = d.Acquire();
  if (!lease.ok()) return -1;
  auto v = (*lease)->Scalar(sql);
  return v.ok() && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : -1;
}

int run(int n) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zentrel-sync-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n));
  std::filesystem::create_directories(dir);
  // The cloud runs in a child process, so that the memory measured here is the tills' own.
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    auto storage = cloudserver::OpenSqliteStorage((dir / "cloud.db").string());
    if (!storage.ok()) std::_Exit(1);
    cloudserver::CloudServer server(cloudserver::Options{}, std::move(*storage));
    auto port = server.Start();
    int p = port.ok() ? *port : 0;
    if (::write(ready[1], &p, sizeof p) != sizeof p) std::_Exit(1);
    ::pause();  // until the parent ends it
    std::_Exit(0);
  }
  ::close(ready[1]);
  int port = 0;
  if (::read(ready[0], &port, sizeof port) != sizeof port || port == 0) return 1;
  ::close(ready[0]);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  httplib::Client c("127.0.0.1", port);
  json up = {{"company_name", "Bench"}, {"email", "bench@shop.test"}, {"password", "a long password 1"}};
  auto res = c.Post("/api/v1/auth/signup", up.dump(), "application/json");
  if (!res || res->status != 201) return 1;
  const uint64_t tenant = json::parse(res->body)["tenant_id"].get<uint64_t>();
  auto signIn = [&] {
    json in = {{"email", "bench@shop.test"}, {"password", "a long password 1"}};
    auto r = c.Post("/api/v1/auth/signin", in.dump(), "application/json");
    return r && r->status == 200 ? json::parse(r->body)["access_token"].get<std::string>() : std::string();
  };
  auto pusher = openTill((dir / "a.db").string(), url, tenant, signIn(), "till-a");
  auto puller = openTill((dir / "b.db").string(), url, tenant, signIn(), "till-b");
  if (!pusher || !puller) return 1;

  // Baseline: the same sales written into a till's own database.
  auto baselineDB = store::OpenLocalDB((dir / "baseline.db").string());
  if (!baselineDB.ok()) return 1;
  auto t0 = Steady::now();
  if (!writeSales(**baselineDB, n, "base-").ok()) return 1;
  const double baseline = elapsed(t0);
  if (!writeSales(*pusher->cell->Current(), n, "sale-").ok()) return 1;

  resetPeak();
  long before = currentKiB();
  t0 = Steady::now();
  while (count(*pusher->cell->Current(), "SELECT count(*) FROM sales WHERE synced_at IS NULL") > 0) {
    if (Status s = pusher->cloud->records().PushSalesToCloud(); !s.ok()) {
      std::fprintf(stderr, "push: %s\n", s.error().Message().c_str());
      return 1;
    }
  }
  const double push = elapsed(t0);
  const long pushPeak = peakKiB() - before;

  resetPeak();
  before = currentKiB();
  t0 = Steady::now();
  for (int round = 0; round < 20 && count(*puller->cell->Current(), "SELECT count(*) FROM sales") < n; ++round) {
    if (Status s = puller->cloud->records().PullSalesFromCloud(); !s.ok()) {
      std::fprintf(stderr, "pull: %s\n", s.error().Message().c_str());
      return 1;
    }
  }
  const double pull = elapsed(t0);
  const long pullPeak = peakKiB() - before;
  const int64_t pulled = count(*puller->cell->Current(), "SELECT count(*) FROM sales");

  std::printf("%6d sales: baseline write %.2f s | push %.2f s (+%ld KiB peak) | pull %.2f s (+%ld KiB peak, %lld stored) | round trip %.2f s = %.1fx baseline\n",
              n, baseline, push, pushPeak, pull, pullPeak, static_cast<long long>(pulled), push + pull,
              (push + pull) / (baseline > 0 ? baseline : 1));
  std::filesystem::remove_all(dir);
  return pulled == n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (n <= 0) return 2;
  int rc = run(n / 4 > 0 ? n / 4 : 1);
  rc |= run(n);
  return rc;
}
