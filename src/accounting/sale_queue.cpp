/*
 * Implements the bounded queue of sale ids waiting to be posted. Add appends ids under the mutex,
 * and Drain takes up to batch_ at a time for postSalesToLedger. Clear empties the queue and raises
 * a generation counter that ends a running drain. An Add rejected for lack of room sets a flag,
 * which makes the drain end with one reconcileSalePostings pass.
 */
#include "accounting/sale_queue.h"

#include <vector>

#include "accounting/postings.h"
#include "accounting/reconcile.h"

namespace zentrel::accounting {

bool SalePostingQueue::Add(const std::string& saleID) {
  std::lock_guard lock(mu_);
  if (pending_.size() >= limit_) {
    overflowed_ = true;
    return false;
  }
  pending_.push_back(saleID);
  return true;
}

void SalePostingQueue::Drain(const db::DbPtr& db, std::stop_token stop,
                             const std::function<void()>& afterBatch) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    generation = generation_;
  }
  while (!stop.stop_requested()) {
    std::vector<std::string> batch;
    bool reconcile = false;
    {
      std::lock_guard lock(mu_);
      // A Clear since this drain started ends it before it takes more ids.
      if (generation != generation_) return;
      while (!pending_.empty() && batch.size() < batch_) {
        batch.push_back(std::move(pending_.front()));
        pending_.pop_front();
      }
      if (batch.empty()) {
        reconcile = overflowed_;
        overflowed_ = false;
      }
    }
    if (batch.empty()) {
      if (reconcile && db) {
        const PassResult r = reconcileSalePostings(db, db->Now());
        if (r.booked > 0 && afterBatch) afterBatch();
      }
      return;
    }
    const BatchResult r = postSalesToLedger(db, batch);
    if (r.booked > 0 && afterBatch) afterBatch();
  }
}

void SalePostingQueue::Clear() {
  std::lock_guard lock(mu_);
  pending_.clear();
  overflowed_ = false;
  ++generation_;
}

size_t SalePostingQueue::Pending() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

}  // namespace zentrel::accounting
