// OperationRegistry: the one table of App operations that both shells call.
//
// Each operation is registered once by name. A call passes its arguments as a JSON array
// of positional values and gets back a JSON value (null when there is nothing to return)
// or an error whose message is shown to the user as it is. Argument conversion failures
// are reported apart from operation failures so that the shells can answer "bad request".
//
// Thread-safety: registration happens before any shell runs; Call is safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/access.h"
#include "core/result.h"

namespace zentrel {

struct CallOutcome {
  enum class Kind { kOk, kUnknownOperation, kBadArguments, kFailed };
  Kind kind = Kind::kOk;
  std::string result;  // compact JSON text of the value when kind is kOk
  std::string error;   // the message for the other kinds
};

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

  // Calls the named operation with a JSON array text of positional arguments.
  CallOutcome Call(std::string_view name, std::string_view argsJson) const;
  CallOutcome Call(std::string_view name, const nlohmann::json& args) const;

  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;

 private:
  struct Entry {
    Access access;
    Handler handler;
  };
  std::map<std::string, Entry, std::less<>> handlers_;
};

}  // namespace zentrel
