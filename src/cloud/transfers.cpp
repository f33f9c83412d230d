/*
 * Sending validates and merges the lines, checks local stock, uploads the catalogue, posts the
 * transfer to the cloud, and only then deducts stock in one transaction that re-reads every
 * quantity. Receiving gets the transfer's SKUs from the pending list, posts the receipt, refreshes
 * the branch download, and credits each positive line in its own transaction. The pending list and
 * resolveTransferVariant swap cloud lines for local variants, and the history is passed through.
 * Every cloud call uses the first configuration row through Requests and the 5-second limit.
 */
#include "cloud/transfers.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "db/mapper.h"
#include "db/record_json.h"
#include "logger/logger.h"
#include "services/stock_journal.h"

namespace zentrel::cloud {

using nlohmann::json;
namespace stock = services::stock;

namespace {

// Every transfer call is given this long.
constexpr std::chrono::milliseconds kTransferLimit{5000};

// What a refusal says: the answer's "error" text, or "" when it has none.
std::string errorText(const std::string& body) {
  // Parsing with exceptions turned off gives a discarded value for a malformed body; that value is
  // not an object, so a body that is not JSON also yields "".
  const json j = json::parse(body, nullptr, false);
  return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>()
                                                                        : "";
}

// The name a cashier knows a variant by: its own, or its product's for a simple product.
std::string displayName(const models::ProductVariant& v) {
  // An empty name, or the placeholder words "Standard" and "Default", falls back to the product's
  // name when Product was preloaded; without a product the variant's own name, possibly empty, is
  // returned.
  if (!v.Name.empty() && v.Name != "Standard" && v.Name != "Default") return v.Name;
  return v.Product ? v.Product->Name : v.Name;
}

// Soft-deleted rows are always excluded, and Product is preloaded for displayName. A missing row
// becomes an empty optional inside an ok result, so callers can tell "no such variant" apart from
// a database failure, which is still returned as an error.
Result<std::optional<models::ProductVariant>> variantWhere(db::Connection& conn, const char* where,
                                                           const db::Value& value) {
  auto found = db::Query<models::ProductVariant>(conn)
                   .Where(std::string(where) + " AND deleted_at IS NULL", {value})
                   .Preload("Product")
                   .First();
  if (!found.ok()) {
    if (db::IsNotFound(found.error())) return std::optional<models::ProductVariant>();
    return found.error();
  }
  return std::optional<models::ProductVariant>(std::move(*found));
}

}  // namespace

Status Transfers::InitiateStockTransfer(uint64_t destinationBranchID,
                                        const std::vector<models::TransferItemInput>& items) {
  // All validation happens before any database or network work, so a bad request changes nothing
  // anywhere.
  if (destinationBranchID == 0) return Error("please select a valid destination branch");
  if (items.empty()) return Error("no items provided for transfer");
  auto cfg = r_.firstConfig();
  if (!cfg.ok()) return Error("tenant config not found");
  if (destinationBranchID == cfg->BranchID)
    return Error("destination branch cannot be the same as origin branch");

  // The total asked of each variant, in the order the variants first appear.
  std::vector<std::pair<uint64_t, int64_t>> totals;
  // Lines for the same variant are summed so stock is checked against the whole request. For
  // example, lines (7, 2), (9, 1), (7, 3) give totals [(7, 5), (9, 1)].
  for (const auto& item : items) {
    // One bad line rejects the whole request, including lines already counted.
    if (item.VariantID == 0) return Error("invalid variant ID selected");
    if (item.ExpectedQuantity <= 0) return Error("transfer quantity must be greater than 0");
    auto it = std::find_if(totals.begin(), totals.end(),
                           [&](const auto& t) { return t.first == item.VariantID; });
    if (it == totals.end()) {
      totals.emplace_back(item.VariantID, item.ExpectedQuantity);
    } else {
      it->second += item.ExpectedQuantity;
    }
  }

  db::DbPtr database = r_.database();
  if (!database) return db::errDatabaseNotOpen;
  std::map<uint64_t, std::string> skus;
  {
    // The lease lives only inside this block, so no connection is held during the catalogue upload
    // or the cloud request.
    ASSIGN_OR_RETURN(auto lease, database->Acquire());
    for (const auto& [variantID, total] : totals) {
      ASSIGN_OR_RETURN(auto variant, variantWhere(*lease, "id = ?", db::V(variantID)));
      if (!variant)
        return Errorf("product variant ID %llu not found locally",
                      static_cast<unsigned long long>(variantID));
      // The check uses the merged total: with 4 on hand, lines of 2 and 3 for one variant fail
      // even though each would fit alone.
      if (variant->Quantity < total)
        return Errorf("insufficient stock for '%s' (SKU: %s): requested %lld, available %d",
                      displayName(*variant).c_str(), variant->SKU.c_str(),
                      static_cast<long long>(total), variant->Quantity);
      skus[variantID] = variant->SKU;
    }
  }
  json lines = json::array();
  // The cloud gets the lines as entered, not merged. Every line's variant is a key of skus,
  // because the loop above returns before finishing if any variant is missing.
  for (const auto& item : items) {
    lines.push_back({{"variant_id", item.VariantID},
                     {"sku", skus[item.VariantID]},
                     {"expected_quantity", item.ExpectedQuantity}});
  }

  // The receiving branch finds the products by SKU in the cloud's catalogue.
  if (Status up = masterData_.UploadLocalProductsToCloud(); !up.ok())
    logger::Warn("catalogue upload before a transfer failed", {logger::Err(up.error())});
  const json body = {{"tenant_id", cfg->TenantID},
                     {"origin_branch_id", cfg->BranchID},
                     {"destination_branch_id", destinationBranchID},
                     {"items", lines}};
  CloudReply reply =
      r_.cloudRequestWithConfig("POST", "/api/v1/inventory/transfer", &body, *cfg, kTransferLimit);
  if (!reply.ok()) return Errorf("failed to reach cloud server: %s", reply.error.Message().c_str());
  if (reply.status != 200) {
    const std::string why = errorText(reply.body);
    // A refusal with no readable "error" text is reported by its HTTP status alone.
    if (why.empty()) return Errorf("server returned status %ld", reply.status);
    return Errorf("transfer failed: %s", why.c_str());
  }

  // The cloud has the transfer: take the stock off this branch's shelves, all or nothing.
  ASSIGN_OR_RETURN(auto lease, database->Acquire());
  // Commit is only reached after every variant has been deducted, and any earlier return leaves it
  // uncommitted.
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*lease));
  ASSIGN_OR_RETURN(auto config, stock::LoadTenantConfig(*lease));
  // Movements are stamped with the time Requests gives for this configuration, not with the local
  // clock.
  const Time at = r_.serverNowFor(*cfg);
  const std::string reason = Format("Transfer to branch %llu",
                                    static_cast<unsigned long long>(destinationBranchID));
  // Each quantity is read again inside the transaction because a sale may have happened during the
  // cloud request. At this point the cloud already holds the transfer, so this error leaves only
  // local stock unchanged.
  for (const auto& [variantID, total] : totals) {
    ASSIGN_OR_RETURN(auto variant, variantWhere(*lease, "id = ?", db::V(variantID)));
    if (!variant || variant->Quantity < total) {
      // A variant deleted since the first check has no row, so its SKU is taken from the first
      // pass.
      const std::string name = variant ? variant->Name : "";
      const std::string sku = variant ? variant->SKU : skus[variantID];
      return Errorf(
          "'%s' (SKU: %s) was sold while the transfer was being sent, so there is no longer "
          "enough to send. Check the count and try again",
          name.c_str(), sku.c_str());
    }
    // The deduction is the merged total made negative; a total of 5 records a movement of -5.
    auto moved = stock::RecordMovement(*lease, stock::kTransferOut, static_cast<int>(-total),
                                       reason, at, config, *variant);
    if (!moved.ok())
      return Errorf("failed to update local variant stock: %s", moved.error().Message().c_str());
  }
  RETURN_IF_ERROR(tx->Commit());
  logger::Info("stock transfer sent", {logger::Uint("destination_branch_id", destinationBranchID),
                                       logger::Int("lines", static_cast<int64_t>(items.size()))});
  return Ok();
}

// Failing to get a connection, a database error and no match all give nullopt. The SKU is trimmed,
// and one that is blank after trimming falls back to variant_id, where 0 or an absent id gives
// nullopt.
std::optional<models::ProductVariant> Transfers::resolveTransferVariant(const json& item) {
  db::DbPtr database = r_.database();
  if (!database) return std::nullopt;
  auto lease = database->Acquire();
  if (!lease.ok()) return std::nullopt;
  std::string sku;
  if (item.contains("variant") && item["variant"].is_object() && item["variant"].contains("sku") &&
      item["variant"]["sku"].is_string())
    sku = Trimmed(item["variant"]["sku"].get<std::string>());
  if (!sku.empty()) {
    auto found = variantWhere(**lease, "sku = ?", db::V(sku));
    return found.ok() ? *found : std::nullopt;
  }
  const uint64_t id = item.value("variant_id", uint64_t{0});
  if (id == 0) return std::nullopt;
  auto found = variantWhere(**lease, "id = ?", db::V(id));
  return found.ok() ? *found : std::nullopt;
}

// Any failure gives an empty list: no configuration, no reply, a non-200 status, or a body without
// a "transfers" array. Entries that are not objects are dropped.
std::vector<json> Transfers::GetPendingStockTransfers() {
  auto cfg = r_.firstConfig();
  if (!cfg.ok()) return {};
  CloudReply reply = r_.cloudRequestWithConfig(
      "GET", Format("/api/v1/inventory/transfers/pending/%llu",
                    static_cast<unsigned long long>(cfg->BranchID)),
      nullptr, *cfg, kTransferLimit);
  if (!reply.ok() || reply.status != 200) return {};
  json answer = json::parse(reply.body, nullptr, false);
  if (!answer.is_object() || !answer.contains("transfers") || !answer["transfers"].is_array())
    return {};
  std::vector<json> out;
  for (json& transfer : answer["transfers"]) {
    if (!transfer.is_object()) continue;
    if (transfer.contains("items") && transfer["items"].is_array()) {
      for (json& item : transfer["items"]) {
        // Shown with this branch's own name and stock where the product is here.
        if (auto local = resolveTransferVariant(item)) item["variant"] = db::ToJson(*local);
      }
    }
    out.push_back(std::move(transfer));
  }
  return out;
}

// The same pending list is fetched again, but read before any line is swapped for a local variant.
// A transfer that is not pending, or any failure, gives an empty map. Lines without a SKU are left
// out, and a line without variant_id is keyed 0.
std::map<uint64_t, std::string> Transfers::transferSKUs(uint64_t transferID) {
  std::map<uint64_t, std::string> skus;
  auto cfg = r_.firstConfig();
  if (!cfg.ok()) return skus;
  // The cloud's own lines, before they are replaced by the local variants.
  CloudReply reply = r_.cloudRequestWithConfig(
      "GET", Format("/api/v1/inventory/transfers/pending/%llu",
                    static_cast<unsigned long long>(cfg->BranchID)),
      nullptr, *cfg, kTransferLimit);
  if (!reply.ok() || reply.status != 200) return skus;
  const json answer = json::parse(reply.body, nullptr, false);
  if (!answer.is_object() || !answer.contains("transfers") || !answer["transfers"].is_array())
    return skus;
  for (const json& transfer : answer["transfers"]) {
    if (!transfer.is_object() || transfer.value("id", uint64_t{0}) != transferID) continue;
    for (const json& item : transfer.value("items", json::array())) {
      const json variant = item.value("variant", json::object());
      const std::string sku =
          variant.is_object() && variant.contains("sku") && variant["sku"].is_string()
              ? Trimmed(variant["sku"].get<std::string>())
              : "";
      if (!sku.empty()) skus[item.value("variant_id", uint64_t{0})] = sku;
    }
  }
  return skus;
}

Status Transfers::ReceiveStockTransfer(uint64_t transferID,
                                       const std::vector<models::ReceiveItemInput>& items) {
  auto cfg = r_.firstConfig();
  if (!cfg.ok()) return Error("tenant config not found");
  // The SKUs are learned while the transfer is still pending, before the receipt.
  const std::map<uint64_t, std::string> skus = transferSKUs(transferID);

  json lines = json::array();
  // Every line is sent, zero quantities included; only positive ones are credited locally below.
  for (const auto& item : items)
    lines.push_back({{"variant_id", item.VariantID}, {"received_quantity", item.ReceivedQuantity}});
  const json body = {{"tenant_id", cfg->TenantID}, {"items", lines}};
  CloudReply reply = r_.cloudRequestWithConfig(
      "POST",
      Format("/api/v1/inventory/transfers/%llu/receive", static_cast<unsigned long long>(transferID)),
      &body, *cfg, kTransferLimit);
  if (!reply.ok()) return Errorf("failed to reach cloud server: %s", reply.error.Message().c_str());
  if (reply.status != 200) return Errorf("receipt failed: %s", errorText(reply.body).c_str());

  // A failed download is only logged, because the receipt has already been accepted by the cloud.
  if (Status s = masterData_.DownloadBranchConfig(cfg->TenantID, cfg->BranchID); !s.ok())
    logger::Warn("branch download after a transfer receipt failed", {logger::Err(s.error())});
  db::DbPtr database = r_.database();
  // With no database, the receipt still counts as done and nothing is credited.
  if (!database) return Ok();
  const Time at = r_.serverNowFor(*cfg);
  const std::string reason =
      Format("Transfer received (#%llu)", static_cast<unsigned long long>(transferID));
  // Each line is credited in its own transaction, and a failed line is logged while the rest
  // continue. A partial credit can therefore still return Ok.
  for (const auto& item : items) {
    if (item.ReceivedQuantity <= 0) continue;
    auto sku = skus.find(item.VariantID);
    const std::string known = sku == skus.end() ? "" : sku->second;
    // This line is built in the shape resolveTransferVariant reads. A known SKU matches by SKU; an
    // empty one falls back to a local variant whose id equals the sender's id.
    const json line = {{"variant_id", item.VariantID}, {"variant", {{"sku", known}}}};
    std::optional<models::ProductVariant> local = resolveTransferVariant(line);
    if (!local) {
      logger::Printf("[ReceiveStockTransfer] transfer %llu: no local product for variant %llu "
                     "(sku %s); stock not credited",
                     static_cast<unsigned long long>(transferID),
                     static_cast<unsigned long long>(item.VariantID), Quote(known).c_str());
      continue;
    }
    // The lambda keeps the errors from ASSIGN_OR_RETURN and RETURN_IF_ERROR inside this one line
    // instead of leaving the method.
    Status credited = [&]() -> Status {
      ASSIGN_OR_RETURN(auto lease, database->Acquire());
      ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(*lease));
      ASSIGN_OR_RETURN(auto config, stock::LoadTenantConfig(*lease));
      RETURN_IF_ERROR(stock::RecordMovement(*lease, stock::kTransferIn, item.ReceivedQuantity,
                                            reason, at, config, *local));
      return tx->Commit();
    }();
    if (!credited.ok()) {
      logger::Printf("[ReceiveStockTransfer] could not record receipt of variant %llu: %s",
                     static_cast<unsigned long long>(item.VariantID),
                     credited.error().Message().c_str());
    }
  }
  return Ok();
}

// Unlike the pending list, this call reports failures as errors and expects the body to be a bare
// JSON array; entries that are not objects are dropped.
Result<std::vector<json>> Transfers::GetTenantStockTransferHistory() {
  auto cfg = r_.firstConfig();
  if (!cfg.ok()) return Error("terminal not configured");
  CloudReply reply = r_.cloudRequestWithConfig("GET", "/api/v1/inventory/transfers/all", nullptr,
                                               *cfg, kTransferLimit);
  if (!reply.ok())
    return Errorf("failed to fetch transfer history from cloud server: %s",
                  reply.error.Message().c_str());
  if (reply.status != 200)
    return Errorf("failed to fetch transfer history: server status %ld", reply.status);
  json answer = json::parse(reply.body, nullptr, false);
  if (!answer.is_array()) return Error("the transfer history could not be read");
  std::vector<json> out;
  for (json& t : answer)
    if (t.is_object()) out.push_back(std::move(t));
  return out;
}

}  // namespace zentrel::cloud
