// The cloud checkout link: the link a shopper's phone opens to pay online, issued by the
// tenant's cloud server, and the cache that serves the last one while the cloud cannot be
// reached (for up to 1500 seconds after the cloud issued it).
//
// Thread-safety: CheckoutLinkCache may be shared; mu_ is held only to read or write the
// cache, never while the link is being fetched.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "core/result.h"
#include "core/timeutil.h"

namespace zentrel::edge {

struct CheckoutLink {
  std::string Link;
  Time Issued;
};

// The link in a 200 answer of the cloud's checkout-link endpoint: "<base>/checkout/<tenant>/
// <branch>?t=<t>&token=<token>" plus "&terminal=<id>" when the answer names a terminal.
// "invalid checkout link response" for a body that does not decode or has no token.
Result<CheckoutLink> ParseCheckoutLinkAnswer(const std::string& baseURL, const std::string& body);

class CheckoutLinkCache {
 public:
  static constexpr std::chrono::seconds kServeStaleFor{1500};

  explicit CheckoutLinkCache(ClockPtr clock = SystemClock());

  // Fetches a new link (outside the lock); on success caches and returns it; on failure
  // returns the cached link while it is younger than kServeStaleFor, else the fetch's error.
  Result<std::string> Get(const std::function<Result<CheckoutLink>()>& fetch);

 private:
  ClockPtr clock_;
  std::mutex mu_;
  CheckoutLink cached_;  // GUARDED_BY(mu_)
};

}  // namespace zentrel::edge
