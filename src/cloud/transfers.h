// Transfers: stock sent from this terminal's branch to another branch of the tenant, and
// stock received from one. The cloud keeps the transfers themselves; this terminal keeps
// only the stock movements they make ("transfer_out" when sending, "transfer_in" when
// receiving; services/stock_journal.h), which reach the other terminals through the
// movement sync. Variants are matched between branches by SKU.
//
// Local stock changes only after the cloud accepted the transfer or the receipt. Sending
// deducts every variant's total in one transaction that reads each quantity again, so a
// sale made while the request was in flight either leaves enough or stops the whole
// deduction. A receipt learns the transfer's SKUs before it is sent, so its lines are
// always matched by SKU where the sender gave one.
//
// Every request carries the terminal's token and is given 5 seconds.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cloud/master_data.h"
#include "cloud/requests.h"
#include "models/catalogue.h"

namespace zentrel::cloud {

class Transfers {
 public:
  Transfers(Requests& requests, MasterData& masterData) : r_(requests), masterData_(masterData) {}
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  Status InitiateStockTransfer(uint64_t destinationBranchID,
                               const std::vector<models::TransferItemInput>& items);
  // This branch's transfers still to receive, each line's "variant" replaced by the local
  // variant where there is one. Never an error: empty when offline or unconfigured.
  std::vector<nlohmann::json> GetPendingStockTransfers();
  Status ReceiveStockTransfer(uint64_t transferID,
                              const std::vector<models::ReceiveItemInput>& items);
  Result<std::vector<nlohmann::json>> GetTenantStockTransferHistory();

  // The local variant a transfer line names: by its SKU when it has one (the identifier is
  // then not tried), else by the sending terminal's variant identifier.
  std::optional<models::ProductVariant> resolveTransferVariant(const nlohmann::json& item);
  // The SKUs of a pending transfer's lines, by the sending terminal's variant identifier.
  std::map<uint64_t, std::string> transferSKUs(uint64_t transferID);

 private:
  Requests& r_;
  MasterData& masterData_;
};

}  // namespace zentrel::cloud
