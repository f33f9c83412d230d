// Program entry: creates the application object and runs it in the desktop window when a
// display is there, or in the headless bridge (--serve, or no display).
//
//   zentrel            window when a display is available, otherwise the headless bridge
//   zentrel --serve    headless bridge on 127.0.0.1 (prints its address with the token)
//   zentrel --serve --port N
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/config.h"
#include "platform/platform.h"
#include "shell/bridge/bridge.h"
#ifdef ZENTREL_HAVE_DESKTOP
#include "shell/desktop/desktop_shell.h"
#endif

namespace {

zentrel::bridge::HeadlessBridge* activeBridge = nullptr;

void onSignal(int) {
  // Only async-signal-safe work here: wake a thread that stops the bridge.
  static std::atomic<bool> once{false};
  if (once.exchange(true)) std::_Exit(130);
  std::thread([] {
    if (activeBridge) activeBridge->Stop();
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
  activeBridge = &bridge;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  bridge.Wait();
  app.shutdown(ctx);
  bridge.Stop();
  activeBridge = nullptr;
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

  zentrel::config::LoadProcessConfig();
  zentrel::App app;
  zentrel::OperationRegistry registry;
  app.RegisterOperations(registry);

  int rc = 0;
#ifdef ZENTREL_HAVE_DESKTOP
  if (!serve && zentrel::platform::DisplayAvailable()) {
    std::printf("Zentrel: opening the desktop window\n");
    std::fflush(stdout);
    zentrel::desktop::ShellCallbacks callbacks{
        [&app](zentrel::events::Context ctx) { app.startup(std::move(ctx)); },
        [&app](zentrel::events::Context ctx) { app.domReady(std::move(ctx)); },
        [&app](zentrel::events::Context ctx) { app.shutdown(std::move(ctx)); }};
    zentrel::Status s = zentrel::desktop::RunDesktopShell(zentrel::desktop::WindowOptions{}, registry, callbacks);
    if (!s.ok()) {
      std::fprintf(stderr, "Error: %s\n", s.error().Message().c_str());
      rc = 1;
    }
    zentrel::logger::Shutdown();
    return rc;
  }
  if (!serve) std::printf("Zentrel: no display found, starting the headless bridge\n");
#else
  if (!serve) std::printf("Zentrel: built without the desktop window, starting the headless bridge\n");
#endif
  rc = runHeadless(app, registry, port);
  zentrel::logger::Shutdown();
  return rc;
}
