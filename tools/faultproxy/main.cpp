// zentrel-faultproxy: the fault-injecting proxy as a program, for trying a terminal against
// a misbehaving link by hand.
//
//   zentrel-faultproxy --target http://127.0.0.1:8787 [--listen-port N] [--seed N]
//                      [--drop-request P] [--drop-answer P] [--duplicate P] [--cut P]
//                      [--status-500 P] [--status-502 P] [--timeout P] [--delay P]
//                      [--max-delay-ms N] [--reorder P] [--reorder-window-ms N]
//                      [--timeout-hold-ms N]
//
// Listens on 127.0.0.1, prints the bound port on a line of its own, and runs until SIGINT
// or SIGTERM; then prints its counters to stderr.
#include <semaphore.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fault_proxy.h"

namespace {

// Counting semaphore that links the signal handler to main: the handler posts to it and main
// blocks on it, because sem_post may be called from inside a signal handler.
sem_t stopSignal;

// Each SIGINT or SIGTERM adds one to the count; main waits for just one, so later signals only
// raise the count.
void onSignal(int) { sem_post(&stopSignal); }

void usage() {
  std::fprintf(
      stderr,
      "usage: zentrel-faultproxy --target URL [options]\n"
      "  --target URL             where requests go, e.g. http://127.0.0.1:8787\n"
      "  --listen-port N          port on 127.0.0.1 (default 0: a free one)\n"
      "  --seed N                 seed of the fault draws (default 1)\n"
      "  --drop-request P         rates 0..1 per request of each fault\n"
      "  --drop-answer P\n"
      "  --duplicate P\n"
      "  --cut P\n"
      "  --status-500 P\n"
      "  --status-502 P\n"
      "  --timeout P\n"
      "  --delay P\n"
      "  --reorder P\n"
      "  --max-delay-ms N         longest delay (default 200)\n"
      "  --reorder-window-ms N    longest reorder hold (default 200)\n"
      "  --timeout-hold-ms N      how long an unanswered request is held (default 30000)\n");
}

}  // namespace

// Flags are read left to right and a repeated flag overrides the earlier one, e.g. "--seed 3
// --seed 7" runs with seed 7. Exit codes: 0 for help, 2 for bad usage, 1 when the proxy cannot
// start.
int main(int argc, char** argv) {
  using namespace zentrel::faultproxy;
  std::string target;
  int port = 0;
  uint64_t seed = 1;
  FaultPlan plan;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the flag's argument by advancing i past it. If the flag is the last word, it exits
    // with 2 right here, outside the try below.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    // "--max-delay-ms 50" gives milliseconds(50).
    auto millis = [&]() { return std::chrono::milliseconds(std::stoll(value())); };
    // std::stoi, stoull, stod and stoll throw std::invalid_argument or std::out_of_range on an
    // unparsable number; those are caught below and reported as bad usage.
    try {
      if (a == "--target") {
        target = value();
      } else if (a == "--listen-port") {
        port = std::stoi(value());
      } else if (a == "--seed") {
        seed = std::stoull(value());
      } else if (a == "--drop-request") {
        plan.dropRequest = std::stod(value());
      } else if (a == "--drop-answer") {
        plan.dropAnswer = std::stod(value());
      } else if (a == "--duplicate") {
        plan.duplicateRequest = std::stod(value());
      } else if (a == "--cut") {
        plan.cut = std::stod(value());
      } else if (a == "--status-500") {
        plan.status500 = std::stod(value());
      } else if (a == "--status-502") {
        plan.status502 = std::stod(value());
      } else if (a == "--timeout") {
        plan.timeout = std::stod(value());
      } else if (a == "--delay") {
        plan.delay = std::stod(value());
      } else if (a == "--reorder") {
        plan.reorder = std::stod(value());
      } else if (a == "--max-delay-ms") {
        plan.maxDelay = millis();
      } else if (a == "--reorder-window-ms") {
        plan.reorderWindow = millis();
      } else if (a == "--timeout-hold-ms") {
        plan.timeoutHold = millis();
      } else {
        usage();
        // "--help" and "-h" have no branch of their own and land here. They print usage and exit
        // 0; any other unknown word exits 2.
        return a == "--help" || a == "-h" ? 0 : 2;
      }
    } catch (const std::exception&) {
      usage();
      return 2;
    }
  }
  // The target is the only required flag, so running with no arguments at all ends here with
  // usage.
  if (target.empty()) {
    usage();
    return 2;
  }

  // Signals are counted from here on, before the port is announced.
  sem_init(&stopSignal, 0, 0);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  // The plan and seed are fixed at construction, so the fault draws repeat for the same seed and
  // the same order of requests.
  FaultProxy proxy(target, plan, seed);
  auto bound = proxy.Start(port);
  if (!bound.ok()) {
    std::fprintf(stderr, "zentrel-faultproxy: %s\n", bound.error().Message().c_str());
    return 1;
  }
  // The port goes out alone on its line and is flushed at once. When stdout is a pipe it is fully
  // buffered, and a parent process waiting for the port would otherwise not see it.
  std::printf("%d\n", *bound);
  std::fflush(stdout);

  // A sem_wait interrupted by a signal returns nonzero without taking the count, so it is retried
  // until it actually consumes a post.
  while (sem_wait(&stopSignal) != 0) {
  }
  // Stop joins the proxy's thread first, so the counters read afterwards no longer change.
  proxy.Stop();
  FaultCounters c = proxy.Counters();
  // uint64_t need not be unsigned long long, so each value is cast to match %llu.
  std::fprintf(
      stderr,
      "connections %llu, refused %llu, requests %llu, forwarded %llu, dropped requests "
      "%llu, dropped answers %llu, duplicated %llu, cut %llu, injected 5xx %llu, timed "
      "out %llu, delayed %llu, reordered %llu, websockets %llu, target failures %llu\n",
      static_cast<unsigned long long>(c.connections), static_cast<unsigned long long>(c.refused),
      static_cast<unsigned long long>(c.requests), static_cast<unsigned long long>(c.forwarded),
      static_cast<unsigned long long>(c.droppedRequests),
      static_cast<unsigned long long>(c.droppedAnswers),
      static_cast<unsigned long long>(c.duplicated), static_cast<unsigned long long>(c.cut),
      static_cast<unsigned long long>(c.injected5xx), static_cast<unsigned long long>(c.timedOut),
      static_cast<unsigned long long>(c.delayed), static_cast<unsigned long long>(c.reordered),
      static_cast<unsigned long long>(c.websockets),
      static_cast<unsigned long long>(c.targetFailures));
  return 0;
}
