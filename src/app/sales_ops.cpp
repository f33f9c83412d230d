// Operations of the sales area: sale completion with its follow-ups, and held carts.
#include <nlohmann/json.hpp>

#include "app/sales_ops.h"

#include "app/binding.h"
#include "app/session.h"
#include "services/pos_service.h"

namespace zentrel {

namespace {

const Error errDiscountNotAllowed("giving a discount needs the 'sales:discount' permission");

// Below this a discount is rounding noise, not a discount.
constexpr double kSmallestDiscount = 0.005;

}  // namespace

Result<std::string> CompleteSale(const SalesDeps& d, uint64_t salesRepID, int64_t customerID,
                                 const std::vector<services::SaleItemInput>& items,
                                 double discount, const std::string& paymentMethod) {
  std::optional<uint64_t> customer;
  if (customerID > 0) customer = static_cast<uint64_t>(customerID);
  ASSIGN_OR_RETURN(std::string saleID, d.pos->CompleteSale(d.db->Current(), salesRepID, customer,
                                                                 items, discount, paymentMethod));

  // The sale has committed; nothing below may fail it. Both follow-ups only queue work:
  // the posting joins the one poster's queue, and the upload is one keyed task, so a burst
  // of sales leads to one drain and one upload run.
  const services::SaleFollowUps followUps = d.pos->FollowUps();
  if (followUps.postSale) (void)followUps.postSale(saleID);
  if (followUps.uploadSales) {
    (void)d.tasks->PostKeyed("upload sales",
                           [followUps](std::stop_token) { followUps.uploadSales(); });
  }
  return saleID;
}

void MarkSaleDirty(const SalesDeps& d, const std::string& saleID) {
  (void)services::POSService::MarkSaleDirty(d.db->Current(), saleID);
  const services::SaleFollowUps followUps = d.pos->FollowUps();
  if (followUps.uploadSales) {
    (void)d.tasks->PostKeyed("upload sales",
                           [followUps](std::stop_token) { followUps.uploadSales(); });
  }
}

void RegisterSalesOps(OperationRegistry& r, const SalesDeps& deps) {
  Area area(r, deps.guard);
  // The sales rep is whoever is signed in; the page's rep ID is only checked against it. A
  // discount needs "sales:discount" besides.
  area.Bind("CompleteSale", access::Need(perm::kPosWrite),
            Params("salesRepID", "customerID", "items", "discount", "paymentMethod"), [d = deps](std::optional<uint64_t> salesRepID, int64_t customerID,
                   std::vector<services::SaleItemInput> items, double discount,
                   std::string paymentMethod) -> Result<std::string> {
              ASSIGN_OR_RETURN(uint64_t rep, ActingUserID(salesRepID));
              if (discount >= kSmallestDiscount &&
                  d.verdict(rep, access::Need(perm::kSalesDiscount)) != AccessVerdict::kAllowed)
                return errDiscountNotAllowed;
              return CompleteSale(d, rep, customerID, items, discount, paymentMethod);
            });
  area.Bind("HoldCart", access::Need(perm::kPosWrite),
       Params("label", "items", "customerID", "paymentMethod"), [d = deps](std::string label, std::vector<services::SaleItemInput> items,
              std::optional<int64_t> customerID, std::string paymentMethod) -> Result<std::string> {
         // null, 0 or a negative ID (the till's "no customer") holds the cart without one.
         std::optional<uint64_t> customer;
         if (customerID && *customerID > 0) customer = static_cast<uint64_t>(*customerID);
         return d.pos->HoldCart(label, items, customer, paymentMethod);
       });
  area.Bind("RecallCart", access::Need(perm::kPosWrite), Params("id"), [d = deps](std::string id) -> Result<std::vector<services::SaleItemInput>> {
    auto lines = d.pos->RecallCart(id);
    if (lines.ok()) events::Emit(d.context(), events::Event::kNewSelfCheckoutOrder);
    return lines;
  });
  area.Bind("DeleteHeldCart", access::Need(perm::kPosWrite), Params("id"), [d = deps](std::string id) -> Status {
    Status s = d.pos->DeleteHeldCart(id);
    if (s.ok()) events::Emit(d.context(), events::Event::kNewSelfCheckoutOrder);
    return s;
  });
  area.Bind("ListHeldCarts", access::Need(perm::kPosRead), [d = deps] {
    std::vector<services::HeldCartSummary> carts;
    carts = d.pos->ListHeldCarts(d.db->Current());
    return carts;
  });
}

}  // namespace zentrel
