// Times whole runs of the program: process start to the first answered operation, on a
// fresh data folder and on one whose database already holds a few hundred thousand rows.
//
//   startup_bench <path to zentrel> [runs]
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "store/localdb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts the program headless in `dir`, waits for its address, calls GetAppLogs once and
// returns the milliseconds from fork to the answer; stops the program.
double oneRun(const std::string& program, const fs::path& dir) {
  // The pipe carries the child's stdout, where the program prints its address and token.
  int out[2];
  if (pipe(out) != 0) return -1;
  // The clock starts before fork, so process creation and exec count toward the time.
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    // The child's stdout goes into the pipe and its stderr to /dev/null.
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    close(out[0]);
    // If chdir or exec fails the child exits with 127. The parent then reads end-of-file and the
    // run returns -1.
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Data and appdata live inside dir, so every run's files stay in the benchmark folder; the
    // cloud address points at loopback.
    setenv("ZENTREL_DATA_DIR", (dir / "data").c_str(), 1);
    setenv("APPDATA", (dir / "appdata").c_str(), 1);
    setenv("CLOUD_SERVER_URL", "http://127.0.0.1:9", 1);
    execl(program.c_str(), program.c_str(), "--serve", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  std::smatch m;
  // Captures the port and the token; static, so it is compiled once.
  static const std::regex url(R"(http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))");
  char buf[512];
  // Accumulates output until the address appears or the pipe closes, so an address split across
  // reads is still found.
  while (!std::regex_search(text, m, url)) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  double ms = -1;
  // Three groups exist only after a match; otherwise the run stays at -1.
  if (m.size() == 3) {
    httplib::Client c("127.0.0.1", std::stoi(m[1].str()));
    // Time stops only on a 200 answer from GetAppLogs; any other outcome leaves -1.
    auto res = c.Post("/rpc/GetAppLogs", {{"Authorization", "Bearer " + m[2].str()}}, "[1]", "application/json");
    if (res && res->status == 200) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  // SIGTERM, then waitpid to reap the child before the next run starts.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return ms;
}

// Sorts a copy and takes v[size/2], the upper median for even counts. Failed runs (-1) sort first
// and show as the minimum.
void report(const char* label, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-38s runs %zu  median %.1f ms  min %.1f ms  max %.1f ms\n", label, v.size(), v[v.size() / 2], v.front(),
              v.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup_bench <zentrel> [runs]\n");
    return 2;
  }
  const std::string program = fs::absolute(argv[1]).string();
  // Defaults to 5 runs per case.
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  fs::path root = fs::temp_directory_path() / ("zentrel-startup-" + std::to_string(getpid()));

  std::vector<double> fresh;
  for (int i = 0; i < runs; ++i) {
    // Each fresh run starts from an emptied folder.
    fs::remove_all(root);
    fs::create_directories(root);
    fresh.push_back(oneRun(program, root));
  }
  report("fresh database", fresh);

  // A database with 150,000 products and variants and 150,000 sales lines.
  fs::remove_all(root);
  fs::create_directories(root / "data");
  {
    // The database is written under root/data, the folder oneRun passes as ZENTREL_DATA_DIR.
    auto db = zentrel::store::OpenLocalDB((root / "data" / "branch.db").string());
    if (!db.ok()) return 1;
    auto lease = (*db)->Acquire();
    auto& c = **lease;
    (void)c.Exec("BEGIN");
    // Each pass adds a product, its variant (via last_insert_rowid of the product insert) and a
    // sale line. Lines i/3 share a sale id, giving 450,000 rows in one transaction.
    for (int i = 0; i < 150000; ++i) {
      (void)c.Run("INSERT INTO products (name, category, base_price) VALUES (?, 'Bench', 100)",
                  {zentrel::db::V("Product " + std::to_string(i))});
      (void)c.Run("INSERT INTO product_variants (product_id, name, sku, price, quantity) VALUES "
                  "(last_insert_rowid(), 'Standard', ?, 100, 50)",
                  {zentrel::db::V("SKU-" + std::to_string(i))});
      (void)c.Run("INSERT INTO sale_items (sale_id, variant_id, quantity, price) VALUES (?, ?, 1, 100)",
                  {zentrel::db::V("sale-" + std::to_string(i / 3)), zentrel::db::V(int64_t{i})});
    }
    (void)c.Exec("COMMIT");
  }
  std::vector<double> populated;
  // All populated runs reuse the same root, so later runs open a database the program has already
  // opened.
  for (int i = 0; i < runs; ++i) populated.push_back(oneRun(program, root));
  report("database with 450,000 rows", populated);
  fs::remove_all(root);
  return 0;
}
