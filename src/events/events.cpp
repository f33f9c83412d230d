#include "events/events.h"

#include <nlohmann/json.hpp>

namespace zentrel::events {

bool hasShellRuntime(const Context& ctx) { return ctx && ctx->frontend && ctx->events; }

void Emit(const Context& ctx, const std::string& name, const std::vector<nlohmann::json>& payloads) {
  if (!hasShellRuntime(ctx)) return;
  try {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& p : payloads) arr.push_back(p);
    ctx->events->EmitEvent(name, arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    // A shell failure must never reach the caller.
  }
}

void Emit(const Context& ctx, const std::string& name) { Emit(ctx, name, {}); }

void BrowserOpenURL(const Context& ctx, const std::string& url) {
  if (!hasShellRuntime(ctx)) return;
  try {
    ctx->frontend->OpenURL(url);
  } catch (...) {
  }
}

void Quit(const Context& ctx) {
  if (!hasShellRuntime(ctx)) return;
  try {
    ctx->frontend->Quit();
  } catch (...) {
  }
}

}  // namespace zentrel::events
