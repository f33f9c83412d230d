// The booking of a sale that completes a layaway: its money was taken before, as deposits
// (2460), so the sale moves it from there to revenue instead of settling it in a tender.
#include <optional>

#include "accounting/postings.h"
#include "core/money.h"
#include "core/text.h"
#include "models/sales.h"

namespace zentrel::accounting {

Status bookLayawayCompletionHoldingLock(Ledger& ledger, const models::Sale& sale,
                                        const Time& when) {
  const std::string reference = "POS-" + sale.ID;
  ASSIGN_OR_RETURN(bool exists, ledger.EntryExists(reference));
  if (exists) return Ok();
  auto deposits = ledger.LookupAccount("2460");
  auto sales = ledger.LookupAccount("4200");
  if (!deposits || !sales) return Error("chart of accounts is missing the deposit or sales account");
  std::optional<models::Account> vatAccount = ledger.LookupAccount("2300");
  std::optional<models::Account> cogs = ledger.LookupAccount("5020");
  std::optional<models::Account> stock = ledger.LookupAccount("1520");

  const double total = RoundKobo(sale.TotalAmount);
  // Without a VAT account the whole total is revenue, so the entry still balances.
  const double vat = vatAccount && sale.VAT > 0 ? RoundKobo(sale.VAT) : 0;
  const double cost = SaleCost(sale);
  std::vector<LineInput> lines{{deposits->ID, total, 0}, {sales->ID, 0, RoundKobo(total - vat)}};
  if (vat > 0) lines.push_back({vatAccount->ID, 0, vat});
  if (cost > 0 && cogs && stock) {
    lines.push_back({cogs->ID, cost, 0});
    lines.push_back({stock->ID, 0, cost});
  }
  std::optional<uint64_t> branch;
  if (sale.BranchID != 0) branch = sale.BranchID;
  auto posted = ledger.postForBranchWithUID("", branch, DocDate(when), reference,
                                            "Layaway completed: " + Trimmed(sale.PaymentBreakdown),
                                            lines);
  if (!posted.ok()) return posted.error();
  return Ok();
}

}  // namespace zentrel::accounting
