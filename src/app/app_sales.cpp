// App operations of the sales area: sale completion with its follow-ups, and held carts.
#include <nlohmann/json.hpp>

#include "accounting/postings.h"
#include "app/app.h"
#include "app/binding.h"
#include "services/pos_service.h"

namespace zentrel {

namespace {

// Returned by every operation here that needs posService_ while it is null. ListHeldCarts returns
// an empty list instead.
const Error errPOSNotReady("the point-of-sale service is not ready");

}  // namespace

Result<std::string> App::CompleteSale(uint64_t salesRepID, int64_t customerID,
                                      const std::vector<services::SaleItemInput>& items,
                                      double discount, const std::string& paymentMethod) {
  // Checked before anything else, so no sale is attempted without the service.
  if (!posService_) return errPOSNotReady;
  std::optional<uint64_t> customer;
  // The signed ID lets the page send zero or a negative number for no customer: 42 becomes
  // customer 42, while 0 or -1 leave customer empty.
  if (customerID > 0) customer = static_cast<uint64_t>(customerID);
  // A failed completion returns here, before any follow-up is started.
  ASSIGN_OR_RETURN(std::string saleID, posService_->CompleteSale(currentDB(), salesRepID, customer,
                                                                 items, discount, paymentMethod));

  // The sale has committed; nothing below may fail it.
  const services::SaleFollowUps followUps = posService_->FollowUps();
  // No task is spawned when neither follow-up is set.
  if (followUps.postSale || followUps.uploadJournal) {
    // followUps and saleID are captured by value, so the task never reads posService_. The posting
    // runs before the journal upload, so the upload comes after it.
    tasks_.Spawn("post sale " + saleID, [followUps, saleID](std::stop_token) {
      if (followUps.postSale) {
        // A failed posting is only logged, because the sale has already committed and the caller
        // still gets its ID.
        if (Status s = followUps.postSale(saleID); !s.ok())
          accounting::logPostingFailure("a sale", s.error());
      }
      if (followUps.uploadJournal) followUps.uploadJournal();
    });
  }
  // Sales are uploaded on a task of their own, so a slow posting does not hold back the sales
  // upload.
  if (followUps.uploadSales) {
    tasks_.Spawn("upload sales", [followUps](std::stop_token) { followUps.uploadSales(); });
  }
  return saleID;
}

// MarkSaleDirty is static and its result is discarded, so the sale is marked even when posService_
// is null.
void App::markSaleDirty(const std::string& saleID) {
  (void)services::POSService::MarkSaleDirty(currentDB(), saleID);
  if (!posService_) return;
  const services::SaleFollowUps followUps = posService_->FollowUps();
  if (followUps.uploadSales) {
    tasks_.Spawn("upload sales", [followUps](std::stop_token) { followUps.uploadSales(); });
  }
}

void App::registerSalesOperations(OperationRegistry& r) {
  Bind(r, "CompleteSale", access::Need("pos:write"),
       [this](uint64_t salesRepID, int64_t customerID, std::vector<services::SaleItemInput> items,
              double discount, std::string paymentMethod) {
         return CompleteSale(salesRepID, customerID, items, discount, paymentMethod);
       });
  Bind(r, "HoldCart", access::Need("pos:write"),
       [this](std::string label, std::vector<services::SaleItemInput> items,
              nlohmann::json customerID, std::string paymentMethod) -> Result<std::string> {
         if (!posService_) return errPOSNotReady;
         // For example, 7 holds the cart for customer 7, while 0, -3 or the string "7" hold it
         // without one, because a string is not a JSON integer.
         std::optional<uint64_t> customer;
         // null (or anything but a positive whole number) holds the cart without a customer.
         if (customerID.is_number_integer() && customerID.get<int64_t>() > 0) {
           customer = customerID.get<uint64_t>();
         }
         return posService_->HoldCart(label, items, customer, paymentMethod);
       });
  Bind(r, "RecallCart", access::Need("pos:write"), [this](std::string id) -> Result<std::vector<services::SaleItemInput>> {
    if (!posService_) return errPOSNotReady;
    auto lines = posService_->RecallCart(id);
    // The event is emitted only when the recall succeeds; a failed recall returns its error
    // silently.
    if (lines.ok()) events::Emit(context(), "new-self-checkout-order");
    return lines;
  });
  Bind(r, "DeleteHeldCart", access::Need("pos:write"), [this](std::string id) -> Status {
    if (!posService_) return errPOSNotReady;
    Status s = posService_->DeleteHeldCart(id);
    if (s.ok()) events::Emit(context(), "new-self-checkout-order");
    return s;
  });
  // With no service this returns an empty list rather than an error.
  Bind(r, "ListHeldCarts", access::Need("pos:read"), [this] {
    std::vector<services::HeldCartSummary> carts;
    if (posService_) carts = posService_->ListHeldCarts(currentDB());
    return carts;
  });
}

}  // namespace zentrel
