// Opening the local database: a fresh file (every table, the chart, the fiscal year and the
// bank account) and a reopen of a populated one (migration finds everything in place).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "logger/logger.h"
#include "store/localdb.h"

namespace {

namespace fs = std::filesystem;

// The folder is named by process id and case, and emptied before use.
fs::path benchDir(const char* name) {
  fs::path d = fs::temp_directory_path() / ("zentrel-bench-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void BM_OpenFreshDatabase(benchmark::State& state) {
  fs::path dir = benchDir("fresh");
  std::string path = (dir / "branch.db").string();
  for (auto _ : state) {
    // File removal is excluded from timing, so each iteration times creating the database from
    // nothing.
    state.PauseTiming();
    zentrel::store::RemoveDatabaseFiles(path);
    state.ResumeTiming();
    // db goes out of scope at the end of each iteration, so closing it is timed too.
    auto db = zentrel::store::OpenLocalDB(path);
    if (!db.ok()) state.SkipWithError(db.error().Message().c_str());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenFreshDatabase)->Unit(benchmark::kMillisecond)->Iterations(10);

// Writes state.range(0) products, each with one variant, in a single transaction; only reopening
// is timed.
void BM_ReopenPopulatedDatabase(benchmark::State& state) {
  fs::path dir = benchDir("populated");
  std::string path = (dir / "branch.db").string();
  {
    auto db = zentrel::store::OpenLocalDB(path);
    auto lease = (*db)->Acquire();
    auto& c = **lease;
    (void)c.Exec("BEGIN");
    for (int i = 0; i < state.range(0); ++i) {
      (void)c.Run("INSERT INTO products (name, category, base_price) VALUES (?, 'Bench', 100)",
                  {zentrel::db::V("Product " + std::to_string(i))});
      (void)c.Run("INSERT INTO product_variants (product_id, name, sku, price, quantity, track_inventory, is_available) "
                  "VALUES (last_insert_rowid(), 'Standard', ?, 100, 50, 1, 1)",
                  {zentrel::db::V("SKU-" + std::to_string(i))});
    }
    (void)c.Exec("COMMIT");
  }
  // Every iteration reopens the same populated file.
  for (auto _ : state) {
    auto db = zentrel::store::OpenLocalDB(path);
    if (!db.ok()) state.SkipWithError(db.error().Message().c_str());
  }
  fs::remove_all(dir);
}
// 100,000 products and 100,000 variants, ten timed reopens.
BENCHMARK(BM_ReopenPopulatedDatabase)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
