/*
 * Builds the phone checkout link from the cloud's answer and keeps the last good one. Get runs the
 * caller's fetch, stores each success under mu_, and falls back to the stored link when a fetch
 * fails while that link is still young.
 */
#include "edge/checkout_link.h"

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace zentrel::edge {

Result<CheckoutLink> ParseCheckoutLinkAnswer(const std::string& baseURL, const std::string& body) {
  const Error invalid("invalid checkout link response");
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return invalid;
  try {
    // value() throws type_error when a key is present with the wrong type, which is caught below.
    // A missing key gives 0 or empty, so a token-only answer yields
    // "<base>/checkout/0/0?t=0&token=...".
    uint64_t tenant = j.value("tenant_id", uint64_t{0});
    uint64_t branch = j.value("branch_id", uint64_t{0});
    std::string terminal = j.value("terminal_id", std::string());
    int64_t t = j.value("t", int64_t{0});
    std::string token = j.value("token", std::string());
    if (token.empty()) return invalid;
    CheckoutLink out;
    out.Link = baseURL + "/checkout/" + std::to_string(tenant) + "/" + std::to_string(branch) +
               "?t=" + std::to_string(t) + "&token=" + QueryEscaped(token);
    if (!terminal.empty()) out.Link += "&terminal=" + QueryEscaped(terminal);
    out.Issued = Time(t, 0, 0);
    return out;
  } catch (const nlohmann::json::exception&) {
    return invalid;
  }
}

CheckoutLinkCache::CheckoutLinkCache(ClockPtr clock) : clock_(clock ? std::move(clock) : SystemClock()) {}

Result<std::string> CheckoutLinkCache::Get(const std::function<Result<CheckoutLink>()>& fetch) {
  Result<CheckoutLink> fresh = fetch();
  std::lock_guard lock(mu_);
  if (!fresh.ok()) {
    // Age counts from the cloud's issue time t. Issued at 1000, a failure at 2400 (age 1400)
    // serves the cached link; a failure at 2500 (age 1500) returns the error.
    if (!cached_.Link.empty() &&
        clock_->Now().UnixSeconds() - cached_.Issued.UnixSeconds() < kServeStaleFor.count())
      return cached_.Link;
    return fresh.error();
  }
  cached_ = *fresh;
  return cached_.Link;
}

}  // namespace zentrel::edge
