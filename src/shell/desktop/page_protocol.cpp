/*
 * Implements the bridge's text formats with nlohmann::json, parsing without exceptions throughout.
 * ParseBridgeRequest checks an incoming message and normalizes it so argsJson is always an array
 * text. ReplyText wraps a success result by string concatenation and hands failures to
 * ErrorReplyText, which builds its object with the library. EventScript parses the payloads again
 * and passes every literal through scriptSafeJSON, while DecodeRequestPath percent-decodes asset
 * paths by hand using hexValue.
 */
#include "shell/desktop/page_protocol.h"

#include <nlohmann/json.hpp>

#include "app/error_codes.h"

namespace zentrel::desktop {

namespace {

using nlohmann::json;

// Compact JSON for a script: non-ASCII as \u escapes (which covers U+2028/2029), invalid
// UTF-8 replaced, and the HTML-significant characters escaped. In compact output those
// characters can only occur inside string literals, where the escapes mean the same.
std::string scriptSafeJSON(const json& value) {
  std::string text = value.dump(-1, ' ', true, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is enough because after ASCII escaping every byte of the text is ASCII.
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// -1 marks a character that is not a hex digit; DecodeRequestPath rejects the escape on it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsOwnPage(std::string_view uri) { return uri.substr(0, kPageOrigin.size()) == kPageOrigin; }

std::optional<std::string> DecodeRequestPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // An escape needs two more characters: for "ab%2" with i at 2, i + 2 is 4, not below the size
    // 4, so it is rejected.
    if (i + 2 >= path.size()) return std::nullopt;
    int hi = hexValue(path[i + 1]);
    int lo = hexValue(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%41", 4 * 16 + 1 gives 65, the letter 'A'.
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  // Only one leading slash is removed, so "//x" decodes to "/x".
  if (!out.empty() && out.front() == '/') out.erase(0, 1);
  return out;
}

Result<BridgeRequest> ParseBridgeRequest(std::string_view messageJson) {
  // With no callback and exceptions turned off, bad text yields a discarded value instead of
  // throwing.
  json message = json::parse(messageJson, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return Error(R"(a bridge call must be an object with "op" and "args")");
  }
  auto op = message.find("op");
  if (op == message.end() || !op->is_string() || op->get_ref<const std::string&>().empty()) {
    return Error(R"(a bridge call needs the operation name in "op")");
  }
  BridgeRequest request;
  request.op = op->get<std::string>();
  auto args = message.find("args");
  // A missing or null "args" means a call with no arguments.
  if (args == message.end() || args->is_null()) {
    request.argsJson = "[]";
  } else if (args->is_array()) {
    // Written out again rather than copied from the input, so argsJson is always compact,
    // normalized JSON.
    request.argsJson = args->dump(-1, ' ', false, json::error_handler_t::replace);
  } else {
    return Errorf("the arguments of %s must be a list", request.op.c_str());
  }
  return request;
}

std::string ReplyText(const CallOutcome& outcome) {
  // Every kind other than kOk becomes an error reply, and an empty code falls back to
  // errcode::kFailed.
  if (outcome.kind != CallOutcome::Kind::kOk) {
    return ErrorReplyText(outcome.error,
                          outcome.code.empty() ? errcode::kFailed : std::string_view(outcome.code));
  }
  std::string text = R"({"ok":true,"result":)";
  // The result is inserted as it is, so it must already be JSON text; an empty result stands for
  // null.
  text += outcome.result.empty() ? "null" : outcome.result;
  text += '}';
  return text;
}

std::string ErrorReplyText(std::string_view message, std::string_view code) {
  // Building the reply with the library escapes the message; invalid UTF-8 in it is replaced
  // rather than throwing.
  json reply{{"ok", false}, {"error", message}, {"code", code}};
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::string> EventScript(const std::string& name, const std::string& payloadsJson) {
  // Empty text stands for an empty list; anything else is parsed without exceptions, as in
  // ParseBridgeRequest.
  json payloads = payloadsJson.empty() ? json::array() : json::parse(payloadsJson, nullptr, false);
  if (payloads.is_discarded() || !payloads.is_array()) {
    return Errorf("the payloads of event %s are not a JSON list", Quote(name).c_str());
  }
  // The event name and the name also go through scriptSafeJSON, so every part spliced into the
  // script is a JSON literal.
  std::string script = "window.dispatchEvent(new CustomEvent(";
  script += scriptSafeJSON(json(kEventName));
  script += ", {detail: {name: ";
  script += scriptSafeJSON(json(name));
  script += ", payloads: ";
  script += scriptSafeJSON(payloads);
  script += "}}));";
  return script;
}

}  // namespace zentrel::desktop
