// SalePostingQueue: the sales whose ledger posting is due, booked by one poster.
//
// Sale completion adds each committed sale here and asks for one drain (a keyed background
// task, so a burst of sales leads to one drain, not one per sale). A drain books the
// waiting sales several per transaction (postSalesToLedger: each its own balanced entry,
// under the posting lock, skipping sales booked already or voided), so the cost of a
// posting does not grow with the number waiting.
//
// The queue holds at most `limit` sales. A sale that finds it full is not lost: it stays
// unbooked in the database, and the drain runs one sale reconciliation pass when it has
// emptied the queue after such an overflow. Sales left in the queue at shutdown or at a
// crash are booked likewise by the reconciliation pass that start-up runs.
//
// Thread-safety: every method may be called from any thread; drains are meant to run one
// at a time (one keyed task).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "db/database.h"

namespace zentrel::accounting {

class SalePostingQueue {
 public:
  explicit SalePostingQueue(size_t limit = 100000, size_t batch = 16)
      : limit_(limit), batch_(batch == 0 ? 1 : batch) {}

  // Records a committed sale; false when the queue is full (see above). Never fails the
  // sale.
  bool Add(const std::string& saleID);
  // Books what waits, batch by batch, until nothing is left, stop is requested or the
  // queue is cleared. `afterBatch` runs after each batch that booked a sale.
  void Drain(const db::DbPtr& db, std::stop_token stop,
             const std::function<void()>& afterBatch = {});
  // Forgets every waiting sale (a database reset) and ends a running drain after its batch.
  void Clear();
  size_t Pending() const;

 private:
  const size_t limit_;
  const size_t batch_;
  mutable std::mutex mu_;
  std::deque<std::string> pending_;  // GUARDED_BY(mu_)
  bool overflowed_ = false;          // GUARDED_BY(mu_)
  uint64_t generation_ = 0;          // GUARDED_BY(mu_): raised by Clear
};

}  // namespace zentrel::accounting
