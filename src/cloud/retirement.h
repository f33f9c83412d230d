// Retirement: the archive and the safe reset used when the terminal leaves its tenant (a
// new binding, or the tenant deleted in the cloud).
//
// Thread-safety: every member may be called from any thread; a retirement runs once at a
// time through the request layer's tenant-deletion watch.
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

class Retirement {
 public:
  explicit Retirement(Requests& requests) : r_(requests) {}
  Retirement(const Retirement&) = delete;
  Retirement& operator=(const Retirement&) = delete;

  int64_t unsyncedTradeCount();
  Result<std::string> archiveLocalDatabase(uint64_t tenantID);
  Status resetTerminalDataSafely(const std::string& reason, uint64_t tenantID);
  bool retireDeletedTenant(uint64_t tenantID);

 private:
  Requests& r_;
};

}  // namespace zentrel::cloud
