#include "record_sync.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/text.h"
#include "core/timeutil.h"
#include "logger/logger.h"
#include "answers.h"
#include "relay.h"
#include "sql.h"
#include "storage.h"

namespace zentrel::cloudserver {

using nlohmann::json;
using Merge = RecordKind::Merge;

const std::vector<RecordKind>& RecordKinds() {
  static const std::vector<RecordKind> kinds = {
      {"sale", "sales", "sales", "id", Merge::kLastWins, "sales_updated"},
      {"customer", "customers", "customers", nullptr, Merge::kLastWins, "customers_updated"},
      {"debtor_payment", "debtor-payments", "payments", "client_uid", Merge::kFirstWins,
       "sales_updated"},
      {"layaway", "layaways", "layaways", "client_uid", Merge::kLastWins, "sales_updated"},
      {"sale_return", "sale-returns", "returns", "client_uid", Merge::kFirstWins, "sales_updated"},
      {"stock_movement", "stock-movements", "movements", "client_uid", Merge::kFirstWins,
       "sales_updated"},
      {"journal_entry", "accounting", "entries", "uid", Merge::kLastWins, "sales_updated"},
      {"shift", "shifts", nullptr, "cloud_uid", Merge::kKeepClosed, "sales_updated"},
      {"time_card", "timecards", nullptr, "cloud_uid", Merge::kKeepClosed, "sales_updated"},
  };
  return kinds;
}

namespace {

// A page of a pull holds at least one record and stops before it passes kMaxPullBytes of
// JSON; records are read from storage kPullScan at a time while it fills.
constexpr size_t kMaxPullBytes = 4 * 1024 * 1024;
constexpr int kPullScan = 100;
// Tombstones answered with one page of sales; each is a few dozen bytes.
constexpr int kMaxTombstones = 5000;
// An identity longer than this is no identity.
constexpr size_t kMaxIdentityBytes = 200;

constexpr const char* kTombstoneKind = "sale_tombstone";
// Customers are found by phone, e-mail or name: "phone:<digits>" -> {"key": customer key}.
constexpr const char* kCustomerMatchKind = "customer_match";

using answers::refuse;
using answers::reply;

void fail(httplib::Response& res, const Error& e) {
  answers::failStorage(res, e, "a record is too large to keep", "cloud record sync failed");
}

std::string canonical(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string str(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                : std::string();
}

// The text of an identity: a non-empty string or a whole number.
std::optional<std::string> identityText(const json& v) {
  std::string text;
  if (v.is_string()) {
    text = Trimmed(v.get<std::string>());
  } else if (v.is_number_unsigned()) {
    text = std::to_string(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    text = std::to_string(v.get<int64_t>());
  }
  if (text.empty() || text.size() > kMaxIdentityBytes) return std::nullopt;
  return text;
}

std::optional<std::string> member(const json& j, const char* key) {
  if (!j.contains(key)) return std::nullopt;
  return identityText(j[key]);
}

// Stamps are microseconds since 1970 UTC.
std::string stampText(int64_t stamp) { return Time::FromUnixNanos(stamp * 1000).JsonText(); }

bool filled(const json& j, const char* key) {
  if (!j.contains(key)) return false;
  const json& v = j[key];
  return !v.is_null() && !(v.is_string() && Trimmed(v.get<std::string>()).empty());
}

// A shift is closed once it has its closing; a time card once it is clocked out.
bool closed(const json& record) {
  return LowerASCII(str(record, "status")) == "closed" || filled(record, "closed_at") ||
         filled(record, "clock_out");
}

// The keys a customer may be found by, strongest first: phone (its digits), e-mail, name.
struct CustomerMatch {
  const char* field;
  std::string key;
};

std::string matchValue(const json& c, const char* field) {
  const std::string value = Trimmed(str(c, field));
  if (std::string(field) != "phone") return LowerASCII(value);
  std::string digits;
  for (char ch : value)
    if (std::isdigit(static_cast<unsigned char>(ch))) digits += ch;
  return digits;
}

std::vector<CustomerMatch> customerMatches(const json& c) {
  std::vector<CustomerMatch> out;
  for (const char* field : {"phone", "email", "name"}) {
    std::string value = matchValue(c, field);
    if (value.empty() || value.size() > kMaxIdentityBytes) continue;
    out.push_back({field, std::string(field) + ":" + value});
  }
  return out;
}

// One pushed record, ready to be merged.
struct Incoming {
  std::string id;   // as "synced_ids" lists it: always text, as terminals compare it
  std::string key;  // the stored key; for customers, the first match until resolved
  std::vector<CustomerMatch> matches;
  json body;
  std::string text;  // canonical body
};

// The record as it is kept, or nothing when it has no identity. Shifts and time cards are
// kept under "uid"; "updated_at" is always the cloud's own, added when pulled.
std::optional<Incoming> incoming(const RecordKind& kind, const SyncCaller& caller, json record) {
  if (!record.is_object()) return std::nullopt;
  record.erase("updated_at");
  Incoming in;
  if (kind.identity == nullptr) {
    in.matches = customerMatches(record);
    if (in.matches.empty()) return std::nullopt;
    in.key = in.matches.front().key;
    // Listed by the pushing terminal's own ID, which is what it knows the customer by.
    in.id = record.contains("id") ? identityText(record["id"]).value_or(in.key) : in.key;
  } else if (kind.merge == Merge::kKeepClosed) {
    std::optional<std::string> uid = member(record, kind.identity);
    if (!uid) {
      std::string terminal = Trimmed(str(record, "terminal_id"));
      if (terminal.empty()) terminal = caller.terminalID;
      std::optional<std::string> local = member(record, "id");
      if (terminal.empty() || !local) return std::nullopt;
      uid = terminal + ":" + *local;
      if (uid->size() > kMaxIdentityBytes) return std::nullopt;
    }
    record.erase(kind.identity);
    record["uid"] = *uid;
    in.key = *uid;
    in.id = *uid;
  } else {
    std::optional<std::string> key = member(record, kind.identity);
    if (!key) return std::nullopt;
    in.key = *key;
    in.id = *key;
  }
  in.text = canonical(record);
  in.body = std::move(record);
  return in;
}

// A customer's stored key: the first match that names a stored customer whose stronger
// fields do not contradict the record's (two people of one name with different phones stay
// two customers); a new customer is kept under its strongest match.
Result<std::string> resolveCustomer(DocBatch& batch, const Incoming& in) {
  for (size_t i = 0; i < in.matches.size(); ++i) {
    ASSIGN_OR_RETURN(auto index, batch.Get(kCustomerMatchKind, in.matches[i].key));
    if (!index) continue;
    const std::string key = str(json::parse(index->body, nullptr, false), "key");
    ASSIGN_OR_RETURN(auto stored, batch.Get("customer", key));
    if (!stored) continue;
    const json theirs = json::parse(stored->body, nullptr, false);
    bool contradicts = false;
    for (size_t j = 0; j < i; ++j) {
      const std::string mine = matchValue(in.body, in.matches[j].field);
      const std::string other = matchValue(theirs, in.matches[j].field);
      contradicts = contradicts || (!other.empty() && other != mine);
    }
    if (!contradicts) return key;
  }
  return in.matches.front().key;
}

// Points the customer's matches that name nobody yet at it.
Status indexCustomer(DocBatch& batch, const Incoming& in, const std::string& key) {
  const std::string body = json{{"key", key}}.dump();
  for (const CustomerMatch& m : in.matches) {
    ASSIGN_OR_RETURN(auto index, batch.Get(kCustomerMatchKind, m.key));
    if (index) {
      const std::string named = str(json::parse(index->body, nullptr, false), "key");
      ASSIGN_OR_RETURN(auto alive, batch.Get("customer", named));
      if (alive) continue;
    }
    RETURN_IF_ERROR(batch.Put(kCustomerMatchKind, m.key, body));
  }
  return Ok();
}

// Whether a copy of a stored record is to be written over it.
bool replaces(const RecordKind& kind, const Document& stored, const Incoming& in) {
  if (kind.merge == Merge::kFirstWins || stored.body == in.text) return false;
  if (kind.merge == Merge::kKeepClosed)
    return !closed(json::parse(stored.body, nullptr, false)) || closed(in.body);
  return true;
}

// "limit" and "since" of a pull; answers 400 itself when they cannot be read.
struct PullAsk {
  size_t limit = kMaxPullRecords;
  int64_t since = 1;  // stamp
};

std::optional<PullAsk> pullAsk(const httplib::Request& req, httplib::Response& res) {
  PullAsk ask;
  if (req.has_param("limit")) {
    const std::string text = req.get_param_value("limit");
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoll(text) < 1) {
      refuse(res, 400, "limit must be a whole number from 1");
      return std::nullopt;
    }
    ask.limit = std::min<size_t>(kMaxPullRecords, static_cast<size_t>(std::stoll(text)));
  }
  if (const std::string text = req.get_param_value("since"); !text.empty()) {
    const std::optional<Time> since = Time::Parse(text);
    if (!since) {
      refuse(res, 400, "since must be an RFC 3339 time");
      return std::nullopt;
    }
    // Inclusive: the first whole microsecond at or after the time.
    const int64_t ns = since->UnixNanos();
    ask.since = std::max<int64_t>(1, ns / 1000 + (ns % 1000 > 0 ? 1 : 0));
  }
  return ask;
}

// The columns kept beside a record: the terminal and branch that wrote it.
DocMeta metaOf(const json& record) {
  DocMeta meta;
  meta.terminalID = str(record, "terminal_id");
  if (record.contains("branch_id")) {
    const json& b = record["branch_id"];
    if (b.is_number_unsigned()) {
      meta.branchID = b.get<uint64_t>();
    } else if (b.is_string() && !b.get<std::string>().empty() && b.get<std::string>().size() <= 19 &&
               std::all_of(b.get<std::string>().begin(), b.get<std::string>().end(),
                           [](unsigned char c) { return std::isdigit(c); })) {
      meta.branchID = std::stoull(b.get<std::string>());
    }
  }
  return meta;
}

// "X-Branch-ID" as the relay's messages carry it: decimal text, "0" when absent.
std::string branchText(const httplib::Request& req) {
  const std::string text = Trimmed(req.get_header_value("X-Branch-ID"));
  const bool decimal =
      !text.empty() && text.size() <= 20 &&
      std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
  return decimal ? text : "0";
}

}  // namespace

RecordSync::RecordSync(Storage& store, Relay& relay, std::function<int64_t()> nowMs,
                       Authenticate authenticate)
    : store_(store),
      relay_(relay),
      nowMs_(std::move(nowMs)),
      authenticate_(std::move(authenticate)) {}

void RecordSync::Push(const RecordKind& kind, const httplib::Request& req, httplib::Response& res) {
  auto caller = authenticate_(req, res);
  if (!caller) return;
  json records = json::parse(req.body, nullptr, false);
  if (!records.is_array()) return refuse(res, 400, "a JSON array of records is required");
  if (records.size() > kMaxPushRecords)
    return refuse(res, 413, Format("at most %zu records per push", kMaxPushRecords));
  std::vector<Incoming> accepted;
  json synced = json::array();
  for (json& record : records) {
    std::optional<Incoming> in = incoming(kind, *caller, std::move(record));
    if (!in) continue;
    if (in->text.size() > MaxDocumentBytes(kind.kind))
      return refuse(res, 413, "a record is too large to keep");
    synced.push_back(in->id);
    accepted.push_back(std::move(*in));
  }
  size_t written = 0;
  const bool sales = std::string(kind.kind) == "sale";
  Status kept =
      store_.WriteBatch(caller->tenantID, nowMs_() * 1000, [&](DocBatch& batch) -> Status {
        for (Incoming& in : accepted) {
          if (!in.matches.empty()) {
            ASSIGN_OR_RETURN(in.key, resolveCustomer(batch, in));
          }
          ASSIGN_OR_RETURN(auto stored, batch.Get(kind.kind, in.key));
          if (stored && !replaces(kind, *stored, in)) continue;
          RETURN_IF_ERROR(batch.Put(kind.kind, in.key, in.text, metaOf(in.body)));
          ++written;
          if (!in.matches.empty()) RETURN_IF_ERROR(indexCustomer(batch, in, in.key));
          // A sale pushed again after its deletion is alive again.
          if (sales) RETURN_IF_ERROR(batch.Delete(kTombstoneKind, in.key));
        }
        return Ok();
      });
  if (!kept.ok()) return fail(res, kept.error());
  if (written > 0) {
    const json message = {{"event", kind.event},
                          {"tenant_id", std::to_string(caller->tenantID)},
                          {"branch_id", branchText(req)}};
    relay_.Publish(caller->tenantID, 0, message.dump(), caller->terminalID);
  }
  reply(res, 200, {{"synced_ids", synced}});
}

void RecordSync::Pull(const RecordKind& kind, const httplib::Request& req, httplib::Response& res) {
  auto caller = authenticate_(req, res);
  if (!caller) return;
  auto ask = pullAsk(req, res);
  if (!ask) return;
  const std::string excluded = Trimmed(req.get_param_value("exclude_terminal"));
  // Taken before the records are read, so nothing written meanwhile is later than it.
  const std::string serverTime = stampText(nowMs_() * 1000);

  json items = json::array();
  size_t bytes = 2;
  bool more = false;
  int64_t cursor = ask->since;
  int64_t last = 0;  // the stamp of the page's last record
  while (!more) {
    auto docs = store_.ListStamped(caller->tenantID, kind.kind, cursor, kPullScan, excluded);
    if (!docs.ok()) return fail(res, docs.error());
    for (const Document& d : *docs) {
      json record = json::parse(d.body, nullptr, false);
      if (!record.is_object()) {
        cursor = d.stamp + 1;
        continue;
      }
      record["updated_at"] = stampText(d.stamp);
      const size_t size = canonical(record).size() + 1;
      if (!items.empty() && (items.size() >= ask->limit || bytes + size > kMaxPullBytes)) {
        more = true;
        break;
      }
      items.push_back(std::move(record));
      bytes += size;
      cursor = d.stamp + 1;
      last = d.stamp;
    }
    if (docs->size() < static_cast<size_t>(kPullScan)) break;
  }
  if (kind.listKey == nullptr) return reply(res, 200, items);

  json out = {{kind.listKey, std::move(items)}, {"has_more", more}, {"server_time", serverTime}};
  if (std::string(kind.kind) == "sale") {
    // The deletions in this page's window: from "since" up to its last sale, or on when no
    // page follows.
    const int64_t until = more ? last : std::numeric_limits<int64_t>::max();
    auto gone = store_.ListStamped(caller->tenantID, kTombstoneKind, ask->since, kMaxTombstones);
    if (!gone.ok()) return fail(res, gone.error());
    json tombstones = json::array();
    for (const Document& d : *gone) {
      if (d.stamp > until) break;
      json t = json::parse(d.body, nullptr, false);
      if (!t.is_object()) continue;
      t["updated_at"] = stampText(d.stamp);
      tombstones.push_back(std::move(t));
    }
    out["tombstones"] = std::move(tombstones);
  }
  reply(res, 200, out);
}

void RecordSync::DeleteSale(uint64_t tenantID, const std::string& saleID, httplib::Response& res) {
  bool found = false;
  Status done = store_.WriteBatch(tenantID, nowMs_() * 1000, [&](DocBatch& batch) -> Status {
    ASSIGN_OR_RETURN(auto sale, batch.Get("sale", saleID));
    if (!sale) return Ok();
    found = true;
    const json stored = json::parse(sale->body, nullptr, false);
    const json tombstone = {
        {"sale_id", stored.is_object() && stored.contains("id") ? stored["id"] : json(saleID)}};
    RETURN_IF_ERROR(batch.Delete("sale", saleID));
    RETURN_IF_ERROR(batch.Put(kTombstoneKind, saleID, canonical(tombstone)));
    return Ok();
  });
  if (!done.ok()) return fail(res, done.error());
  if (!found) return refuse(res, 404, "no such sale");
  reply(res, 200, {{"deleted", true}});
}

}  // namespace zentrel::cloudserver
