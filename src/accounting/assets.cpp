/*
 * Keeps the fixed-asset register and its bookkeeping. Creating an asset checks the inputs and its
 * three accounts, stores it and, when the disposal-proceeds account exists, books the purchase
 * against it. The monthly run charges each live asset at most once per fiscal period, committing
 * its journal entry, its schedule row and its new book value together. Disposal takes out cost and
 * accumulated depreciation and books any gain or loss. MonthlyDepreciation is the one charge
 * formula shared by the schedule preview and the monthly run, and every write uses a Ledger built
 * on the leased connection so postings commit with the asset changes.
 */
#include "accounting/assets.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "accounting/fiscal.h"
#include "accounting/ledger.h"
#include "accounting/ledger_internal.h"
#include "core/money.h"
#include "core/text.h"
#include "db/mapper.h"

namespace zentrel::accounting {

using models::DepreciationEntry;
using models::FixedAsset;
using models::JournalEntry;

namespace {

// One kobo, the smallest currency unit, used as the tolerance when comparing book value with
// salvage so rounding residue does not keep an asset depreciating.
constexpr double kKobo = 0.01;

// A blank method becomes straight_line; any other text is trimmed and lowercased, so "
// Declining_Balance " matches declining_balance.
std::string methodOf(const std::string& method) {
  const std::string m = internal::Lower(Trimmed(method));
  return m.empty() ? "straight_line" : m;
}

// A missing row becomes a message naming the account's role; heading accounts are refused so lines
// only ever post to accounts beneath them.
Result<models::Account> postableAccount(db::Connection& conn, uint64_t id, const char* role) {
  auto a = db::FindByID<models::Account>(conn, id);
  if (!a.ok()) {
    if (db::IsNotFound(a.error())) return Errorf("the %s account was not found", role);
    return a.error();
  }
  if (IsStructural(a->AccountType)) {
    return Errorf("%s %s is a heading in the chart of accounts — choose the account beneath it",
                  a->Code.c_str(), a->Name.c_str());
  }
  return a;
}

// Example: book 100.005 against salvage 100 counts as fully depreciated.
bool fullyDepreciated(double book, double salvage) { return book <= salvage + kKobo; }

}  // namespace

// Straight line with cost 1200, salvage 0 and a 12-month life charges 100 a month. Declining
// balance doubles the rate on the current book, so book 1000 over 10 months charges 200. The month
// number counts from 1, and the charge is rounded to kobo and never negative. A zero life gives 0,
// as does a book already at salvage.
double MonthlyDepreciation(const std::string& method, double cost, double salvage, int lifeMonths,
                           double book, int month) {
  if (lifeMonths <= 0) return 0;
  double charge = methodOf(method) == "declining_balance" ? book * 2 / lifeMonths
                                                          : (cost - salvage) / lifeMonths;
  // The last month of the life takes what is left; no month goes below the salvage value.
  if (month >= lifeMonths || book - charge < salvage) charge = book - salvage;
  return std::max(0.0, RoundKobo(charge));
}

Result<FixedAsset> FixedAssets::CreateFixedAsset(
    const std::string& name, const std::string& description, const std::string& purchaseDay,
    double cost, double salvage, int lifeMonths, const std::string& method, uint64_t assetAccountID,
    uint64_t depreciationAccountID, uint64_t accumulatedAccountID) {
  // Every input check runs before a connection is leased, so bad input touches no data.
  if (Trimmed(name).empty()) return Error("a fixed asset needs a name");
  if (lifeMonths <= 0) return Error("the useful life must be at least one month");
  if (!std::isfinite(cost) || cost <= 0) return Error("the purchase cost must be more than 0");
  if (!std::isfinite(salvage) || salvage < 0 || salvage > cost)
    return Error("the salvage value must be between 0 and the purchase cost");
  const std::string m = methodOf(method);
  if (m != "straight_line" && m != "declining_balance")
    return Errorf("depreciation method %s is not straight_line or declining_balance",
                  Quote(method).c_str());
  if (!db_) return errDatabaseNotOpen;
  Ledger plain(db_);
  std::string day = Trimmed(purchaseDay);
  // An empty purchase day becomes today's document date from the ledger's clock.
  if (day.empty()) day = DocDate(plain.Now());
  int y = 0, mo = 0, d = 0;
  if (!ParseDayText(day, y, mo, d))
    return Errorf("purchase date %s is not a date (expected YYYY-MM-DD)",
                  Quote(purchaseDay).c_str());

  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  db::Connection& conn = *lease;
  // The account checks, the asset row and the purchase entry all run in this transaction and are
  // committed together at the end.
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(models::Account assetAccount, postableAccount(conn, assetAccountID, "asset"));
  ASSIGN_OR_RETURN(models::Account expense,
                   postableAccount(conn, depreciationAccountID, "depreciation expense"));
  ASSIGN_OR_RETURN(models::Account accumulated,
                   postableAccount(conn, accumulatedAccountID, "accumulated depreciation"));
  ASSIGN_OR_RETURN(internal::TerminalSetup setup, internal::LoadSetup(conn));

  FixedAsset a;
  a.TenantID = setup.tenant;
  a.Name = Trimmed(name);
  a.Description = description;
  // The purchase date is stored as midnight UTC of that day: days since the epoch times 86400
  // seconds.
  a.PurchaseDate = Time(DaysFromCivil(y, mo, d) * 86400, 0, 0);
  a.PurchaseCost = RoundKobo(cost);
  a.SalvageValue = RoundKobo(salvage);
  a.UsefulLifeMonths = lifeMonths;
  a.DepreciationMethod = m;
  a.AssetAccountID = assetAccount.ID;
  a.AssetAccountCode = assetAccount.Code;
  a.DepreciationAccountID = expense.ID;
  a.AccumulatedAccountID = accumulated.ID;
  a.NetBookValue = a.PurchaseCost;
  a.AccumulatedDepreciation = 0;
  RETURN_IF_ERROR(db::Create(conn, a));

  // Bound to conn, so the purchase posting joins the open transaction.
  Ledger ledger(db_, conn);
  // The purchase is booked only when the proceeds account resolves, as a debit to the asset
  // account and a credit to that account for the cost; otherwise the asset is stored with no
  // entry.
  if (auto bank = ledger.PostingAccount(kDisposalProceedsCode); bank.ok()) {
    auto posted = ledger.PostJournalEntry(
        day, Format("ASSET-%llu", static_cast<unsigned long long>(a.ID)),
        Format("Fixed asset purchase: %s", a.Name.c_str()),
        {LineInput{a.AssetAccountID, a.PurchaseCost, 0}, LineInput{bank->ID, 0, a.PurchaseCost}});
    if (!posted.ok()) return Wrapf(posted.error(), "the purchase could not be booked");
  }
  RETURN_IF_ERROR(tx->Commit());
  return a;
}

Result<std::vector<FixedAsset>> FixedAssets::GetFixedAssets() const {
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  // A NULL is_disposed counts as not disposed.
  return db::Query<FixedAsset>(*lease)
      .Where("COALESCE(is_disposed, 0) = 0")
      .Order("name, id")
      .All();
}

// A preview that writes nothing: it starts again from the purchase cost rather than the stored
// book value.
Result<nlohmann::json> FixedAssets::GetDepreciationSchedule(uint64_t assetID) const {
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  ASSIGN_OR_RETURN(FixedAsset a, db::FindByID<FixedAsset>(*lease, assetID));
  nlohmann::json rows = nlohmann::json::array();
  Time::Civil bought = a.PurchaseDate.InUTC().Fields();
  double book = a.PurchaseCost;
  for (int i = 1; i <= a.UsefulLifeMonths; ++i) {
    const double charge = MonthlyDepreciation(a.DepreciationMethod, a.PurchaseCost, a.SalvageValue,
                                              a.UsefulLifeMonths, book, i);
    book = RoundKobo(book - charge);
    // Months counted from year 0 give the label. Bought in March 2024, period 1 is 2024*12+2+1 =
    // 24291, so 24291 % 12 + 1 = 4 and 24291 / 12 = 2024, which is April 2024.
    const int total = bought.year * 12 + (bought.month - 1) + i;
    rows.push_back({{"period", i},
                    {"period_label", Format("%s %d", MonthName(total % 12 + 1), total / 12)},
                    {"depreciation", charge},
                    {"net_book_value", book}});
    // The schedule ends at the first month that reaches salvage, so zero-charge months are never
    // listed.
    if (fullyDepreciated(book, a.SalvageValue)) break;
  }
  return rows;
}

Result<nlohmann::json> FixedAssets::RunMonthlyDepreciation(uint64_t periodID) {
  if (!db_) return errDatabaseNotOpen;
  Ledger plain(db_);
  std::vector<FixedAsset> assets;
  models::FiscalPeriod period;
  {
    ASSIGN_OR_RETURN(auto lease, db_->Acquire());
    db::Query<models::FiscalPeriod> q(*lease);
    // With periodID 0 the run picks the period that contains today, the lowest id if several
    // overlap.
    if (periodID != 0) {
      q.Where("id = ?", {db::V(periodID)});
    } else {
      const db::Value now = db::V(internal::SqlBound(plain.Now()));
      q.Where("julianday(start_date) <= julianday(?) AND julianday(end_date) >= julianday(?)",
              {now, now})
          .Order("id");
    }
    auto found = q.First();
    if (!found.ok()) {
      if (db::IsNotFound(found.error())) return Error("no active fiscal period found");
      return found.error();
    }
    period = std::move(found).value();
    // Only assets bought by the period's end that are neither disposed of nor fully depreciated
    // are charged.
    ASSIGN_OR_RETURN(assets, db::Query<FixedAsset>(*lease)
                                 .Where("COALESCE(is_disposed, 0) = 0 AND "
                                        "COALESCE(is_fully_depreciated, 0) = 0")
                                 .Where("julianday(purchase_date) <= julianday(?)",
                                        {db::V(internal::SqlBound(period.EndDate))})
                                 .Order("id")
                                 .All());
  }
  // Every depreciation entry of the run is dated on the period's last accounting day.
  const std::string day = LastAccountingDay(period.StartDate, period.EndDate);
  int depreciated = 0;
  nlohmann::json failures = nlohmann::json::array();
  for (const auto& listed : assets) {
    // One asset at a time: its entry, its schedule row and its new book value commit
    // together, and a failure leaves the others booked.
    auto one = [&]() -> Result<bool> {
      ASSIGN_OR_RETURN(auto lease, db_->Acquire());
      db::Connection& conn = *lease;
      ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
      // Read again inside the transaction because the listed copy may no longer be current.
      ASSIGN_OR_RETURN(FixedAsset a, db::FindByID<FixedAsset>(conn, listed.ID));
      if (a.IsDisposed || a.IsFullyDepreciated) return false;
      ASSIGN_OR_RETURN(int64_t done, db::Query<DepreciationEntry>(conn)
                                         .Where("fixed_asset_id = ? AND fiscal_period_id = ?",
                                                {db::V(a.ID), db::V(period.ID)})
                                         .Count());
      // A row for this asset and period already exists, so running the same period again books
      // nothing twice.
      if (done > 0) return false;
      // The count of earlier rows gives the month number, so the last month of the life takes what
      // is left.
      ASSIGN_OR_RETURN(
          int64_t months,
          db::Query<DepreciationEntry>(conn).Where("fixed_asset_id = ?", {db::V(a.ID)}).Count());
      const double book = a.NetBookValue;
      const double charge =
          MonthlyDepreciation(a.DepreciationMethod, a.PurchaseCost, a.SalvageValue,
                              a.UsefulLifeMonths, book, static_cast<int>(months) + 1);
      const Time now = plain.Now().InUTC();
      // A zero charge means nothing is left above salvage: the asset is flagged and committed
      // without any posting.
      if (charge <= 0) {
        ASSIGN_OR_RETURN(int64_t changed, db::UpdateColumns(conn, FixedAsset::Spec(), db::V(a.ID),
                                                            {{"is_fully_depreciated", db::V(true)},
                                                             {"updated_at", db::V(now)}}));
        (void)changed;
        RETURN_IF_ERROR(tx->Commit());
        return false;
      }
      Ledger ledger(db_, conn);
      // Debit depreciation expense, credit accumulated depreciation, with reference DEP-<asset
      // id>-<period name>.
      ASSIGN_OR_RETURN(
          JournalEntry entry,
          ledger.PostJournalEntry(
              day,
              Format("DEP-%llu-%s", static_cast<unsigned long long>(a.ID), period.Name.c_str()),
              Format("Depreciation — %s (%s)", a.Name.c_str(), period.Name.c_str()),
              {LineInput{a.DepreciationAccountID, charge, 0},
               LineInput{a.AccumulatedAccountID, 0, charge}}));
      const double after = RoundKobo(book - charge);
      DepreciationEntry row;
      row.FixedAssetID = a.ID;
      row.FiscalPeriodID = period.ID;
      row.Amount = charge;
      row.NetBookValueAfter = after;
      row.JournalEntryID = entry.ID;
      row.PeriodLabel = period.Name;
      RETURN_IF_ERROR(db::Create(conn, row));
      // The asset is flagged fully depreciated once the new book value is within a kobo of
      // salvage, which keeps it out of later runs.
      ASSIGN_OR_RETURN(
          int64_t changed,
          db::UpdateColumns(
              conn, FixedAsset::Spec(), db::V(a.ID),
              {{"accumulated_depreciation", db::V(RoundKobo(a.AccumulatedDepreciation + charge))},
               {"net_book_value", db::V(after)},
               {"is_fully_depreciated", db::V(fullyDepreciated(after, a.SalvageValue))},
               {"updated_at", db::V(now)}}));
      (void)changed;
      RETURN_IF_ERROR(tx->Commit());
      return true;
    };
    // A failing asset is listed by name and message, and the loop goes on with the rest.
    auto booked = one();
    if (!booked.ok()) {
      failures.push_back(Format("%s: %s", listed.Name.c_str(), booked.error().Message().c_str()));
    } else if (*booked) {
      ++depreciated;
    }
  }
  // "depreciated" counts only assets charged in this run; skipped and flagged assets are in
  // neither list.
  return nlohmann::json{{"depreciated", depreciated}, {"failures", failures}};
}

Result<JournalEntry> FixedAssets::DisposeFixedAsset(uint64_t assetID, double proceeds,
                                                    const std::string& day) {
  // Zero proceeds are allowed, as for an asset that is scrapped.
  if (!std::isfinite(proceeds) || proceeds < 0) return Error("proceeds cannot be negative");
  if (!db_) return errDatabaseNotOpen;
  ASSIGN_OR_RETURN(auto lease, db_->Acquire());
  db::Connection& conn = *lease;
  ASSIGN_OR_RETURN(auto tx, db::Transaction::Begin(conn));
  ASSIGN_OR_RETURN(FixedAsset a, db::FindByID<FixedAsset>(conn, assetID));
  if (a.IsDisposed) return Errorf("%s is already disposed of", a.Name.c_str());
  Ledger ledger(db_, conn);
  proceeds = RoundKobo(proceeds);
  const double accumulated = RoundKobo(a.AccumulatedDepreciation);
  // Gain is proceeds less book value (cost minus accumulated). With cost 1000, accumulated 600 and
  // proceeds 300, gain is -100, so the lines are debits of 600 accumulated, 300 bank and 100 loss
  // against a 1000 credit to the asset.
  const double gain = RoundKobo(proceeds - (a.PurchaseCost - accumulated));
  std::vector<LineInput> lines;
  // Zero amounts get no line, and the entry balances because debits of accumulated, proceeds and
  // loss equal the cost credit plus any gain.
  if (accumulated > 0) lines.push_back(LineInput{a.AccumulatedAccountID, accumulated, 0});
  if (proceeds > 0) {
    ASSIGN_OR_RETURN(models::Account bank, ledger.PostingAccount(kDisposalProceedsCode));
    lines.push_back(LineInput{bank.ID, proceeds, 0});
  }
  if (gain < 0) {
    ASSIGN_OR_RETURN(models::Account loss, ledger.PostingAccount(kDisposalLossCode));
    lines.push_back(LineInput{loss.ID, -gain, 0});
  }
  lines.push_back(LineInput{a.AssetAccountID, 0, a.PurchaseCost});
  if (gain > 0) {
    ASSIGN_OR_RETURN(models::Account income, ledger.PostingAccount(kDisposalGainCode));
    lines.push_back(LineInput{income.ID, 0, gain});
  }
  ASSIGN_OR_RETURN(JournalEntry entry,
                   ledger.PostJournalEntry(
                       Trimmed(day), Format("DISP-%llu", static_cast<unsigned long long>(a.ID)),
                       Format("Fixed asset disposal: %s", a.Name.c_str()), lines));
  // The disposal flag is set in the same transaction as the entry, which takes the asset out of
  // the listing and out of depreciation.
  ASSIGN_OR_RETURN(int64_t changed,
                   db::UpdateColumns(conn, FixedAsset::Spec(), db::V(a.ID),
                                     {{"is_disposed", db::V(true)},
                                      {"updated_at", db::V(ledger.Now().InUTC())}}));
  (void)changed;
  RETURN_IF_ERROR(tx->Commit());
  return entry;
}

}  // namespace zentrel::accounting
