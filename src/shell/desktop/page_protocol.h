// The text formats between the desktop shell and its page: which pages count as the
// program's own, how request paths are decoded, what a bridge call looks like, what its
// reply is, and the script that delivers an event.
//
// Bridge call, posted by the page to window.webkit.messageHandlers.zentrel:
//   {"op": "<operation name>", "args": [<positional arguments>]}   ("args" may be left out)
// Reply, a JSON text string the page parses:
//   {"ok":true,"result":<value>}  or  {"ok":false,"error":"<message for people>","code":"<code>"},
//   the code one of app/error_codes.h ("sign_in_required", "not_found", ...)
// Event, dispatched on window:
//   CustomEvent "zentrel:event" with detail {name: "<event name>", payloads: [<values>]}
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/registry.h"
#include "core/result.h"

namespace zentrel::desktop {

// Every page and file of the program lives under this origin.
inline constexpr std::string_view kPageOrigin = "app://zentrel/";
inline constexpr std::string_view kEventName = "zentrel:event";

// True when `uri` is a page of the program's own origin.
bool IsOwnPage(std::string_view uri);

// The asset path for the path part of an app:// request ("/assets/a%20b.js" gives
// "assets/a b.js"). Nothing when an escape is malformed or decodes to '/', '\\' or NUL,
// which could otherwise smuggle a separator past the asset lookup.
std::optional<std::string> DecodeRequestPath(std::string_view path);

struct BridgeRequest {
  std::string op;
  std::string argsJson;  // always a JSON array text
};

// Reads a bridge call from the JSON text of the posted value.
Result<BridgeRequest> ParseBridgeRequest(std::string_view messageJson);

// The reply text for an operation's outcome; unknown operations and bad arguments are
// errors like any other, with the registry's message and code.
std::string ReplyText(const CallOutcome& outcome);
std::string ErrorReplyText(std::string_view message, std::string_view code);

// The script that dispatches one event to the page. `payloadsJson` must be a JSON array
// text ("" means no payloads); it is parsed and written out again, so malformed text
// cannot turn into script, and '<', '>', '&', U+2028 and U+2029 are escaped so that the
// text is safe wherever a script may end up. An error when the payloads are not an array.
Result<std::string> EventScript(const std::string& name, const std::string& payloadsJson);

}  // namespace zentrel::desktop
