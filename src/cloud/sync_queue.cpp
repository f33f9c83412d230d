// The durable queue of cloud writes and its replay. Staff and role changes are put in the
// queue first and delivered by one background sender, oldest first, so a later change never
// overtakes an earlier one; writes that were tried directly are queued only when they did not
// go through.
#include <nlohmann/json.hpp>

#include "cloud/sync_queue.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/config.h"
#include "models/staff.h"

namespace zentrel::cloud {

using nlohmann::json;

namespace {

// Whether a try failed on the change itself: the cloud answered it with an error of its own
// ("server returned 503", a 408). Only those make a change wait its growing delay and count
// towards giving up. A change that could not be sent at all, or that waited for the
// terminal's standing (401, 423, 426) or the cloud's pace (429), goes as soon as the cloud
// takes changes again.
bool failedAtTheCloud(const std::string& reason) {
  static const std::string prefix = "server returned ";
  if (reason.rfind(prefix, 0) != 0) return false;
  const long status = std::strtol(reason.c_str() + prefix.size(), nullptr, 10);
  return status >= 500 || status == 408;
}

bool permanentRefusal(long status) {
  return status == 400 || status == 403 || status == 404 || status == 409 || status == 410 ||
         status == 413 || status == 422;
}

// A queued body is kept on disk until it is delivered; a clear PIN must never be among it
// (the cloud takes "pin_hash" only).
std::string withoutClearPin(const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("pin")) return body;
  j.erase("pin");
  return j.dump();
}

std::string utcSeconds(const Time& t) {
  Time u = Time(t.UnixSeconds(), 0, 0);
  return u.JsonText();
}

}  // namespace

void SyncQueue::queueIfNotDelivered(const Result<HttpResponse>& sent, const std::string& method,
                                const std::string& path, const std::string& body) {
  if (sent.ok() && sent->status >= 200 && sent->status < 300) return;
  storeTask(method, path, body);
}

void SyncQueue::storeTask(const std::string& method, const std::string& path,
                      const std::string& body) {
  db::DbPtr d = r_.database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  models::SyncTask task;
  task.Method = method;
  task.Endpoint = path;
  task.Payload = withoutClearPin(body);
  task.CreatedAt = r_.now();
  if (Status s = db::Create(**lease, task); !s.ok()) {
    logger::Warn("could not queue a change for the cloud",
                 {logger::Str("method", method), logger::Str("path", path), logger::Err(s.error())});
  }
}

void SyncQueue::queueChange(const std::string& method, const std::string& path,
                        const std::string& body) {
  // Nothing is sent here: the queue is the order.
  storeTask(method, path, body);
  sendQueued();
}

void SyncQueue::sendQueued() {
  {
    std::lock_guard lock(senderMu_);
    if (senderRunning_) {
      senderAgain_ = true;
      return;
    }
    senderRunning_ = true;
    senderAgain_ = false;
  }
  r_.spawn("send queued changes", [this] {
    for (;;) {
      try {
        if (auto cfg = r_.firstConfig(); cfg.ok()) {
          while (drainBatch(*cfg)) {
          }
        }
      } catch (const std::exception& e) {
        logger::Error("the sync queue's sender stopped", {logger::Str("reason", e.what())});
      }
      std::lock_guard lock(senderMu_);
      if (!senderAgain_) {
        senderRunning_ = false;
        return;
      }
      senderAgain_ = false;
    }
  });
}

void SyncQueue::noteCloudUser(const models::SyncTask& task, const std::string& answer) {
  if (task.Method == "DELETE" || task.Endpoint.rfind("/api/v1/tenant/users", 0) != 0) return;
  json sent = json::parse(task.Payload, nullptr, false);
  json got = json::parse(answer, nullptr, false);
  if (!sent.is_object() || !got.is_object()) return;
  auto number = [](const json& j, const char* key) -> uint64_t {
    return j.contains(key) && j[key].is_number_unsigned() ? j[key].get<uint64_t>() : 0;
  };
  const uint64_t localID = number(sent, "id");
  const uint64_t cloudID = number(got, "cloud_id");
  if (localID == 0 || cloudID == 0) return;
  db::DbPtr d = r_.database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  (void)db::UpdateColumns(**lease, models::User::Spec(), db::V(localID),
                          {{"cloud_id", db::V(cloudID)}});
}

void SyncQueue::noteSyncAttempt(const std::string& reason, bool permanent,
                            const models::SyncTask& task) {
  if (permanent) {
    dropSyncTask(reason, task);
    return;
  }
  // A change the cloud keeps failing on is set aside after its last try, where staff can
  // see it, instead of waiting in the queue for good. Tries that found no cloud at all do
  // not count towards this: a till offline for days loses nothing.
  if (failedAtTheCloud(reason) && task.Attempts + 1 >= kGiveUpAttempts) {
    models::SyncTask counted = task;
    counted.Attempts = task.Attempts + 1;
    dropSyncTask(Format("gave up after %d attempts: %s", counted.Attempts, reason.c_str()), counted);
    return;
  }
  db::DbPtr d = r_.database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  (void)db::UpdateColumns(**lease, models::SyncTask::Spec(), db::V(task.ID),
                          {{"attempts", db::V(task.Attempts + 1)},
                           {"last_error", db::V(reason)},
                           {"last_tried_at", db::V(utcSeconds(r_.now()))}});
}

void SyncQueue::dropSyncTask(const std::string& reason, const models::SyncTask& task) {
  logger::Warn("abandoning a queued change", {logger::Str("method", task.Method),
                                               logger::Str("path", task.Endpoint),
                                               logger::Str("reason", reason)});
  db::DbPtr d = r_.database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  models::AbandonedSyncChange gone;
  gone.Method = task.Method;
  gone.Endpoint = task.Endpoint;
  gone.Payload = task.Payload;
  gone.Reason = reason;
  gone.Attempts = task.Attempts;
  gone.AbandonedAt = r_.now();
  if (Status s = db::Create(**lease, gone); !s.ok()) {
    logger::Warn("could not record the abandoned change", {logger::Err(s.error())});
  }
  (void)(*lease)->Run("DELETE FROM sync_tasks WHERE id = ?", {db::V(task.ID)});
}

void SyncQueue::drainSyncQueue(const models::TenantConfig& cfg) { (void)drainBatch(cfg); }

namespace {

// The collection a change writes to ("/api/v1/tenant/users" for "/api/v1/tenant/users/7"):
// changes of one collection are delivered in the order they were made.
std::string collectionOf(const std::string& endpoint) {
  size_t cut = 0;
  for (int segments = 0; segments < 4 && cut != std::string::npos; ++segments)
    cut = endpoint.find('/', cut + 1);
  return cut == std::string::npos ? endpoint : endpoint.substr(0, cut);
}

// Statuses that say something about this terminal or the cloud as a whole rather than
// about one change: the drain stops and everything waits for the next one.
bool stopsTheDrain(long status) { return status == 401 || status == 423 || status == 426 || status == 429; }

}  // namespace

std::chrono::seconds SyncQueue::retryDelay(int attempts) {
  // 30 s, 1 min, 2 min, ... up to half an hour; the exponent is capped before shifting.
  const int n = std::clamp(attempts - 1, 0, 6);
  return std::min(std::chrono::seconds(30) * (1 << n), std::chrono::seconds(1800));
}

bool SyncQueue::drainBatch(const models::TenantConfig& cfg) {
  std::lock_guard drain(drainMu_);
  try {
    std::vector<models::SyncTask> tasks;
    {
      db::DbPtr d = r_.database();
      if (!d) return false;
      auto lease = d->Acquire();
      if (!lease.ok()) return false;
      auto rows = db::Query<models::SyncTask>(**lease)
                      .Order("created_at ASC, id ASC")
                      .Limit(kQueueBatch)
                      .All();
      if (!rows.ok() || rows->empty()) return false;
      tasks = std::move(*rows);
    }
    const Time now = r_.now();
    // Collections held behind a change that is waiting for its next try.
    std::set<std::string> held;
    for (const auto& task : tasks) {
      const std::string collection = collectionOf(task.Endpoint);
      if (held.count(collection) > 0) continue;
      if (task.Attempts > 0 && failedAtTheCloud(task.LastError)) {
        auto tried = Time::Parse(task.LastTriedAt);
        if (tried && now < tried->Add(retryDelay(task.Attempts))) {
          held.insert(collection);
          continue;
        }
      }
      HttpRequest req = r_.baseRequest(task.Method, task.Endpoint);
      if (task.Endpoint.rfind('/', 0) != 0) {
        dropSyncTask(Format("unusable request: path %s does not start with \"/\"",
                            Quote(task.Endpoint).c_str()),
                     task);
        continue;
      }
      if (Status s = checkCloudURL(req.url); !s.ok()) {
        dropSyncTask(Format("unusable request: %s", s.error().Message().c_str()), task);
        continue;
      }
      req.SetBody(task.Payload);
      req.SetHeader("Content-Type", "application/json");
      r_.authorizeCloudRequest(req, cfg);
      auto sent = r_.Send(req, kQueueRequestLimit);
      if (!sent.ok()) {
        // No answer at all: most likely nothing would get through now.
        noteSyncAttempt(sent.error().Message(), false, task);
        return false;
      }
      const long st = sent->status;
      if (st >= 200 && st < 300) {
        noteCloudUser(task, sent->body);
        db::DbPtr d = r_.database();
        if (!d) return false;
        auto lease = d->Acquire();
        if (!lease.ok()) return false;
        (void)(*lease)->Run("DELETE FROM sync_tasks WHERE id = ?", {db::V(task.ID)});
      } else if (permanentRefusal(st)) {
        dropSyncTask(Format("server refused with %ld", st), task);
      } else if (stopsTheDrain(st)) {
        noteSyncAttempt(Format("server returned %ld", st), false, task);
        return false;
      } else {
        // This change failed (a 5xx, a time-out answer): it waits for its next try, and the
        // later changes of its collection wait behind it; the others go on.
        noteSyncAttempt(Format("server returned %ld", st), false, task);
        if (task.Attempts + 1 < kGiveUpAttempts) held.insert(collection);
      }
    }
    return tasks.size() == static_cast<size_t>(kQueueBatch) && held.empty();
  } catch (const std::exception& e) {
    logger::Error("sync queue drain stopped", {logger::Str("error", e.what())});
    return false;
  }
}

json SyncQueue::GetPendingSyncChanges() {
  json out = json::array();
  db::DbPtr d = r_.database();
  if (!d) return out;
  auto lease = d->Acquire();
  if (!lease.ok()) return out;
  auto rows = db::Query<models::SyncTask>(**lease)
                  .Order("created_at ASC, id ASC")
                  .Limit(kListingLimit)
                  .All();
  if (!rows.ok()) return out;
  for (const auto& t : *rows) {
    out.push_back({{"id", t.ID},
                   {"method", t.Method},
                   {"endpoint", t.Endpoint},
                   {"attempts", t.Attempts},
                   {"stuck", t.Attempts >= kStuckAttempts},
                   {"last_error", t.LastError},
                   {"last_tried_at", t.LastTriedAt},
                   {"created_at", t.CreatedAt.JsonText()}});
  }
  return out;
}

json SyncQueue::GetAbandonedSyncChanges() {
  json out = json::array();
  db::DbPtr d = r_.database();
  if (!d) return out;
  auto lease = d->Acquire();
  if (!lease.ok()) return out;
  auto rows = db::Query<models::AbandonedSyncChange>(**lease)
                  .Order("abandoned_at DESC, id DESC")
                  .Limit(kListingLimit)
                  .All();
  if (!rows.ok()) return out;
  for (const auto& a : *rows) {
    out.push_back({{"id", a.ID},
                   {"method", a.Method},
                   {"endpoint", a.Endpoint},
                   {"reason", a.Reason},
                   {"attempts", a.Attempts},
                   {"abandoned_at", a.AbandonedAt.JsonText()}});
  }
  return out;
}

Status SyncQueue::DismissAbandonedSyncChange(uint64_t id) {
  db::DbPtr d = r_.database();
  if (!d) return Ok();
  ASSIGN_OR_RETURN(auto lease, d->Acquire());
  RETURN_IF_ERROR(lease->Run("DELETE FROM abandoned_sync_changes WHERE id = ?", {db::V(id)}));
  return Ok();
}

}  // namespace zentrel::cloud
