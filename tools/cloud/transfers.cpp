/*
 * Serves the four transfer endpoints over one shared Storage. Each handler authenticates through
 * the injected callback, checks the JSON body, and answers through `refuse`, `fail` or `reply`.
 * Send and Receive do their reads and their single write inside one `WriteBatch` callback. That
 * callback resets `status` at the start of each run and reports a refusal by setting `status` and
 * `refusal` and returning Ok; the handler acts on them only after the batch returns.
 * terminalBranch gives the caller's branch so both writers can hold a bound terminal to its own
 * branch. Pending and All read every stored transfer and filter or sort in memory.
 */
#include "transfers.h"

#include <httplib.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "answers.h"
#include "core/result.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "logger/logger.h"
#include "sql.h"
#include "storage.h"

namespace zentrel::cloudserver {

namespace {

using nlohmann::json;

// Document kind under which every transfer is stored, read back and listed.
constexpr const char* kKind = "transfer";
// Upper bound on lines in one Send; a longer items array is refused with 413 before any storage
// work.
constexpr size_t kMaxItems = 500;
// All answers with at most this many transfers, cut after sorting, so only the highest IDs remain.
constexpr size_t kMaxListed = 500;

using answers::refuse;
using answers::reply;

// Every storage error in this file goes through here, so all handlers answer it the same way.
void fail(httplib::Response& res, const Error& e) {
  answers::failStorage(res, e, "the transfer is too large to keep", "cloud transfer failed");
}

// A whole number at `key` of at least `least`, else nothing.
std::optional<int64_t> whole(const json& j, const char* key, int64_t least) {
  // A non-object, a missing key, a float such as 2.5 or a string all give nothing. With `least` 1,
  // zero and negatives are rejected; with 0, zero is allowed.
  if (!j.is_object() || !j.contains(key) || !j[key].is_number_integer()) return std::nullopt;
  const int64_t n = j[key].get<int64_t>();
  if (n < least) return std::nullopt;
  return n;
}

// Empty for a non-object, a missing key or a non-string value; callers trim it or compare it with
// "pending".
std::string text(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

// Stored times are milliseconds and Time takes nanoseconds, so 1500 ms becomes 1500000000 ns.
std::string timeText(int64_t ms) { return Time::FromUnixNanos(ms * 1000000).JsonText(); }

// Non-throwing parse: a malformed document gives a discarded value, which fails every is_object
// check below instead of raising.
json parse(const Document& d) { return json::parse(d.body, nullptr, false); }

}  // namespace

Transfers::Transfers(Storage& store, std::function<int64_t()> nowMs,
                     RecordSync::Authenticate authenticate)
    : store_(store), nowMs_(std::move(nowMs)), authenticate_(std::move(authenticate)) {}

// No terminal ID, a missing terminal document, or a document without an unsigned branch_id all
// give nothing with `failed` false, and callers treat that as unrestricted. Only a storage error
// sets `failed`, and `res` has then already been answered.
std::optional<uint64_t> Transfers::terminalBranch(const SyncCaller& caller, httplib::Response& res,
                                                  bool& failed) {
  // Reset first, so every early return leaves the flag defined.
  failed = false;
  if (caller.terminalID.empty()) return std::nullopt;
  auto doc = store_.GetDoc(caller.tenantID, "terminal", caller.terminalID);
  if (!doc.ok()) {
    failed = true;
    fail(res, doc.error());
    return std::nullopt;
  }
  if (!*doc) return std::nullopt;
  const json term = parse(**doc);
  // Only an unsigned branch_id counts; a negative or fractional value is ignored rather than cast.
  if (!term.is_object() || !term.contains("branch_id") || !term["branch_id"].is_number_unsigned())
    return std::nullopt;
  return term["branch_id"].get<uint64_t>();
}

void Transfers::Send(const httplib::Request& req, httplib::Response& res) {
  auto caller = authenticate_(req, res);
  if (!caller) return;
  const json in = json::parse(req.body, nullptr, false);
  if (!in.is_object()) return refuse(res, 400, "a transfer object is required");
  // The whole body is checked before storage is touched, so a bad line refuses the transfer with
  // no IDs reserved. The order of checks decides which message the client sees.
  const auto origin = whole(in, "origin_branch_id", 1);
  const auto destination = whole(in, "destination_branch_id", 1);
  if (!origin) return refuse(res, 400, "origin_branch_id is required");
  if (!destination) return refuse(res, 400, "please select a valid destination branch");
  if (*origin == *destination)
    return refuse(res, 400, "destination branch cannot be the same as origin branch");
  if (!in.contains("items") || !in["items"].is_array() || in["items"].empty())
    return refuse(res, 400, "no items provided for transfer");
  // Counted before the per-line loop, so an oversized array is refused without walking it.
  if (in["items"].size() > kMaxItems)
    return refuse(res, 413, Format("at most %zu lines per transfer", kMaxItems));
  // Each line needs positive integer variant_id and expected_quantity; sku is optional and only
  // read inside the batch.
  for (const json& item : in["items"]) {
    if (!whole(item, "variant_id", 1)) return refuse(res, 400, "invalid variant ID selected");
    if (!whole(item, "expected_quantity", 1))
      return refuse(res, 400, "transfer quantity must be greater than 0");
  }
  bool failed = false;
  const auto own = terminalBranch(*caller, res, failed);
  // A storage failure during the terminal lookup has already been answered.
  if (failed) return;
  // A terminal bound to branch 2 that sends with origin 5 is refused 403; a caller with no
  // terminal branch skips this check.
  if (own && *own != static_cast<uint64_t>(*origin))
    return refuse(res, 403, "a terminal sends stock only from its own branch");

  const int64_t now = nowMs_();
  json made;
  int status = 200;
  std::string refusal;
  // The batch time is given in microseconds (now ms × 1000). A refusal inside the callback returns
  // Ok without writing, and the handler answers it after the batch.
  Status kept = store_.WriteBatch(caller->tenantID, now * 1000, [&](DocBatch& batch) -> Status {
    // Both are cleared at the start of each run of the callback, so an earlier run's outcome
    // cannot reach the answer.
    status = 200;
    refusal.clear();
    // Only the destination must exist as a branch document; the origin is not looked up.
    ASSIGN_OR_RETURN(auto branch, batch.Get("branch", std::to_string(*destination)));
    if (!branch) {
      status = 400;
      refusal = "destination branch not found";
      return Ok();
    }
    const size_t lines = in["items"].size();
    // IDs are reserved only after the destination check passes. Item IDs are taken as one block
    // and given out as firstItem + i: with firstItem 40 and 3 lines, the lines get 40, 41 and 42.
    ASSIGN_OR_RETURN(uint64_t id, batch.NextIDs("transfer", 1));
    ASSIGN_OR_RETURN(uint64_t firstItem, batch.NextIDs("transfer_item", lines));
    // Each line's variant as the tenant's catalogue has it under the line's SKU.
    std::map<std::string, json> products;
    json items = json::array();
    for (size_t i = 0; i < lines; ++i) {
      const json& line = in["items"][i];
      const uint64_t variantID = line["variant_id"].get<uint64_t>();
      // Surrounding whitespace is dropped; an empty SKU keeps the bare {id, sku} variant with no
      // catalogue lookup.
      const std::string sku = Trimmed(text(line, "sku"));
      json variant = {{"id", variantID}, {"sku", sku}};
      if (!sku.empty()) {
        // Only the first catalogue match for the SKU is used.
        ASSIGN_OR_RETURN(auto found, batch.FindSku(sku));
        if (!found.empty()) {
          // Cached per product key, so several lines of one product load its document once. A
          // missing document caches null, which the is_object check then skips.
          auto [at, fresh] = products.try_emplace(found.front().productKey);
          if (fresh) {
            ASSIGN_OR_RETURN(auto doc, batch.Get("product", found.front().productKey));
            at->second = doc ? parse(*doc) : json();
          }
          const json& product = at->second;
          if (product.is_object() && product.contains("variants") && product["variants"].is_array()) {
            for (const json& v : product["variants"]) {
              // Matches the catalogue's variantID from FindSku, not the line's variant_id; a
              // variant with no id compares as 0.
              if (v.value("id", uint64_t{0}) != found.front().variantID) continue;
              // A copy of the catalogue variant without its quantities member and with the product
              // name added. When no variant matches, the bare {id, sku} stays.
              variant = v;
              variant.erase("quantities");
              variant["product_name"] = text(product, "name");
              break;
            }
          }
        }
      }
      // Lines start with nothing received; Receive fills received_quantity later.
      items.push_back({{"id", firstItem + i},
                       {"transfer_id", id},
                       {"variant_id", variantID},
                       {"variant", variant},
                       {"expected_quantity", line["expected_quantity"]},
                       {"received_quantity", 0}});
    }
    const std::string at = timeText(now);
    made = {{"id", id},
            {"tenant_id", caller->tenantID},
            {"reference", Format("TRF-%06llu", static_cast<unsigned long long>(id))},
            {"origin_branch_id", *origin},
            {"destination_branch_id", *destination},
            {"status", "pending"},
            {"items", items},
            {"sent_at", at},
            {"received_at", nullptr},
            {"created_at", at},
            {"updated_at", at}};
    // The Put records the sending terminal and the destination branch.
    DocMeta meta{caller->terminalID, static_cast<uint64_t>(*destination)};
    return StatusOf(batch.Put(kKind, std::to_string(id), made.dump(), meta));
  });
  // Storage errors are answered first; a refusal set inside the batch is answered only when the
  // batch succeeded.
  if (!kept.ok()) return fail(res, kept.error());
  if (status != 200) return refuse(res, status, refusal);
  logger::Info("stock transfer registered",
               {logger::Uint("tenant_id", caller->tenantID), logger::Str("reference", text(made, "reference")),
                logger::Int("from_branch", *origin), logger::Int("to_branch", *destination)});
  reply(res, 200, made);
}

// Reads every transfer of the tenant and keeps those still pending for the branch given as the
// route's first capture.
void Transfers::Pending(const httplib::Request& req, httplib::Response& res) {
  auto caller = authenticate_(req, res);
  if (!caller) return;
  uint64_t branch = 0;
  try {
    // Any exception from stoull, such as no digits or out of range, becomes a 400.
    branch = std::stoull(req.matches[1].str());
  } catch (...) {
    return refuse(res, 400, "the branch must be a number");
  }
  auto docs = store_.ListDocs(caller->tenantID, kKind, 0, -1);
  if (!docs.ok()) return fail(res, docs.error());
  json out = json::array();
  for (const Document& d : *docs) {
    json t = parse(d);
    // Unreadable documents are skipped instead of failing the whole listing.
    if (!t.is_object() || text(t, "status") != "pending") continue;
    if (t.value("destination_branch_id", uint64_t{0}) != branch) continue;
    out.push_back(std::move(t));
  }
  reply(res, 200, {{"transfers", out}});
}

// Sums the body per variant before the batch, then, inside one batch, checks existence, branch and
// status and spreads the sums over the stored lines. Lines absent from the body keep their stored
// received_quantity, and an empty items array marks the transfer received with nothing booked.
void Transfers::Receive(const httplib::Request& req, httplib::Response& res) {
  auto caller = authenticate_(req, res);
  if (!caller) return;
  const std::string id = req.matches[1].str();
  const json in = json::parse(req.body, nullptr, false);
  if (!in.is_object() || !in.contains("items") || !in["items"].is_array())
    return refuse(res, 400, "the received items are required");
  // What arrived of each variant (lines of one variant add up).
  std::map<uint64_t, int64_t> received;
  // A variant listed twice is summed: lines of 3 and 2 for variant 7 give received[7] = 5. The
  // first bad line refuses the whole request.
  for (const json& item : in["items"]) {
    const auto variant = whole(item, "variant_id", 1);
    const auto quantity = whole(item, "received_quantity", 0);
    if (!variant) return refuse(res, 400, "invalid variant ID");
    if (!quantity) return refuse(res, 400, "a received quantity cannot be below 0");
    received[static_cast<uint64_t>(*variant)] += *quantity;
  }
  bool failed = false;
  // Unlike Send, the branch is compared inside the batch with the stored destination, not with the
  // body.
  const auto own = terminalBranch(*caller, res, failed);
  if (failed) return;

  const int64_t now = nowMs_();
  int status = 200;
  std::string refusal;
  json transfer;
  Status kept = store_.WriteBatch(caller->tenantID, now * 1000, [&](DocBatch& batch) -> Status {
    // Reset at the start of each run of the callback.
    status = 200;
    ASSIGN_OR_RETURN(auto doc, batch.Get(kKind, id));
    if (!doc) {
      status = 404;
      refusal = "transfer not found";
      return Ok();
    }
    transfer = parse(*doc);
    // A stored transfer that is not an object aborts the batch as an error, which is answered
    // through fail.
    if (!transfer.is_object()) return Error("a stored transfer could not be read");
    // Checked before status, so a terminal of another branch gets 403 even for a transfer that was
    // already received.
    if (own && *own != transfer.value("destination_branch_id", uint64_t{0})) {
      status = 403;
      refusal = "this transfer is addressed to another branch";
      return Ok();
    }
    // Only a pending transfer changes; any other status gives 409 and no write.
    if (text(transfer, "status") != "pending") {
      status = 409;
      refusal = "this transfer was received already";
      return Ok();
    }
    // A variant's units fill its lines in order, up to what each expected; what is left
    // goes to its last line.
    for (auto& [variant, units] : received) {
      // Example: 10 units over lines expecting 4 and 3 give 4 and 3, and the last line then gets
      // the remaining 3 for 6. Five units give 4 and 1. A later line with nothing left gets 0, and
      // a line with no expected_quantity reads 0 and takes nothing until the remainder.
      json* last = nullptr;
      for (json& item : transfer["items"]) {
        if (item.value("variant_id", uint64_t{0}) != variant) continue;
        const int64_t expected = item.value("expected_quantity", int64_t{0});
        const int64_t take = std::min(units, expected);
        item["received_quantity"] = take;
        units -= take;
        last = &item;
      }
      // A variant in the body that matches no line refuses the whole receipt with 400, and nothing
      // is written.
      if (last == nullptr) {
        status = 400;
        refusal = Format("variant %llu is not in this transfer", static_cast<unsigned long long>(variant));
        return Ok();
      }
      (*last)["received_quantity"] = (*last)["received_quantity"].get<int64_t>() + units;
    }
    const std::string at = timeText(now);
    transfer["status"] = "received";
    transfer["received_at"] = at;
    transfer["updated_at"] = at;
    // The Put records the receiving terminal and the stored destination branch.
    DocMeta meta{caller->terminalID, transfer.value("destination_branch_id", uint64_t{0})};
    return StatusOf(batch.Put(kKind, id, transfer.dump(), meta));
  });
  if (!kept.ok()) return fail(res, kept.error());
  if (status != 200) return refuse(res, status, refusal);
  // Answers with the transfer as it was just written.
  reply(res, 200, transfer);
}

void Transfers::All(const httplib::Request& req, httplib::Response& res) {
  auto caller = authenticate_(req, res);
  if (!caller) return;
  auto docs = store_.ListDocs(caller->tenantID, kKind, 0, -1);
  if (!docs.ok()) return fail(res, docs.error());
  std::vector<json> all;
  for (const Document& d : *docs) {
    json t = parse(d);
    if (t.is_object()) all.push_back(std::move(t));
  }
  // Newest first, by number.
  std::sort(all.begin(), all.end(), [](const json& a, const json& b) {
    // A transfer without an id sorts as 0, after all the others.
    return a.value("id", uint64_t{0}) > b.value("id", uint64_t{0});
  });
  // Cut after sorting, so the 500 highest IDs are kept.
  if (all.size() > kMaxListed) all.resize(kMaxListed);
  // A bare JSON array, unlike Pending's {"transfers": [...]} object.
  reply(res, 200, json(all));
}

}  // namespace zentrel::cloudserver
