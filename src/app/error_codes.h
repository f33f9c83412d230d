// Error codes: the stable, machine-readable name that every error answer of either shell
// carries beside its message ("code": "not_found"), so that the page tells failures apart
// without reading their text. A failed operation's code comes from the first sentinel error
// of the table in error_codes.cpp found in its error chain (Error::Is); the registry and the
// shells add the codes of their own refusals. ErrorCodes() lists every code, for the page's
// generated constants.
//
// Thread-safety: constants.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.h"

namespace zentrel {

namespace errcode {
// Refusals of the registry and the shells.
inline constexpr std::string_view kUnknownOperation = "unknown_operation";
inline constexpr std::string_view kBadArguments = "bad_arguments";
inline constexpr std::string_view kSignInRequired = "sign_in_required";
inline constexpr std::string_view kNotAllowed = "not_allowed";
inline constexpr std::string_view kUnauthorized = "unauthorized";  // the bridge's client key
inline constexpr std::string_view kBusy = "busy";                  // the desktop shell's queue
inline constexpr std::string_view kInternal = "internal";          // a fault, not a user error
// Sentinel codes the shells use for their own answers too.
inline constexpr std::string_view kNotFound = "not_found";
// A failure with no sentinel of the table in its chain.
inline constexpr std::string_view kFailed = "failed";
}  // namespace errcode

struct ErrorCodeInfo {
  std::string_view code;
  std::string_view about;
};

// Every code an error answer may carry.
const std::vector<ErrorCodeInfo>& ErrorCodes();

// The code of a failed operation's error; kFailed when no known sentinel is in its chain.
std::string_view ErrorCodeOf(const Error& error);

}  // namespace zentrel
