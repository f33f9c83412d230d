// Operations of the inventory area: the catalogue, stock counts and deliveries. Each
// passes straight through to the inventory service, behind the area's guard.
#include <nlohmann/json.hpp>

#include "app/inventory_ops.h"
#include "app/binding.h"
#include "models/catalogue.h"
#include "services/inventory_service.h"

namespace zentrel {

// Every operation is bound through one Area built from the deps' guard. Each lambda captures its
// own copy of deps, so the shared inventory service stays owned by the bound callable and not only
// by the caller's deps.
void RegisterInventoryOps(OperationRegistry& r, const InventoryDeps& deps) {
  Area area(r, deps.guard);
  // Reading products and categories needs kPosRead, reading audit logs needs kInventoryRead, and
  // every change needs kInventoryWrite.
  area.Bind("GetProducts", access::Need(perm::kPosRead), [d = deps]() -> Result<std::vector<models::Product>> {
    return d.inventory->GetProducts();
  });
  // The names in Params are matched to the lambda's parameters by position, so the two lists must
  // stay in the same order and have the same length.
  area.Bind("AddProduct", access::Need(perm::kInventoryWrite),
       Params("name", "sku", "category", "price", "quantity"), [d = deps](std::string name, std::string sku, std::string category, double price,
              int quantity) -> Result<models::Product> {
         return d.inventory->AddProduct(name, sku, category, price, quantity);
       });
  // Creates the product, its images and its variants in one service call and answers with a Status
  // only, where AddProduct answers with the created product.
  area.Bind("CreateProductFull", access::Need(perm::kInventoryWrite),
       Params("name", "category", "basePrice", "_sku", "description", "images", "variants"), [d = deps](std::string name, std::string category, double basePrice, std::string /*unused*/,
              std::string description, std::vector<std::string> images,
              std::vector<models::VariantInput> variants) -> Status {
         return d.inventory->CreateProductFull(name, category, basePrice, description, images,
                                                     variants);
       });
  // Changes the product's own fields and images; its variants are changed only through the variant
  // operations below.
  area.Bind("UpdateProduct", access::Need(perm::kInventoryWrite),
       Params("productID", "name", "category", "basePrice", "_sku", "description", "images"), [d = deps](uint64_t productID, std::string name, std::string category, double basePrice,
              std::string /*unused*/, std::string description,
              std::vector<std::string> images) -> Status {
         return d.inventory->UpdateProduct(productID, name, category, basePrice, description,
                                                 images);
       });
  area.Bind("DeleteProduct", access::Need(perm::kInventoryWrite), Params("productID"), [d = deps](uint64_t productID) -> Status {
    return d.inventory->DeleteProduct(productID);
  });
  // Adds a variant under an existing product, with its own SKU, price and starting quantity.
  area.Bind("AddVariant", access::Need(perm::kInventoryWrite),
       Params("productID", "name", "sku", "price", "quantity"), [d = deps](uint64_t productID, std::string name, std::string sku, double price,
              int quantity) -> Result<models::ProductVariant> {
         return d.inventory->AddVariant(productID, name, sku, price, quantity);
       });
  // UpdateVariant also sets a costPrice, which AddVariant does not take, but it does not take a
  // quantity.
  area.Bind("UpdateVariant", access::Need(perm::kInventoryWrite),
       Params("variantID", "name", "sku", "price", "costPrice"), [d = deps](uint64_t variantID, std::string name, std::string sku, double price,
              double costPrice) -> Status {
         return d.inventory->UpdateVariant(variantID, name, sku, price, costPrice);
       });
  area.Bind("DeleteVariant", access::Need(perm::kInventoryWrite), Params("variantID"), [d = deps](uint64_t variantID) -> Status {
    return d.inventory->DeleteVariant(variantID);
  });
  // Availability is set separately for a variant and for a whole product, each by its own flag.
  area.Bind("ToggleVariantAvailability", access::Need(perm::kInventoryWrite), Params("variantID", "available"), [d = deps](uint64_t variantID, bool available) -> Status {
    return d.inventory->ToggleVariantAvailability(variantID, available);
  });
  area.Bind("ToggleProductAvailability", access::Need(perm::kInventoryWrite), Params("productID", "available"), [d = deps](uint64_t productID, bool available) -> Status {
    return d.inventory->ToggleProductAvailability(productID, available);
  });
  // UpdateStock sends a quantity only, while CommitAudit sends the counted quantity together with
  // a reason.
  area.Bind("UpdateStock", access::Need(perm::kInventoryWrite), Params("variantID", "quantity"), [d = deps](uint64_t variantID, int quantity) -> Status {
    return d.inventory->UpdateStock(variantID, quantity);
  });
  area.Bind("CommitAudit", access::Need(perm::kInventoryWrite), Params("variantID", "counted", "reason"), [d = deps](uint64_t variantID, int counted, std::string reason) -> Status {
    return d.inventory->CommitAudit(variantID, counted, reason);
  });
  // The whole delivery arrives as one structured argument, decoded into
  // services::ReceiveDeliveryInput before the service sees it.
  area.Bind("ReceiveDelivery", access::Need(perm::kInventoryWrite),
       Params("input"), [d = deps](services::ReceiveDeliveryInput input) -> Result<services::DeliveryReceiptResult> {
         return d.inventory->ReceiveDelivery(input);
       });
  area.Bind("GetAuditLogs", access::Need(perm::kInventoryRead), [d = deps]() -> Result<std::vector<models::InventoryAudit>> {
    return d.inventory->GetAuditLogs();
  });
  area.Bind("GetCategories", access::Need(perm::kPosRead), [d = deps]() -> Result<std::vector<models::Category>> {
    return d.inventory->GetCategories();
  });
  // Categories carry a list of default variation names, given on create and again in full on
  // update.
  area.Bind("CreateCategory", access::Need(perm::kInventoryWrite),
       Params("name", "defaultVariations"), [d = deps](std::string name,
              std::vector<std::string> defaultVariations) -> Result<models::Category> {
         return d.inventory->CreateCategory(name, defaultVariations);
       });
  area.Bind("UpdateCategory", access::Need(perm::kInventoryWrite),
       Params("categoryID", "name", "defaultVariations"), [d = deps](uint64_t categoryID, std::string name,
              std::vector<std::string> defaultVariations) -> Result<models::Category> {
         return d.inventory->UpdateCategory(categoryID, name, defaultVariations);
       });
  // Deleting a category passes only its ID; what happens to its products is left to the service.
  area.Bind("DeleteCategory", access::Need(perm::kInventoryWrite), Params("categoryID"), [d = deps](uint64_t categoryID) -> Status {
    return d.inventory->DeleteCategory(categoryID);
  });
}

}  // namespace zentrel
