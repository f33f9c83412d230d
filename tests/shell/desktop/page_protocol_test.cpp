// The shell's text formats. Event scripts are run in a bare JavaScriptCore context (no
// display needed) to prove that what arrives in the page is exactly what was sent.
#include "shell/desktop/page_protocol.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zentrel::desktop {
namespace {

using nlohmann::json;

TEST(IsOwnPage, AcceptsOnlyTheProgramsOrigin) {
  static const struct {
    const char* uri;
    bool own;
  } cases[] = {
      {"app://zentrel/", true},
      {"app://zentrel/index.html#/pos", true},
      {"app://zentrel", false},
      {"app://zentrel.example.com/", false},
      {"app://zentrelx/", false},
      {"app://other/index.html", false},
      {"https://zentrel/", false},
      {"about:blank", false},
      {"", false},
      {"blob:app://zentrel/5f2c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOwnPage(c.uri), c.own) << c.uri;
}

// Drops the leading slash and decodes percent escapes. An escape that decodes to "/", "\" or NUL
// gives nullopt, so an encoded separator cannot create a new segment. A bad or truncated escape
// also gives nullopt.
TEST(DecodeRequestPath, DecodesEscapesButNeverSeparators) {
  static const struct {
    const char* raw;
    std::optional<std::string> decoded;
  } cases[] = {
      {"/", ""},
      {"", ""},
      {"/index.html", "index.html"},
      {"/fonts/Inter%20Regular.woff2", "fonts/Inter Regular.woff2"},
      {"/a%2eb", "a.b"},
      {"/%2e%2e/secret", "../secret"},  // decoded; the asset lookup refuses ".."
      {"/a%2Fb", std::nullopt},
      {"/a%2fb", std::nullopt},
      {"/a%5Cb", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%2", std::nullopt},
      {"/a%", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeRequestPath(c.raw), c.decoded) << c.raw;
}

// The message must be a JSON object with a non-empty string op. Missing or null args reads as
// "[]"; any other non-array args is an error.
TEST(ParseBridgeRequest, ReadsOperationAndArguments) {
  static const struct {
    const char* message;
    const char* op;  // nullptr: expect an error
    const char* argsJson;
  } cases[] = {
      {R"({"op":"Echo","args":[1,"two",{"three":3}]})", "Echo", R"([1,"two",{"three":3}])"},
      {R"({"op":"Ping"})", "Ping", "[]"},
      {R"({"op":"Ping","args":null})", "Ping", "[]"},
      {R"({"op":"Ping","args":{"a":1}})", nullptr, nullptr},
      {R"({"op":"Ping","args":"x"})", nullptr, nullptr},
      {R"({"op":"","args":[]})", nullptr, nullptr},
      {R"({"op":7,"args":[]})", nullptr, nullptr},
      {R"({"args":[]})", nullptr, nullptr},
      {R"(["Echo",[1]])", nullptr, nullptr},
      {R"("Echo")", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"{not json", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Result<BridgeRequest> request = ParseBridgeRequest(c.message);
    if (c.op == nullptr) {
      EXPECT_FALSE(request.ok());
      continue;
    }
    ASSERT_TRUE(request.ok()) << request.error().Message();
    EXPECT_EQ(request->op, c.op);
    EXPECT_EQ(request->argsJson, c.argsJson);
  }
}

// An empty result becomes null, and a failure without a code gets "failed". Failure replies list
// their keys in sorted order, as nlohmann::json's default object type keeps them.
TEST(ReplyText, WrapsResultsAndCarriesEveryErrorKind) {
  using Kind = CallOutcome::Kind;
  static const struct {
    Kind kind;
    const char* result;
    const char* error;
    const char* code;
    const char* reply;
  } cases[] = {
      {Kind::kOk, R"({"a":[1,2]})", "", "", R"({"ok":true,"result":{"a":[1,2]}})"},
      {Kind::kOk, "", "", "", R"({"ok":true,"result":null})"},
      {Kind::kOk, R"("text")", "", "", R"({"ok":true,"result":"text"})"},
      {Kind::kFailed, "", "the shift is closed", "shift_already_closed",
       R"({"code":"shift_already_closed","error":"the shift is closed","ok":false})"},
      {Kind::kFailed, "", "no code given", "", R"({"code":"failed","error":"no code given","ok":false})"},
      {Kind::kUnknownOperation, "", "unknown operation \"X\"", "unknown_operation",
       R"({"code":"unknown_operation","error":"unknown operation \"X\"","ok":false})"},
      {Kind::kBadArguments, "", "bad arguments", "bad_arguments",
       R"({"code":"bad_arguments","error":"bad arguments","ok":false})"},
  };
  for (const auto& c : cases) {
    // Aggregate order: kind, result, error, code.
    CallOutcome outcome{c.kind, c.result, c.error, c.code};
    EXPECT_EQ(ReplyText(outcome), c.reply);
  }
}

// Runs an event script against a stand-in window and returns what was dispatched, as
// {"type": ..., "detail": ...}; nothing when the script threw or dispatched nothing.
std::optional<json> dispatchedBy(const std::string& script) {
  JSCContext* context = jsc_context_new();
  auto eval = [&](const std::string& code) {
    return jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size()));
  };
  g_object_unref(
      eval("var dispatched = null;"
           "var window = {dispatchEvent(e) { dispatched = e; return true; }};"
           "function CustomEvent(type, init) { this.type = type;"
           "  this.detail = init.detail; }"));
  g_object_unref(eval(script));
  std::optional<json> out;
  // If the script threw, the exception stays set on the context and no result is read.
  if (jsc_context_get_exception(context) == nullptr) {
    JSCValue* value = eval(
        "dispatched && JSON.stringify({type: dispatched.type,"
        " detail: dispatched.detail})");
    // When nothing was dispatched, "dispatched && ..." yields null rather than a string, so out
    // stays empty.
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      out = json::parse(text);
      g_free(text);
    }
    g_object_unref(value);
  }
  g_object_unref(context);
  return out;
}

// Empty payloads must arrive as []. Names with quotes, backslashes, newlines or script tags,
// U+2028/U+2029 and a character outside the BMP must all arrive unchanged after escaping.
TEST(EventScript, DeliversNameAndPayloadsExactly) {
  static const struct {
    const char* name;
    const char* payloads;
    const char* expectedPayloads;
  } cases[] = {
      {"sales-updated", "", "[]"},
      {"sales-updated", "[]", "[]"},
      {"cloud-connectivity", R"([{"online":false,"reason":"timeout"}])",
       R"([{"online":false,"reason":"timeout"}])"},
      {"quote\"and\\back\nslash", R"([1,2.5,-3,true,null,"x"])", R"([1,2.5,-3,true,null,"x"])"},
      {"</script><script>alert(1)</script>", R"(["</script><!-- -->", "a&b>c"])",
       R"(["</script><!-- -->", "a&b>c"])"},
      {"line\u2028sep\u2029arator", "[\"\u2028\u2029\", \"\u00e9\u20ac\U0001F600\"]",
       "[\"\u2028\u2029\", \"\u00e9\u20ac\U0001F600\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> script = EventScript(c.name, c.payloads);
    ASSERT_TRUE(script.ok()) << script.error().Message();
    // Nothing in the text can end a script element or a line inside a string.
    for (const char* unsafe : {"<", ">", "&", "\u2028", "\u2029"}) {
      EXPECT_EQ(script->find(unsafe), std::string::npos) << "contains " << unsafe;
    }
    std::optional<json> event = dispatchedBy(*script);
    ASSERT_TRUE(event.has_value()) << *script;
    EXPECT_EQ((*event)["type"], "zentrel:event");
    EXPECT_EQ((*event)["detail"]["name"], c.name);
    EXPECT_EQ((*event)["detail"]["payloads"], json::parse(c.expectedPayloads));
  }
}

// Each payload must be refused: a JSON object, string, number or null instead of an array, a
// truncated array, text that would break out of the script, and two arrays in a row. Null is
// refused here even though ParseBridgeRequest accepts null args.
TEST(EventScript, RefusesPayloadsThatAreNotAList) {
  static const char* const cases[] = {
      "{}", "\"text\"", "42", "[1,2", "[]}});alert(1);//", "[1] [2]", "null",
  };
  for (const char* payloads : cases) {
    EXPECT_FALSE(EventScript("e", payloads).ok()) << payloads;
  }
}

}  // namespace
}  // namespace zentrel::desktop
