// A cart change at the till to its arrival on the display pages: 5 display clients hold the
// event stream open on 127.0.0.1 while the till sends 1,000 cart changes, one after another
// (each waits until every client has it, as a cashier scans one item at a time). The cart
// arrives as the page operation gets it (JSON text) and is decoded, applied and fanned out.
//
// Printed: the median and 99th percentile per client (change sent to event parsed), and of
// the slowest of the 5 for each change.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "edge/edge_server.h"

namespace zentrel::edge {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 5;
constexpr int kChanges = 1000;

struct Arrivals {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<Clock::time_point>> at;  // [client][change]
  std::vector<int> seen;                           // last change each client saw
  std::atomic<bool> stop{false};
};

// A cart the size of a busy basket: 12 lines.
std::string cartText(int seq) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 12; ++i)
    items.push_back({{"product_id", i + 1}, {"variant_id", 100 + i}, {"qty", 1 + (seq + i) % 3},
                     {"unit_price", 450.5 + i}, {"name", "Item " + std::to_string(i)}, {"sku", "SKU-" + std::to_string(i)}});
  return nlohmann::json{{"seq", seq}, {"items", items}, {"subtotal", 9000}, {"total", 9675}, {"tax", 675}, {"taxRate", 7.5}}.dump();
}

void reader(int port, int client, Arrivals& arrivals) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(std::chrono::seconds(60));
  std::string buffer;
  c.Get("/api/display/events", {{"X-Zentrel-Edge", EdgeSessionToken()}}, [&](const char* data, size_t len) {
    buffer.append(data, len);
    for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
      std::string event = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      auto at = event.find("data:");
      if (at == std::string::npos) continue;
      auto state = nlohmann::json::parse(event.substr(at + 5));
      const auto& cart = state["cart"];
      int seq = cart.is_object() ? cart.value("seq", -1) : -1;
      std::lock_guard lock(arrivals.mu);
      if (seq >= 0) arrivals.at[client][seq] = Clock::now();
      arrivals.seen[client] = std::max(arrivals.seen[client], seq);
      arrivals.cv.notify_all();
    }
    return !arrivals.stop;
  });
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

void BM_CartChangeToDisplays(benchmark::State& state) {
  DisplayFeed feed;
  EdgeServerOptions options;
  options.bindHost = "127.0.0.1";
  options.tls = false;
  options.addresses = [] { return std::vector<std::string>{}; };
  EdgeServer server(nullptr, nullptr, nullptr, feed, options);
  if (!server.Start().ok()) {
    state.SkipWithError("the edge server did not start");
    return;
  }
  Arrivals arrivals;
  arrivals.at.assign(kClients, std::vector<Clock::time_point>(kChanges));
  arrivals.seen.assign(kClients, -2);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back(reader, server.GetLocalHTTPPort(), i, std::ref(arrivals));
  {
    // Every client has its first event (the current state) before the changes start.
    std::unique_lock lock(arrivals.mu);
    arrivals.cv.wait(lock, [&] {
      return std::all_of(arrivals.seen.begin(), arrivals.seen.end(), [](int s) { return s >= -1; });
    });
  }

  std::vector<double> perClient, slowest;
  int seq = 0;
  for (auto _ : state) {
    std::string text = cartText(seq);
    auto sent = Clock::now();
    feed.BroadcastDisplayEvent(kCartUpdate, nlohmann::json::parse(text));
    std::unique_lock lock(arrivals.mu);
    arrivals.cv.wait(lock, [&] {
      return std::all_of(arrivals.seen.begin(), arrivals.seen.end(), [&](int s) { return s >= seq; });
    });
    double worst = 0;
    for (int c = 0; c < kClients; ++c) {
      double us = std::chrono::duration<double, std::micro>(arrivals.at[c][seq] - sent).count();
      perClient.push_back(us);
      worst = std::max(worst, us);
    }
    slowest.push_back(worst);
    ++seq;
  }
  state.counters["median_us"] = percentile(perClient, 0.50);
  state.counters["p99_us"] = percentile(perClient, 0.99);
  state.counters["all5_median_us"] = percentile(slowest, 0.50);
  state.counters["all5_p99_us"] = percentile(slowest, 0.99);

  arrivals.stop = true;
  feed.BroadcastDisplayEvent(kCartCleared, nullptr);  // wakes the readers to hang up
  server.Stop();
  for (auto& t : clients) t.join();
}

BENCHMARK(BM_CartChangeToDisplays)->Iterations(kChanges)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace zentrel::edge

BENCHMARK_MAIN();
