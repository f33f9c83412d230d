/*
 * Checks cart lines and converts them to and from JSON: validation stops at the first bad line,
 * and reading starts from a zeroed line, so absent or null keys leave zeros.
 */
#include "services/cart_line.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace zentrel::services {

Status ValidateCartLines(const std::vector<SaleItemInput>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    if (lines[i].Quantity < 1) return Errorf("cart line %d: quantity must be at least 1", n);
    // NaN fails every comparison, so test for "not at least 0".
    if (!(lines[i].Price >= 0) || !std::isfinite(lines[i].Price)) {
      return Errorf("cart line %d: price cannot be negative", n);
    }
  }
  return Ok();
}

void to_json(nlohmann::json& j, const SaleItemInput& line) {
  j = nlohmann::json{{"product_id", line.ProductID},
                     {"variant_id", line.VariantID},
                     {"quantity", line.Quantity},
                     {"price", line.Price}};
}

void from_json(const nlohmann::json& j, SaleItemInput& line) {
  line = SaleItemInput{};
  // A null document yields an all-zero line rather than an error.
  if (j.is_null()) return;
  auto read = [&j](const char* key, auto& field) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
  };
  read("product_id", line.ProductID);
  read("variant_id", line.VariantID);
  read("quantity", line.Quantity);
  read("price", line.Price);
}

}  // namespace zentrel::services
