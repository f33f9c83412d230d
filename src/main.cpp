// Program entry: creates the application object and runs it in the desktop window when a
// display is there, or in the headless bridge (--serve, or no display).
//
//   zentrel            window when a display is available, otherwise the headless bridge
//   zentrel --serve    headless bridge on 127.0.0.1 (prints its address with the token)
//   zentrel --serve --port N
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/config.h"
#include "platform/platform.h"
#include "store/localdb.h"
#include "shell/bridge/bridge.h"
#ifdef ZENTREL_HAVE_DESKTOP
#include "shell/desktop/desktop_shell.h"
#endif

namespace {

// SIGINT and SIGTERM reach a waiter thread through a pipe (a library may start threads
// before main, so blocking signals is not enough); the waiter asks the running shell to
// close and the normal shutdown runs (tasks stopped, logs flushed). A second signal ends
// the process at once.
std::mutex quitMu;
std::function<void()> quitShell;  // GUARDED_BY(quitMu)
int signalPipe[2] = {-1, -1};

void setQuitAction(std::function<void()> action) {
  std::lock_guard lock(quitMu);
  quitShell = std::move(action);
}

void onSignal(int sig) {
  unsigned char b = static_cast<unsigned char>(sig);
  ssize_t n = write(signalPipe[1], &b, 1);  // async-signal-safe
  (void)n;
}

void watchSignals() {
  // A closed pipe (standard error read by a program that went away, a client gone mid-reply)
  // must end the write, not the till.
  std::signal(SIGPIPE, SIG_IGN);
  if (pipe(signalPipe) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::thread([] {
    bool asked = false;
    unsigned char sig = 0;
    while (read(signalPipe[0], &sig, 1) == 1) {
      if (asked) std::_Exit(128 + sig);
      asked = true;
      std::function<void()> quit;
      {
        std::lock_guard lock(quitMu);
        quit = quitShell;
      }
      if (quit)
        quit();
      else
        std::_Exit(128 + sig);
    }
  }).detach();
}

int runHeadless(zentrel::App& app, const zentrel::OperationRegistry& registry, int port) {
  zentrel::bridge::HeadlessBridge bridge(registry, {port, ""});
  if (zentrel::Status s = bridge.Start(); !s.ok()) {
    std::fprintf(stderr, "Error: %s\n", s.error().Message().c_str());
    return 1;
  }
  auto ctx = std::make_shared<zentrel::events::ShellContext>();
  ctx->frontend = bridge.Runtime();
  ctx->events = bridge.Runtime();
  app.startup(ctx);
  std::printf("Zentrel is running headless. Open %s in a browser.\n", bridge.URL().c_str());
  std::fflush(stdout);
  setQuitAction([&bridge] { bridge.Stop(); });
  bridge.Wait();
  app.shutdown(ctx);
  setQuitAction(nullptr);
  bridge.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool serve = false;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serve") == 0) {
      serve = true;
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Zentrel %s\n", zentrel::config::appVersion);
      return 0;
    } else {
      std::fprintf(stderr, "usage: zentrel [--serve [--port N]] [--version]\n");
      return 2;
    }
  }

  watchSignals();
  zentrel::config::LoadProcessConfig();
  zentrel::AppOptions options;
  options.dbPath = zentrel::store::GetDBPath();
  zentrel::App app(std::move(options));
  zentrel::OperationRegistry registry;
  app.RegisterOperations(registry);

  int rc = 0;
#ifdef ZENTREL_HAVE_DESKTOP
  if (!serve && zentrel::platform::DisplayAvailable()) {
    std::printf("Zentrel: opening the desktop window\n");
    std::fflush(stdout);
    zentrel::desktop::ShellCallbacks callbacks{
        [&app](zentrel::events::Context ctx) {
          setQuitAction([ctx] { zentrel::events::Quit(ctx); });
          app.startup(std::move(ctx));
        },
        [&app](zentrel::events::Context ctx) { app.domReady(std::move(ctx)); },
        [&app](zentrel::events::Context ctx) {
          setQuitAction(nullptr);
          app.shutdown(std::move(ctx));
        }};
    zentrel::Status s =
        zentrel::desktop::RunDesktopShell(zentrel::desktop::WindowOptions{}, registry, callbacks);
    if (!s.ok()) {
      std::fprintf(stderr, "Error: %s\n", s.error().Message().c_str());
      rc = 1;
    }
    zentrel::logger::Shutdown();
    return rc;
  }
  if (!serve) std::printf("Zentrel: no display found, starting the headless bridge\n");
#else
  if (!serve)
    std::printf("Zentrel: built without the desktop window, starting the headless bridge\n");
#endif
  rc = runHeadless(app, registry, port);
  zentrel::logger::Shutdown();
  return rc;
}
