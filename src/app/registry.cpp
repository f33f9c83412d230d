/*
 * Keeps a name-ordered table of operations, each with its description and handler, and runs calls
 * through it. The text form of Call screens nesting depth and parses the arguments. The JSON form
 * looks up the name, checks access through the installed gate, runs the handler inside a CallScope
 * holding the session, and turns its status or exceptions into a CallOutcome with a code.
 * Successful results lose every "pin_hash" member before being written out as compact JSON.
 */
#include "app/registry.h"

#include <nlohmann/json.hpp>

#include "app/error_codes.h"

namespace zentrel {

namespace {

// Arguments nest a few levels at most (a list of records with a list inside). A deeper body is
// refused before it is parsed, so no input can drive the parser or the value's destructor
// deep into the stack.
constexpr int kMaxArgumentDepth = 32;

// Counts brackets outside strings only; inside a string the character after a backslash is
// skipped, so an escaped quote does not end the string. Stray closers just lower the count and are
// left for the parser to reject.
bool nestedTooDeeply(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '[' || c == '{') {
      // Returns at the first bracket past the limit, e.g. the 33rd "[" in a row, without scanning
      // the rest of the text.
      if (++depth > kMaxArgumentDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Status OperationRegistry::Register(OperationInfo info, Handler handler) {
  const std::string& name = info.name;
  if (name.empty() || !handler) return Error("an operation needs a name and a handler");
  if (info.access.kind == Access::Kind::kPermission && info.access.permission.empty())
    return Errorf("operation %s needs a permission name", name.c_str());
  if (info.access.kind == Access::Kind::kPermission &&
      !IsRequirablePermission(info.access.permission))
    return Errorf("operation %s needs the unknown permission %s", name.c_str(),
                  Quote(info.access.permission).c_str());
  // A second registration under the same name fails and leaves the first entry in place.
  if (handlers_.count(name) != 0) return Errorf("operation %s is already registered", name.c_str());
  std::string key = name;
  handlers_.emplace(std::move(key), Entry{std::move(info), std::move(handler)});
  return Ok();
}

Status OperationRegistry::Register(std::string name, Access access, Handler handler) {
  OperationInfo info;
  info.name = std::move(name);
  info.access = std::move(access);
  return Register(std::move(info), std::move(handler));
}

const Access* OperationRegistry::AccessFor(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second.info.access;
}

std::vector<OperationInfo> OperationRegistry::Operations() const {
  std::vector<OperationInfo> out;
  out.reserve(handlers_.size());
  for (const auto& [name, e] : handlers_) out.push_back(e.info);
  return out;
}

bool OperationRegistry::Has(std::string_view name) const {
  return handlers_.find(name) != handlers_.end();
}

std::vector<std::string> OperationRegistry::Names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, h] : handlers_) out.push_back(name);
  return out;
}

void OperationRegistry::SetAccessGate(AccessGate gate) { gate_ = std::move(gate); }

namespace {

// The page never sees a PIN hash, whichever record or report carries one.
void stripPINHashes(nlohmann::json& j) {
  // Erasing a missing key does nothing, so every object is searched, and the loop then descends
  // into the values that remain.
  if (j.is_object()) {
    j.erase("pin_hash");
    for (auto& [key, value] : j.items()) stripPINHashes(value);
  } else if (j.is_array()) {
    for (auto& value : j) stripPINHashes(value);
  }
}

CallOutcome unknownOperation(std::string_view name) {
  return {CallOutcome::Kind::kUnknownOperation, "", "unknown operation " + std::string(name),
          std::string(errcode::kUnknownOperation)};
}

CallOutcome badArguments(std::string_view name, const std::string& why) {
  return {CallOutcome::Kind::kBadArguments, "",
          "invalid arguments for " + std::string(name) + ": " + why,
          std::string(errcode::kBadArguments)};
}

}  // namespace

CallOutcome::Kind OperationRegistry::check(const Access& access, const SessionPtr& session) const {
  if (access.kind == Access::Kind::kOpen) return CallOutcome::Kind::kOk;
  // A null session and a user ID of 0 are treated alike: both need sign-in before anything but an
  // Open operation runs.
  uint64_t user = session ? session->UserID() : 0;
  if (user == 0) return CallOutcome::Kind::kSignInRequired;
  // With no gate installed, only a signed-in user check is possible, so permission-bearing access
  // is refused outright.
  if (!gate_) {
    return access.kind == Access::Kind::kSignedIn ? CallOutcome::Kind::kOk
                                                  : CallOutcome::Kind::kNotAllowed;
  }
  switch (gate_(user, access)) {
    case AccessVerdict::kAllowed:
      return CallOutcome::Kind::kOk;
    case AccessVerdict::kSignInRequired:
      // The session is non-null here because a user ID was found, and signing it out makes the
      // caller's next call ask for sign-in too.
      session->SignOut();
      return CallOutcome::Kind::kSignInRequired;
    case AccessVerdict::kNotAllowed:
      return CallOutcome::Kind::kNotAllowed;
  }
  // Reached only for a verdict outside the three listed, which is refused.
  return CallOutcome::Kind::kNotAllowed;
}

CallOutcome OperationRegistry::Call(std::string_view name, std::string_view argsJson,
                                    SessionPtr session) const {
  // The name is looked up only after a failure, so an unknown name is reported as unknown rather
  // than as bad arguments. Empty text is read as "[]", i.e. no arguments.
  if (nestedTooDeeply(argsJson)) {
    if (!Has(name)) return unknownOperation(name);
    return badArguments(name, "nested too deeply");
  }
  // With exceptions turned off, a syntax error yields a discarded value instead of throwing.
  nlohmann::json args =
      nlohmann::json::parse(argsJson.empty() ? std::string_view("[]") : argsJson, nullptr, false);
  if (args.is_discarded()) {
    if (!Has(name)) return unknownOperation(name);
    return badArguments(name, "arguments must be a JSON array");
  }
  return Call(name, args, std::move(session));
}

CallOutcome OperationRegistry::Call(std::string_view name, const nlohmann::json& args,
                                    SessionPtr session) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return unknownOperation(name);
  // Access is checked before the argument shape, so a caller without access gets the access
  // refusal even for malformed arguments.
  switch (check(it->second.info.access, session)) {
    case CallOutcome::Kind::kSignInRequired:
      return {CallOutcome::Kind::kSignInRequired, "", errSignInRequired.Message(),
              std::string(errcode::kSignInRequired)};
    case CallOutcome::Kind::kNotAllowed:
      return {CallOutcome::Kind::kNotAllowed, "", errNotAllowed.Message(),
              std::string(errcode::kNotAllowed)};
    default:
      break;
  }
  if (!args.is_array()) return badArguments(name, "arguments must be a JSON array");
  nlohmann::json out;
  CallScope scope(std::move(session));
  try {
    Status s = it->second.handler(args, out);
    if (!s.ok())
      return {CallOutcome::Kind::kFailed, "", s.error().Message(),
              std::string(ErrorCodeOf(s.error()))};
  } catch (const nlohmann::json::exception& e) {
    // nlohmann's text starts with "[json.exception.type_error.302] "; keep the readable part.
    std::string what = e.what();
    if (size_t close = what.find("] "); close != std::string::npos) what = what.substr(close + 2);
    return badArguments(name, what);
  } catch (const std::exception& e) {
    // Operations report failures as errors; an exception here is a bug, not a user error.
    return {CallOutcome::Kind::kFailed, "", std::string("internal error: ") + e.what(),
            std::string(errcode::kInternal)};
  }
  // Runs only on success, after the handler has filled `out`.
  stripPINHashes(out);
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing during the dump.
  return {CallOutcome::Kind::kOk,
          out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "", ""};
}

}  // namespace zentrel
