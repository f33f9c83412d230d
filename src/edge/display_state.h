// The customer display's one state and its live feed.
//
// DisplayFeed keeps what the customer display shows (mode, store texts, links, and the cart,
// payment and sale-complete values the till sends, kept as opaque JSON) and hands a copy of
// every change to the open event streams. Each stream owns a bounded queue of snapshots: a
// change offered to a full queue is dropped for that stream only (its page polls and catches
// up), so a slow or stalled display never holds back the till or the other displays. The
// number of streams is bounded too; a stream that cannot get a slot is refused.
//
// The program has one feed (DefaultDisplayFeed()); tests make their own.
//
// Thread-safety: every method may be called from any thread. stateMu_ (reader-writer) guards
// the state; subsMu_ guards the subscriber set. A writer copies the state under stateMu_,
// releases it, and only then takes subsMu_ to offer the copy: the two are never held together.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "core/clock.h"
#include "core/timeutil.h"

namespace zentrel::edge {

// What the customer display shows. JSON keys in snake case ("mode", "company_name", ...);
// Cart, Payment and SaleComplete are whatever the till sent, kept as compact JSON text
// (empty for null) so that copying a snapshot for every stream stays cheap.
struct DisplayState {
  std::string Mode = "cart";  // "cart" or "self_checkout"
  std::string Theme = "dark";
  std::string CompanyName = "Zentrel";
  std::string CompanyLogo;
  std::string BranchName = "Main Branch";
  std::string TerminalName = "Terminal #01";
  std::string TenantReference;
  std::string Currency = "\xe2\x82\xa6";  // the naira sign
  std::string MobileURL;
  std::string CloudCheckoutURL;
  std::string Cart;
  std::string Payment;
  std::string SaleComplete;
  Time UpdatedAt;
};

void to_json(nlohmann::json& j, const DisplayState& s);

// The state as one line of JSON for an event stream or a page: <, > and & (and U+2028/2029)
// escaped so that the text is safe inside HTML and can never end a script block.
std::string DisplayStateJSON(const DisplayState& s);

// Event types the till sends.
inline constexpr const char* kCartUpdate = "CART_UPDATE";
inline constexpr const char* kCartCleared = "CART_CLEARED";
inline constexpr const char* kPaymentPending = "PAYMENT_PENDING";
inline constexpr const char* kSaleCompleted = "SALE_COMPLETED";
inline constexpr const char* kModeChange = "MODE_CHANGE";
inline constexpr const char* kThemeChange = "THEME_CHANGE";
inline constexpr const char* kStoreInfoUpdate = "STORE_INFO_UPDATE";

class DisplayFeed {
 public:
  // Snapshots one stream may have waiting; streams open at once.
  static constexpr size_t kQueueDepth = 10;
  static constexpr size_t kMaxStreams = 32;

  // One open event stream: its queue of snapshots. Wait() returns the next snapshot, or
  // nothing when `timeout` passed first or the subscription was closed.
  class Subscription {
   public:
    std::optional<DisplayState> Wait(std::chrono::milliseconds timeout);
    bool Closed() const;

   private:
    friend class DisplayFeed;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<DisplayState> queue_;  // GUARDED_BY(mu_); at most kQueueDepth
    bool closed_ = false;             // GUARDED_BY(mu_)
    // Offers a snapshot without waiting; false when the queue was full or closed.
    bool offer(const DisplayState& s);
    void close();
  };
  using SubscriptionPtr = std::shared_ptr<Subscription>;

  explicit DisplayFeed(ClockPtr clock = SystemClock());

  // Strings replace their field only when not empty; the three values replace theirs as
  // given (null included). Stamps UpdatedAt and notifies.
  void UpdateDisplayState(const std::string& mode, const std::string& companyName,
                          const std::string& companyLogo, const std::string& branchName,
                          const nlohmann::json& cart, const nlohmann::json& payment,
                          const nlohmann::json& saleComplete);
  // Set the phone link / the cloud checkout link (empty clears); notify; UpdatedAt unchanged.
  void SetMobileURL(const std::string& link);
  void SetCloudCheckoutURL(const std::string& link);
  // Applies one event from the till (see the types above; any other type changes only
  // UpdatedAt), stamps UpdatedAt and notifies.
  void BroadcastDisplayEvent(const std::string& type, const nlohmann::json& payload);
  DisplayState GetCurrentDisplayState() const;

  // Store texts and the graphical mode read at start-up; neither notifies nor stamps.
  struct Seed {
    std::string CompanyName, CompanyLogo, BranchName, TerminalName, TenantReference, Mode;
  };
  void ApplySeed(const Seed& seed);

  // A new stream: nothing when kMaxStreams are open. The caller sends the current state
  // first, then what Wait() gives, and calls Unsubscribe when the client is gone.
  SubscriptionPtr Subscribe();
  void Unsubscribe(const SubscriptionPtr& sub);
  // Closes every stream (the server is stopping): their waits return at once.
  void CloseAll();
  size_t StreamCount() const;

 private:
  template <typename Change>
  void write(bool stamp, Change&& change);
  void notify(const DisplayState& copy);

  ClockPtr clock_;
  mutable std::shared_mutex stateMu_;
  DisplayState state_;  // GUARDED_BY(stateMu_)
  mutable std::mutex subsMu_;
  std::set<SubscriptionPtr> subs_;  // GUARDED_BY(subsMu_)
};

// The program's one feed.
DisplayFeed& DefaultDisplayFeed();

}  // namespace zentrel::edge
