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
// Every error outcome carries a stable code (app/error_codes.h) beside its message.
//
// Descriptions: each operation keeps an OperationInfo (its arguments' names and JSON shapes
// and its result's), filled in by Bind (app/binding.h); Operations() lists them for the
// generator of the page's typed wrappers. A permission outside core/permissions.h is
// refused at registration.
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
#include "db/json_type.h"

namespace zentrel {

struct CallOutcome {
  enum class Kind { kOk, kUnknownOperation, kBadArguments, kFailed, kSignInRequired, kNotAllowed };
  Kind kind = Kind::kOk;
  std::string result;  // compact JSON text of the value when kind is kOk
  std::string error;   // the message for the other kinds
  std::string code;    // the error code for the other kinds (app/error_codes.h)
};

struct OperationParam {
  std::string name;  // as the page's wrapper names it: "productID"
  db::JsonType type;
};

// What an operation looks like from the page.
struct OperationInfo {
  std::string name;
  Access access;
  std::vector<OperationParam> params;
  db::JsonType result;
  bool described = false;  // false for a handler registered without Bind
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

  // Refuses a name that is already registered, or a permission that is not a known one.
  Status Register(OperationInfo info, Handler handler);
  // A handler without a description of its arguments. `access` says who may call it.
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
  // Every operation's description, by name.
  std::vector<OperationInfo> Operations() const;

 private:
  struct Entry {
    OperationInfo info;
    Handler handler;
  };
  // The refusal for this caller, or kOk when the handler may run.
  CallOutcome::Kind check(const Access& access, const SessionPtr& session) const;

  std::map<std::string, Entry, std::less<>> handlers_;
  AccessGate gate_;
};

}  // namespace zentrel
