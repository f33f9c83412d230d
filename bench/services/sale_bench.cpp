// Benchmarks of the till's hot paths on a catalogue of 100,000 variants:
//
//   CompleteSale        the service as the till calls it (three lines, cash), one durable
//                       transaction per sale;
//   RawSaleBaseline     the same rows with the bare SQLite API: prepared once, one
//                       transaction per sale (read the three variants, insert the sale and
//                       its three lines, three conditional stock updates);
//   GetProducts         the whole catalogue with its variants;
//   FindVariantBySKU    one look-up by SKU (a barcode scan).
//
// The sale benchmarks run with synchronous=FULL, as the program opens its database, and
// again with NORMAL to show what durability of every commit costs. After the run the
// program prints each service/baseline throughput ratio; the targets are at least 0.8 with
// FULL and 0.6 with NORMAL.
//
// The catalogue is built once into the temporary folder and reused by later runs (delete
// zentrel-bench-catalogue-*.db to rebuild); sales run on a scratch copy.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/mapper.h"
#include "models/all_models.h"
#include "models/config.h"
#include "models/ids.h"
#include "services/inventory_service.h"
#include "services/pos_service.h"
#include "services/stock_journal.h"
#include "store/localdb.h"

namespace zentrel::services {
namespace {

namespace fs = std::filesystem;

// The variant count is this product of two constants, 50,000 × 2 = 100,000. It appears in the
// cached file name, so changing either constant makes the next run build a new catalogue instead
// of reusing a file of another size.
constexpr int kProducts = 50000;
constexpr int kVariantsPerProduct = 2;
constexpr int kVariants = kProducts * kVariantsPerProduct;
// Each sale benchmark runs exactly this many iterations. The latency percentiles and the
// throughput used for the final ratios come from these 3,000 samples.
constexpr int kSaleIterations = 3000;

// Any failure aborts the whole program after printing its message. A benchmark that carried on
// against a half-built or unopened database would report timings of nothing.
void check(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().Message().c_str());
    std::abort();
  }
}

// Returns the program's ProductSchema when it has models. Otherwise it builds, on first call only,
// a static schema: every model spec, MachineIdentitySpec as the survivor, and one step that
// creates the journal indexes. The sale paths therefore run with those indexes in place either
// way.
const store::LocalDBSchema& benchSchema() {
  if (!store::ProductSchema().models.empty()) return store::ProductSchema();
  static const store::LocalDBSchema schema = [] {
    store::LocalDBSchema s;
    s.models = models::AllModelSpecs();
    s.survivors = {&models::MachineIdentitySpec()};
    s.steps.push_back({"journal indexes", [](db::Connection& c) {
                         check(stock::EnsureJournalIndexes(c), "indexes");
                       }});
    return s;
  }();
  return schema;
}

// Gives a path in the temporary folder named after kVariants, e.g.
// zentrel-bench-catalogue-100000.db. Catalogues of different sizes never share a file.
std::string cachedCatalogue() {
  return (fs::temp_directory_path() /
          ("zentrel-bench-catalogue-" + std::to_string(kVariants) + ".db"))
      .string();
}

// Deletes any leftover database files at path, then, in one transaction, writes the configuration
// row, 50,000 products and their 100,000 variants. Both inserts are prepared once and reset before
// each rebind, so the build does not pay for parsing SQL per row.
void buildCatalogue(const std::string& path) {
  store::RemoveDatabaseFiles(path);
  auto opened = store::OpenLocalDB(path, benchSchema());
  // Turns a failed Result into a Status so check can print it and abort.
  check(opened.ok() ? Ok() : Status(opened.error()), "open catalogue");
  check((*opened)->InTx([](db::Connection& conn) -> Status {
    models::TenantConfig cfg;
    cfg.TenantID = 1;
    cfg.BranchID = 1;
    cfg.TerminalID = models::NewUUID();
    cfg.TerminalName = "Bench till";
    cfg.VatRate = 7.5;
    cfg.BusinessType = "retail";
    RETURN_IF_ERROR(db::Create(conn, cfg));
    ASSIGN_OR_RETURN(
        db::Statement product,
        conn.Prepare(
            "INSERT INTO products (id, name, slug, description, category, base_price, images)"
            " VALUES (?, ?, ?, '', ?, ?, '[]')"));
    ASSIGN_OR_RETURN(
        db::Statement variant,
        conn.Prepare(
            "INSERT INTO product_variants (product_id, name, sku, price, cost_price, quantity,"
            " track_inventory, is_available, catalogue_edited_at, stock_counted_at)"
            " VALUES (?, ?, ?, ?, ?, 1000000000, 1, 1, '2026-01-01 00:00:00+00:00',"
            " '0001-01-01 00:00:00+00:00')"));
    const char* sizes[kVariantsPerProduct] = {"Small", "Large"};
    char name[32];
    for (int p = 1; p <= kProducts; ++p) {
      std::snprintf(name, sizeof name, "Product %05d", p);
      // The base price cycles over 97 values in steps of 25: product 1 costs 100 + 1×25 = 125, and
      // product 97 wraps back to 100.
      const double price = 100 + (p % 97) * 25;
      // Reset before rebinding so the same prepared insert can run again for the next product.
      product.Reset();
      RETURN_IF_ERROR(product.BindAll({db::V(p), db::V(name), db::V(SlugBase(name)),
                                       db::V("Category " + std::to_string(p % 40)), db::V(price)}));
      RETURN_IF_ERROR(product.Exec());
      for (int v = 0; v < kVariantsPerProduct; ++v) {
        variant.Reset();
        RETURN_IF_ERROR(
            variant.BindAll({db::V(p), db::V(sizes[v]),
                             db::V("SKU-" + std::to_string((p - 1) * kVariantsPerProduct + v + 1)),
                             db::V(price + v * 50), db::V(price / 2)}));
        RETURN_IF_ERROR(variant.Exec());
      }
    }
    return Ok();
  }),
        "build catalogue");
}

// A fresh copy of the catalogue for sales, so that the cached file never changes.
std::string scratchCopy(const char* tag) {
  // Builds the catalogue only if the cached file is missing, so the slow build happens once across
  // runs.
  const std::string cached = cachedCatalogue();
  if (!fs::exists(cached)) buildCatalogue(cached);
  const std::string scratch =
      (fs::temp_directory_path() / (std::string("zentrel-bench-sales-") + tag + ".db")).string();
  // Removes files left by an earlier run first: std::filesystem::copy_file with default options
  // fails when the target already exists.
  store::RemoveDatabaseFiles(scratch);
  fs::copy_file(cached, scratch);
  return scratch;
}

// With FULL, opens through OpenLocalDB with the bench schema, as the program does. Any other mode
// opens the bare database with WAL, a 10-second busy timeout and the requested synchronous level,
// then only registers the UTC storage hooks. The scratch copy already holds all the tables.
db::DbPtr openWith(const std::string& path, const char* synchronous) {
  if (std::string(synchronous) == "FULL") {
    auto opened = store::OpenLocalDB(path, benchSchema());
    check(opened.ok() ? Ok() : Status(opened.error()), "open");
    return *opened;
  }
  auto opened = db::Database::Open(
      path + "?_pragma=journal_mode(WAL)&_pragma=busy_timeout(10000)&_pragma=synchronous(" +
      synchronous + ")");
  check(opened.ok() ? Ok() : Status(opened.error()), "open");
  check(store::registerUTCStorage(**opened), "hooks");
  return *opened;
}

// Builds a three-line cart. Each line carries a random id from 1 to kVariants and a value that
// alternates 1, 2, 1 across the lines; the other two fields are fixed.
std::vector<SaleItemInput> randomCart(std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(1, kVariants);
  std::vector<SaleItemInput> lines;
  for (int i = 0; i < 3; ++i) {
    lines.push_back({0, static_cast<uint64_t>(pick(rng)), 1 + i % 2, 500});
  }
  return lines;
}

// Sales per second of each run, by benchmark name, for the ratio printed at the end.
std::map<std::string, double>& throughput() {
  // Function-local static, so the map outlives every benchmark and main can read it after
  // RunSpecifiedBenchmarks returns.
  static std::map<std::string, double> m;
  return m;
}

// Sorts the samples and takes each percentile at index floor(q×(n-1)). With 3,000 samples, p50 is
// index 1499 (0.5×2999 = 1499.5) and p99 is index 2969. Throughput is samples divided by wall
// seconds, and it is also stored under key for main.
void reportLatencies(benchmark::State& state, std::vector<double>& us, double seconds,
                     const std::string& key) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    // An empty sample set yields 0 rather than evaluating size()-1 on zero, which would wrap
    // around.
    return us.empty() ? 0.0 : us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  // seconds runs from before the loop, so it includes building carts and benchmark overhead.
  // sales_per_s is therefore somewhat below 1e6 divided by the mean latency.
  state.counters["sales_per_s"] = static_cast<double>(us.size()) / seconds;
  throughput()[key] = static_cast<double>(us.size()) / seconds;
}

void BM_CompleteSale(benchmark::State& state, const char* synchronous) {
  const std::string path = scratchCopy(synchronous);
  db::DbPtr database = openWith(path, synchronous);
  POSService pos;
  // Same fixed seed as the raw baseline, so both benchmarks sell the identical sequence of carts.
  std::mt19937 rng(42);
  std::vector<double> us;
  us.reserve(kSaleIterations);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto lines = randomCart(rng);
    // Only the service call is timed; building the cart happens before t0.
    const auto t0 = std::chrono::steady_clock::now();
    auto id = pos.CompleteSale(database, 1, std::nullopt, lines, 0, "cash");
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    // A failed sale marks the run as errored, but its latency is still recorded.
    if (!id.ok()) state.SkipWithError(id.error().Message().c_str());
  }
  reportLatencies(state, us,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  std::string("service ") + synchronous);
  // Closes the handle before deleting the scratch files so nothing still holds them open.
  database.reset();
  store::RemoveDatabaseFiles(path);
}

// The same rows with the SQLite C API and statements prepared once.
void BM_RawSaleBaseline(benchmark::State& state, const char* synchronous) {
  // The "raw-" tag keeps the baseline's scratch file apart from the service run of the same mode.
  const std::string path = scratchCopy((std::string("raw-") + synchronous).c_str());
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's per-connection mutex; this connection is used from one thread only.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Same journal mode and busy timeout as openWith uses for the non-FULL service run, so the two
  // differ only in the code path.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=10000;", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, (std::string("PRAGMA synchronous=") + synchronous).c_str(), nullptr, nullptr,
               nullptr);
  auto prepare = [db](const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
      std::abort();
    }
    return st;
  };
  // BEGIN IMMEDIATE takes the write lock at the start of each sale rather than at its first write.
  sqlite3_stmt* begin = prepare("BEGIN IMMEDIATE");
  sqlite3_stmt* commit = prepare("COMMIT");
  sqlite3_stmt* read = prepare(
      "SELECT v.name, v.sku, v.price, v.cost_price, v.quantity, p.name FROM product_variants v"
      " LEFT JOIN products p ON p.id = v.product_id WHERE v.id = ? AND v.deleted_at IS NULL");
  sqlite3_stmt* sale = prepare(
      "INSERT INTO sales (id, branch_id, terminal_id, terminal_name, channel, sales_rep_id, "
      "sales_rep_name,"
      " payment_method, payment_breakdown, amount_paid, subtotal, discount, vat, total_amount, "
      "total_upsell, status,"
      " sync_version, created_at) VALUES (?, 1, 't', 'Bench till', 'terminal', 1, '', 'cash', '', "
      "?, ?, 0, ?, ?, 0,"
      " 'Completed', 0, ?)");
  sqlite3_stmt* item = prepare(
      "INSERT INTO sale_items (sale_id, variant_id, product_name, variant_name, sku, quantity, "
      "returned_quantity,"
      " base_price, price, unit_cost, upsell_amount) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, 0)");
  // ?1 is used twice, so the row changes only when stock covers the quantity. Zero changed rows
  // means the stock was short or the id does not exist.
  sqlite3_stmt* take = prepare(
      "UPDATE product_variants SET quantity = quantity - ?1 WHERE id = ?2 AND quantity >= ?1");
  // Resets the statement right after stepping, so it suits only statements whose result rows are
  // not read. The read statement is stepped directly instead.
  auto step = [db](sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      std::fprintf(stderr, "step: %s\n", sqlite3_errmsg(db));
      std::abort();
    }
  };

  std::mt19937 rng(42);
  std::vector<double> us;
  us.reserve(kSaleIterations);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto lines = randomCart(rng);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string id = models::NewUUID();
    const std::string now = Time::NowUTC().StorageText();
    step(begin);
    double total = 0;
    // The cart total is the sum of quantity × price over the lines. It is bound as amount paid,
    // subtotal and total, with VAT bound as 0.
    for (const auto& l : lines) total += l.Quantity * l.Price;
    sqlite3_bind_text(sale, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(sale, 2, total);
    sqlite3_bind_double(sale, 3, total);
    sqlite3_bind_double(sale, 4, 0);
    sqlite3_bind_double(sale, 5, total);
    sqlite3_bind_text(sale, 6, now.c_str(), -1, SQLITE_TRANSIENT);
    // The sale row goes in before its lines, inside the same transaction.
    step(sale);
    for (const auto& l : lines) {
      sqlite3_bind_int64(read, 1, static_cast<sqlite3_int64>(l.VariantID));
      // A variant id with no live row aborts the run.
      if (sqlite3_step(read) != SQLITE_ROW) std::abort();
      // Copies the column text into strings before sqlite3_reset, which invalidates the pointers
      // sqlite3_column_text returned.
      std::string vname = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
      std::string sku = reinterpret_cast<const char*>(sqlite3_column_text(read, 1));
      const double base = sqlite3_column_double(read, 2);
      const double cost = sqlite3_column_double(read, 3);
      // The product name can be NULL through the LEFT JOIN, so it falls back to an empty string.
      const unsigned char* pn = sqlite3_column_text(read, 5);
      std::string pname = pn ? reinterpret_cast<const char*>(pn) : "";
      sqlite3_reset(read);
      sqlite3_bind_text(item, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(item, 2, static_cast<sqlite3_int64>(l.VariantID));
      sqlite3_bind_text(item, 3, pname.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 4, vname.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 5, sku.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(item, 6, l.Quantity);
      sqlite3_bind_double(item, 7, base);
      sqlite3_bind_double(item, 8, l.Price);
      sqlite3_bind_double(item, 9, cost);
      step(item);
      sqlite3_bind_int(take, 1, l.Quantity);
      sqlite3_bind_int64(take, 2, static_cast<sqlite3_int64>(l.VariantID));
      step(take);
      // sqlite3_changes reports rows changed by the most recent statement, here the stock update.
      if (sqlite3_changes(db) == 0) std::abort();
    }
    // With synchronous=FULL in WAL mode, this commit is where the write is synced to disk. That
    // durability cost is what the FULL/NORMAL pair measures.
    step(commit);
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  reportLatencies(state, us,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  std::string("raw ") + synchronous);
  // Every statement is finalized before closing; sqlite3_close refuses to close while prepared
  // statements remain.
  for (sqlite3_stmt* st : {begin, commit, read, sale, item, take}) sqlite3_finalize(st);
  sqlite3_close(db);
  store::RemoveDatabaseFiles(path);
}

// Reads the cached catalogue directly, without a scratch copy, because it only reads. The variant
// count reported is the one from the last iteration.
void BM_GetProducts(benchmark::State& state) {
  const std::string cached = cachedCatalogue();
  if (!fs::exists(cached)) buildCatalogue(cached);
  // InventoryService takes its database through a shared DbCell holding the opened handle.
  auto cell = std::make_shared<db::DbCell>(openWith(cached, "FULL"));
  InventoryService inv(cell);
  size_t variants = 0;
  for (auto _ : state) {
    auto products = inv.GetProducts();
    if (!products.ok()) {
      state.SkipWithError(products.error().Message().c_str());
      break;
    }
    variants = 0;
    for (const auto& p : *products) variants += p.Variants.size();
    // Keeps the compiler from discarding the loop over the result.
    benchmark::DoNotOptimize(variants);
  }
  state.counters["variants"] = static_cast<double>(variants);
}

// Seed 7 picks SKUs from SKU-1 to SKU-100000, all of which exist by the catalogue's numbering. A
// failed look-up stops the run.
void BM_FindVariantBySKU(benchmark::State& state) {
  const std::string cached = cachedCatalogue();
  if (!fs::exists(cached)) buildCatalogue(cached);
  auto cell = std::make_shared<db::DbCell>(openWith(cached, "FULL"));
  InventoryService inv(cell);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(1, kVariants);
  for (auto _ : state) {
    auto v = inv.FindVariantBySKU("SKU-" + std::to_string(pick(rng)));
    if (!v.ok()) {
      state.SkipWithError(v.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(v);
  }
}

// Each captured string is both the name suffix and the synchronous mode. It also becomes the
// scratch-file tag and the throughput key, e.g. "service FULL".
BENCHMARK_CAPTURE(BM_CompleteSale, FULL, "FULL")
    ->Iterations(kSaleIterations)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RawSaleBaseline, FULL, "FULL")
    ->Iterations(kSaleIterations)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CompleteSale, NORMAL, "NORMAL")
    ->Iterations(kSaleIterations)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RawSaleBaseline, NORMAL, "NORMAL")
    ->Iterations(kSaleIterations)
    ->Unit(benchmark::kMicrosecond);
// Each iteration loads the whole catalogue, so only five iterations are run, reported in
// milliseconds.
BENCHMARK(BM_GetProducts)->Iterations(5)->Unit(benchmark::kMillisecond);
// No fixed iteration count; the library decides how many look-ups to time.
BENCHMARK(BM_FindVariantBySKU)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentrel::services

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Exits with 1 on command-line arguments the library does not recognise.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& t = zentrel::services::throughput();
  // A ratio is printed only when both runs of a mode ran, which may not hold under a benchmark
  // filter, and the raw throughput is positive. For example, 800 / 1000 sales/s prints 0.80, which
  // meets the FULL target.
  for (const std::string mode : {"FULL", "NORMAL"}) {
    const std::string svc = "service " + mode, raw = "raw " + mode;
    if (t.count(svc) != 0 && t.count(raw) != 0 && t[raw] > 0) {
      std::printf(
          "CompleteSale / raw baseline, synchronous=%s: %.0f / %.0f sales/s = %.2f (target >= "
          "%.2f)\n",
          mode.c_str(), t[svc], t[raw], t[svc] / t[raw], mode == "FULL" ? 0.8 : 0.6);
    }
  }
  // Shows what durable commits cost the service. For example, 2000 sales/s with NORMAL against 500
  // with FULL prints 4.00x.
  if (t.count("service FULL") != 0 && t.count("service NORMAL") != 0) {
    std::printf(
        "durable commits: CompleteSale %.0f sales/s with synchronous=NORMAL, %.0f with FULL "
        "(%.2fx)\n",
        t["service NORMAL"], t["service FULL"], t["service NORMAL"] / t["service FULL"]);
  }
  return 0;
}
