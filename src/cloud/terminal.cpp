// The terminal's identity, its registration and standing with the cloud, and the
// management of the tenant's terminals.
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <nlohmann/json.hpp>

#include "cloud/errors.h"
#include "cloud/terminal.h"
#include "core/text.h"
#include "db/mapper.h"
#include "logger/logger.h"
#include "models/config.h"

namespace zentrel::cloud {

using nlohmann::json;

namespace {

// Builds a random UUID in its lowercase text form: 36 characters plus the terminating NUL, which
// is why the buffer holds 37. It is used only when neither the config nor the machine identity row
// has a terminal ID.
std::string newUUID() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// Returns the member only when j is an object, has the key and the value is a string; otherwise it
// returns an empty string. A body that failed to parse (parse is called without exceptions), a
// missing key and a non-string value all read as empty.
std::string stringMember(const json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                : std::string();
}

// Used as the deregistration reason when the cloud's answer carries no usable "error" text.
const char* const kDeregisteredReason =
    "This terminal is no longer registered with the cloud. Set it up again to carry on syncing.";

// The account password the manager typed goes with the request as proof, and nowhere else.
void withAccountProof(json& body, const std::string& accountPassword) {
  // A blank or whitespace-only password is left out of the body entirely; the public callers below
  // already refuse a blank one before getting here.
  if (!Trimmed(accountPassword).empty()) body["account_password"] = accountPassword;
}

}  // namespace

// Uses the injected hostName hook when one is set, otherwise the OS host name. The buffer is
// zero-filled and one byte larger than the length passed, so the text stays NUL-terminated even if
// it is cut short. Example: "till-3.local" becomes "till-3"; a missing name, or one that is blank
// once trimmed (such as ".local"), gives "POS Terminal".
std::string Terminal::defaultTerminalLabel() const {
  std::optional<std::string> host;
  if (r_.deps().hostName) {
    host = r_.deps().hostName();
  } else {
    char buf[HOST_NAME_MAX + 1] = {0};
    if (::gethostname(buf, sizeof buf - 1) == 0) host = std::string(buf);
  }
  if (!host) return "POS Terminal";
  std::string name = Trimmed(*host);
  if (name.size() >= 6 && name.compare(name.size() - 6, 6, ".local") == 0)
    name.resize(name.size() - 6);
  if (Trimmed(name).empty()) return "POS Terminal";
  return name;
}

// Returns the first TenantConfig, making sure it has a terminal ID and name before returning it. A
// missing row gives "terminal not configured", and other read errors pass through. Afterwards the
// ID and name are copied into the MachineIdentity row.
Result<models::TenantConfig> Terminal::ensureTerminalIdentity() {
  db::DbPtr d = r_.database();
  if (!d) return Error("terminal not configured");
  ASSIGN_OR_RETURN(auto lease, d->Acquire());
  db::Connection& conn = *lease;
  auto found = db::Query<models::TenantConfig>(conn).First();
  if (!found.ok()) {
    if (db::IsNotFound(found.error())) return Error("terminal not configured");
    return found.error();
  }
  models::TenantConfig cfg = std::move(*found);
  auto machine = db::Query<models::MachineIdentity>(conn).First();

  // A blank ID is filled in order: the machine row's ID, then a new UUID. The config's own name is
  // kept if set, then the machine row's name, then the host label. Only the three identity columns
  // are written.
  if (Trimmed(cfg.TerminalID).empty()) {
    std::string id;
    std::string name = cfg.TerminalName;
    if (machine.ok()) {
      id = machine->TerminalID;
      if (name.empty()) name = machine->TerminalName;
    }
    if (Trimmed(id).empty()) id = newUUID();
    if (name.empty()) name = defaultTerminalLabel();
    if (cfg.TerminalStatus.empty()) cfg.TerminalStatus = "active";
    cfg.TerminalID = id;
    cfg.TerminalName = name;
    RETURN_IF_ERROR(db::UpdateColumns(conn, models::TenantConfig::Spec(), db::V(cfg.ID),
                                      {{"terminal_id", db::V(cfg.TerminalID)},
                                       {"terminal_name", db::V(cfg.TerminalName)},
                                       {"terminal_status", db::V(cfg.TerminalStatus)}}));
  }
  // When the machine row already matches, nothing is written.
  if (machine.ok() && machine->TerminalID == cfg.TerminalID &&
      machine->TerminalName == cfg.TerminalName)
    return cfg;
  // Starts from the existing machine row when there is one, so its other fields are kept. A failed
  // save is only logged and the config is still returned.
  models::MachineIdentity m = machine.ok() ? *machine : models::MachineIdentity{};
  m.TerminalID = cfg.TerminalID;
  m.TerminalName = cfg.TerminalName;
  if (Status s = db::Save(conn, m); !s.ok()) {
    logger::Warn("could not keep the machine identity", {logger::Err(s.error())});
  }
  return cfg;
}

// A failed config read counts as not suspended; only the exact stored value "suspended" counts.
bool Terminal::IsTerminalSuspended() {
  auto cfg = r_.firstConfig();
  return cfg.ok() && cfg->TerminalStatus == "suspended";
}

// Without a config or a tenant (TenantID 0), this returns Ok and sends nothing. From the reply it
// stores any access token with its expiry, then writes back a differing name and status in one
// update. A body that is not a JSON object is still Ok.
Status Terminal::RegisterTerminalWithCloud() {
  auto cfg = ensureTerminalIdentity();
  if (!cfg.ok() || cfg->TenantID == 0) return Ok();
  json body = {{"id", cfg->TerminalID},     {"branch_id", cfg->BranchID},
               {"name", cfg->TerminalName}, {"device_name", defaultTerminalLabel()},
               {"platform", "windows"},     {"app_version", r_.deps().appVersion}};
  CloudReply reply =
      r_.cloudRequestWithConfig("POST", "/api/v1/tenant/terminals/register", &body, *cfg);
  if (!reply.ok()) return reply.error;
  json answer = json::parse(reply.body, nullptr, false);
  if (!answer.is_object()) return Ok();
  std::string token = stringMember(answer, "access_token");
  if (!token.empty()) r_.storeAccessToken(token, stringMember(answer, "token_expires_at"));
  std::vector<std::pair<std::string, db::Value>> changes;
  std::string name = stringMember(answer, "name");
  if (!name.empty() && name != cfg->TerminalName)
    changes.emplace_back("terminal_name", db::V(name));
  std::string status = stringMember(answer, "status");
  // The reason is stored alongside the new status even when it is empty, which clears an older
  // reason. The event is emitted before the database write, so it goes out even if that write
  // fails.
  if (!status.empty() && status != cfg->TerminalStatus) {
    std::string reason = stringMember(answer, "suspended_reason");
    changes.emplace_back("terminal_status", db::V(status));
    changes.emplace_back("suspended_reason", db::V(reason));
    r_.emit(events::Event::kTerminalStatus, json{{"status", status}, {"reason", reason}});
  }
  if (changes.empty()) return Ok();
  db::DbPtr d = r_.database();
  if (!d) return Ok();
  ASSIGN_OR_RETURN(auto lease, d->Acquire());
  RETURN_IF_ERROR(db::UpdateColumns(*lease, models::TenantConfig::Spec(), db::V(cfg->ID), changes));
  return Ok();
}

// Writes status and reason together. Failures are logged only, so callers never learn of them.
void Terminal::setStanding(const models::TenantConfig& cfg, const std::string& status,
                        const std::string& reason) {
  db::DbPtr d = r_.database();
  if (!d) return;
  auto lease = d->Acquire();
  if (!lease.ok()) return;
  auto updated =
      db::UpdateColumns(**lease, models::TenantConfig::Spec(), db::V(cfg.ID),
                        {{"terminal_status", db::V(status)}, {"suspended_reason", db::V(reason)}});
  if (!updated.ok())
    logger::Warn("could not record the terminal's standing", {logger::Err(updated.error())});
}

// Takes the reason from the body's "suspended_reason"; a body that is not JSON gives an empty
// reason. Nothing checks the current status here, so callers decide whether to call.
void Terminal::applySuspension(const std::string& body, const models::TenantConfig& cfg) {
  std::string reason = stringMember(json::parse(body, nullptr, false), "suspended_reason");
  setStanding(cfg, "suspended", reason);
  r_.emit(events::Event::kTerminalStatus, json{{"status", "suspended"}, {"reason", reason}});
}

// Acts only while the stored status is "suspended", so repeated "active" answers neither rewrite
// the row nor emit again.
void Terminal::clearSuspension(const models::TenantConfig& cfg) {
  if (cfg.TerminalStatus != "suspended") return;
  setStanding(cfg, "active", "");
  r_.emit(events::Event::kTerminalStatus, json{{"status", "active"}});
}

// Returns early when already deregistered with the same reason, so repeating the same answer
// neither writes nor emits. A new reason is still recorded.
void Terminal::applyDeregistration(const std::string& body, const models::TenantConfig& cfg) {
  std::string reason = stringMember(json::parse(body, nullptr, false), "error");
  if (Trimmed(reason).empty()) reason = kDeregisteredReason;
  if (cfg.TerminalStatus == "deregistered" && cfg.SuspendedReason == reason) return;
  setStanding(cfg, "deregistered", reason);
  r_.emit(events::Event::kTerminalStatus, json{{"status", "deregistered"}, {"reason", reason}});
}

void Terminal::clearDeregistration(const models::TenantConfig& cfg) {
  if (cfg.TerminalStatus != "deregistered") return;
  setStanding(cfg, "active", "");
  r_.emit(events::Event::kTerminalStatus, json{{"status", "active"}});
}

// An empty stored status is reported as "active".
json Terminal::GetTerminalIdentity() {
  auto cfg = ensureTerminalIdentity();
  if (!cfg.ok()) return json{{"terminal_id", ""}, {"configured", false}};
  return json{{"configured", true},
              {"terminal_id", cfg->TerminalID},
              {"terminal_name", cfg->TerminalName},
              {"status", cfg->TerminalStatus.empty() ? "active" : cfg->TerminalStatus},
              {"suspended_reason", cfg->SuspendedReason},
              {"branch_id", cfg->BranchID},
              {"branch_name", cfg->BranchName},
              {"device_name", defaultTerminalLabel()}};
}

// Without a config or terminal ID, this reports "active" without asking the cloud. Only "active"
// and "suspended" change the stored standing; any other status is returned but not stored. A
// suspension is applied only if one is not already stored.
json Terminal::RefreshTerminalStatus() {
  auto cfg = ensureTerminalIdentity();
  if (!cfg.ok() || cfg->TerminalID.empty()) return json{{"status", "active"}};
  CloudReply reply = r_.cloudRequestWithConfig(
      "GET", "/api/v1/tenant/terminals/" + escapePathSegment(cfg->TerminalID) + "/status", nullptr,
      *cfg);
  if (!reply.ok()) {
    // The answer may have changed the standing (401, 423); report what is stored now.
    auto now = r_.firstConfig();
    // If the re-read fails, this falls back to the config read before the request.
    const models::TenantConfig& c = now.ok() ? *now : *cfg;
    return json{{"status", c.TerminalStatus}, {"reason", c.SuspendedReason}, {"online", false}};
  }
  json answer = json::parse(reply.body, nullptr, false);
  if (!answer.is_object()) return json{{"status", cfg->TerminalStatus}};
  std::string status = stringMember(answer, "status");
  if (status == "active") {
    clearSuspension(*cfg);
  } else if (status == "suspended" && cfg->TerminalStatus != "suspended") {
    applySuspension(reply.body, *cfg);
  }
  return json{{"status", status},
              {"name", stringMember(answer, "name")},
              {"reason", stringMember(answer, "suspended_reason")},
              {"online", true}};
}

// A missing config gives an empty list rather than an error. If the reply does not contain this
// terminal's ID as a quoted string, the terminal registers once. The list is fetched again only if
// that registration succeeded.
Result<json> Terminal::ListTerminals(uint64_t branchID) {
  auto cfg = ensureTerminalIdentity();
  if (!cfg.ok()) return json::array();
  std::string path = "/api/v1/tenant/terminals";
  if (branchID != 0) path += "?branch_id=" + std::to_string(branchID);
  CloudReply reply = r_.cloudRequestWithConfig("GET", path, nullptr, *cfg);
  // A terminal set up moments ago is registered by its first sync cycle; a list asked for
  // before that registers it at once, so that it is never missing from its own list.
  if (reply.ok() && (branchID == 0 || branchID == cfg->BranchID) &&
      reply.body.find("\"" + cfg->TerminalID + "\"") == std::string::npos &&
      RegisterTerminalWithCloud().ok()) {
    reply = r_.cloudRequestWithConfig("GET", path, nullptr, *cfg);
  }
  if (!reply.ok()) {
    // When offline or suspended, the list holds just this terminal, built from the stored config
    // and marked offline.
    if (IsOfflineError(reply.error) || reply.error.Is(errTerminalSuspended)) {
      return json::array({json{{"id", cfg->TerminalID},
                               {"name", cfg->TerminalName},
                               {"branch_id", cfg->BranchID},
                               {"status", cfg->TerminalStatus},
                               {"device_name", defaultTerminalLabel()},
                               {"is_self", true},
                               {"offline", true}}});
    }
    return reply.error;
  }
  json answer = json::parse(reply.body, nullptr, false);
  if (!answer.is_array()) return json::array();
  json out = json::array();
  for (auto& t : answer) {
    // A single non-object entry discards the whole list.
    if (!t.is_object()) return json::array();
    t["is_self"] =
        t.contains("id") && t["id"].is_string() && t["id"].get<std::string>() == cfg->TerminalID;
    out.push_back(t);
  }
  return out;
}

// Checks the ID, status and password before any database or cloud work. Status is trimmed and
// lowercased, so " Suspended " is sent as "suspended".
Status Terminal::SetTerminalStatus(const std::string& terminalID, const std::string& status,
                                const std::string& reason, const std::string& actingUser,
                                const std::string& accountPassword) {
  if (Trimmed(terminalID).empty()) return Error("terminal id is required");
  const std::string normalised = LowerASCII(Trimmed(status));
  if (normalised != "active" && normalised != "suspended")
    return Error("status must be 'active' or 'suspended'");
  if (Trimmed(accountPassword).empty())
    return Error("enter the account password to change terminal status");
  ASSIGN_OR_RETURN(models::TenantConfig cfg, ensureTerminalIdentity());
  json body = {{"status", normalised}, {"reason", reason}, {"by", actingUser}};
  withAccountProof(body, accountPassword);
  CloudReply reply = r_.cloudRequestWithConfig(
      "POST", "/api/v1/tenant/terminals/" + escapePathSegment(terminalID) + "/status", &body, cfg);
  if (!reply.ok()) {
    if (IsOfflineError(reply.error)) {
      return Error("cannot change terminal status while offline — this is a cloud-enforced lock");
    }
    return reply.error;
  }
  // Only after the cloud accepted, and only for this terminal, is the new standing applied
  // locally. The reason is wrapped in a JSON body so applySuspension can read it like a cloud
  // answer.
  if (terminalID == cfg.TerminalID) {
    if (normalised == "active") {
      clearSuspension(cfg);
    } else {
      applySuspension(json{{"suspended_reason", reason}}.dump(), cfg);
    }
  }
  return Ok();
}

// Refuses this terminal's own ID before sending. The password goes in the DELETE request's body.
Status Terminal::RemoveTerminal(const std::string& terminalID, const std::string& accountPassword) {
  if (Trimmed(terminalID).empty()) return Error("terminal id is required");
  if (Trimmed(accountPassword).empty())
    return Error("enter the account password to remove a terminal");
  ASSIGN_OR_RETURN(models::TenantConfig cfg, ensureTerminalIdentity());
  if (terminalID == cfg.TerminalID)
    return Error("this is the terminal you are using — sign it out instead");
  json body = json::object();
  withAccountProof(body, accountPassword);
  CloudReply reply = r_.cloudRequestWithConfig(
      "DELETE", "/api/v1/tenant/terminals/" + escapePathSegment(terminalID), &body, cfg);
  if (!reply.ok()) {
    if (IsOfflineError(reply.error)) return Error("cannot remove a terminal while offline");
    return reply.error;
  }
  return Ok();
}

// The name is sent and stored as typed, untrimmed. Only this terminal's local name is updated; the
// machine row takes the new name on the next ensureTerminalIdentity, because the names then
// differ.
Status Terminal::RenameTerminal(const std::string& terminalID, const std::string& name,
                             const std::string& accountPassword) {
  if (Trimmed(name).empty()) return Error("terminal name is required");
  if (Trimmed(accountPassword).empty())
    return Error("enter the account password to rename a terminal");
  ASSIGN_OR_RETURN(models::TenantConfig cfg, ensureTerminalIdentity());
  json body = {{"name", name}};
  withAccountProof(body, accountPassword);
  CloudReply reply = r_.cloudRequestWithConfig(
      "PUT", "/api/v1/tenant/terminals/" + escapePathSegment(terminalID) + "/name", &body, cfg);
  if (!reply.ok()) return reply.error;
  if (terminalID == cfg.TerminalID) {
    db::DbPtr d = r_.database();
    if (d) {
      ASSIGN_OR_RETURN(auto lease, d->Acquire());
      RETURN_IF_ERROR(db::UpdateColumns(*lease, models::TenantConfig::Spec(), db::V(cfg.ID),
                                        {{"terminal_name", db::V(name)}}));
    }
  }
  return Ok();
}

}  // namespace zentrel::cloud
