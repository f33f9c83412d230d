// Terminal: this terminal's identity, registration and standing (active, suspended,
// deregistered), and the management of the tenant's terminals.
//
// Thread-safety: every member may be called from any thread; the state is the configuration
// row.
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

class Terminal {
 public:
  explicit Terminal(Requests& requests) : r_(requests) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  Result<models::TenantConfig> ensureTerminalIdentity();
  std::string defaultTerminalLabel() const;
  bool IsTerminalSuspended();
  Status RegisterTerminalWithCloud();
  void applySuspension(const std::string& body, const models::TenantConfig& cfg);
  void clearSuspension(const models::TenantConfig& cfg);
  void applyDeregistration(const std::string& body, const models::TenantConfig& cfg);
  void clearDeregistration(const models::TenantConfig& cfg);
  nlohmann::json GetTerminalIdentity();
  nlohmann::json RefreshTerminalStatus();
  Result<nlohmann::json> ListTerminals(uint64_t branchID);
  // The acting user is known to the application, never named by the page.
  Status SetTerminalStatus(const std::string& terminalID, const std::string& status,
                           const std::string& reason, const std::string& actingUser,
                           const std::string& accountPassword);
  Status RemoveTerminal(const std::string& terminalID, const std::string& accountPassword);
  Status RenameTerminal(const std::string& terminalID, const std::string& name,
                        const std::string& accountPassword);

 private:
  void setStanding(const models::TenantConfig& cfg, const std::string& status,
                   const std::string& reason);

  Requests& r_;
};

}  // namespace zentrel::cloud
