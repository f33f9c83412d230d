// SyncQueue: the durable queue of cloud writes and its replay. A write the cloud did not
// accept waits here; staff and role changes are queued first and delivered by one sender in
// the order they were made. A change the cloud fails on (a 5xx) waits for its next try with
// a growing delay, holding back only the later changes of its own collection, and is set
// aside as abandoned after kGiveUpAttempts tries; a refusal for good sets it aside at once.
//
// Thread-safety: every member may be called from any thread. Drains take drainMu_, so two
// never overlap; the background sender's state has senderMu_.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "cloud/requests.h"

namespace zentrel::cloud {

class SyncQueue {
 public:
  explicit SyncQueue(Requests& requests) : r_(requests) {}
  SyncQueue(const SyncQueue&) = delete;
  SyncQueue& operator=(const SyncQueue&) = delete;

  // After a write was tried: queues it unless the cloud accepted it (2xx).
  void queueIfNotDelivered(const Result<HttpResponse>& sent, const std::string& method,
                           const std::string& path, const std::string& body);
  // Puts a write at the end of the queue and has the sender deliver the queue (sendQueued),
  // so that writes reach the cloud in the order they were made.
  void queueChange(const std::string& method, const std::string& path, const std::string& body);
  // Delivers the queue in the background, one drain at a time, until it is empty or a
  // drain stops; a call while the sender runs makes it go round once more.
  void sendQueued();
  // One drain of at most kQueueBatch tasks; waits for a drain already running.
  void drainSyncQueue(const models::TenantConfig& cfg);
  nlohmann::json GetPendingSyncChanges();
  // How long a change waits after its n-th failed try before the next one.
  static std::chrono::seconds retryDelay(int attempts);
  nlohmann::json GetAbandonedSyncChanges();
  Status DismissAbandonedSyncChange(uint64_t id);

 private:
  // Inserts a task at the end of the queue (with its body's clear PIN, if any, removed).
  void storeTask(const std::string& method, const std::string& path, const std::string& body);
  void noteSyncAttempt(const std::string& reason, bool permanent, const models::SyncTask& task);
  // One drain under drainMu_; true when it delivered or set aside a whole batch, so more
  // tasks may wait.
  bool drainBatch(const models::TenantConfig& cfg);
  // After the cloud accepted a staff user write: keeps the cloud's ID of the user.
  void noteCloudUser(const models::SyncTask& task, const std::string& answer);
  void dropSyncTask(const std::string& reason, const models::SyncTask& task);

  Requests& r_;
  std::mutex drainMu_;  // held by a drain of the sync queue
  std::mutex senderMu_;
  bool senderRunning_ = false;  // GUARDED_BY(senderMu_)
  bool senderAgain_ = false;    // GUARDED_BY(senderMu_)
};

}  // namespace zentrel::cloud
