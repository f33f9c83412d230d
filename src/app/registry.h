// OperationRegistry: the one table of App operations that both shells call.
//
// Each operation is registered once by name. A call passes its arguments as a JSON array
// of positional values and gets back a JSON value (null when there is nothing to return)
// or an error whose message is shown to the user as it is. Argument conversion failures
// are reported apart from operation failures so that the shells can answer "bad request".
//
// Access: every call comes with the caller's session (session.h). Before the handler runs,
// the registry checks the operation's Access against the session's user through the access
// gate that the application installs: an Open operation always runs; any other needs a
// signed-in user ("please sign in first") whose role grants the permission it names ("your
// role does not allow this"). The handler then runs with the session as CurrentSession().
// Without a gate only Open operations run. No answer carries a "pin_hash" member: the
// registry strips it from every result, whatever the operation.
//
// Thread-safety: registration and SetAccessGate happen before any shell runs; Call is safe
// from any thread.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/access.h"
#include "app/session.h"
#include "core/result.h"

namespace zentrel {

struct CallOutcome {
  enum class Kind { kOk, kUnknownOperation, kBadArguments, kFailed, kSignInRequired, kNotAllowed };
  Kind kind = Kind::kOk;
  std::string result;  // compact JSON text of the value when kind is kOk
  std::string error;   // the message for the other kinds
};

// What the gate says about a signed-in user and an operation's access.
enum class AccessVerdict {
  kAllowed,
  kSignInRequired,  // the user no longer exists or is suspended: the session is signed out
  kNotAllowed,
};
using AccessGate = std::function<AccessVerdict(uint64_t userID, const Access& access)>;

class OperationRegistry {
 public:
  // Handlers get the positional arguments (always a JSON array) and write their result
  // into `out`. Throwing nlohmann::json exceptions while reading arguments is reported as
  // bad arguments.
  using Handler = std::function<Status(const nlohmann::json& args, nlohmann::json& out)>;

  // Refuses a name that is already registered. `access` says who may call it.
  Status Register(std::string name, Access access, Handler handler);
  // What the named operation requires; nullptr when there is no such operation.
  const Access* AccessFor(std::string_view name) const;

  // Decides for signed-in callers of operations that are not Open.
  void SetAccessGate(AccessGate gate);

  // Calls the named operation with a JSON array text of positional arguments, for the
  // front end whose session is `session` (nullptr: a caller that cannot sign in).
  CallOutcome Call(std::string_view name, std::string_view argsJson,
                   SessionPtr session = nullptr) const;
  CallOutcome Call(std::string_view name, const nlohmann::json& args,
                   SessionPtr session = nullptr) const;

  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;

 private:
  struct Entry {
    Access access;
    Handler handler;
  };
  // The refusal for this caller, or kOk when the handler may run.
  CallOutcome::Kind check(const Access& access, const SessionPtr& session) const;

  std::map<std::string, Entry, std::less<>> handlers_;
  AccessGate gate_;
};

}  // namespace zentrel
