// The permissions an operation may require, as constants, and the vocabulary that roles choose
// from: the built-in list, in its order, shared by the terminal (when the cloud offers none) and
// the project's own cloud server.
//
//   Bind(r, "GetProducts", access::Need(perm::kPosRead), ...);
//
// Binding an operation with a permission that is not listed here fails at start-up.
//
// Thread-safety: constants.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel {

namespace perm {
inline constexpr std::string_view kPosRead = "pos:read";
inline constexpr std::string_view kPosWrite = "pos:write";
inline constexpr std::string_view kInventoryRead = "inventory:read";
inline constexpr std::string_view kInventoryWrite = "inventory:write";
inline constexpr std::string_view kTransfersRead = "transfers:read";
inline constexpr std::string_view kTransfersWrite = "transfers:write";
inline constexpr std::string_view kReportsRead = "reports:read";
inline constexpr std::string_view kAnalyticsRead = "analytics:read";
inline constexpr std::string_view kBranchesReadAll = "branches:read_all";
inline constexpr std::string_view kSalesRefund = "sales:refund";
inline constexpr std::string_view kSalesDiscount = "sales:discount";
// Selling a line below its catalogue price (above it is an upsell, open to every seller).
inline constexpr std::string_view kSalesPriceOverride = "sales:price_override";
inline constexpr std::string_view kCustomersRead = "customers:read";
inline constexpr std::string_view kCustomersWrite = "customers:write";
inline constexpr std::string_view kCustomersDelete = "customers:delete";
inline constexpr std::string_view kTeamsRead = "teams:read";
inline constexpr std::string_view kTeamsWrite = "teams:write";
inline constexpr std::string_view kAttendanceReadAllBranches = "attendance:read_all_branches";
inline constexpr std::string_view kAccountingRead = "accounting:read";
inline constexpr std::string_view kAccountingWrite = "accounting:write";
// Held by administrator roles only; not offered when roles are composed.
inline constexpr std::string_view kSettingsWrite = "settings:write";
}  // namespace perm

inline const std::vector<std::string>& PermissionVocabulary() {
  using namespace perm;
  static const std::vector<std::string> list = {
      std::string(kPosRead),         std::string(kPosWrite),        std::string(kInventoryRead),
      std::string(kInventoryWrite),  std::string(kTransfersRead),   std::string(kTransfersWrite),
      std::string(kReportsRead),     std::string(kAnalyticsRead),   std::string(kBranchesReadAll),
      std::string(kSalesRefund),     std::string(kSalesDiscount),   std::string(kSalesPriceOverride),
      std::string(kCustomersRead),
      std::string(kCustomersWrite),  std::string(kCustomersDelete), std::string(kTeamsRead),
      std::string(kTeamsWrite),      std::string(kAttendanceReadAllBranches),
      std::string(kAccountingRead),  std::string(kAccountingWrite)};
  return list;
}

// Every permission an operation may be bound with: the vocabulary and settings:write.
inline const std::vector<std::string>& RequirablePermissions() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> all = PermissionVocabulary();
    all.emplace_back(perm::kSettingsWrite);
    return all;
  }();
  return list;
}

inline bool IsRequirablePermission(std::string_view p) {
  const auto& all = RequirablePermissions();
  return std::find(all.begin(), all.end(), p) != all.end();
}

}  // namespace zentrel
