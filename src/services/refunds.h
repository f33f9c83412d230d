// Refunds, exchanges and voids: the inputs the till sends, and the money rules they share.
//
// A refund brings goods back against a sale and credits what the customer paid for them;
// part or all of that value is handed back as money (cash_refunded), never more than the
// sale took in money less what earlier returns and exchanges handed back. On a credit sale
// the rest comes off what the customer owes.
//
// An exchange credits the returned goods the same way and sells the replacements as a new
// sale "EXC-<return uid>" with their own VAT. The customer pays or receives the difference
// through that sale, so an exchange's return hands back no money itself (its cash_refunded
// is 0). A difference the customer pays is taken like a sale's payment (a credit tender
// needs the sale's customer to pass the credit-sale checks); a difference owed to the
// customer goes back in money only in the share a refund of that value would hand back: on
// a credit sale the rest comes off the balance ("account" with a negative part payment), on
// any other sale it is not credited. A void cancels a whole sale that has not been refunded
// or exchanged and puts its stock back.
//
// The operations are members of POSService (pos_service.h, pos_refunds.cpp); each runs in one
// write transaction that reads the sale's lines and remaining quantities itself, so two
// returns racing for the last unit of a line cannot both pass.
//
// JSON: only the keys named below are read. ApprovedByID, ClientUID and CreditAtLinePrice
// are set by the application, never by the page: from_json leaves them at their defaults.
//
// Thread-safety: plain values and functions on the connection they are given.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/sqlite.h"

namespace zentrel::models {
struct Sale;
}  // namespace zentrel::models

namespace zentrel::services {

// {"sale_item_id": uint, "quantity": int, "disposition": "damaged" or anything else (restock)}
struct PartialReturnItemInput {
  uint64_t SaleItemID = 0;
  int Quantity = 0;
  std::string Disposition;
};

// {"sale_id", "sales_rep_id", "reason", "payment_method", "items", "approver_pin"}
struct ProcessPartialRefundInput {
  std::string SaleID;
  uint64_t SalesRepID = 0;
  std::string Reason;
  std::string PaymentMethod;  // the tender the refund is paid in
  std::vector<PartialReturnItemInput> Items;
  std::string ApproverPIN;
  // Set by the application only.
  uint64_t ApprovedByID = 0;
  std::string ClientUID;           // a new UUID when empty
  bool CreditAtLinePrice = false;  // credit the lines' own prices instead of refundDue
};

// {"variant_id": uint, "quantity": int}
struct ReplacementItemInput {
  uint64_t VariantID = 0;
  int Quantity = 0;
};

// {"sale_id", "sales_rep_id", "reason", "payment_method", "returned_items",
//  "replacement_items", "replacement_variant_id", "replacement_quantity", "approver_pin"}
// The single replacement is used when the list is empty.
struct ProcessItemExchangeInput {
  std::string SaleID;
  uint64_t SalesRepID = 0;
  std::string Reason;
  std::string PaymentMethod;
  std::vector<PartialReturnItemInput> ReturnedItems;
  std::vector<ReplacementItemInput> ReplacementItems;
  uint64_t ReplacementVariantID = 0;
  int ReplacementQuantity = 0;
  std::string ApproverPIN;
  // Set by the application only.
  uint64_t ApprovedByID = 0;
  std::string ClientUID;
};

// The replacements of an exchange: the list, or the single replacement when the list is
// empty and a variant is named; empty when there is none.
std::vector<ReplacementItemInput> ExchangeReplacements(const ProcessItemExchangeInput& input);

// A sale taken on account: its payment method, trimmed and lower-cased, is "account",
// "layaway", "on_account" or "credit".
bool saleTakenOnAccount(const models::Sale& sale);

// The value credited for goods worth `gross` at line prices, returned by return `returnID`
// of `sale` (whose lines carry the returned quantities including this return's): the gross
// scaled by the sale's total over its subtotal, except that the return that empties a sale
// without exchanges takes the rest of the total, so the credits add up to what was paid. A
// sale discounted to a total of 0 credits nothing.
Result<double> refundDue(db::Connection& conn, uint64_t returnID, double gross,
                         const models::Sale& sale);
// Money other returns of the sale handed back: their cash_refunded and what exchanges
// paid out through their "EXC-" sales.
Result<double> moneyHandedBackOn(db::Connection& conn, const std::string& saleID,
                                 uint64_t exceptReturnID);
// The part of `credited` that may go back as money: the paid share of it, at most what the
// sale took in money (MoneyTakenBy, tender.h) less what moneyHandedBackOn finds.
Result<double> refundPayableInCash(db::Connection& conn, uint64_t returnID, double credited,
                                   const models::Sale& sale);

// Strict readers (db/strict_json.h rules): wrong types throw nlohmann::json::type_error.
void from_json(const nlohmann::json& j, PartialReturnItemInput& in);
void from_json(const nlohmann::json& j, ProcessPartialRefundInput& in);
void from_json(const nlohmann::json& j, ReplacementItemInput& in);
void from_json(const nlohmann::json& j, ProcessItemExchangeInput& in);

}  // namespace zentrel::services
