// The fixed-asset register: assets bought by the business, their purchase booking, their
// projected depreciation, the monthly depreciation run and disposal.
//
// Charges are monthly. For cost C, salvage S, a life of M months and book value B:
//   straight line       (C - S) / M
//   declining balance   B x 2 / M   (twice the straight-line annual rate, 2 / (M / 12),
//                                    taken a twelfth at a time)
// A charge never takes the book value below S, and the last month of the life charges
// whatever is left above S, so an asset always ends fully depreciated. An asset counts as
// fully depreciated once its book value is within a kobo of S. Amounts are rounded to the
// kobo.
//
// Each write is one transaction: an asset with its purchase entry; one asset's
// depreciation entry with its schedule row and new book value (a unique index on asset and
// period makes a second run for the same period book nothing); a disposal's entry with the
// asset's flag.
//
// Thread-safety: a FixedAssets is a value over the database handle; use it from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "models/accounting.h"

namespace zentrel::accounting {

// Account codes of a disposal: proceeds are received into 1060, a gain goes to 4460
// (Miscellaneous Revenue) and a loss to 5740 (Miscellaneous).
inline constexpr const char* kDisposalProceedsCode = "1060";
inline constexpr const char* kDisposalGainCode = "4460";
inline constexpr const char* kDisposalLossCode = "5740";

// The charge of month `month` (1-based) of the life, from book value `book`.
double MonthlyDepreciation(const std::string& method, double cost, double salvage, int lifeMonths,
                           double book, int month);

class FixedAssets {
 public:
  explicit FixedAssets(db::DbPtr db) : db_(std::move(db)) {}

  // Registers an asset bought on `purchaseDay` ("YYYY-MM-DD"; today when empty) and books
  // the purchase: the asset account debited and 1060 credited with the cost, when 1060 is
  // in the chart. The three accounts must be accounts that take postings; the life must be
  // at least one month, the cost positive and the salvage value between 0 and the cost;
  // the method "straight_line" (also when empty) or "declining_balance".
  Result<models::FixedAsset> CreateFixedAsset(
      const std::string& name, const std::string& description, const std::string& purchaseDay,
      double cost, double salvage, int lifeMonths, const std::string& method,
      uint64_t assetAccountID, uint64_t depreciationAccountID, uint64_t accumulatedAccountID);
  // Assets not disposed, by name.
  Result<std::vector<models::FixedAsset>> GetFixedAssets() const;
  // The projection from the purchase: [{period, period_label, depreciation,
  // net_book_value}], one per month until the book value reaches the salvage value.
  Result<nlohmann::json> GetDepreciationSchedule(uint64_t assetID) const;
  // Depreciates every active asset bought by the period's end for one period (0: the
  // period covering today, whatever its status). Answers {depreciated, failures}: the
  // number of assets charged and a text per asset whose charge could not be booked.
  Result<nlohmann::json> RunMonthlyDepreciation(uint64_t periodID);
  // Takes an asset off the register and off the balance sheet: one entry ("DISP-<id>",
  // dated `day` or today) removes its cost from the asset account and its accumulated
  // depreciation from the accumulated account, receives `proceeds` (0 or more) into 1060,
  // and books the difference between proceeds and net book value as a gain or a loss.
  Result<models::JournalEntry> DisposeFixedAsset(uint64_t assetID, double proceeds,
                                                 const std::string& day);

 private:
  db::DbPtr db_;
};

}  // namespace zentrel::accounting
