// Load benchmark of zentrel-cloud: simulated terminals of one tenant on loopback, each
// pushing one sale a second (POST /api/v1/tenant/sales/sync) and pulling the tenant's new
// sales every 5 s (GET /api/v1/tenant/sales?since=..., page after page while "has_more"),
// for a number of seconds. It starts the zentrel-cloud program itself (`--port 0`, reading
// the "zentrel-cloud serving http://..." line) and stops it with SIGTERM afterwards.
//
//   cloud_load <path to zentrel-cloud> [seconds, default 30] [terminals, default 100]
//
// Scenarios, each on fresh data:
//   1. sqlite          one process on a new SQLite file;
//   2. postgres        one process on a new PostgreSQL database;
//   3. postgres x2     two processes on one new PostgreSQL database, the terminals split
//                      across their ports as behind a load balancer;
//   4. sqlite x2       two processes on one new SQLite file, split the same way.
// PostgreSQL: $ZENTREL_BENCH_POSTGRES names a server by a libpq URL (best without its
// password, which libpq then takes from $PGPASSWORD); each scenario makes a database of its
// own there with `createdb` and drops it afterwards with `dropdb`. When it is unset, or
// zentrel-cloud does not take a PostgreSQL URL for --db, those scenarios are skipped with a
// note. bench/cloud_load/run.sh runs everything against a throwaway server (pg_virtualenv).
//
// Each simulated terminal is a keep-alive cpp-httplib client of its own, with its own
// "X-Terminal-ID"; a few client threads (kClientThreads) drive them on a fixed schedule, so
// a slow answer also shows as a late start ("behind schedule"). The cloud is started with
// --connections-per-client 0: every terminal here comes from 127.0.0.1.
//
// Prints per scenario: requests per second (all answered, and those answered 2xx); p50, p99
// and the worst latency of pushes, pulls and all requests; errors per kind (a transport
// failure by cpp-httplib's name, an answer by its HTTP status); how far behind schedule the
// latest request started; peak threads and resident memory of each zentrel-cloud process.
// Targets on the development machine (2 cores, 100 terminals): no errors, pushes p99 under
// 100 ms, no request starting more than a second behind schedule. It asserts nothing about
// speed: it exits 1 only when a scenario could not be set up.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClientThreads = 8;
constexpr auto kPushEvery = 1s;
constexpr auto kPullEvery = 5s;
// Pages one pull may take before it leaves the rest to the next.
constexpr int kMaxPullPages = 20;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---------- the zentrel-cloud processes ----------

struct Cloud {
  pid_t pid = -1;
  int port = 0;
};

// Starts zentrel-cloud on `db` with `dir` as its working and data folder (its log in
// `dir`/cloud-<n>.log) and waits for the address it serves.
Cloud startCloud(const std::string& program, const std::string& db, const fs::path& dir, int n) {
  Cloud c;
  int out[2];
  if (pipe(out) != 0) return c;
  const std::string log = (dir / ("cloud-" + std::to_string(n) + ".log")).string();
  const std::string appdata = (dir / "appdata").string();
  c.pid = fork();
  if (c.pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    FILE* err = std::fopen(log.c_str(), "w");
    if (err != nullptr) dup2(fileno(err), STDERR_FILENO);
    close(out[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("APPDATA", appdata.c_str(), 1);
    unsetenv("BETTERSTACK_TOKEN");
    unsetenv("ZENTREL_CLOUD_DB");
    execl(program.c_str(), program.c_str(), "--port", "0", "--db", db.c_str(),
          "--connections-per-client", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  std::smatch m;
  static const std::regex serving(R"(zentrel-cloud serving http://127\.0\.0\.1:(\d+))");
  char buf[512];
  while (!std::regex_search(text, m, serving)) {
    ssize_t got = read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  close(out[0]);
  if (m.size() == 2) c.port = std::stoi(m[1].str());
  return c;
}

void stopCloud(Cloud& c) {
  if (c.pid <= 0) return;
  kill(c.pid, SIGTERM);
  waitpid(c.pid, nullptr, 0);
  c.pid = -1;
}

// Runs a program with `args` (no shell), its output into `log`; whether it exited 0.
bool run(const std::vector<std::string>& args, const fs::path& log) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::fopen(log.c_str(), "a");
    if (out != nullptr) {
      dup2(fileno(out), STDOUT_FILENO);
      dup2(fileno(out), STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `url` (a libpq URL) naming database `name` instead of its own.
std::string withDatabase(const std::string& url, const std::string& name) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const size_t query = url.find('?', scheme + 3);
  const size_t path = url.find('/', scheme + 3);
  const size_t end = query == std::string::npos ? url.size() : query;
  if (path == std::string::npos || path > end)
    return url.substr(0, end) + "/" + name + url.substr(end);
  return url.substr(0, path + 1) + name + url.substr(end);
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

// ---------- the terminals ----------

struct Terminal {
  std::string id;
  std::unique_ptr<httplib::Client> client;
  long sales = 0;
  std::string since;  // where the next pull starts; from the beginning when empty
  Clock::time_point nextPush;
  Clock::time_point nextPull;
};

// What one client thread saw.
struct Tally {
  std::vector<double> pushMs, pullMs;
  std::map<std::string, long> errors;  // "push: HTTP 503", "pull: Read", ...
  long ok = 0;
  double worstLagMs = 0;
};

json saleOf(const Terminal& t, long n) {
  const std::string id = t.id + "-" + std::to_string(n);
  return json::array({{{"id", id},
                       {"receipt_number", id},
                       {"terminal_id", t.id},
                       {"branch_id", 1},
                       {"cashier_id", 1},
                       {"status", "completed"},
                       {"payment_method", "cash"},
                       {"subtotal", 1000},
                       {"tax_amount", 75},
                       {"total_amount", 1075},
                       {"amount_paid", 1100},
                       {"change_given", 25},
                       {"items",
                        {{{"product_id", 1},
                          {"variant_id", 1},
                          {"sku", "LOAD-1"},
                          {"name", "Load product (small)"},
                          {"quantity", 1},
                          {"price", 500}},
                         {{"product_id", 1},
                          {"variant_id", 2},
                          {"sku", "LOAD-2"},
                          {"name", "Load product (large)"},
                          {"quantity", 2},
                          {"price", 250}}}}}});
}

// One request: its time, and its failure counted under `what` unless answered 2xx.
template <typename Call>
httplib::Result timed(Tally& tally, std::vector<double>& times, const char* what, Call call) {
  const auto begin = Clock::now();
  httplib::Result r = call();
  times.push_back(secondsSince(begin) * 1000);
  if (!r) {
    ++tally.errors[std::string(what) + ": " + httplib::to_string(r.error())];
  } else if (r->status < 200 || r->status >= 300) {
    ++tally.errors[std::string(what) + ": HTTP " + std::to_string(r->status)];
  } else {
    ++tally.ok;
  }
  return r;
}

void push(Terminal& t, const httplib::Headers& auth, Tally& tally) {
  const std::string body = saleOf(t, ++t.sales).dump();
  timed(tally, tally.pushMs, "push", [&] {
    return t.client->Post("/api/v1/tenant/sales/sync", auth, body, "application/json");
  });
}

void pull(Terminal& t, const httplib::Headers& auth, Tally& tally) {
  for (int page = 0; page < kMaxPullPages; ++page) {
    std::string path = "/api/v1/tenant/sales";
    if (!t.since.empty()) path += "?since=" + httplib::detail::encode_query_param(t.since);
    httplib::Result r =
        timed(tally, tally.pullMs, "pull", [&] { return t.client->Get(path, auth); });
    if (!r || r->status != 200) return;
    json out = json::parse(r->body, nullptr, false);
    if (!out.is_object()) return;
    const json sales = out.value("sales", json::array());
    const bool more = out.value("has_more", false);
    if (more && !sales.empty()) {
      t.since = sales.back().value("updated_at", t.since);
    } else {
      t.since = out.value("server_time", t.since);
    }
    if (!more) return;
  }
}

// Drives `mine` until `end`: each terminal's pushes and pulls at their times.
void drive(std::vector<Terminal*> mine, const std::string& token, Clock::time_point end,
           Tally& tally) {
  for (;;) {
    Terminal* next = nullptr;
    bool pushing = true;
    Clock::time_point due = Clock::time_point::max();
    for (Terminal* t : mine) {
      if (t->nextPush < due) {
        next = t;
        pushing = true;
        due = t->nextPush;
      }
      if (t->nextPull < due) {
        next = t;
        pushing = false;
        due = t->nextPull;
      }
    }
    if (next == nullptr || due >= end) return;
    std::this_thread::sleep_until(due);
    tally.worstLagMs = std::max(
        tally.worstLagMs, std::chrono::duration<double, std::milli>(Clock::now() - due).count());
    const httplib::Headers auth = {
        {"Authorization", "Bearer " + token}, {"X-Terminal-ID", next->id}, {"X-Branch-ID", "1"}};
    if (pushing) {
      push(*next, auth, tally);
      next->nextPush += kPushEvery;
    } else {
      pull(*next, auth, tally);
      next->nextPull += kPullEvery;
    }
  }
}

// A new tenant's token, signed up through `port`.
std::string signUp(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30, 0);
  json in = {
      {"company_name", "Load shop"}, {"email", "load@example.com"}, {"password", "correct horse"}};
  auto r = c.Post("/api/v1/auth/signup", in.dump(), "application/json");
  if (!r || r->status != 201) return "";
  return json::parse(r->body, nullptr, false).value("access_token", "");
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

std::string latency(std::vector<double> v) {
  if (v.empty()) return "none";
  const double worst = *std::max_element(v.begin(), v.end());
  char text[128];
  std::snprintf(text, sizeof text, "p50 %.1f ms, p99 %.1f ms, worst %.0f ms (%zu)",
                percentile(v, 0.50), percentile(v, 0.99), worst, v.size());
  return text;
}

// Runs the terminals against `clouds` (already started on fresh data) and prints the figures.
void load(const char* name, std::vector<Cloud>& clouds, double seconds, int terminals) {
  const std::string token = signUp(clouds.front().port);
  if (token.empty()) {
    std::printf("%s: could not sign the tenant up; skipped\n", name);
    return;
  }
  std::vector<Terminal> all(static_cast<size_t>(terminals));
  const auto begin = Clock::now() + 200ms;
  const auto end =
      begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int i = 0; i < terminals; ++i) {
    Terminal& t = all[static_cast<size_t>(i)];
    char id[32];
    std::snprintf(id, sizeof id, "load-till-%03d", i);
    t.id = id;
    // Behind a load balancer: terminal i talks to process i mod n.
    t.client = std::make_unique<httplib::Client>(
        "127.0.0.1", clouds[static_cast<size_t>(i) % clouds.size()].port);
    t.client->set_keep_alive(true);
    t.client->set_tcp_nodelay(true);
    t.client->set_connection_timeout(5, 0);
    t.client->set_read_timeout(30, 0);
    // Spread over the first period, as terminals started at different times.
    t.nextPush = begin + kPushEvery * i / terminals;
    t.nextPull = begin + kPullEvery * i / terminals;
  }

  std::atomic<bool> sampling{true};
  std::vector<Usage> peak(clouds.size());
  std::thread sampler([&] {
    while (sampling) {
      for (size_t k = 0; k < clouds.size(); ++k) {
        const Usage u = usageOf(clouds[k].pid);
        peak[k].threads = std::max(peak[k].threads, u.threads);
        peak[k].rssKB = std::max(peak[k].rssKB, u.rssKB);
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  std::vector<Tally> tallies(kClientThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kClientThreads; ++k) {
    std::vector<Terminal*> mine;
    for (int i = k; i < terminals; i += kClientThreads)
      mine.push_back(&all[static_cast<size_t>(i)]);
    threads.emplace_back(drive, std::move(mine), token, end,
                         std::ref(tallies[static_cast<size_t>(k)]));
  }
  for (auto& t : threads) t.join();
  // The load's window, or longer when the last requests ran over it.
  const double took =
      std::max(seconds, std::chrono::duration<double>(Clock::now() - begin).count());
  sampling = false;
  sampler.join();

  Tally sum;
  for (Tally& t : tallies) {
    sum.pushMs.insert(sum.pushMs.end(), t.pushMs.begin(), t.pushMs.end());
    sum.pullMs.insert(sum.pullMs.end(), t.pullMs.begin(), t.pullMs.end());
    for (const auto& [kind, n] : t.errors) sum.errors[kind] += n;
    sum.ok += t.ok;
    sum.worstLagMs = std::max(sum.worstLagMs, t.worstLagMs);
  }
  std::vector<double> every = sum.pushMs;
  every.insert(every.end(), sum.pullMs.begin(), sum.pullMs.end());
  const double requests = static_cast<double>(every.size());

  std::printf("%s: %zu process%s, %d terminals on %d client threads, %.0f s\n", name, clouds.size(),
              clouds.size() == 1 ? "" : "es", terminals, kClientThreads, took);
  std::printf("  throughput %.1f requests/s (%.1f/s answered 2xx): %zu pushes, %zu pulls\n",
              requests / took, static_cast<double>(sum.ok) / took, sum.pushMs.size(),
              sum.pullMs.size());
  std::printf("  push  %s\n", latency(sum.pushMs).c_str());
  std::printf("  pull  %s\n", latency(sum.pullMs).c_str());
  std::printf("  all   %s\n", latency(every).c_str());
  if (sum.errors.empty()) {
    std::printf("  errors: none\n");
  } else {
    std::printf("  errors:");
    for (const auto& [kind, n] : sum.errors) std::printf(" [%s] %ld", kind.c_str(), n);
    std::printf("\n");
  }
  std::printf("  latest start behind schedule: %.0f ms\n", sum.worstLagMs);
  for (size_t k = 0; k < clouds.size(); ++k)
    std::printf("  zentrel-cloud %zu: peak %ld threads, %.1f MB resident\n", k + 1, peak[k].threads,
                static_cast<double>(peak[k].rssKB) / 1024.0);
  std::fflush(stdout);
}

// Starts `processes` zentrel-cloud on `db`, runs the load, stops them. False when one did
// not start.
bool scenario(const char* name, const std::string& program, const std::string& db,
              const fs::path& dir, int processes, double seconds, int terminals) {
  std::vector<Cloud> clouds;
  bool started = true;
  for (int n = 1; n <= processes && started; ++n) {
    Cloud c = startCloud(program, db, dir, n);
    started = c.port != 0;
    clouds.push_back(c);
  }
  if (started) load(name, clouds, seconds, terminals);
  for (Cloud& c : clouds) stopCloud(c);
  if (!started) std::printf("%s: zentrel-cloud did not start (see %s)\n", name, dir.c_str());
  return started;
}

// A PostgreSQL scenario on a database of its own on $ZENTREL_BENCH_POSTGRES's server.
bool postgresScenario(const char* name, const std::string& program, const fs::path& dir,
                      int processes, double seconds, int terminals, int n) {
  const char* server = std::getenv("ZENTREL_BENCH_POSTGRES");
  if (server == nullptr || *server == '\0') {
    std::printf(
        "%s: skipped, $ZENTREL_BENCH_POSTGRES is not set (bench/cloud_load/run.sh sets it)\n",
        name);
    return true;
  }
  const std::string database =
      "zentrel_cloud_load_" + std::to_string(getpid()) + "_" + std::to_string(n);
  const std::string url = withDatabase(server, database);
  const fs::path log = dir / "postgres.log";
  if (url.empty() || !run({"createdb", "--maintenance-db=" + std::string(server), database}, log)) {
    std::printf("%s: skipped, could not make a database with createdb (see %s)\n", name,
                log.c_str());
    return false;
  }
  // A zentrel-cloud without PostgreSQL storage takes the URL for a file name and makes it,
  // under its working folder: nothing else appears there but its logs.
  auto stray = [&] {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string file = e.path().filename().string();
      if (file.rfind("cloud-", 0) != 0 && file != "appdata" && file != "postgres.log") return true;
    }
    return false;
  };
  bool ok = true;
  std::vector<Cloud> clouds;
  for (int k = 1; k <= processes && ok; ++k) {
    Cloud c = startCloud(program, url, dir, k);
    ok = c.port != 0;
    clouds.push_back(c);
  }
  if (ok && stray()) {
    std::printf("%s: skipped, this zentrel-cloud does not take a PostgreSQL URL for --db\n", name);
  } else if (ok) {
    load(name, clouds, seconds, terminals);
  } else {
    std::printf("%s: zentrel-cloud did not start on PostgreSQL (see %s)\n", name, dir.c_str());
  }
  for (Cloud& c : clouds) stopCloud(c);
  run({"dropdb", "--maintenance-db=" + std::string(server), database}, log);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cloud_load <zentrel-cloud> [seconds] [terminals]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string program = fs::absolute(argv[1]).string();
  const double seconds = argc > 2 ? std::atof(argv[2]) : 30;
  const int terminals = argc > 3 ? std::atoi(argv[3]) : 100;
  if (seconds <= 0 || terminals <= 0) {
    std::fprintf(stderr, "usage: cloud_load <zentrel-cloud> [seconds] [terminals]\n");
    return 2;
  }
  const fs::path root =
      fs::temp_directory_path() / ("zentrel-cloud-load-" + std::to_string(getpid()));
  auto fresh = [&](const char* name) {
    const fs::path dir = root / name;
    fs::create_directories(dir);
    return dir;
  };
  bool ok = true;
  {
    const fs::path dir = fresh("sqlite");
    ok &= scenario("1. sqlite", program, (dir / "cloud.db").string(), dir, 1, seconds, terminals);
  }
  ok &= postgresScenario("2. postgres", program, fresh("postgres"), 1, seconds, terminals, 1);
  ok &= postgresScenario("3. postgres x2", program, fresh("postgres-x2"), 2, seconds, terminals, 2);
  {
    const fs::path dir = fresh("sqlite-x2");
    ok &=
        scenario("4. sqlite x2", program, (dir / "cloud.db").string(), dir, 2, seconds, terminals);
  }
  // The logs stay when something went wrong.
  if (ok) fs::remove_all(root);
  return ok ? 0 : 1;
}
