#include "server.h"

#include <httplib.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/permissions.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "front.h"
#include "logger/logger.h"
#include "record_sync.h"
#include "relay.h"
#include "sql.h"
#include "transfers.h"
#include "secrets.h"

namespace zentrel::cloudserver {

using nlohmann::json;

namespace {


const char* const kRemovedMessage =
    "This terminal was removed from the tenant. Set it up again to carry on syncing.";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string str(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                : std::string();
}

uint64_t num(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return 0;
  const json& v = j[key];
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() > 0) return static_cast<uint64_t>(v.get<int64_t>());
  if (v.is_string()) {
    try {
      return std::stoull(v.get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

// "retail", "food_hospitality" or "services"; anything else is "retail".
std::string businessType(const std::string& given) {
  std::string t = lower(Trimmed(given));
  return t == "food_hospitality" || t == "services" ? t : "retail";
}

std::string rfc3339(int64_t ms) {
  return Time(ms / 1000, static_cast<int32_t>((ms % 1000) * 1000000), 0).JsonText();
}

bool loopbackPeer(const httplib::Request& req) {
  const std::string& a = req.remote_addr;
  return a == "::1" || a.rfind("127.", 0) == 0 || a == "::ffff:127.0.0.1";
}

// Who is calling, once the token has been checked.
struct Caller {
  uint64_t tenantID = 0;
  int64_t tokenIssuedMs = 0;
  std::string terminalID;  // X-Terminal-ID, may be empty
  std::string tokenDigest;
  uint64_t accountID = 0;
  std::string boundTerminal;  // the terminal the token is bound to; empty when unbound
};

// Tenant fields have bounds of their own, as documents do.
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxLogoBytes = 2 * 1024 * 1024;
constexpr size_t kMaxEmailBytes = 254;

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int64_t ms(std::chrono::minutes m) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(m).count();
}

struct Forced {
  int status = 0;
  std::string body;
  int skip = 0;  // matching requests served normally before this answer is given
};

// Lists are served in pages: at most kMaxPageItems documents (kDefaultPageItems when the
// caller names no "limit") and never much more than kMaxPageBytes of JSON, well inside what
// a terminal reads in one answer. A page always holds at least one document.
constexpr size_t kDefaultPageItems = 500;
constexpr size_t kMaxPageItems = 1000;
constexpr size_t kMaxPageBytes = 2 * 1024 * 1024;
// Documents read from storage per step while a page is filled.
constexpr int kPageScan = 100;

// Where a page starts ("cursor": the position answered as X-Next-Cursor by the page before)
// and how many documents it may hold ("limit").
struct PageAsk {
  int64_t after = 0;
  size_t limit = kDefaultPageItems;
};

struct Page {
  json items = json::array();
  int64_t next = 0;  // the cursor of the page after this one
  bool more = false;
};

// The answer a handler decides on inside a transaction, sent once the transaction is over.
struct Outcome {
  int status = 500;
  json body;

  Status refuse(int code, const std::string& message) {
    status = code;
    body = {{"error", message}};
    return Ok();
  }
  Status answer(int code, json value) {
    status = code;
    body = std::move(value);
    return Ok();
  }
  void send(httplib::Response& res) const {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  }
};

}  // namespace

struct CloudServer::Impl {
  Options opt;
  std::unique_ptr<Storage> store;
  Front http;
  Relay relay;  // the terminals' sockets
  std::unique_ptr<RecordSync> records;  // made by install, over `store` and `relay`
  std::unique_ptr<Transfers> transfers;  // made by install, over `store`
  int port = 0;
  // Signs the cloud checkout links this process hands out; made at start, never stored.
  const std::string checkoutKey = NewToken();

  std::mutex forcedMu;
  std::map<std::string, Forced> forced;  // "METHOD path" -> next answer; GUARDED_BY(forcedMu)

  // Test hook: requests held back before they are served, until released.
  std::mutex holdMu;
  std::condition_variable holdCv;
  std::set<std::string> holds;  // "METHOD path" to hold when it next comes; GUARDED_BY(holdMu)
  std::set<std::string> held;   // "METHOD path" being held now; GUARDED_BY(holdMu)
  uint64_t releases = 0;        // GUARDED_BY(holdMu)

  int64_t codeExpiry() const {
    return nowMs() +
           std::chrono::duration_cast<std::chrono::milliseconds>(opt.codeLifetime).count();
  }

  int64_t nowMs() const {
    if (opt.nowMs) return opt.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  static void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  }
  static void refuse(httplib::Response& res, int status, const std::string& message,
                     const std::string& code = "") {
    json body = {{"error", message}};
    if (!code.empty()) body["code"] = code;
    reply(res, status, body);
  }
  // A storage failure: a record over its kind's bound and a conflicting write are the
  // caller's; anything else is the cloud's.
  static void fail(httplib::Response& res, const Error& e) {
    if (e.Is(errRecordTooLarge)) return refuse(res, 413, "the record is too large to keep");
    if (e.Is(errConflict)) return refuse(res, 409, "the record already exists");
    if (e.Is(errBusy)) {
      res.set_header("Retry-After", "1");
      return refuse(res, 503, "the cloud is busy; try again");
    }
    logger::Error("cloud storage failed", {logger::Err(e)});
    refuse(res, 500, "the cloud could not complete this request");
  }

  // ---------- attempt limits ----------

  static AttemptLimit limit(const char* scope, const std::string& key, const AttemptRule& rule) {
    return AttemptLimit{scope, key, rule.max, ms(rule.window)};
  }

  static void tooMany(httplib::Response& res, const std::string& what, int64_t retryAfterMs) {
    const int64_t minutes = std::max<int64_t>(1, (retryAfterMs + 59999) / 60000);
    res.set_header("Retry-After", std::to_string(std::max<int64_t>(1, retryAfterMs / 1000)));
    refuse(res, 429,
           Format("too many %s; try again in %lld minute%s", what.c_str(),
                  static_cast<long long>(minutes), minutes == 1 ? "" : "s"));
  }

  // Counts one attempt against `limits` before anything is compared. Answers 429 itself
  // (or 500) and returns nothing when a limit is reached.
  std::optional<Reservation> reserve(const std::vector<AttemptLimit>& limits,
                                     httplib::Response& res, const std::string& what) {
    auto r = store->ReserveAttempt(limits, nowMs());
    if (!r.ok()) {
      fail(res, r.error());
      return std::nullopt;
    }
    if (!r->granted) {
      tooMany(res, what, r->retryAfterMs);
      return std::nullopt;
    }
    return *r;
  }

  // A right answer does not count against its limits.
  void release(const std::vector<AttemptLimit>& limits) {
    if (Status s = store->ReleaseAttempt(limits); !s.ok())
      logger::Warn("could not release a counted attempt", {logger::Err(s.error())});
  }

  // The counter of wrong tries of an account's current code.
  static const char* codeScope(bool reset) { return reset ? "reset-code" : "verify-code"; }

  // A new code was issued: its wrong tries start from none.
  void forgetCodeTries(bool reset, const std::string& email) {
    if (Status s = store->ForgetAttempts(codeScope(reset), email); !s.ok())
      logger::Warn("could not clear a code's tries", {logger::Err(s.error())});
  }

  // Checks an e-mail verification or password reset code under the limits: per code, per
  // address and per client address. Answers every refusal itself and returns the account
  // when the code is right and current.
  std::optional<Account> checkCode(const httplib::Request& req, httplib::Response& res,
                                   const std::string& email, const std::string& given,
                                   bool reset) {
    const Limits& l = opt.limits;
    const std::vector<AttemptLimit> limits = {
        AttemptLimit{codeScope(reset), email, l.codeTries, ms(opt.codeLifetime)},
        limit("code-address", email, l.codesPerAddress),
        limit("code-client", req.remote_addr, l.codesPerClient)};
    auto granted = store->ReserveAttempt(limits, nowMs());
    if (!granted.ok()) {
      fail(res, granted.error());
      return std::nullopt;
    }
    if (!granted->granted) {
      if (granted->refused == 0) {
        refuse(res, 429, "too many wrong tries of this code; it no longer works, ask for a new one");
      } else {
        tooMany(res, "wrong codes", granted->retryAfterMs);
      }
      return std::nullopt;
    }
    auto found = store->FindAccount(email);
    if (!found.ok()) {
      fail(res, found.error());
      return std::nullopt;
    }
    const std::string code = found->has_value()
                                 ? (reset ? (*found)->resetCode : (*found)->verifyCode)
                                 : std::string();
    const char* wrong =
        reset ? "the reset code is not right" : "the verification code is not right";
    if (code.empty() || !sameText(given, code)) {
      // The last allowed wrong try voids the code, so that no later try can hit it.
      Status voided = Ok();
      if (!code.empty() && granted->counts[0] >= l.codeTries)
        voided = store->VoidCode((*found)->id, reset, code);
      if (!voided.ok()) {
        fail(res, voided.error());
      } else {
        refuse(res, 400, wrong);
      }
      return std::nullopt;
    }
    const int64_t expires = reset ? (*found)->resetExpiresMs : (*found)->verifyExpiresMs;
    if (expires <= nowMs()) {
      refuse(res, 400,
             reset ? "the reset code has expired; ask for a new one"
                   : "the verification code has expired; ask for a new one");
      return std::nullopt;
    }
    release({limits[1], limits[2]});
    forgetCodeTries(reset, email);
    return **found;
  }

  // The request's JSON body; an empty body reads as an empty object.
  static std::optional<json> body(const httplib::Request& req, httplib::Response& res) {
    if (Trimmed(req.body).empty()) return json::object();
    json j = json::parse(req.body, nullptr, false);
    if (!j.is_object() && !j.is_array()) {
      refuse(res, 400, "the request body is not JSON");
      return std::nullopt;
    }
    return j;
  }

  // The page a list call asks for; answers 400 itself and returns nothing when the query
  // cannot be read.
  static std::optional<PageAsk> pageAsk(const httplib::Request& req, httplib::Response& res) {
    auto number = [](const std::string& text, int64_t& out) {
      if (text.empty() || text.size() > 18 ||
          !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
      out = std::stoll(text);
      return true;
    };
    PageAsk ask;
    if (req.has_param("cursor") && !number(req.get_param_value("cursor"), ask.after)) {
      refuse(res, 400, "cursor must be the X-Next-Cursor of an earlier page");
      return std::nullopt;
    }
    if (req.has_param("limit")) {
      int64_t n = 0;
      if (!number(req.get_param_value("limit"), n) || n < 1) {
        refuse(res, 400, "limit must be a whole number from 1");
        return std::nullopt;
      }
      ask.limit = static_cast<size_t>(std::min<int64_t>(n, kMaxPageItems));
    }
    return ask;
  }

  // One page of a tenant's documents of one kind, in write order (a document written again
  // moves to the end, so a caller paging through meets it again rather than losing it).
  // `keep` shapes a document for the answer and says whether it belongs in it at all.
  Result<Page> page(uint64_t tenantID, const std::string& kind, const PageAsk& ask,
                    const std::function<bool(json&)>& keep = nullptr) {
    Page out;
    size_t bytes = 2;
    int64_t scanned = ask.after;
    for (;;) {
      ASSIGN_OR_RETURN(auto docs, store->ListDocs(tenantID, kind, scanned, kPageScan));
      for (const auto& d : docs) {
        json doc = json::parse(d.body, nullptr, false);
        if (!doc.is_object() || (keep && !keep(doc))) {
          scanned = d.seq;
          continue;
        }
        const size_t size = doc.dump(-1, ' ', false, json::error_handler_t::replace).size() + 1;
        if (!out.items.empty() &&
            (out.items.size() >= ask.limit || bytes + size > kMaxPageBytes)) {
          out.more = true;
          out.next = scanned;
          return out;
        }
        out.items.push_back(std::move(doc));
        bytes += size;
        scanned = d.seq;
      }
      if (docs.size() < static_cast<size_t>(kPageScan)) break;
    }
    out.next = scanned;
    return out;
  }

  // The paging headers every list answer carries.
  static void pageHeaders(httplib::Response& res, const Page& page) {
    res.set_header("X-Has-More", page.more ? "true" : "false");
    res.set_header("X-Next-Cursor", std::to_string(page.next));
  }

  // A page of one kind as a bare array with its paging headers.
  void listPage(const httplib::Request& req, httplib::Response& res, uint64_t tenantID,
                const std::string& kind, const std::function<bool(json&)>& keep = nullptr) {
    auto ask = pageAsk(req, res);
    if (!ask) return;
    auto got = page(tenantID, kind, *ask, keep);
    if (!got.ok()) return fail(res, got.error());
    pageHeaders(res, *got);
    reply(res, 200, got->items);
  }


  TokenGrant newGrant(uint64_t tenantID, uint64_t accountID, const std::string& terminalID) {
    const int64_t now = nowMs();
    const int64_t expires =
        now + std::chrono::duration_cast<std::chrono::milliseconds>(opt.tokenLifetime).count();
    return TokenGrant{tenantID, now, expires, accountID, terminalID};
  }

  static void putGrant(const std::string& token, const TokenGrant& g, json& out) {
    out["access_token"] = token;
    out["token_expires_at"] = rfc3339(g.expiresAtMs);
  }

  // Expired tokens and spent attempt counters go whenever a token is issued.
  void prune() {
    if (Status s = store->Prune(nowMs()); !s.ok())
      logger::Warn("could not drop expired tokens", {logger::Err(s.error())});
  }

  // Issues a token for the account; fills "access_token" and "token_expires_at".
  bool grant(uint64_t tenantID, uint64_t accountID, json& out, httplib::Response& res) {
    prune();
    const std::string token = NewToken();
    const TokenGrant g = newGrant(tenantID, accountID, "");
    if (Status s = store->PutToken(TokenDigest(token), g); !s.ok()) {
      fail(res, s.error());
      return false;
    }
    putGrant(token, g, out);
    return true;
  }

  // Replaces the caller's token by a new one with the same account and terminal.
  bool rotate(const Caller& caller, json& out, httplib::Response& res) {
    prune();
    const std::string token = NewToken();
    const TokenGrant g = newGrant(caller.tenantID, caller.accountID, caller.boundTerminal);
    auto rotated = store->RotateToken(caller.tokenDigest, TokenDigest(token), g);
    if (!rotated.ok()) {
      fail(res, rotated.error());
      return false;
    }
    if (!*rotated) {
      refuse(res, 401, "the cloud session has expired; sign in again");
      return false;
    }
    putGrant(token, g, out);
    return true;
  }

  // Checks the bearer token, the tenant header, the tenant's existence and the calling
  // terminal's standing. Answers the refusal itself and returns nothing when refused.
  std::optional<Caller> authenticate(const httplib::Request& req, httplib::Response& res,
                                     bool allowSuspended = false) {
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) != 0 || Trimmed(auth.substr(7)).empty()) {
      refuse(res, 401, "sign in to the cloud first");
      return std::nullopt;
    }
    const std::string digest = TokenDigest(Trimmed(auth.substr(7)));
    auto grantFound = store->FindToken(digest);
    if (!grantFound.ok()) {
      fail(res, grantFound.error());
      return std::nullopt;
    }
    if (!*grantFound || (*grantFound)->expiresAtMs <= nowMs()) {
      refuse(res, 401, "the cloud session has expired; sign in again");
      return std::nullopt;
    }
    Caller caller{(*grantFound)->tenantID,   (*grantFound)->issuedAtMs,
                  Trimmed(req.get_header_value("X-Terminal-ID")), digest,
                  (*grantFound)->accountID,  (*grantFound)->terminalID};
    // A terminal's token speaks only for that terminal.
    if (!caller.boundTerminal.empty() && caller.terminalID != caller.boundTerminal) {
      refuse(res, 401, "this session belongs to another terminal; set this terminal up again");
      return std::nullopt;
    }
    std::string tenantHeader = Trimmed(req.get_header_value("X-Tenant-ID"));
    if (!tenantHeader.empty() && tenantHeader != "0" &&
        tenantHeader != std::to_string(caller.tenantID)) {
      refuse(res, 403, "this token belongs to another tenant");
      return std::nullopt;
    }
    auto tenant = store->FindTenant(caller.tenantID);
    if (!tenant.ok()) {
      fail(res, tenant.error());
      return std::nullopt;
    }
    if (!*tenant || (*tenant)->deleted) {
      refuse(res, 404, "this tenant has been deleted", "TENANT_DELETED");
      return std::nullopt;
    }
    if (!caller.terminalID.empty()) {
      auto term = terminal(caller.tenantID, caller.terminalID, res);
      if (!term) return std::nullopt;
      if (!term->is_null()) {
        if (removedFor(*term, caller)) {
          refuse(res, 401, kRemovedMessage);
          return std::nullopt;
        }
        if (!allowSuspended && str(*term, "status") == "suspended") {
          reply(res, 423,
                {{"error", "terminal suspended"},
                 {"suspended_reason", str(*term, "suspended_reason")}});
          return std::nullopt;
        }
      }
    }
    return caller;
  }

  // A removed terminal is refused until it is set up again: a token issued after the
  // removal (a fresh sign-in) lets it register anew.
  static bool removedFor(const json& term, const Caller& caller) {
    const int64_t removedAt = term.value("removed_at_ms", int64_t{0});
    return removedAt > 0 && caller.tokenIssuedMs <= removedAt;
  }

  // The terminal document, null when unknown; nothing (after answering 500) on failure.
  std::optional<json> terminal(uint64_t tenantID, const std::string& id, httplib::Response& res) {
    auto doc = store->GetDoc(tenantID, "terminal", id);
    if (!doc.ok()) {
      fail(res, doc.error());
      return std::nullopt;
    }
    if (!*doc) return json(nullptr);
    return json::parse((*doc)->body, nullptr, false);
  }

  // Reads, changes and writes a terminal in one transaction of the tenant, so that two
  // changes at once (from any server process) both stay. `change` gets the stored terminal
  // (null when unknown) and says whether to write it back. Answers 500 itself (false) when
  // the store fails.
  bool changeTerminal(uint64_t tenantID, const std::string& id, httplib::Response& res,
                      const std::function<bool(json& term)>& change) {
    Status kept = store->WriteBatch(tenantID, nowMs() * 1000, [&](DocBatch& batch) -> Status {
      ASSIGN_OR_RETURN(auto doc, batch.Get("terminal", id));
      json term = doc ? json::parse(doc->body, nullptr, false) : json(nullptr);
      if (!change(term)) return Ok();
      return StatusOf(batch.Put("terminal", id, term.dump()));
    });
    if (!kept.ok()) {
      fail(res, kept.error());
      return false;
    }
    return true;
  }

  static bool known(const json& term) {
    return term.is_object() && term.value("removed_at_ms", int64_t{0}) == 0;
  }

  // Checks the account password relayed by a terminal for a management call.
  bool accountProof(uint64_t tenantID, const json& in, httplib::Response& res) {
    const std::string password = str(in, "account_password");
    if (Trimmed(password).empty()) {
      refuse(res, 403, "the account password is required for this change");
      return false;
    }
    const std::vector<AttemptLimit> limits = {
        limit("account-proof", std::to_string(tenantID), opt.limits.accountProofPerTenant)};
    if (!reserve(limits, res, "wrong account passwords")) return false;
    auto accounts = store->TenantAccounts(tenantID);
    if (!accounts.ok()) {
      fail(res, accounts.error());
      return false;
    }
    for (const auto& a : *accounts) {
      if (CheckPassword(password, a.passwordHash)) {
        release(limits);
        return true;
      }
    }
    refuse(res, 403, "the account password is not right");
    return false;
  }

  static json terminalView(const json& t) {
    return {{"id", str(t, "id")},
            {"name", str(t, "name")},
            {"branch_id", t.value("branch_id", uint64_t{0})},
            {"status", str(t, "status")},
            {"suspended_reason", str(t, "suspended_reason")},
            {"device_name", str(t, "device_name")},
            {"platform", str(t, "platform")},
            {"app_version", str(t, "app_version")},
            {"last_seen_at", str(t, "last_seen_at")}};
  }

  // ---------- accounts ----------

  void checkEmail(const httplib::Request& req, httplib::Response& res) {
    auto in = body(req, res);
    if (!in) return;
    const std::string email = lower(Trimmed(str(*in, "email")));
    if (email.empty()) return refuse(res, 400, "an e-mail address is required");
    auto found = store->FindAccount(email);
    if (!found.ok()) return fail(res, found.error());
    reply(res, 200, {{"available", !found->has_value()}});
  }

  void signup(const httplib::Request& req, httplib::Response& res) {
    auto in = body(req, res);
    if (!in) return;
    if (!str(*in, "_hp_company_title").empty()) return refuse(res, 400, "sign-up refused");
    const std::string email = lower(Trimmed(str(*in, "email")));
    const std::string password = str(*in, "password");
    const std::string company = Trimmed(str(*in, "company_name"));
    if (email.empty() || email.find('@') == std::string::npos || email.size() > kMaxEmailBytes)
      return refuse(res, 400, "a valid e-mail address is required");
    if (password.size() < 8)
      return refuse(res, 400, "the password must have at least 8 characters");
    if (company.empty()) return refuse(res, 400, "the company name is required");
    if (!tenantFieldsFit(company, str(*in, "logo"), res)) return;
    auto found = store->FindAccount(email);
    if (!found.ok()) return fail(res, found.error());
    if (found->has_value())
      return refuse(res, 409, "an account with this e-mail address already exists");
    auto hash = HashPassword(password);
    if (!hash.ok()) return fail(res, hash.error());
    const std::string type = businessType(str(*in, "business_type"));
    Account owner{0, 0, email, *hash, false, NewVerificationCode(), codeExpiry(), "", 0};
    auto tenant =
        store->CreateTenant(Tenant{0, company, type, str(*in, "logo"), 0, false, false}, owner);
    if (!tenant.ok() && tenant.error().Is(errConflict))
      return refuse(res, 409, "an account with this e-mail address already exists");
    if (!tenant.ok()) return fail(res, tenant.error());
    auto made = store->FindAccount(email);
    if (!made.ok() || !*made) return fail(res, made.ok() ? Error("account vanished") : made.error());
    // Stands in for the e-mail a production cloud would send.
    logger::Info("verification code issued",
                 {logger::Str("email", email), logger::Str("code", owner.verifyCode)});
    json out = {{"tenant_id", tenant->id}};
    if (!grant(tenant->id, (*made)->id, out, res)) return;
    reply(res, 201, out);
  }

  void signin(const httplib::Request& req, httplib::Response& res) {
    auto in = body(req, res);
    if (!in) return;
    const std::string email = lower(Trimmed(str(*in, "email")));
    const std::vector<AttemptLimit> limits = {
        limit("signin-address", email, opt.limits.signInPerAddress),
        limit("signin-client", req.remote_addr, opt.limits.signInPerClient)};
    if (!reserve(limits, res, "sign-in attempts")) return;
    auto found = store->FindAccount(email);
    if (!found.ok()) return fail(res, found.error());
    if (!found->has_value() || !CheckPassword(str(*in, "password"), (*found)->passwordHash)) {
      return refuse(res, 401, "wrong e-mail address or password");
    }
    release(limits);
    auto tenant = store->FindTenant((*found)->tenantID);
    if (!tenant.ok()) return fail(res, tenant.error());
    if (!*tenant || (*tenant)->deleted)
      return refuse(res, 404, "this tenant has been deleted", "TENANT_DELETED");
    json out = {{"tenant_id", (*found)->tenantID}};
    if (!grant((*found)->tenantID, (*found)->id, out, res)) return;
    reply(res, 200, out);
  }

  void verifyEmail(const httplib::Request& req, httplib::Response& res) {
    auto in = body(req, res);
    if (!in) return;
    auto found = checkCode(req, res, lower(Trimmed(str(*in, "email"))), Trimmed(str(*in, "code")),
                           /*reset=*/false);
    if (!found) return;
    Account a = *found;
    a.verified = true;
    a.verifyCode.clear();
    a.verifyExpiresMs = 0;
    if (Status s = store->UpdateAccount(a); !s.ok()) return fail(res, s.error());
    reply(res, 200, {{"verified", true}});
  }

  void resendVerification(const httplib::Request& req, httplib::Response& res) {
    auto in = body(req, res);
    if (!in) return;
    auto found = store->FindAccount(lower(Trimmed(str(*in, "email"))));
    if (!found.ok()) return fail(res, found.error());
    // The same answer whether or not the address has an account.
    if (found->has_value() && !(*found)->verified) {
      Account a = **found;
      a.verifyCode = NewVerificationCode();
      a.verifyExpiresMs = codeExpiry();
      if (Status s = store->UpdateAccount(a); !s.ok()) return fail(res, s.error());
      forgetCodeTries(/*reset=*/false, a.email);
      logger::Info("verification code issued",
                   {logger::Str("email", a.email), logger::Str("code", a.verifyCode)});
    }
    reply(res, 200, {{"sent", true}});
  }

  void forgotPassword(const httplib::Request& req, httplib::Response& res) {
    auto in = body(req, res);
    if (!in) return;
    auto found = store->FindAccount(lower(Trimmed(str(*in, "email"))));
    if (!found.ok()) return fail(res, found.error());
    // The same answer whether or not the address has an account.
    if (found->has_value()) {
      Account a = **found;
      a.resetCode = NewVerificationCode();
      a.resetExpiresMs = codeExpiry();
      if (Status s = store->UpdateAccount(a); !s.ok()) return fail(res, s.error());
      forgetCodeTries(/*reset=*/true, a.email);
      // Stands in for the e-mail a production cloud would send.
      logger::Info("password reset code issued",
                   {logger::Str("email", a.email), logger::Str("code", a.resetCode)});
    }
    reply(res, 200, {{"sent", true}});
  }

  void resetPassword(const httplib::Request& req, httplib::Response& res) {
    auto in = body(req, res);
    if (!in) return;
    // The new password is checked first: a short one does not use up a try of the code.
    const std::string password = str(*in, "new_password");
    if (password.size() < 8)
      return refuse(res, 400, "the password must have at least 8 characters");
    auto found = checkCode(req, res, lower(Trimmed(str(*in, "email"))), Trimmed(str(*in, "code")),
                           /*reset=*/true);
    if (!found) return;
    auto hash = HashPassword(password);
    if (!hash.ok()) return fail(res, hash.error());
    Account a = *found;
    a.passwordHash = *hash;
    a.resetCode.clear();
    a.resetExpiresMs = 0;
    if (Status s = store->UpdateAccount(a); !s.ok()) return fail(res, s.error());
    // Whoever held a session of the old password holds none now.
    if (Status s = store->RevokeAccountTokens(a.tenantID, a.id); !s.ok())
      return fail(res, s.error());
    (void)store->ForgetAttempts("signin-address", a.email);
    reply(res, 200, {{"reset", true}});
  }

  // ---------- tenant settings ----------

  std::optional<Tenant> tenantOf(const Caller& caller, httplib::Response& res) {
    auto tenant = store->FindTenant(caller.tenantID);
    if (!tenant.ok() || !*tenant) {
      fail(res, tenant.ok() ? Error("tenant vanished") : tenant.error());
      return std::nullopt;
    }
    return **tenant;
  }

  static bool tenantFieldsFit(const std::string& name, const std::string& logo,
                              httplib::Response& res) {
    if (name.size() > kMaxNameBytes) {
      refuse(res, 413, "the company name is too long");
      return false;
    }
    if (logo.size() > kMaxLogoBytes) {
      refuse(res, 413, "the logo is too large to keep");
      return false;
    }
    return true;
  }

  static json profileView(const Tenant& t) {
    return {{"id", t.id},
            {"name", t.name},
            {"logo", t.logo},
            {"business_type", t.businessType},
            {"vat_rate", t.vatRate},
            {"vat_rate_configured", t.vatConfigured}};
  }

  void setVatRate(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    if (!in->is_object() || !in->contains("vat_rate") || !(*in)["vat_rate"].is_number())
      return refuse(res, 400, "vat_rate must be a number");
    const double rate = (*in)["vat_rate"].get<double>();
    if (!(rate >= 0 && rate <= 100)) return refuse(res, 400, "vat_rate must be from 0 to 100");
    auto tenant = tenantOf(*caller, res);
    if (!tenant) return;
    if (Status s = store->SetTenantVat(tenant->id, rate); !s.ok()) return fail(res, s.error());
    reply(res, 200, {{"vat_rate", rate}});
  }

  // The link a shopper opens to check out through the cloud at the calling terminal: for whom
  // and when it was made, with a token signed by this server so that a made-up link is told
  // apart from one it issued.
  void checkoutLink(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    if (caller->terminalID.empty()) return refuse(res, 400, "X-Terminal-ID is required");
    auto term = terminal(caller->tenantID, caller->terminalID, res);
    if (!term) return;
    if (term->is_null() || term->value("removed_at_ms", int64_t{0}) > 0)
      return refuse(res, 404, "no such terminal");
    const uint64_t branch = term->value("branch_id", uint64_t{0});
    const int64_t issued = nowMs() / 1000;
    const std::string token =
        Sign(checkoutKey, std::to_string(caller->tenantID) + "/" + std::to_string(branch) + "/" +
                              caller->terminalID + "/" + std::to_string(issued));
    reply(res, 200,
          {{"tenant_id", caller->tenantID},
           {"branch_id", branch},
           {"terminal_id", caller->terminalID},
           {"t", issued},
           {"token", token}});
  }

  void getProfile(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto tenant = tenantOf(*caller, res);
    if (!tenant) return;
    reply(res, 200, {{"tenant", profileView(*tenant)}});
  }

  void putProfile(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    if (!in->is_object()) return refuse(res, 400, "a profile object is required");
    if (!tenantFieldsFit(Trimmed(str(*in, "name")), str(*in, "logo"), res)) return;
    auto tenant = tenantOf(*caller, res);
    if (!tenant) return;
    if (std::string name = Trimmed(str(*in, "name")); !name.empty()) tenant->name = name;
    if (std::string logo = str(*in, "logo"); !Trimmed(logo).empty()) tenant->logo = logo;
    if (std::string type = str(*in, "business_type"); !Trimmed(type).empty())
      tenant->businessType = businessType(type);
    if (Status s = store->UpdateTenant(*tenant); !s.ok()) return fail(res, s.error());
    reply(res, 200, {{"tenant", profileView(*tenant)}});
  }

  // ---------- products and categories ----------

  static std::string productKey(const json& p) {
    return lower(Trimmed(str(p, "name"))) + "\n" + lower(Trimmed(str(p, "category")));
  }

  // The branch a request speaks for: "branch_id" in the query, else "X-Branch-ID".
  static uint64_t branchOf(const httplib::Request& req) {
    std::string text = req.has_param("branch_id") ? req.get_param_value("branch_id")
                                                  : req.get_header_value("X-Branch-ID");
    try {
      return text.empty() ? 0 : std::stoull(text);
    } catch (...) {
      return 0;
    }
  }

  // Merges an uploaded product into its stored document (null when new), inside the upload's
  // batch. Variants are matched by SKU, else by name among those without one, through an
  // index built once, so the merge is linear in the sizes of the two. New variants take
  // their IDs in one block. The quantities sent become the uploading branch's stock rows.
  static Result<json> mergeProduct(DocBatch& batch, uint64_t branch, const json& in, json doc,
                                   int64_t now, std::vector<StockRow>& stock,
                                   std::vector<VariantRow>& skus, const std::string& productKey) {
    if (doc.is_null() || !doc.is_object()) {
      ASSIGN_OR_RETURN(uint64_t id, batch.NextIDs("product", 1));
      doc = {{"id", id}, {"variants", json::array()}};
    }
    doc["name"] = Trimmed(str(in, "name"));
    for (const char* key : {"slug", "description", "category"}) {
      if (!Trimmed(str(in, key)).empty() || !doc.contains(key)) doc[key] = str(in, key);
    }
    if (in.contains("base_price") && in["base_price"].is_number())
      doc["base_price"] = in["base_price"];
    if (in.contains("images") && in["images"].is_array()) doc["images"] = in["images"];
    if (!doc.contains("images")) doc["images"] = json::array();
    if (!doc.contains("variants") || !doc["variants"].is_array()) doc["variants"] = json::array();
    json& variants = doc["variants"];
    const json incoming =
        in.contains("variants") && in["variants"].is_array() ? in["variants"] : json::array();

    // "s:<sku>" or "n:<name>" (for variants without a SKU) -> index in `variants`.
    std::unordered_map<std::string, size_t> byKey;
    auto keyOf = [](const std::string& sku, const std::string& name) {
      return sku.empty() ? "n:" + name : "s:" + sku;
    };
    for (size_t i = 0; i < variants.size(); ++i)
      byKey.emplace(keyOf(str(variants[i], "sku"), str(variants[i], "name")), i);
    std::vector<size_t> target(incoming.size(), SIZE_MAX);
    uint64_t fresh = 0;
    for (size_t i = 0; i < incoming.size(); ++i) {
      const json& v = incoming[i];
      if (!v.is_object()) continue;
      const std::string key = keyOf(Trimmed(str(v, "sku")), Trimmed(str(v, "name")));
      auto [at, added] = byKey.emplace(key, variants.size() + fresh);
      if (added) ++fresh;
      target[i] = at->second;
    }
    if (fresh > 0) {
      ASSIGN_OR_RETURN(uint64_t first, batch.NextIDs("variant", fresh));
      for (uint64_t n = 0; n < fresh; ++n) variants.push_back({{"id", first + n}});
    }
    for (size_t i = 0; i < incoming.size(); ++i) {
      if (target[i] == SIZE_MAX) continue;
      const json& v = incoming[i];
      json& mine = variants[target[i]];
      mine["product_id"] = doc["id"];
      mine["name"] = Trimmed(str(v, "name"));
      mine["sku"] = Trimmed(str(v, "sku"));
      for (const char* key : {"price", "cost_price"})
        mine[key] = v.contains(key) && v[key].is_number() ? v[key] : json(0);
      for (const char* key : {"track_inventory", "is_available"})
        mine[key] = v.contains(key) && v[key].is_boolean() ? v[key] : json(false);
      // Times stay valid RFC 3339 text: the edit time defaults to now, a missing count is
      // left out.
      const std::string edited = str(v, "updated_at");
      mine["updated_at"] = Time::Parse(edited) ? edited : rfc3339(now);
      if (const std::string counted = str(v, "stock_counted_at"); Time::Parse(counted))
        mine["stock_counted_at"] = counted;
      // Stock lives in rows of its own (older documents kept it here).
      mine.erase("quantities");
      if (mine["id"].is_number())
        skus.push_back(VariantRow{mine["id"].get<uint64_t>(), str(mine, "sku"), productKey});
      if (v.contains("quantity") && v["quantity"].is_number_integer() && mine["id"].is_number())
        stock.push_back(StockRow{mine["id"].get<uint64_t>(), branch, v["quantity"].get<int64_t>()});
    }
    doc["server_updated_ms"] = now;
    return doc;
  }

  // One upload is one transaction of its tenant: uploads of other tenants go on beside it.
  void syncProducts(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    if (!in->is_array()) return refuse(res, 400, "an array of products is required");
    if (in->size() > 200) return refuse(res, 400, "at most 200 products per request");
    const uint64_t branch = branchOf(req);
    const int64_t now = nowMs();
    int merged = 0;
    Status kept = store->WriteBatch(caller->tenantID, now * 1000, [&](DocBatch& batch) -> Status {
      merged = 0;
      std::vector<StockRow> stock;
      std::vector<VariantRow> skus;
      for (const json& p : *in) {
        if (!p.is_object() || Trimmed(str(p, "name")).empty()) continue;
        const std::string key = productKey(p);
        ASSIGN_OR_RETURN(auto old, batch.Get("product", key));
        json doc = old ? json::parse(old->body, nullptr, false) : json(nullptr);
        ASSIGN_OR_RETURN(json made,
                         mergeProduct(batch, branch, p, std::move(doc), now, stock, skus, key));
        RETURN_IF_ERROR(batch.Put("product", key, made.dump()));
        ++merged;
      }
      RETURN_IF_ERROR(batch.IndexVariants(skus));
      return batch.SetStock(stock);
    });
    if (!kept.ok()) return fail(res, kept.error());
    reply(res, 200, {{"synced", merged}});
  }

  void listProducts(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    const uint64_t branch = req.has_param("branch_id") ? branchOf(req) : 0;
    int64_t sinceMs = 0;
    if (req.has_param("updated_since")) {
      auto since = Time::Parse(req.get_param_value("updated_since"));
      if (!since) return refuse(res, 400, "updated_since must be an RFC 3339 time");
      sinceMs = since->UnixNanos() / 1000000;
    }
    auto ask = pageAsk(req, res);
    if (!ask) return;
    // Taken before the page is read: a terminal that keeps the first page's time as its next
    // "updated_since" misses nothing written while it pages.
    const int64_t now = nowMs();
    res.set_header("X-Server-Time", rfc3339(now));
    auto got = page(caller->tenantID, "product", *ask, [sinceMs](json& p) {
      if (p.value("server_updated_ms", int64_t{0}) < sinceMs) return false;
      p.erase("server_updated_ms");
      if (!p.contains("variants") || !p["variants"].is_array()) p["variants"] = json::array();
      return true;
    });
    if (!got.ok()) return fail(res, got.error());
    // The page's stock, in one read of the stock rows.
    std::vector<uint64_t> ids;
    for (const json& p : got->items)
      for (const json& v : p["variants"])
        if (v.contains("id") && v["id"].is_number_unsigned()) ids.push_back(v["id"].get<uint64_t>());
    auto stock = store->StockOf(caller->tenantID, ids, branch);
    if (!stock.ok()) return fail(res, stock.error());
    std::unordered_map<uint64_t, int64_t> quantity;
    for (const StockRow& r : *stock) quantity[r.variantID] = r.quantity;
    for (json& p : got->items) {
      for (json& v : p["variants"]) {
        const uint64_t id = v.contains("id") && v["id"].is_number_unsigned() ? v["id"].get<uint64_t>() : 0;
        auto found = quantity.find(id);
        v["quantity"] = found == quantity.end() ? 0 : found->second;
        v.erase("quantities");
      }
    }
    pageHeaders(res, *got);
    reply(res, 200, got->items);
  }

  void listCategories(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto ask = pageAsk(req, res);
    if (!ask) return;
    auto got = page(caller->tenantID, "category", *ask);
    if (!got.ok()) return fail(res, got.error());
    pageHeaders(res, *got);
    reply(res, 200,
          {{"categories", got->items}, {"has_more", got->more}, {"next_cursor", got->next}});
  }

  // A category's default variations are replaced when it has none yet, or by a later edit.
  void syncCategories(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    if (!in->is_array()) return refuse(res, 400, "an array of categories is required");
    const std::string now = rfc3339(nowMs());
    int merged = 0;
    Status kept = store->WriteBatch(caller->tenantID, nowMs() * 1000, [&](DocBatch& batch) -> Status {
      merged = 0;
      for (const json& c : *in) {
        const std::string name = Trimmed(str(c, "name"));
        if (!c.is_object() || name.empty()) continue;
        json variations = c.contains("default_variations") && c["default_variations"].is_array()
                              ? c["default_variations"]
                              : json::array();
        std::string editedAt = str(c, "updated_at");
        if (editedAt.empty()) editedAt = now;
        ASSIGN_OR_RETURN(auto old, batch.Get("category", lower(name)));
        json doc;
        if (!old) {
          ASSIGN_OR_RETURN(uint64_t id, batch.NextIDs("category", 1));
          doc = {{"id", id},
                 {"tenant_id", caller->tenantID},
                 {"name", name},
                 {"default_variations", variations},
                 {"created_at", editedAt},
                 {"updated_at", editedAt}};
        } else {
          doc = json::parse(old->body, nullptr, false);
          const json& mine = doc.contains("default_variations") ? doc["default_variations"] : json();
          const bool mineEmpty = !mine.is_array() || mine.empty();
          auto theirs = Time::Parse(editedAt);
          auto ours = Time::Parse(str(doc, "updated_at"));
          const bool later = theirs && (!ours || theirs->UnixNanos() > ours->UnixNanos());
          if (variations.empty() || (!mineEmpty && !later)) continue;
          doc["default_variations"] = variations;
          doc["updated_at"] = editedAt;
        }
        RETURN_IF_ERROR(batch.Put("category", lower(name), doc.dump()));
        ++merged;
      }
      return Ok();
    });
    if (!kept.ok()) return fail(res, kept.error());
    reply(res, 200, {{"synced", merged}});
  }

  void validate(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res, /*allowSuspended=*/true);
    if (!caller) return;
    uint64_t asked = 0;
    try {
      asked = std::stoull(req.get_param_value("tenant_id"));
    } catch (...) {
      return refuse(res, 400, "tenant_id is required");
    }
    if (asked != caller->tenantID) return refuse(res, 403, "this token belongs to another tenant");
    auto tenant = store->FindTenant(asked);
    if (!tenant.ok() || !*tenant)
      return fail(res, tenant.ok() ? Error("tenant vanished") : tenant.error());
    json out = {{"tenant_id", asked},
                {"vat_rate", (*tenant)->vatRate},
                {"vat_rate_configured", (*tenant)->vatConfigured}};
    if (!rotate(*caller, out, res)) return;
    reply(res, 200, out);
  }

  // ---------- branches ----------

  void listBranches(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    listPage(req, res, caller->tenantID, "branch");
  }

  void createBranch(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    const std::string name = Trimmed(str(*in, "name"));
    if (name.empty()) return refuse(res, 400, "the branch name is required");
    auto id = store->NextID(caller->tenantID, "branch");
    if (!id.ok()) return fail(res, id.error());
    json branch = {{"id", *id},
                   {"tenant_id", caller->tenantID},
                   {"name", name},
                   {"is_virtual", in->value("is_virtual", false)},
                   {"opening_time", ""},
                   {"closing_time", ""},
                   {"auto_close_enabled", false},
                   {"auto_close_grace_minutes", 0}};
    auto put = store->PutDoc(caller->tenantID, "branch", std::to_string(*id), branch.dump());
    if (!put.ok()) return fail(res, put.error());
    reply(res, 201, branch);
  }

  // A branch's operating hours and automatic closing, as a terminal's manager set them.
  void updateBranch(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    if (!in->is_object()) return refuse(res, 400, "a branch object is required");
    json change = json::object();
    for (const char* key : {"opening_time", "closing_time"}) {
      if (!in->contains(key)) continue;
      if (!(*in)[key].is_string()) return refuse(res, 400, std::string(key) + " must be text");
      change[key] = (*in)[key];
    }
    if (in->contains("auto_close_enabled")) {
      if (!(*in)["auto_close_enabled"].is_boolean())
        return refuse(res, 400, "auto_close_enabled must be true or false");
      change["auto_close_enabled"] = (*in)["auto_close_enabled"];
    }
    if (in->contains("auto_close_grace_minutes")) {
      const json& grace = (*in)["auto_close_grace_minutes"];
      if (!grace.is_number_integer() || grace.get<int64_t>() < 0 || grace.get<int64_t>() > 1440)
        return refuse(res, 400, "auto_close_grace_minutes must be a whole number from 0 to 1440");
      change["auto_close_grace_minutes"] = grace;
    }
    // Read and written in one transaction, so that two managers' changes to different
    // fields both stay.
    const std::string key = req.matches[1].str();
    json branch;
    Status kept = store->WriteBatch(caller->tenantID, nowMs() * 1000, [&](DocBatch& batch) -> Status {
      ASSIGN_OR_RETURN(auto doc, batch.Get("branch", key));
      if (!doc) return Ok();
      branch = json::parse(doc->body, nullptr, false);
      if (!branch.is_object()) return Error("a stored branch could not be read");
      branch.update(change);
      return StatusOf(batch.Put("branch", key, branch.dump()));
    });
    if (!kept.ok()) return fail(res, kept.error());
    if (branch.is_null()) return refuse(res, 404, "no such branch");
    reply(res, 200, branch);
  }

  // ---------- terminals ----------

  void registerTerminal(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res, /*allowSuspended=*/true);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    const std::string id = Trimmed(str(*in, "id"));
    if (id.empty()) return refuse(res, 400, "the terminal id is required");
    if (!caller->terminalID.empty() && caller->terminalID != id) {
      return refuse(res, 400, "the terminal id does not match X-Terminal-ID");
    }
    json term;
    bool removed = false;
    bool readmitted = false;
    const bool changed = changeTerminal(caller->tenantID, id, res, [&](json& t) {
      if (!t.is_object()) {
        t = {{"id", id}, {"status", "active"}, {"suspended_reason", ""}, {"name", Trimmed(str(*in, "name"))}};
      }
      removed = removedFor(t, *caller);
      if (removed) return false;
      readmitted = t.value("removed_at_ms", int64_t{0}) > 0;
      if (readmitted) {
        // Set up again after its removal: admitted afresh.
        t["removed_at_ms"] = 0;
        t["status"] = "active";
        t["suspended_reason"] = "";
      }
      if (str(t, "name").empty()) t["name"] = Trimmed(str(*in, "name"));
      t["branch_id"] = num(*in, "branch_id");
      t["device_name"] = str(*in, "device_name");
      t["platform"] = str(*in, "platform");
      t["app_version"] = str(*in, "app_version");
      t["last_seen_at"] = rfc3339(nowMs());
      term = t;
      return true;
    });
    if (!changed) return;
    if (removed) return refuse(res, 401, kRemovedMessage);
    if (!bindToTerminal(*caller, id, readmitted, res)) return;
    reply(res, 200,
          {{"name", str(term, "name")},
           {"status", str(term, "status")},
           {"suspended_reason", str(term, "suspended_reason")}});
  }

  // The registering token becomes the terminal's own. A terminal admitted again after its
  // removal leaves its earlier tokens behind, so none of them comes back to life.
  bool bindToTerminal(const Caller& caller, const std::string& id, bool readmitted,
                      httplib::Response& res) {
    if (readmitted) {
      if (Status s = store->RevokeTerminalTokens(caller.tenantID, id, caller.tokenDigest);
          !s.ok()) {
        fail(res, s.error());
        return false;
      }
    }
    if (!caller.boundTerminal.empty()) return true;
    if (Status s = store->BindToken(caller.tokenDigest, id); !s.ok()) {
      fail(res, s.error());
      return false;
    }
    return true;
  }

  void terminalStatus(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res, /*allowSuspended=*/true);
    if (!caller) return;
    auto term = terminal(caller->tenantID, req.matches[1].str(), res);
    if (!term) return;
    if (term->is_null() || term->value("removed_at_ms", int64_t{0}) > 0)
      return refuse(res, 404, "no such terminal");
    reply(res, 200,
          {{"status", str(*term, "status")},
           {"name", str(*term, "name")},
           {"suspended_reason", str(*term, "suspended_reason")}});
  }

  void listTerminals(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    uint64_t branch = 0;
    if (req.has_param("branch_id")) {
      try {
        branch = std::stoull(req.get_param_value("branch_id"));
      } catch (...) {
        return refuse(res, 400, "branch_id must be a number");
      }
    }
    listPage(req, res, caller->tenantID, "terminal", [branch](json& t) {
      if (t.value("removed_at_ms", int64_t{0}) > 0) return false;
      if (branch != 0 && t.value("branch_id", uint64_t{0}) != branch) return false;
      t = terminalView(t);
      return true;
    });
  }

  void setTerminalStatus(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    const std::string status = lower(Trimmed(str(*in, "status")));
    if (status != "active" && status != "suspended")
      return refuse(res, 400, "status must be 'active' or 'suspended'");
    if (!accountProof(caller->tenantID, *in, res)) return;
    std::optional<json> term;
    if (!changeTerminal(caller->tenantID, req.matches[1].str(), res, [&](json& t) {
          if (!known(t)) return false;
          t["status"] = status;
          t["suspended_reason"] = status == "suspended" ? str(*in, "reason") : "";
          t["status_changed_by"] = str(*in, "by");
          term = t;
          return true;
        }))
      return;
    if (!term) return refuse(res, 404, "no such terminal");
    logger::Info("terminal status changed",
                 {logger::Uint("tenant_id", caller->tenantID),
                  logger::Str("terminal_id", str(*term, "id")), logger::Str("status", status)});
    relay.Publish(caller->tenantID, 0,
                  frame({{"event", "terminal_status_changed"},
                         {"tenant_id", caller->tenantID},
                         {"branch_id", term->value("branch_id", uint64_t{0})},
                         {"terminal_id", str(*term, "id")},
                         {"status", status},
                         {"suspended_reason", str(*term, "suspended_reason")}}));
    reply(res, 200, terminalView(*term));
  }

  void removeTerminal(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    const std::string id = req.matches[1].str();
    // A terminal signing itself out (with its own token) needs no password; removing
    // another one does.
    const bool self = !caller->boundTerminal.empty() && caller->boundTerminal == id &&
                      str(*in, "account_password").empty();
    if (!self && !accountProof(caller->tenantID, *in, res)) return;
    bool found = false;
    if (!changeTerminal(caller->tenantID, id, res, [&](json& t) {
          if (!known(t)) return false;
          t["removed_at_ms"] = nowMs();
          t["status"] = "removed";
          found = true;
          return true;
        }))
      return;
    if (!found) return refuse(res, 404, "no such terminal");
    reply(res, 200, {{"removed", true}});
  }

  void renameTerminal(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    const std::string name = Trimmed(str(*in, "name"));
    if (name.empty()) return refuse(res, 400, "terminal name is required");
    if (!accountProof(caller->tenantID, *in, res)) return;
    std::optional<json> term;
    if (!changeTerminal(caller->tenantID, req.matches[1].str(), res, [&](json& t) {
          if (!known(t)) return false;
          t["name"] = name;
          term = t;
          return true;
        }))
      return;
    if (!term) return refuse(res, 404, "no such terminal");
    reply(res, 200, terminalView(*term));
  }

  // ---------- roles, staff users, permissions, admin PIN ----------

  void listRoles(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    listPage(req, res, caller->tenantID, "role");
  }

  void listUsers(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    listPage(req, res, caller->tenantID, "user", [](json& u) {
      u = userView(u);
      return true;
    });
  }

  // Roles are matched by name ("match_name" names the old one on a rename).
  void writeRole(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in || !in->is_object()) return in ? refuse(res, 400, "a role object is required") : void();
    const std::string name = Trimmed(str(*in, "name"));
    std::string match = Trimmed(str(*in, "match_name"));
    if (match.empty()) match = name;
    if (match.empty()) return refuse(res, 400, "the role name is required");
    if (req.method != "DELETE" && name.empty()) return refuse(res, 400, "the role name is required");
    json perms = in->contains("permissions") && (*in)["permissions"].is_array()
                     ? (*in)["permissions"]
                     : json::array();
    // Found, numbered and written in one transaction of the tenant.
    Outcome out;
    Status kept = store->WriteBatch(caller->tenantID, nowMs() * 1000, [&](DocBatch& batch) -> Status {
      out = Outcome{};
      ASSIGN_OR_RETURN(auto old, batch.Get("role", lower(match)));
      if (req.method == "DELETE") {
        if (!old) return out.refuse(404, "no such role");
        RETURN_IF_ERROR(batch.Delete("role", lower(match)));
        return out.answer(200, {{"deleted", true}});
      }
      if (req.method == "PUT" && !old) return out.refuse(404, "no such role");
      uint64_t id = 0;
      if (old) {
        id = num(json::parse(old->body, nullptr, false), "id");
      } else {
        ASSIGN_OR_RETURN(id, batch.NextIDs("role", 1));
      }
      json role = {
          {"id", id}, {"tenant_id", caller->tenantID}, {"name", name}, {"permissions", perms}};
      if (old && lower(match) != lower(name)) RETURN_IF_ERROR(batch.Delete("role", lower(match)));
      RETURN_IF_ERROR(batch.Put("role", lower(name), role.dump()));
      return out.answer(old ? 200 : 201, role);
    });
    if (!kept.ok()) return fail(res, kept.error());
    out.send(res);
  }

  // A staff user as the terminals see it: "id" is the cloud's own, stable ID ("cloud_id"),
  // or 0 for a user stored before the cloud numbered its users (numbered at its next write).
  static json userView(json u) {
    const uint64_t id = num(u, "cloud_id");
    u["id"] = id;
    u["cloud_id"] = id;
    return u;
  }

  // The stored user a write speaks of: by the cloud's ID when the terminal knows it, else by
  // the name the cloud last had ("match_username", sent after a rename), else by username.
  // Fills `key` with the document's key; nothing when there is no such user.
  static Result<std::optional<Document>> findUser(DocBatch& batch, const json& in, std::string& key) {
    if (const uint64_t id = num(in, "cloud_id"); id != 0) {
      ASSIGN_OR_RETURN(auto index, batch.Get("user_id", std::to_string(id)));
      if (index) {
        key = str(json::parse(index->body, nullptr, false), "key");
        ASSIGN_OR_RETURN(auto doc, batch.Get("user", key));
        if (doc) return doc;
      }
    }
    for (const char* field : {"match_username", "username"}) {
      const std::string name = lower(Trimmed(str(in, field)));
      if (name.empty()) continue;
      ASSIGN_OR_RETURN(auto doc, batch.Get("user", name));
      if (doc) {
        key = name;
        return doc;
      }
    }
    return std::optional<Document>();
  }

  // Staff users keep the cloud's ID across renames: a write finds its user by that ID, by the
  // previous name or by the username (findUser), and a rename moves the user to its new name
  // instead of leaving the old account behind. A clear PIN is refused: only "pin_hash"
  // travels. Finding, numbering and writing are one transaction of the tenant, so parallel
  // writes (from any server process) cannot both take a name or number one user twice.
  void writeUser(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in || !in->is_object()) return in ? refuse(res, 400, "a user object is required") : void();
    if (in->contains("pin")) return refuse(res, 400, "send pin_hash, never a clear PIN");
    const std::string username = Trimmed(str(*in, "username"));
    if (username.empty()) return refuse(res, 400, "the username is required");
    const uint64_t tenant = caller->tenantID;
    Outcome out;
    Status kept = store->WriteBatch(tenant, nowMs() * 1000, [&](DocBatch& batch) -> Status {
      out = Outcome{};
      std::string oldKey;
      ASSIGN_OR_RETURN(auto old, findUser(batch, *in, oldKey));
      const json stored = old ? json::parse(old->body, nullptr, false) : json();
      uint64_t id = old ? num(stored, "cloud_id") : 0;
      if (req.method == "DELETE") {
        if (!old) return out.refuse(404, "no such user");
        RETURN_IF_ERROR(batch.Delete("user", oldKey));
        if (id != 0) RETURN_IF_ERROR(batch.Delete("user_id", std::to_string(id)));
        return out.answer(200, {{"deleted", true}});
      }
      if (req.method == "PUT" && !old) return out.refuse(404, "no such user");
      const std::string key = lower(username);
      if (old && oldKey != key) {
        ASSIGN_OR_RETURN(auto taken, batch.Get("user", key));
        if (taken) return out.refuse(409, "another user already has this username");
      }
      if (id == 0) {
        ASSIGN_OR_RETURN(id, batch.NextIDs("user", 1));
      }
      json user = *in;
      for (const char* field : {"account_password", "match_username"}) user.erase(field);
      user["username"] = username;
      user["tenant_id"] = tenant;
      user["cloud_id"] = id;
      // The role travels by name; attach the tenant's role so other terminals can map it.
      std::string roleName =
          user.contains("role") && user["role"].is_object() ? str(user["role"], "name") : "";
      if (roleName.empty()) roleName = str(user, "role_name");
      if (!roleName.empty()) {
        ASSIGN_OR_RETURN(auto role, batch.Get("role", lower(roleName)));
        if (role) {
          json r = json::parse(role->body, nullptr, false);
          user["role"] = {{"name", str(r, "name")},
                          {"permissions", r.value("permissions", json::array())}};
        }
      }
      user = userView(std::move(user));
      RETURN_IF_ERROR(batch.Put("user", key, user.dump()));
      if (old && oldKey != key) RETURN_IF_ERROR(batch.Delete("user", oldKey));
      RETURN_IF_ERROR(batch.Put("user_id", std::to_string(id), json{{"key", key}}.dump()));
      return out.answer(old ? 200 : 201, user);
    });
    if (!kept.ok()) return fail(res, kept.error());
    out.send(res);
  }

  void permissions(const httplib::Request& req, httplib::Response& res) {
    if (!authenticate(req, res)) return;
    json list = json::array();
    for (const auto& p : PermissionVocabulary()) list.push_back(p);
    reply(res, 200, {{"permissions", list}});
  }

  void resetAdminPin(const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req, res);
    if (!caller) return;
    auto in = body(req, res);
    if (!in) return;
    const std::string pin = str(*in, "new_pin");
    if (pin.size() < 4 || pin.size() > 12 || !std::all_of(pin.begin(), pin.end(), ::isdigit)) {
      return refuse(res, 400, "the new PIN must be 4 to 12 digits");
    }
    if (!accountProof(caller->tenantID, *in, res)) return;
    auto admin = store->GetDoc(caller->tenantID, "user", "admin");
    if (!admin.ok()) return fail(res, admin.error());
    if (!*admin)
      return refuse(res, 404, "the cloud has no administrator account for this tenant yet");
    auto hash = HashPassword(pin);
    if (!hash.ok()) return fail(res, hash.error());
    // Read again inside the write, so that a change made meanwhile is kept.
    Status kept = store->WriteBatch(caller->tenantID, nowMs() * 1000, [&](DocBatch& batch) -> Status {
      ASSIGN_OR_RETURN(auto now, batch.Get("user", "admin"));
      json user = json::parse(now ? now->body : (*admin)->body, nullptr, false);
      user["pin_hash"] = *hash;
      return StatusOf(batch.Put("user", "admin", user.dump()));
    });
    if (!kept.ok()) return fail(res, kept.error());
    reply(res, 200, {{"ok", true}});
  }

  // ---------- the relay ----------

  // A relay frame as the terminals decode it: "tenant_id" and "branch_id" are text,
  // "ticket_id" a number.
  static std::string frame(json message) {
    for (const char* key : {"tenant_id", "branch_id"}) {
      if (message.contains(key) && message[key].is_number())
        message[key] = std::to_string(num(message, key));
    }
    if (message.contains("ticket_id") && message["ticket_id"].is_string())
      message["ticket_id"] = num(message, "ticket_id");
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // Decides on a terminal's socket, "/ws/branch/{tenant}/{branch}[?terminal_id=...]": the
  // relay secret when the server has one, then the token as for the REST calls, with
  // "terminal_id" for X-Terminal-ID (a terminal's own token speaks for its terminal when the
  // address names none). The token must be the tenant's and the branch must exist. A
  // suspended terminal keeps its socket, so that it hears of its reinstatement; a removed
  // one is refused.
  Front::Takeover admitSocket(const httplib::Request& req, httplib::Response& res) {
    if (!opt.relaySecret.empty() &&
        !sameText(TokenDigest(req.get_header_value("X-Relay-Secret")),
                  TokenDigest(opt.relaySecret))) {
      refuse(res, 403, "the relay secret is not right");
      return nullptr;
    }
    auto decimal = [](const std::string& text) -> uint64_t {
      if (text.empty() || text.size() > 19 ||
          !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 0;
      return std::stoull(text);
    };
    const uint64_t tenantID = decimal(req.matches[1].str());
    const uint64_t branchID = req.matches[2].matched ? decimal(req.matches[2].str()) : 0;
    if (tenantID == 0 || branchID == 0) {
      refuse(res, 400, "a socket is opened at /ws/branch/{tenant}/{branch}");
      return nullptr;
    }
    httplib::Request asked = req;
    asked.headers.erase("X-Terminal-ID");
    asked.headers.erase("X-Tenant-ID");
    std::string terminalID = Trimmed(req.get_param_value("terminal_id"));
    const std::string auth = req.get_header_value("Authorization");
    if (terminalID.empty() && auth.rfind("Bearer ", 0) == 0) {
      auto grant = store->FindToken(TokenDigest(Trimmed(auth.substr(7))));
      if (grant.ok() && *grant) terminalID = (*grant)->terminalID;
    }
    if (!terminalID.empty()) asked.set_header("X-Terminal-ID", terminalID);
    auto caller = authenticate(asked, res, /*allowSuspended=*/true);
    if (!caller) return nullptr;
    if (caller->tenantID != tenantID) {
      refuse(res, 403, "this token belongs to another tenant");
      return nullptr;
    }
    auto branch = store->GetDoc(tenantID, "branch", std::to_string(branchID));
    if (!branch.ok()) {
      fail(res, branch.error());
      return nullptr;
    }
    if (!*branch) {
      refuse(res, 404, "no such branch");
      return nullptr;
    }
    res.status = 101;
    return [this, member = Relay::Member{tenantID, branchID, terminalID}](
               HandoverPtr connection) { relay.Join(std::move(connection), member); };
  }

  // ---------- test hooks ----------

  // Test hook: waits here while this request is to be held (at most a minute).
  void holdIfAsked(const std::string& what) {
    std::unique_lock lock(holdMu);
    if (holds.erase(what) == 0) return;
    held.insert(what);
    holdCv.notify_all();
    const uint64_t seen = releases;
    holdCv.wait_for(lock, std::chrono::minutes(1), [&] { return releases != seen; });
    held.erase(what);
  }

  void installTestHooks() {
    http.Post(R"(/__test/tenants/(\d+)/deleted)",
              [this](const httplib::Request& req, httplib::Response& res) {
                const uint64_t tenantID = std::stoull(req.matches[1].str());
                if (Status s = store->MarkTenantDeleted(tenantID); !s.ok())
                  return fail(res, s.error());
                relay.Publish(tenantID, 0,
                              frame({{"event", "tenant_deleted"}, {"tenant_id", tenantID}}));
                reply(res, 200, {{"deleted", true}});
              });
    http.Post(R"(/__test/tenants/(\d+)/sales/([^/]+)/delete)",
              [this](const httplib::Request& req, httplib::Response& res) {
                records->DeleteSale(std::stoull(req.matches[1].str()), req.matches[2].str(), res);
              });
    // Publishes any message: {"tenant_id", "branch_id" (0 or none: the whole tenant),
    // "except_terminal" (optional), "message": {...}}.
    http.Post("/__test/relay", [this](const httplib::Request& req, httplib::Response& res) {
      json in = json::parse(req.body, nullptr, false);
      const uint64_t tenantID = num(in, "tenant_id");
      if (tenantID == 0 || !in.contains("message") || !in["message"].is_object())
        return refuse(res, 400, "expected {tenant_id, branch_id, message}");
      relay.Publish(tenantID, num(in, "branch_id"), frame(in["message"]),
                    str(in, "except_terminal"));
      reply(res, 200, {{"published", true}});
    });
    http.Post("/__test/force", [this](const httplib::Request& req, httplib::Response& res) {
      json in = json::parse(req.body, nullptr, false);
      if (!in.is_object()) return refuse(res, 400, "expected {method, path, status, body}");
      std::lock_guard lock(forcedMu);
      forced[str(in, "method") + " " + str(in, "path")] =
          Forced{in.value("status", 500), str(in, "body"), in.value("skip", 0)};
      reply(res, 200, {{"ok", true}});
    });
    // Holds the next request of a method and path before it is served, until released;
    // "held" waits until such a request is being held (or answers 408 after a while).
    http.Post("/__test/hold", [this](const httplib::Request& req, httplib::Response& res) {
      json in = json::parse(req.body, nullptr, false);
      if (!in.is_object()) return refuse(res, 400, "expected {method, path}");
      std::lock_guard lock(holdMu);
      holds.insert(str(in, "method") + " " + str(in, "path"));
      reply(res, 200, {{"ok", true}});
    });
    http.Get("/__test/held", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string what = req.get_param_value("method") + " " + req.get_param_value("path");
      std::unique_lock lock(holdMu);
      if (!holdCv.wait_for(lock, std::chrono::seconds(30), [&] { return held.count(what) > 0; }))
        return refuse(res, 408, "nothing is held");
      reply(res, 200, {{"held", true}});
    });
    http.Post("/__test/release", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(holdMu);
        holds.clear();
        ++releases;
      }
      holdCv.notify_all();
      reply(res, 200, {{"ok", true}});
    });
    http.Get("/__test/verification-code",
             [this](const httplib::Request& req, httplib::Response& res) {
               auto found = store->FindAccount(lower(req.get_param_value("email")));
               if (!found.ok() || !found->has_value()) return refuse(res, 404, "no such account");
               reply(res, 200,
                     {{"code", (*found)->verifyCode}, {"reset_code", (*found)->resetCode}});
             });
  }

  void install() {
    http.SetConnectionsPerClient(opt.connectionsPerClient);
    http.SetPreRouting([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path.rfind("/__test/", 0) == 0) {
        if (!opt.testHooks || !loopbackPeer(req)) {
          refuse(res, 404, "not found");
          return Front::Routing::kHandled;
        }
        return Front::Routing::kUnhandled;
      }
      if (opt.testHooks) {
        std::lock_guard lock(forcedMu);
        auto it = forced.find(req.method + " " + req.path);
        if (it != forced.end() && it->second.skip > 0) {
          --it->second.skip;
        } else if (it != forced.end()) {
          res.status = it->second.status;
          res.set_content(it->second.body,
                          it->second.body.empty() ? "text/plain" : "application/json");
          forced.erase(it);
          return Front::Routing::kHandled;
        }
      }
      if (opt.testHooks) holdIfAsked(req.method + " " + req.path);
      return Front::Routing::kUnhandled;
    });
    http.SetLogger([](const httplib::Request& req, const httplib::Response& res) {
      // Never the bodies or the headers: they carry passwords and tokens.
      logger::Info("request",
                   {logger::Str("method", req.method), logger::Str("path", req.path),
                    logger::Int("status", res.status), logger::Str("peer", req.remote_addr)});
    });
    http.SetErrorHandler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty())
        refuse(res, res.status, res.status == 404 ? "not found" : "request refused");
    });
    http.SetExceptionHandler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          refuse(res, 500, "the cloud could not complete this request");
        });

    using H = void (Impl::*)(const httplib::Request&, httplib::Response&);
    auto on = [this](H h) {
      return [this, h](const httplib::Request& q, httplib::Response& s) { (this->*h)(q, s); };
    };
    http.Post("/api/v1/auth/check-email", on(&Impl::checkEmail));
    http.Post("/api/v1/auth/signup", on(&Impl::signup));
    http.Post("/api/v1/auth/signin", on(&Impl::signin));
    http.Post("/api/v1/auth/verify-email", on(&Impl::verifyEmail));
    http.Post("/api/v1/auth/resend-verification", on(&Impl::resendVerification));
    http.Post("/api/v1/auth/forgot-password", on(&Impl::forgotPassword));
    http.Post("/api/v1/auth/reset-password", on(&Impl::resetPassword));
    http.Get("/api/v1/auth/validate", on(&Impl::validate));
    http.Patch("/api/v1/tenant/vat-rate", on(&Impl::setVatRate));
    http.Get("/api/v1/tenant/profile", on(&Impl::getProfile));
    http.Get("/api/v1/tenant/checkout-link", on(&Impl::checkoutLink));
    http.Put("/api/v1/tenant/profile", on(&Impl::putProfile), kMaxLogoBytes + kSmallBody);
    http.Get("/api/v1/tenant/products", on(&Impl::listProducts));
    http.Post("/api/v1/tenant/products/sync", on(&Impl::syncProducts), kLargeBody);
    http.Get("/api/v1/tenant/categories", on(&Impl::listCategories));
    http.Post("/api/v1/tenant/categories/sync", on(&Impl::syncCategories), kLargeBody);
    http.Get("/api/v1/tenant/branches", on(&Impl::listBranches));
    http.Post("/api/v1/tenant/branches", on(&Impl::createBranch));
    http.Put(R"(/api/v1/tenant/branches/(\d+))", on(&Impl::updateBranch));
    http.Post("/api/v1/tenant/terminals/register", on(&Impl::registerTerminal));
    http.Get("/api/v1/tenant/terminals", on(&Impl::listTerminals));
    http.Get(R"(/api/v1/tenant/terminals/([^/]+)/status)", on(&Impl::terminalStatus));
    http.Post(R"(/api/v1/tenant/terminals/([^/]+)/status)", on(&Impl::setTerminalStatus));
    http.Put(R"(/api/v1/tenant/terminals/([^/]+)/name)", on(&Impl::renameTerminal));
    http.Delete(R"(/api/v1/tenant/terminals/([^/]+))", on(&Impl::removeTerminal));
    http.Get("/api/v1/tenant/roles", on(&Impl::listRoles));
    http.Post("/api/v1/tenant/roles", on(&Impl::writeRole));
    http.Put(R"(/api/v1/tenant/roles/([^/]+))", on(&Impl::writeRole));
    http.Delete(R"(/api/v1/tenant/roles/([^/]+))", on(&Impl::writeRole));
    http.Get("/api/v1/tenant/users", on(&Impl::listUsers));
    // A staff user is kept up to 64 KiB; the request may carry a little more.
    http.Post("/api/v1/tenant/users", on(&Impl::writeUser), 2 * kSmallBody);
    http.Put(R"(/api/v1/tenant/users/([^/]+))", on(&Impl::writeUser), 2 * kSmallBody);
    http.Delete(R"(/api/v1/tenant/users/([^/]+))", on(&Impl::writeUser));
    http.Get("/api/v1/tenant/permissions", on(&Impl::permissions));
    http.Post("/api/v1/tenant/reset-admin-pin", on(&Impl::resetAdminPin));

    records = std::make_unique<RecordSync>(
        *store, relay, [this] { return nowMs(); },
        [this](const httplib::Request& req, httplib::Response& res) -> std::optional<SyncCaller> {
          auto caller = authenticate(req, res);
          if (!caller) return std::nullopt;
          return SyncCaller{caller->tenantID, caller->terminalID};
        });
    for (const RecordKind& kind : RecordKinds()) {
      const std::string path = std::string("/api/v1/tenant/") + kind.path;
      http.Post(
          path + "/sync",
          [this, &kind](const httplib::Request& q, httplib::Response& s) {
            records->Push(kind, q, s);
          },
          kLargeBody);
      http.Get(path, [this, &kind](const httplib::Request& q, httplib::Response& s) {
        records->Pull(kind, q, s);
      });
    }
    transfers = std::make_unique<Transfers>(
        *store, [this] { return nowMs(); },
        [this](const httplib::Request& req, httplib::Response& res) -> std::optional<SyncCaller> {
          auto caller = authenticate(req, res);
          if (!caller) return std::nullopt;
          return SyncCaller{caller->tenantID, caller->terminalID};
        });
    // A transfer of a few hundred lines.
    http.Post("/api/v1/inventory/transfer",
              [this](const httplib::Request& q, httplib::Response& s) { transfers->Send(q, s); },
              16 * kSmallBody);
    http.Post(R"(/api/v1/inventory/transfers/([^/]+)/receive)",
              [this](const httplib::Request& q, httplib::Response& s) { transfers->Receive(q, s); },
              16 * kSmallBody);
    http.Get(R"(/api/v1/inventory/transfers/pending/([^/]+))",
             [this](const httplib::Request& q, httplib::Response& s) { transfers->Pending(q, s); });
    http.Get("/api/v1/inventory/transfers/all",
             [this](const httplib::Request& q, httplib::Response& s) { transfers->All(q, s); });
    http.Upgrade(R"(/ws/branch/([^/]+)(?:/([^/]+))?)",
                 [this](const httplib::Request& q, httplib::Response& s) { return admitSocket(q, s); });
    if (opt.testHooks) installTestHooks();
    // Socket messages go through the store, so that a terminal hears them whichever server
    // process on the database its socket is open with.
    store->OnAnnounce([this](const std::string& envelope) { relay.Deliver(envelope); });
    relay.SetFanOut([this](const std::string& envelope) {
      Status sent = store->Announce(envelope);
      if (!sent.ok()) logger::Warn("could not announce to the other servers", {logger::Err(sent.error())});
      return sent.ok();
    });
  }
};

CloudServer::CloudServer(Options options, std::unique_ptr<Storage> storage)
    : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
  impl_->store = std::move(storage);
  impl_->install();
}

CloudServer::~CloudServer() {
  Stop();
  // Nothing more is handed to the relay once it is gone.
  impl_->store->OnAnnounce(nullptr);
}

Result<int> CloudServer::Start() {
  ASSIGN_OR_RETURN(int port, impl_->http.Start(impl_->opt.host, impl_->opt.port));
  impl_->port = port;
  return port;
}

void CloudServer::Stop() {
  // The sockets first: they close on the front's io threads.
  impl_->relay.CloseAll();
  impl_->http.Stop();
}

std::string CloudServer::BaseURL() const {
  const std::string& h = impl_->opt.host;
  std::string host = h.find(':') != std::string::npos ? "[" + h + "]" : h;
  return "http://" + host + ":" + std::to_string(impl_->port);
}

}  // namespace zentrel::cloudserver
