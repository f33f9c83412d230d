/*
 * Holds the customer display state and passes each change to the open streams. Every mutator goes
 * through write(). It applies a change under the exclusive state lock, may stamp UpdatedAt, and
 * copies the state. Only after that lock is released does notify() offer the copy to each
 * Subscription's bounded queue. Cart, payment and sale-complete values become HTML-safe compact
 * JSON text before the lock is taken, and DisplayStateJSON splices them back in unquoted.
 */
#include "edge/display_state.h"

#include <nlohmann/json.hpp>

namespace zentrel::edge {

namespace {

// Compact JSON safe to place inside HTML: <, > and & (only ever inside string literals in
// a compact dump) and the two JavaScript line separators become \u escapes.
std::string htmlSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  // Works byte by byte on UTF-8. U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9, and the i
  // + 2 check makes sure both follow bytes exist. A lone E2 is copied unchanged.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string dumpSafe(const nlohmann::json& j) {
  // error_handler_t::replace turns invalid UTF-8 in till text into U+FFFD instead of letting
  // dump() throw.
  return htmlSafe(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The stored form of an opaque value: empty for null.
std::string stored(const nlohmann::json& value) {
  // DisplayStateJSON later writes empty text as JSON null, so a null payload clears its field.
  return value.is_null() ? std::string() : dumpSafe(value);
}

// "From a key": the key's value only when it is a non-empty string.
void fromKey(const nlohmann::json& payload, const char* key, std::string& field) {
  auto it = payload.find(key);
  if (it != payload.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    field = it->get<std::string>();
}

void setIfNotEmpty(std::string& field, const std::string& value) {
  if (!value.empty()) field = value;
}

// Holds only the plain string fields and UpdatedAt; DisplayStateJSON appends the three opaque
// values as raw text.
nlohmann::json scalars(const DisplayState& s) {
  return nlohmann::json{{"mode", s.Mode},
                        {"theme", s.Theme},
                        {"company_name", s.CompanyName},
                        {"company_logo", s.CompanyLogo},
                        {"branch_name", s.BranchName},
                        {"terminal_name", s.TerminalName},
                        {"tenant_reference", s.TenantReference},
                        {"currency", s.Currency},
                        {"mobile_url", s.MobileURL},
                        {"cloud_checkout_url", s.CloudCheckoutURL},
                        {"updated_at", s.UpdatedAt.JsonText()}};
}

}  // namespace

void to_json(nlohmann::json& j, const DisplayState& s) {
  j = nlohmann::json::parse(DisplayStateJSON(s));
}

std::string DisplayStateJSON(const DisplayState& s) {
  std::string out = dumpSafe(scalars(s));
  // scalars() is always an object, so its dump ends in '}'. Dropping that brace turns
  // {...,"updated_at":"..."} into
  // {...,"updated_at":"...","cart":null,"payment":{...},"sale_complete":null}.
  out.pop_back();  // the closing brace
  auto raw = [&out](const char* key, const std::string& value) {
    out += ",\"";
    out += key;
    out += "\":";
    // The stored text is already compact HTML-safe JSON from dumpSafe, so it goes in unquoted.
    out += value.empty() ? "null" : value;
  };
  raw("cart", s.Cart);
  raw("payment", s.Payment);
  raw("sale_complete", s.SaleComplete);
  out += '}';
  return out;
}

// ---- Subscription ----

std::optional<DisplayState> DisplayFeed::Subscription::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate also covers spurious wake-ups. On timeout, wait_for returns with the predicate
  // still false.
  cv_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); });
  // A closed subscription yields nothing, and close() has already emptied its queue.
  if (closed_ || queue_.empty()) return std::nullopt;
  DisplayState s = std::move(queue_.front());
  queue_.pop_front();
  return s;
}

bool DisplayFeed::Subscription::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool DisplayFeed::Subscription::offer(const DisplayState& s) {
  {
    std::lock_guard lock(mu_);
    // When the queue is full, this snapshot is dropped for this stream only; notify() ignores the
    // result.
    if (closed_ || queue_.size() >= kQueueDepth) return false;
    queue_.push_back(s);
  }
  // Notifying after the lock is released lets the woken Wait take mu_ at once.
  cv_.notify_one();
  return true;
}

void DisplayFeed::Subscription::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
  }
  // Uses notify_all because more than one thread may be in Wait, and each must see closed_.
  cv_.notify_all();
}

// ---- DisplayFeed ----

DisplayFeed::DisplayFeed(ClockPtr clock) : clock_(clock ? std::move(clock) : SystemClock()) {
  // Stamps the default state so that even the first snapshot carries a time.
  state_.UpdatedAt = clock_->Now();
}

template <typename Change>
void DisplayFeed::write(bool stamp, Change&& change) {
  DisplayState copy;
  {
    // The change, the stamp and the copy happen under one exclusive lock, so every snapshot is a
    // state some write completed, never a half-applied one.
    std::unique_lock lock(stateMu_);
    change(state_);
    if (stamp) state_.UpdatedAt = clock_->Now();
    copy = state_;
  }
  // Runs after stateMu_ is released, so stateMu_ and subsMu_ are never held together and offering
  // to streams never blocks readers of the state.
  notify(copy);
}

void DisplayFeed::notify(const DisplayState& copy) {
  std::lock_guard lock(subsMu_);
  // offer never waits, so subsMu_ is held here for one queue push per stream.
  for (const auto& sub : subs_) (void)sub->offer(copy);
}

void DisplayFeed::UpdateDisplayState(const std::string& mode, const std::string& companyName,
                                     const std::string& companyLogo,
                                     const std::string& branchName, const nlohmann::json& cart,
                                     const nlohmann::json& payment,
                                     const nlohmann::json& saleComplete) {
  // Serialised before write() takes stateMu_.
  std::string c = stored(cart), p = stored(payment), sc = stored(saleComplete);
  write(true, [&](DisplayState& s) {
    setIfNotEmpty(s.Mode, mode);
    setIfNotEmpty(s.CompanyName, companyName);
    setIfNotEmpty(s.CompanyLogo, companyLogo);
    setIfNotEmpty(s.BranchName, branchName);
    s.Cart = std::move(c);
    s.Payment = std::move(p);
    s.SaleComplete = std::move(sc);
  });
}

void DisplayFeed::SetMobileURL(const std::string& link) {
  write(false, [&](DisplayState& s) { s.MobileURL = link; });
}

void DisplayFeed::SetCloudCheckoutURL(const std::string& link) {
  write(false, [&](DisplayState& s) { s.CloudCheckoutURL = link; });
}

void DisplayFeed::BroadcastDisplayEvent(const std::string& type, const nlohmann::json& payload) {
  // Serialise outside the lock: the till's cart can be large.
  std::string value = stored(payload);
  write(true, [&](DisplayState& s) {
    // type is a std::string, so == compares its text with the constants. A new cart drops the
    // payment and sale-complete values left from before.
    if (type == kCartUpdate) {
      s.Cart = std::move(value);
      s.Payment.clear();
      s.SaleComplete.clear();
    } else if (type == kCartCleared) {
      s.Cart.clear();
      s.Payment.clear();
      s.SaleComplete.clear();
    } else if (type == kPaymentPending) {
      s.Payment = std::move(value);
      s.SaleComplete.clear();
    } else if (type == kSaleCompleted) {
      // A completed sale keeps only its own value; the cart and payment are cleared.
      s.SaleComplete = std::move(value);
      s.Cart.clear();
      s.Payment.clear();
    } else if (type == kModeChange) {
      // Takes either {"mode":...,"cloudCheckoutUrl":...} or a bare string. Unlike the object form,
      // a bare string is taken even when empty.
      if (payload.is_object()) {
        fromKey(payload, "mode", s.Mode);
        fromKey(payload, "cloudCheckoutUrl", s.CloudCheckoutURL);
      } else if (payload.is_string()) {
        s.Mode = payload.get<std::string>();
      }
    } else if (type == kThemeChange) {
      if (payload.is_object()) {
        fromKey(payload, "theme", s.Theme);
      } else if (payload.is_string()) {
        s.Theme = payload.get<std::string>();
      }
    } else if (type == kStoreInfoUpdate && payload.is_object()) {
      fromKey(payload, "companyName", s.CompanyName);
      // The logo alone may be cleared: any string is taken.
      if (auto it = payload.find("companyLogo"); it != payload.end() && it->is_string())
        s.CompanyLogo = it->get<std::string>();
      fromKey(payload, "branchName", s.BranchName);
      fromKey(payload, "terminalName", s.TerminalName);
      fromKey(payload, "tenantReference", s.TenantReference);
      fromKey(payload, "currency", s.Currency);
      fromKey(payload, "cloudCheckoutUrl", s.CloudCheckoutURL);
      fromKey(payload, "theme", s.Theme);
    }
  });
}

DisplayState DisplayFeed::GetCurrentDisplayState() const {
  // The state is copied under the shared lock, so readers do not block each other.
  std::shared_lock lock(stateMu_);
  return state_;
}

void DisplayFeed::ApplySeed(const Seed& seed) {
  // Holds the exclusive lock but neither stamps nor notifies, so streams see seeded texts only
  // with the next change. Empty seed fields keep the defaults.
  std::unique_lock lock(stateMu_);
  setIfNotEmpty(state_.CompanyName, seed.CompanyName);
  setIfNotEmpty(state_.CompanyLogo, seed.CompanyLogo);
  setIfNotEmpty(state_.BranchName, seed.BranchName);
  setIfNotEmpty(state_.TerminalName, seed.TerminalName);
  setIfNotEmpty(state_.TenantReference, seed.TenantReference);
  setIfNotEmpty(state_.Mode, seed.Mode);
}

DisplayFeed::SubscriptionPtr DisplayFeed::Subscribe() {
  std::lock_guard lock(subsMu_);
  // With 32 subscriptions open, the next caller gets nullptr until one is unsubscribed.
  if (subs_.size() >= kMaxStreams) return nullptr;
  auto sub = std::make_shared<Subscription>();
  subs_.insert(sub);
  return sub;
}

void DisplayFeed::Unsubscribe(const SubscriptionPtr& sub) {
  if (!sub) return;
  std::lock_guard lock(subsMu_);
  // Erasing before close() stops notify from offering to this subscription. close() then wakes any
  // thread blocked in its Wait. A second Unsubscribe only closes again.
  subs_.erase(sub);
  sub->close();
}

void DisplayFeed::CloseAll() {
  std::lock_guard lock(subsMu_);
  // Every waiter wakes and sees closed_; the feed keeps no pointer to them afterwards.
  for (const auto& sub : subs_) sub->close();
  subs_.clear();
}

size_t DisplayFeed::StreamCount() const {
  std::lock_guard lock(subsMu_);
  return subs_.size();
}

DisplayFeed& DefaultDisplayFeed() {
  // A function-local static is built on the first call, and C++ makes that first initialisation
  // thread-safe.
  static DisplayFeed feed;
  return feed;
}

}  // namespace zentrel::edge
