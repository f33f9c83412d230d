// SellableVariant: a catalogue variant as a sale, return or exchange line needs it, read
// together with its product's name in one statement.
//
// Thread-safety: plain values; the loaders use the caller's connection (and its transaction).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/sqlite.h"

namespace zentrel::services {

struct SellableVariant {
  uint64_t id = 0;
  uint64_t productID = 0;
  std::string name;
  std::string sku;
  double price = 0;
  double costPrice = 0;
  int quantity = 0;  // on hand, as the caller's transaction last saw it
  bool tracksStock = false;
  bool available = false;
  std::string productName;  // empty when the product is gone
};

// Every variant (not deleted) among `ids`, keyed by ID, in one read; ID 0 is skipped.
Result<std::map<uint64_t, SellableVariant>> LoadSellableVariants(db::Connection& conn,
                                                                 const std::vector<uint64_t>& ids);

// One variant, or none when it is deleted or never existed.
Result<std::optional<SellableVariant>> LoadSellableVariant(db::Connection& conn, uint64_t id);

}  // namespace zentrel::services
