// The stock journal: every change of a variant's stock other than a sale is written as a
// StockMovement and applied by the rules here, the same rules that apply movements pulled
// from other terminals.
//
// Kinds and their effect:
//   "count"         Observed = the counted quantity; re-bases the variant (below)
//   "delivery"      Delta = units received
//   "transfer_out"  Delta = minus the units sent
//   "transfer_in"   Delta = units received
// A non-count movement is ignored when it did not occur after the variant's last count (the
// count already includes it); otherwise it adds Delta, never taking stock below zero.
//
// Re-basing on a count
// --------------------
// A count says "at time T there were N on the shelf". The variant is set to
//
//     N + (everything that changed the shelf after T)
//
// so that counts and movements arriving out of order, from several terminals, converge on
// the same quantity whatever order they are applied in. A count not after the variant's
// last count changes nothing.
//
// "Everything that changed the shelf" is read from the records each event leaves behind,
// counting every unit once, at the moment it physically moved (ShelfChangeAfter):
//
//   + Delta of each non-count movement of the variant that occurred after T;
//   - units of each sale line of the variant whose sale was made after T, except for sales
//     whose status is cancelled or canceled (they do not count as sales) and sales that
//     complete a layaway: those units left the shelf when the layaway was created and are
//     counted there. A sale completes a layaway when a layaway names it in
//     completed_sale_id, or when it is paid by "layaway" with a layaway's reference as its
//     breakdown (the completion writes the sale before it marks the layaway, and a failed
//     posting in between leaves the layaway unmarked);
//   + units not returned of each line of a sale voided after T (a void puts them back; a
//     sale voided without a recorded time counts as voided when it was made, so a sale both
//     made and voided after T nets to nothing, as before);
//   + units of each returned line whose return was made after T and whose disposition is
//     not "damaged": restocked units came back then. Damaged units raise the sale line's
//     returned_quantity but never reach the shelf, so returned_quantity is not used here;
//   - units of each layaway line whose layaway was created after T (set aside then);
//   + units of each layaway line whose layaway was cancelled after T (put back then).
// Sales, returns and layaways of another branch are left out (a record with branch 0, or a
// terminal without a branch, counts), as they never touch this branch's shelf.
//
// Times are compared as their storage text, which is exact because every time column these
// queries read is stored in UTC (the storage rule of the local database). Code that writes
// one of them column-wise (voided_at, cancelled_at) must pass the instant in UTC.
//
// Every function that writes takes the connection of an open transaction; the re-base reads
// later movements and sales in the same transaction that writes the new quantity.
//
// Thread-safety: free functions on the connection they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/timeutil.h"
#include "db/sqlite.h"
#include "models/catalogue.h"
#include "models/config.h"

namespace zentrel::services::stock {

inline constexpr std::string_view kCount = "count";
inline constexpr std::string_view kDelivery = "delivery";
inline constexpr std::string_view kTransferOut = "transfer_out";
inline constexpr std::string_view kTransferIn = "transfer_in";

// The terminal's configuration row (lowest ID); nullopt when there is none. A read failure
// is returned as an error.
Result<std::optional<models::TenantConfig>> LoadTenantConfig(db::Connection& conn);

// The local time corrected by the cloud clock offset of the configuration; the local time
// alone when there is no configuration.
Time ServerNow(const std::optional<models::TenantConfig>& cfg, Time localNow);

// True when there is no configuration, otherwise when the business type normalises to
// "retail".
bool TracksStockByDefault(const std::optional<models::TenantConfig>& cfg);

// Writes a movement of `kind` for `variant` and applies it. For "count" `value` is the
// counted quantity, for every other kind the signed change. Tenant, branch and terminal come
// from `cfg` (zero and empty without one). The movement gets a new client UID and stays
// unsynced so that it is uploaded. Must run inside a transaction.
Result<models::StockMovement> RecordMovement(db::Connection& tx, std::string_view kind, int value,
                                             const std::string& reason, Time occurredAt,
                                             const std::optional<models::TenantConfig>& cfg,
                                             const models::ProductVariant& variant);

// Applies a stored movement to its variant. A variant that is missing or deleted fails with
// db::errNotFound.
Status ApplyMovementToVariant(db::Connection& tx, const models::StockMovement& movement);

// Sets the variant to the count plus everything that changed the shelf after it (above).
// `variant` must be the variant as loaded in this transaction.
Status RebaseVariantOnCount(db::Connection& tx, const models::ProductVariant& variant,
                            const models::StockMovement& count);

// The net change of the variant's shelf after `after` that is not a stock movement (sales,
// voids, restocked returns, layaways; see above). `branchID` is this terminal's branch, 0
// for none.
Result<int64_t> ShelfChangeAfter(db::Connection& conn, uint64_t variantID, uint64_t branchID,
                                 Time after);

// The sum of Delta of the variant's non-count movements that occurred after `after`.
Result<int64_t> MovementsAfter(db::Connection& conn, uint64_t variantID, Time after);

// Creates the indexes the journal's queries and the sale look-ups rely on, when missing:
// sale lines by variant and by sale, movements, returned lines and layaway lines by
// variant. The names are those the record declarations would give an index on the same
// column, so declaring them there later changes nothing. Safe to run at every open.
Status EnsureJournalIndexes(db::Connection& conn);

}  // namespace zentrel::services::stock
