// SaleItemInput: one cart line as the till, a held cart and the phone checkout send it, and
// the rule every cart line must meet before it is sold or parked.
//
// JSON: {"product_id": uint, "variant_id": uint, "quantity": int, "price": float}; missing
// keys read as zero.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "core/result.h"

namespace zentrel::services {

struct SaleItemInput {
  uint64_t ProductID = 0;
  uint64_t VariantID = 0;
  int Quantity = 0;
  double Price = 0;  // the unit price to charge

  friend bool operator==(const SaleItemInput&, const SaleItemInput&) = default;
};

// A line must ask for at least one unit at a price that is not negative. A quantity of 0 or
// less would put stock back through the sale's conditional decrement, and a negative price
// would hand money out; both are refused, naming the line (counted from 1):
//   "cart line %d: quantity must be at least 1"
//   "cart line %d: price cannot be negative"
Status ValidateCartLines(const std::vector<SaleItemInput>& lines);

void to_json(nlohmann::json& j, const SaleItemInput& line);
// Throws nlohmann::json exceptions on values of the wrong type (the bindings report those
// as bad arguments).
void from_json(const nlohmann::json& j, SaleItemInput& line);

}  // namespace zentrel::services
