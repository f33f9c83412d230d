// Onboarding: signing up or in to a tenant, verifying the e-mail, picking or creating the
// branch, binding the terminal; and the tenant-level settings kept on the terminal (the
// branch list, the VAT rate, the organisation's profile).
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cloud/errors.h"
#include "cloud/onboarding.h"

#include "cloud/master_data.h"
#include "cloud/retirement.h"
#include "cloud/terminal.h"
#include "core/text.h"
#include "db/mapper.h"
#include "db/record_json.h"
#include "logger/logger.h"
#include "models/config.h"
#include "models/staff.h"

namespace zentrel::cloud {

using nlohmann::json;

namespace {

// How each onboarding call words its failures. An empty text: that failure is not looked for.
struct Wording {
  // exchange applies the connect and refused texts without checking them for emptiness; only read
  // and parse are skipped when empty, so every wording must give these two.
  const char* connect;  // "... (<base URL>): <cause>"
  const char* read;     // "...: <cause>"
  // When set, the body is parsed before the status is judged, so a refusal whose body is not JSON
  // reports this parse failure rather than the refused wording.
  const char* parse;    // "...: <cause>", checked before the status
  const char* refused;  // "... (HTTP <status>)" when the answer has no "error" text
};

// The answer as the page may see it: the bearer token stays in the back end.
json forPage(json answer) {
  // erase on a missing key removes nothing, so answers without tokens pass unchanged, and arrays
  // or null pass through untouched.
  if (answer.is_object()) {
    answer.erase("access_token");
    answer.erase("refresh_token");
  }
  return answer;
}

// A non-throwing parse: a body that is not JSON yields a discarded value that fails is_object, so
// unreadable bodies and non-string "error" members both give the empty text.
std::string refusalText(const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (j.is_object() && j.contains("error") && j["error"].is_string())
    return j["error"].get<std::string>();
  return "";
}

// Prefers the server's own text. For example, a 409 with body {"error":"email taken"} returns
// "email taken", while a 502 HTML page with wording "server error" gives "server error (HTTP
// 502)".
Error refused(const HttpResponse& r, const char* wording) {
  std::string text = refusalText(r.body);
  if (!text.empty()) return Error(text);
  return Errorf("%s (HTTP %ld)", wording, r.status);
}

// A throwing parse, so the message carries the library's diagnostic; an empty body fails here too.
Result<json> parseJson(const std::string& body, const char* wording) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return Errorf("%s: %s", wording, e.what());
  }
}

struct Answer {
  // Filled only on success: the body is moved out of the response after the status check.
  std::string body;
  json parsed;  // null unless the call parses its answer before the status
};

// Sends an onboarding request and words its failures. `success` says which statuses are
// the call's success.
Result<Answer> exchange(const HttpRequest& req, const std::string& base, const Wording& w,
                        bool (*success)(long)) {
  // A transport failure returns before any body or status is looked at, wrapped with the connect
  // text and the base URL.
  auto sent = Send(req, kOnboardingLimit);
  if (!sent.ok()) return Wrapf(sent.error(), "%s (%s)", w.connect, base.c_str());
  // *w.read tests only the first character, so an empty wording turns the read-error check off and
  // a partly read body goes on to the status check.
  if (*w.read != '\0' && !sent->readError.empty())
    return Wrapf(Error(sent->readError), "%s", w.read);
  Answer answer;
  if (*w.parse != '\0') {
    // A parse failure returns here, before the status is checked.
    ASSIGN_OR_RETURN(answer.parsed, parseJson(sent->body, w.parse));
  }
  // Success is the caller's predicate. For example, below400 accepts 302, while is200 refuses 201
  // and sends it to refused.
  if (!success(sent->status)) return refused(*sent, w.refused);
  answer.body = std::move(sent->body);
  return answer;
}

// Success predicates for exchange: check-email takes any status under 400, sign-up and both branch
// creations take 200 or 201, and every other onboarding call takes exactly 200.
bool below400(long s) { return s < 400; }
bool is200(long s) { return s == 200; }
bool is200or201(long s) { return s == 200 || s == 201; }

// Fallback label when no name is known; ID 7 gives "Branch #7". The cast keeps the argument
// matching %llu.
std::string branchLabel(uint64_t id) {
  return Format("Branch #%llu", static_cast<unsigned long long>(id));
}

// Decoding is left to db::FromJson; its error is returned unchanged and callers add their own
// wording.
Result<models::Branch> decodeBranch(const json& j) {
  models::Branch b;
  RETURN_IF_ERROR(db::FromJson(j, b));
  return b;
}

// All or nothing: a non-array answer is refused before any item is read, and one item that fails
// to decode fails the whole list.
Result<std::vector<models::Branch>> decodeBranches(const json& j) {
  if (!j.is_array()) return Error("expected a JSON array");
  std::vector<models::Branch> out;
  for (const auto& item : j) {
    ASSIGN_OR_RETURN(models::Branch b, decodeBranch(item));
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

// Trims and lowercases, then keeps only food_hospitality or services; anything else, empty or
// unknown, becomes retail. For example, "  Services " gives "services" and "Cafe" gives "retail".
std::string Onboarding::normaliseBusinessType(const std::string& given) {
  std::string t = LowerASCII(Trimmed(given));
  return t == "food_hospitality" || t == "services" ? t : "retail";
}

// ---- Sign-up, sign-in, verification ----

Result<json> Onboarding::CheckEmailAvailability(const std::string& email) {
  HttpRequest req = r_.baseRequest("POST", "/api/v1/auth/check-email");
  req.SetHeader("Content-Type", "application/json");
  req.SetBody(json{{"email", Trimmed(email)}}.dump());
  static const Wording w{"could not connect to cloud server", "failed to read response",
                         "invalid server response", "server error"};
  // Any status below 400 counts as success and the parsed answer goes to the page without its
  // tokens; 400 and above use the server's error text.
  ASSIGN_OR_RETURN(Answer answer, exchange(req, r_.deps().baseURL(), w, below400));
  return forPage(std::move(answer.parsed));
}

Result<json> Onboarding::SignUpTenant(const std::string& companyName, const std::string& email,
                                 const std::string& password, const std::string& logo,
                                 const std::string& businessType, const std::string& trapValue) {
  HttpRequest req = r_.baseRequest("POST", "/api/v1/auth/signup");
  req.SetHeader("Content-Type", "application/json");
  // Only the company name and e-mail are trimmed; the password and logo go as given, the type is
  // normalised, and trapValue is sent unchanged under its own key.
  req.SetBody(json{
      {"company_name", Trimmed(companyName)},
      {"email", Trimmed(email)},
      {"password", password},
      {"logo", logo},
      {"business_type", normaliseBusinessType(businessType)},
      {"_hp_company_title",
       trapValue}}.dump());
  static const Wording w{"cloud server unreachable", "failed to read server response",
                         "failed to parse response", "failed to sign up"};
  ASSIGN_OR_RETURN(Answer reply, exchange(req, r_.deps().baseURL(), w, is200or201));
  json answer = std::move(reply.parsed);

  // Sign-up always resets the terminal's data, passing the bound tenant, or 0 when no config row
  // is readable. A refused reset returns before the token is remembered.
  auto row = r_.firstConfig();
  const uint64_t previous = row.ok() ? row->TenantID : 0;
  RETURN_IF_ERROR(retirement_.resetTerminalDataSafely("signing up a new organisation", previous));
  // The setup token is taken from the full answer before forPage strips the tokens from what the
  // page sees.
  r_.rememberSetupToken(answer);
  return forPage(std::move(answer));
}

Result<json> Onboarding::SignInTenant(const std::string& email, const std::string& password) {
  HttpRequest req = r_.baseRequest("POST", "/api/v1/auth/signin");
  // The URL is checked before anything is sent, so a malformed cloud address fails without a
  // network attempt.
  if (Status s = checkCloudURL(req.url); !s.ok())
    return Wrapf(s.error(), "could not build sign-in request");
  req.SetHeader("Content-Type", "application/json");
  req.SetHeader("X-Client-Kind", "desktop");
  req.SetBody(json{{"email", Trimmed(email)}, {"password", password}}.dump());
  static const Wording w{"cloud server unreachable", "failed to read response",
                         "invalid server response", "sign in failed"};
  ASSIGN_OR_RETURN(Answer reply, exchange(req, r_.deps().baseURL(), w, is200));
  json answer = std::move(reply.parsed);

  // Another tenant's data is cleared before this tenant's token is stored anywhere, so a
  // refused clearing never leaves the old tenant's records beside the new tenant's token.
  uint64_t signedInTenant = 0;
  // tenant_id is read as a double, so any JSON number is accepted. Zero, negative or absent values
  // leave 0 and skip the tenant comparison; 12.0 becomes 12.
  if (answer.is_object() && answer.contains("tenant_id") && answer["tenant_id"].is_number()) {
    const double n = answer["tenant_id"].get<double>();
    if (n > 0) signedInTenant = static_cast<uint64_t>(n);
  }
  if (signedInTenant != 0) {
    auto row = r_.firstConfig();
    // Clears only when a different non-zero tenant is bound. The same tenant, an unbound terminal
    // or an unreadable config keeps the data.
    if (row.ok() && row->TenantID != 0 && row->TenantID != signedInTenant) {
      RETURN_IF_ERROR(retirement_.resetTerminalDataSafely("signing in a different tenant", row->TenantID));
    }
  }
  r_.rememberSetupToken(answer);
  return forPage(std::move(answer));
}

Result<json> Onboarding::VerifyEmailCode(const std::string& email, const std::string& code) {
  HttpRequest req = r_.baseRequest("POST", "/api/v1/auth/verify-email");
  req.SetHeader("Content-Type", "application/json");
  req.SetBody(json{{"email", Trimmed(email)}, {"code", Trimmed(code)}}.dump());
  static const Wording w{"cloud server unreachable", "failed to read response",
                         "invalid server response", "verification failed"};
  // A parse wording is set, so a non-JSON body is an error even with status 200.
  ASSIGN_OR_RETURN(Answer answer, exchange(req, r_.deps().baseURL(), w, is200));
  return forPage(std::move(answer.parsed));
}

Status Onboarding::ResendEmailVerification(const std::string& email) {
  HttpRequest req = r_.baseRequest("POST", "/api/v1/auth/resend-verification");
  req.SetHeader("Content-Type", "application/json");
  req.SetBody(json{{"email", Trimmed(email)}}.dump());
  // With empty read and parse wordings, only the status is judged; a read error or a non-JSON body
  // is ignored, and the answer is discarded.
  static const Wording w{"cloud server unreachable", "", "", "failed to resend verification"};
  RETURN_IF_ERROR(exchange(req, r_.deps().baseURL(), w, is200));
  return Ok();
}

Status Onboarding::ForgotPasswordRemote(const std::string& email) {
  HttpRequest req = r_.baseRequest("POST", "/api/v1/auth/forgot-password");
  req.SetHeader("Content-Type", "application/json");
  req.SetBody(json{{"email", Trimmed(email)}}.dump());
  // Judged by status alone, like resending the verification; any 200 is success.
  static const Wording w{"cloud server unreachable", "", "", "failed to request password reset"};
  RETURN_IF_ERROR(exchange(req, r_.deps().baseURL(), w, is200));
  return Ok();
}

Status Onboarding::ResetPasswordRemote(const std::string& email, const std::string& code,
                                  const std::string& newPassword) {
  HttpRequest req = r_.baseRequest("POST", "/api/v1/auth/reset-password");
  req.SetHeader("Content-Type", "application/json");
  req.SetBody(
      json{{"email", Trimmed(email)}, {"code", Trimmed(code)}, {"new_password", newPassword}}.dump());
  // Status alone decides here too; the new password is sent untrimmed while the e-mail and code
  // are trimmed.
  static const Wording w{"cloud server unreachable", "", "", "failed to reset password"};
  RETURN_IF_ERROR(exchange(req, r_.deps().baseURL(), w, is200));
  return Ok();
}

// ---- Branches during onboarding ----

Result<std::vector<models::Branch>> Onboarding::GetTenantBranchesRemote(uint64_t tenantID) {
  // The base URL is read once, so a request-building failure and a connect failure both name the
  // same address.
  const std::string base = r_.deps().baseURL();
  auto req = r_.newOnboardingRequest("GET", "/api/v1/tenant/branches", tenantID);
  if (!req.ok()) return Wrapf(req.error(), "cloud server unreachable (%s)", base.c_str());
  static const Wording w{"cloud server unreachable", "", "", "failed to fetch branches"};
  ASSIGN_OR_RETURN(Answer answer, exchange(*req, base, w, is200));
  // Parsed only after the status check, since this wording has no parse text; a non-JSON body with
  // status 200 fails here.
  auto parsed = parseJson(answer.body, "failed to parse branches");
  if (!parsed.ok()) return parsed.error();
  auto branches = decodeBranches(*parsed);
  if (!branches.ok()) return Wrapf(branches.error(), "failed to parse branches");
  return branches;
}

Result<models::Branch> Onboarding::CreateTenantBranchRemote(uint64_t tenantID, const std::string& name,
                                                       bool isVirtual) {
  const std::string base = r_.deps().baseURL();
  auto req = r_.newOnboardingRequest("POST", "/api/v1/tenant/branches", tenantID);
  if (!req.ok()) return Wrapf(req.error(), "cloud server unreachable (%s)", base.c_str());
  req->SetBody(json{{"name", Trimmed(name)}, {"is_virtual", isVirtual}}.dump());
  static const Wording w{"cloud server unreachable", "", "", "failed to create branch"};
  // Both 200 and 201 count as created; the body must then decode as one branch object.
  ASSIGN_OR_RETURN(Answer answer, exchange(*req, base, w, is200or201));
  auto parsed = parseJson(answer.body, "failed to parse created branch");
  if (!parsed.ok()) return parsed.error();
  auto branch = decodeBranch(*parsed);
  if (!branch.ok()) return Wrapf(branch.error(), "failed to parse created branch");
  return branch;
}

// ---- Setup status and binding ----

json Onboarding::CheckSetupStatus() {
  // A config row that cannot be read, whatever the reason, reports the terminal as not set up.
  auto row = r_.firstConfig();
  if (!row.ok()) return json{{"is_setup", false}};
  models::TenantConfig cfg = std::move(*row);
  // Only a bound tenant is validated. A failed validation leaves the local answer as it is.
  if (cfg.TenantID != 0) {
    // Bounded by its own short limit; a silent or absent cloud changes nothing here.
    auto answer = r_.validateTenant(cfg.TenantID, kSetupValidateLimit, /*background=*/false);
    if (answer.ok()) {
      // When observeTenantExistence returns true, the terminal reports itself not set up and the
      // rest is skipped.
      if (r_.observeTenantExistence(cfg.TenantID, *answer)) return json{{"is_setup", false}};
      // The VAT rate is reconciled only from a complete 200 answer with no read error.
      if (answer->status == 200 && answer->readError.empty()) reconcileVatRate(answer->body);
    }
  }
  std::string branchName = cfg.BranchName;
  // An empty stored name shows the label now, and a background task fetches the real name for a
  // later call. It needs both IDs non-zero; the IDs are copied so the task never reads cfg.
  if (branchName.empty()) {
    branchName = branchLabel(cfg.BranchID);
    if (cfg.TenantID != 0 && cfg.BranchID != 0) {
      const uint64_t tenant = cfg.TenantID, branch = cfg.BranchID;
      r_.spawn("branch name", [this, tenant, branch] { fillBranchName(tenant, branch); });
    }
  }
  return json{{"is_setup", true},
              {"is_active", cfg.IsActive},
              {"tenant_id", cfg.TenantID},
              {"branch_id", cfg.BranchID},
              {"branch_name", branchName},
              {"reference", cfg.Reference},
              {"company_name", cfg.CompanyName},
              {"company_logo", cfg.CompanyLogo},
              {"business_type", cfg.BusinessType}};
}

// Best effort: every failure returns quietly, and exceptions are logged rather than escaping the
// background task.
void Onboarding::fillBranchName(uint64_t tenantID, uint64_t branchID) {
  try {
    HttpRequest req = r_.baseRequest("GET", "/api/v1/tenant/branches");
    r_.authorizeCloudRequestFromDB(req);
    auto sent = r_.Send(req, kBranchNameLimit);
    if (!sent.ok() || sent->status != 200 || !sent->readError.empty()) return;
    json list = json::parse(sent->body, nullptr, false);
    if (!list.is_array()) return;
    for (const auto& b : list) {
      auto branch = decodeBranch(b);
      // Entries that fail to decode, other branch IDs and empty names are skipped; the first match
      // is written.
      if (!branch.ok() || branch->ID != branchID || branch->Name.empty()) continue;
      db::DbPtr d = r_.database();
      if (!d) return;
      auto lease = d->Acquire();
      if (!lease.ok()) return;
      (void)(*lease)->Run("UPDATE tenant_configs SET branch_name = ? WHERE tenant_id = ?",
                          {db::V(branch->Name), db::V(tenantID)});
      return;
    }
  } catch (const std::exception& e) {
    logger::Warn("branch name fill-in stopped", {logger::Str("error", e.what())});
  }
}

Status Onboarding::SaveSetupConfig(uint64_t tenantID, uint64_t branchID, const std::string& branchName,
                              const std::string& reference, const std::string& companyName,
                              const std::string& companyLogo, const std::string& businessType) {
  std::optional<models::TenantConfig> row;
  // A missing row is normal on a first binding; any other read failure stops before anything is
  // cleared.
  if (auto found = r_.firstConfig(); found.ok()) {
    row = std::move(*found);
  } else if (!db::IsNotFound(found.error())) {
    return found.error();
  }
  // Data is cleared when no row exists or it belongs to another tenant. For example, bound to 4
  // and binding 9 resets with 4; a first binding passes 9 itself.
  if (!row || row->TenantID != tenantID) {
    logger::Printf("terminal binding for tenant %llu — clearing all local data",
                   static_cast<unsigned long long>(tenantID));
    Status reset = retirement_.resetTerminalDataSafely(
        Format("binding tenant %llu", static_cast<unsigned long long>(tenantID)),
        row ? row->TenantID : tenantID);
    if (!reset.ok()) {
      logger::Error("could not clear the previous tenant's data", {logger::Err(reset.error())});
      return Wrapf(reset.error(), "this terminal is still bound to the previous organisation");
    }
  }

  // Read again after the possible reset, so cfg starts from whatever row remains; if none is
  // found, a fresh one with ID 0 is built.
  models::TenantConfig cfg;
  if (auto found = r_.firstConfig(); found.ok()) {
    cfg = std::move(*found);
  } else if (!db::IsNotFound(found.error())) {
    return Wrapf(found.error(), "could not save this terminal's setup");
  }
  cfg.TenantID = tenantID;
  cfg.BranchID = branchID;
  cfg.BranchName = branchName;
  cfg.Reference = reference;
  cfg.CompanyName = companyName;
  cfg.CompanyLogo = companyLogo;
  // A given business type wins; otherwise an existing one is kept, and an empty one becomes
  // retail.
  if (!Trimmed(businessType).empty()) {
    cfg.BusinessType = normaliseBusinessType(businessType);
  } else if (cfg.BusinessType.empty()) {
    cfg.BusinessType = "retail";
  }
  // Only a non-empty remembered setup token replaces the stored token and its expiry.
  auto [token, expiry] = r_.currentSetupToken();
  if (!token.empty()) {
    cfg.AccessToken = token;
    cfg.AccessTokenExpiresAt = expiry;
  }
  // Every save leaves the binding inactive until MarkSetupActive sets is_active.
  cfg.IsActive = false;
  {
    db::DbPtr d = r_.database();
    if (!d) return Wrapf(db::errDatabaseNotOpen, "could not save this terminal's setup");
    auto lease = d->Acquire();
    if (!lease.ok()) return Wrapf(lease.error(), "could not save this terminal's setup");
    // ID 0 means no row was found, so one is created; otherwise the existing row is saved.
    Status saved = cfg.ID == 0 ? db::Create(**lease, cfg) : db::Save(**lease, cfg);
    if (!saved.ok()) return Wrapf(saved.error(), "could not save this terminal's setup");
  }
  // The socket and the logs follow the new binding under the terminal's own identifier,
  // which a fresh row is given here.
  if (auto identity = terminal_.ensureTerminalIdentity(); identity.ok()) cfg = std::move(*identity);
  // If the identity cannot be ensured, followBranch gets cfg as saved.
  r_.followBranch(cfg);
  return Ok();
}

// No database or no config row is treated as success; only a real read or update failure is
// returned.
Status Onboarding::MarkSetupActive() {
  db::DbPtr d = r_.database();
  if (!d) return Ok();
  ASSIGN_OR_RETURN(auto lease, d->Acquire());
  auto cfg = db::Query<models::TenantConfig>(*lease).First();
  if (!cfg.ok()) return db::IsNotFound(cfg.error()) ? Ok() : Status(cfg.error());
  RETURN_IF_ERROR(db::UpdateColumns(*lease, models::TenantConfig::Spec(), db::V(cfg->ID),
                                    {{"is_active", db::V(true)}}));
  return Ok();
}

// ---- Branches once configured ----

Result<std::vector<models::Branch>> Onboarding::GetBranches() {
  auto row = r_.firstConfig();
  // An unconfigured terminal gives an empty list, not an error.
  if (!row.ok()) return std::vector<models::Branch>{};
  const models::TenantConfig cfg = std::move(*row);
  CloudReply reply = r_.cloudRequestWithConfig("GET", "/api/v1/tenant/branches", nullptr, cfg);
  // A cloud answer that decodes is stored locally and returned; a failed request or an undecodable
  // body falls back to the local table.
  if (reply.ok()) {
    auto branches = decodeBranches(json::parse(reply.body, nullptr, false));
    if (branches.ok()) {
      // Each branch takes the configured tenant before it is stored and returned.
      for (auto& b : *branches) b.TenantID = cfg.TenantID;
      applyCloudBranches(cfg.TenantID, *branches);
      return branches;
    }
  }
  std::vector<models::Branch> cached;
  if (db::DbPtr d = r_.database()) {
    if (auto lease = d->Acquire(); lease.ok()) {
      auto local = db::Query<models::Branch>(**lease).Order("id ASC").All();
      if (local.ok()) cached = std::move(*local);
    }
  }
  // With no stored branches, only the bound branch is offered, named from config or with the
  // label.
  if (cached.empty() && cfg.BranchID != 0) {
    models::Branch b;
    b.ID = cfg.BranchID;
    b.TenantID = cfg.TenantID;
    b.Name = cfg.BranchName.empty() ? branchLabel(cfg.BranchID) : cfg.BranchName;
    cached.push_back(std::move(b));
  }
  return cached;
}

// Upserts by ID: a branch whose lookup fails is created, otherwise its columns are updated.
// Failures are logged and the loop goes on, so one bad branch does not stop the rest.
void Onboarding::applyCloudBranches(uint64_t tenantID, std::vector<models::Branch> branches) {
  db::DbPtr d = r_.database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  db::Connection& conn = **lease;
  for (auto& b : branches) {
    b.TenantID = tenantID;
    auto local = db::FindByID<models::Branch>(conn, b.ID);
    if (!local.ok()) {
      if (Status s = db::Create(conn, b); !s.ok()) {
        logger::Warn("could not create a branch", {logger::Uint("branch_id", b.ID),
                                                    logger::Str("name", b.Name),
                                                    logger::Err(s.error())});
      }
      continue;
    }
    auto updated =
        db::UpdateColumns(conn, models::Branch::Spec(), db::V(b.ID),
                          {{"name", db::V(b.Name)},
                           {"is_virtual", db::V(b.IsVirtual)},
                           {"tenant_id", db::V(b.TenantID)},
                           {"opening_time", db::V(b.OpeningTime)},
                           {"closing_time", db::V(b.ClosingTime)},
                           {"auto_close_enabled", db::V(b.AutoCloseEnabled)},
                           {"auto_close_grace_minutes", db::V(b.AutoCloseGraceMinutes)}});
    if (!updated.ok()) {
      logger::Warn("could not update a branch", {logger::Uint("branch_id", b.ID),
                                                  logger::Str("name", b.Name),
                                                  logger::Err(updated.error())});
    }
  }
}

// Unlike the onboarding variant, this authorises with the stored config and sends the name
// untrimmed; an empty trimmed refusal text falls back to the HTTP status.
Result<models::Branch> Onboarding::CreateBranchRemote(const std::string& name, bool isVirtual) {
  auto row = r_.firstConfig();
  if (!row.ok()) return Error("terminal not configured");
  HttpRequest req = r_.baseRequest("POST", "/api/v1/tenant/branches");
  if (Status s = checkCloudURL(req.url); !s.ok())
    return Wrapf(s.error(), "cloud server unreachable");
  req.SetHeader("Content-Type", "application/json");
  r_.authorizeCloudRequest(req, *row);
  req.SetBody(json{{"name", name}, {"is_virtual", isVirtual}}.dump());
  auto sent = r_.Send(req, kSettingsLimit);
  if (!sent.ok()) return Wrapf(sent.error(), "cloud server unreachable");
  if (sent->status == 200 || sent->status == 201) {
    json j = json::parse(sent->body, nullptr, false);
    // A non-throwing parse, so an unparsable 200 or 201 body is reported here; decodeBranch's own
    // error passes through unwrapped.
    if (j.is_discarded()) return Error("could not read the created branch");
    return decodeBranch(j);
  }
  std::string text = Trimmed(refusalText(sent->body));
  if (!text.empty()) return Error(text);
  return Errorf("could not create the branch (HTTP %ld)", sent->status);
}

Status Onboarding::RebindTerminalBranch(uint64_t branchID, const std::string& branchName) {
  auto row = r_.firstConfig();
  if (!row.ok()) return Error("terminal not configured");
  models::TenantConfig cfg = std::move(*row);
  {
    db::DbPtr d = r_.database();
    if (!d) return Wrapf(db::errDatabaseNotOpen, "failed to update terminal branch config");
    auto lease = d->Acquire();
    if (!lease.ok()) return Wrapf(lease.error(), "failed to update terminal branch config");
    // Only branch_id and branch_name change in the row; the local copy is updated to match for the
    // steps that follow.
    auto updated =
        db::UpdateColumns(**lease, models::TenantConfig::Spec(), db::V(cfg.ID),
                          {{"branch_id", db::V(branchID)}, {"branch_name", db::V(branchName)}});
    if (!updated.ok()) return Wrapf(updated.error(), "failed to update terminal branch config");
  }
  cfg.BranchID = branchID;
  cfg.BranchName = branchName;
  // Everything that follows the branch moves now, so the old branch's orders stop here.
  if (auto identity = terminal_.ensureTerminalIdentity(); identity.ok()) cfg = std::move(*identity);
  r_.followBranch(cfg);
  (void)masterData_.DownloadBranchConfig(cfg.TenantID, branchID);
  return Ok();
}

// ---- VAT rate and profile ----

Status Onboarding::UpdateTenantVatRate(double rate) {
  // NaN would pass through clamp unchanged, so it becomes 0 first. Then 120 becomes 100 and -5
  // becomes 0.
  if (std::isnan(rate)) rate = 0;
  rate = std::clamp(rate, 0.0, 100.0);
  auto row = r_.firstConfig();
  if (!row.ok()) return Error("tenant config not found");
  {
    db::DbPtr d = r_.database();
    if (!d) return db::errDatabaseNotOpen;
    ASSIGN_OR_RETURN(auto lease, d->Acquire());
    RETURN_IF_ERROR(db::UpdateColumns(*lease, models::TenantConfig::Spec(), db::V(row->ID),
                                      {{"vat_rate", db::V(rate)}}));
  }
  // The result is the local save; publishing runs in the background, and its failure never reaches
  // the caller.
  r_.spawn("publish VAT rate", [this, rate] { publishVatRate(rate); });
  return Ok();
}

void Onboarding::publishVatRate(double rate) {
  auto cfg = terminal_.ensureTerminalIdentity();
  if (!cfg.ok()) return;
  json body = {{"vat_rate", rate}};
  CloudReply reply = r_.cloudRequestWithConfig("PATCH", "/api/v1/tenant/vat-rate", &body, *cfg);
  // Offline failures stay silent; any other failure is only logged.
  if (!reply.ok() && !IsOfflineError(reply.error)) {
    logger::Warn("could not publish the VAT rate to the cloud", {logger::Err(reply.error)});
  }
}

// vat_rate_configured decides the direction: false pushes a positive local rate up, true pulls the
// cloud's rate down. For example, cloud unset and local 15 publishes 15; cloud set to 20 with
// local 15 stores 20.
void Onboarding::reconcileVatRate(const std::string& validationBody) {
  json j = json::parse(validationBody, nullptr, false);
  if (!j.is_object() || !j.contains("vat_rate_configured") ||
      !j["vat_rate_configured"].is_boolean())
    return;
  auto cfg = r_.firstConfig();
  if (!cfg.ok()) return;
  if (!j["vat_rate_configured"].get<bool>()) {
    if (cfg->VatRate > 0) {
      const double rate = cfg->VatRate;
      r_.spawn("publish VAT rate", [this, rate] { publishVatRate(rate); });
    }
    return;
  }
  if (!j.contains("vat_rate") || !j["vat_rate"].is_number()) return;
  const double rate = std::clamp(j["vat_rate"].get<double>(), 0.0, 100.0);
  // Exact comparison after clamping; an equal rate writes nothing.
  if (rate == cfg->VatRate) return;
  db::DbPtr d = r_.database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  (void)db::UpdateColumns(**lease, models::TenantConfig::Spec(), db::V(cfg->ID),
                          {{"vat_rate", db::V(rate)}});
}

Status Onboarding::UpdateTenantProfile(const std::string& profileJSON) {
  auto row = r_.firstConfig();
  if (!row.ok()) return Error("tenant not initialized");
  models::TenantConfig cfg = std::move(*row);
  json profile = json::parse(profileJSON, nullptr, false);
  // Only non-empty string values of name, logo and business_type change local columns. A body that
  // is not an object changes nothing locally but is still sent.
  if (profile.is_object()) {
    auto text = [&](const char* key) {
      return profile.contains(key) && profile[key].is_string() ? profile[key].get<std::string>()
                                                               : std::string();
    };
    std::vector<std::pair<std::string, db::Value>> changes;
    if (std::string v = text("name"); !v.empty()) changes.emplace_back("company_name", db::V(v));
    if (std::string v = text("logo"); !v.empty()) changes.emplace_back("company_logo", db::V(v));
    if (std::string v = text("business_type"); !v.empty())
      changes.emplace_back("business_type", db::V(normaliseBusinessType(v)));
    if (!changes.empty()) {
      db::DbPtr d = r_.database();
      if (!d) return db::errDatabaseNotOpen;
      ASSIGN_OR_RETURN(auto lease, d->Acquire());
      RETURN_IF_ERROR(
          db::UpdateColumns(*lease, models::TenantConfig::Spec(), db::V(cfg.ID), changes));
    }
  }
  HttpRequest req = r_.baseRequest("PUT", "/api/v1/tenant/profile");
  // A bad cloud URL or a failed send still returns success, since the local change stands; only a
  // received non-200 status is an error.
  if (!checkCloudURL(req.url).ok()) return Ok();
  req.SetHeader("Content-Type", "application/json");
  r_.authorizeCloudRequest(req, cfg);
  // The caller's text is sent as given, not the filtered local changes.
  req.SetBody(profileJSON);
  auto sent = r_.Send(req, kSettingsLimit);
  if (!sent.ok()) return Ok();  // kept locally; the cloud hears of it next time
  if (sent->status != 200) return Errorf("server returned status: %ld", sent->status);
  return Ok();
}

// Every failure is returned: no config, a bad URL, a failed send, a non-200 status, an unreadable
// body, or an answer without "tenant".
Result<json> Onboarding::GetTenantProfile() {
  auto row = r_.firstConfig();
  if (!row.ok()) return Error("tenant not initialized");
  HttpRequest req = r_.baseRequest("GET", "/api/v1/tenant/profile");
  RETURN_IF_ERROR(checkCloudURL(req.url));
  r_.authorizeCloudRequest(req, *row);
  ASSIGN_OR_RETURN(HttpResponse res, r_.Send(req, kRequestLimit));
  if (res.status != 200) return Errorf("server returned status: %ld", res.status);
  auto parsed = parseJson(res.body, "could not read the organisation's profile");
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object() || !parsed->contains("tenant"))
    return Error("could not read the organisation's profile: no \"tenant\" in the answer");
  return (*parsed)["tenant"];
}

}  // namespace zentrel::cloud
