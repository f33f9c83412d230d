/*
 * Tests for OperationRegistry: typed lambdas are bound under a name, called by name with raw JSON
 * argument text and an optional session, and judged by the CallOutcome's kind, result JSON, error
 * message and code. The access gate is consulted before any handler runs, and the caller's session
 * is current only for the duration of the call. Arguments are read strictly and refused past a
 * nesting depth. Registration refuses duplicate names and unknown permissions. Operations()
 * reports each binding's parameter and result shapes.
 */
#include "app/registry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/binding.h"
#include "app/error_codes.h"
#include "db/sqlite.h"
#include "services/shift_service.h"

namespace zentrel {
namespace {

TEST(RegistryTest, TypedBindingsConvertArgumentsAndResults) {
  OperationRegistry r;
  // Params names the positional arguments in order: index 0 is read as int and index 1 as double,
  // so [2, 0.5] gives 2.5.
  Bind(r, "Add", access::Open(), Params("a", "b"), [](int a, double b) { return a + b; });
  Bind(r, "Greet", access::Open(), Params("name"), [](std::string name) -> Result<std::string> {
    if (name.empty()) return Error("a name is needed");
    return "hello " + name;
  });
  // A zero-argument binding takes no Params, and its void return shows as the JSON null.
  Bind(r, "Nothing", access::Open(), [] {});
  Bind(r, "Sum", access::Open(), Params("xs"), [](std::vector<int> xs) {
    int s = 0;
    for (int x : xs) s += x;
    return s;
  });

  struct {
    const char* op;
    const char* args;
    CallOutcome::Kind kind;
    const char* want;  // result JSON or error message
  } cases[] = {
      {"Add", "[2, 0.5]", CallOutcome::Kind::kOk, "2.5"},
      {"Greet", "[\"Ada\"]", CallOutcome::Kind::kOk, "\"hello Ada\""},
      {"Greet", "[\"\"]", CallOutcome::Kind::kFailed, "a name is needed"},
      {"Nothing", "[]", CallOutcome::Kind::kOk, "null"},
      {"Sum", "[[1,2,3]]", CallOutcome::Kind::kOk, "6"},
      {"Add", "[\"two\", 1]", CallOutcome::Kind::kBadArguments, nullptr},
      {"Add", "{\"a\": 1}", CallOutcome::Kind::kBadArguments,
       "invalid arguments for Add: arguments must be a JSON array"},
      {"Add", "[1,", CallOutcome::Kind::kBadArguments,
       "invalid arguments for Add: arguments must be a JSON array"},
      {"Missing", "[]", CallOutcome::Kind::kUnknownOperation, "unknown operation Missing"},
  };
  for (const auto& c : cases) {
    CallOutcome out = r.Call(c.op, std::string_view(c.args));
    EXPECT_EQ(out.kind, c.kind) << c.op << " " << c.args;
    if (c.want == nullptr) continue;
    // A successful call is compared on its result JSON text and a refused one on its error
    // message; the other field is not checked.
    EXPECT_EQ(c.kind == CallOutcome::Kind::kOk ? out.result : out.error, c.want)
        << c.op << " " << c.args;
  }
}

TEST(RegistryTest, AccessIsCheckedBeforeTheHandlerRuns) {
  OperationRegistry r;
  int ran = 0;
  Bind(r, "Open", access::Open(), [&] {
    ++ran;
    // CurrentUserID reports the user of the session passed to Call; the Open case with no session
    // expects 0.
    return CurrentUserID();
  });
  Bind(r, "Anyone", access::SignedIn(), [&] {
    ++ran;
    return CurrentUserID();
  });
  Bind(r, "Refund", access::Need(perm::kSalesRefund), [&] {
    ++ran;
    return CurrentUserID();
  });
  // The final expectation shows that pin_hash keys are removed at every depth, including inside
  // arrays, which leaves an empty object in "list".
  Bind(r, "Me", access::Open(), [] {
    return nlohmann::json{{"user", {{"username", "ada"}, {"pin_hash", "$2b$10$x"}}},
                          {"list", {{{"pin_hash", "h"}}}}};
  });
  // User 7 may refund, user 8 may not, user 9 was suspended.
  r.SetAccessGate([](uint64_t user, const Access& a) {
    // Because user 9 gets kSignInRequired, even a permission-guarded call reports sign-in
    // required, and the session is signed out, as the suspended check below expects.
    if (user == 9) return AccessVerdict::kSignInRequired;
    // Only Permission-kind access is refused for other users; Open and SignedIn pass, so user 8
    // may call Anyone but not Refund.
    if (a.kind == Access::Kind::kPermission && user != 7) return AccessVerdict::kNotAllowed;
    return AccessVerdict::kAllowed;
  });
  // Each case gets its own fresh session signed in as the given user.
  auto as = [](uint64_t user) {
    auto s = std::make_shared<Session>();
    s->SignIn(user);
    return s;
  };

  // Both a null session and one that never signed in fail SignedIn access, while Open access with
  // no session still runs.
  const struct {
    const char* op;
    SessionPtr session;
    CallOutcome::Kind kind;
    const char* want;
  } cases[] = {
      {"Open", nullptr, CallOutcome::Kind::kOk, "0"},
      {"Open", as(8), CallOutcome::Kind::kOk, "8"},
      {"Anyone", nullptr, CallOutcome::Kind::kSignInRequired, "please sign in first"},
      {"Anyone", std::make_shared<Session>(), CallOutcome::Kind::kSignInRequired,
       "please sign in first"},
      {"Anyone", as(8), CallOutcome::Kind::kOk, "8"},
      {"Refund", as(8), CallOutcome::Kind::kNotAllowed, "your role does not allow this"},
      {"Refund", as(7), CallOutcome::Kind::kOk, "7"},
      {"Refund", as(9), CallOutcome::Kind::kSignInRequired, "please sign in first"},
  };
  // Each successful call runs its handler once, so the kOk cases give the expected handler count.
  int wantRuns = 0;
  for (const auto& c : cases) {
    CallOutcome out = r.Call(c.op, std::string_view("[]"), c.session);
    EXPECT_EQ(out.kind, c.kind) << c.op;
    EXPECT_EQ(c.kind == CallOutcome::Kind::kOk ? out.result : out.error, c.want) << c.op;
    if (c.kind == CallOutcome::Kind::kOk) ++wantRuns;
  }
  EXPECT_EQ(ran, wantRuns) << "a refused call never reaches its handler";
  auto suspended = as(9);
  r.Call("Anyone", std::string_view("[]"), suspended);
  EXPECT_FALSE(suspended->SignedIn()) << "a session whose user is gone is signed out";
  // No session stays current after Call returns, even when the last call was refused.
  EXPECT_EQ(CurrentSession(), nullptr) << "the caller's session is current only during the call";

  EXPECT_EQ(r.Call("Me", std::string_view("[]")).result,
            R"({"list":[{}],"user":{"username":"ada"}})");
}

// One policy for every operation's arguments: exact count, whole numbers in range, no
// coercion, null only where the parameter is optional.
TEST(RegistryTest, ArgumentsAreReadStrictly) {
  OperationRegistry r;
  // An int accepts a whole number written as 2.0 but refuses fractions, booleans, strings and
  // null; 2147483648 is one past INT_MAX and 3e10 is further out.
  Bind(r, "Int", access::Open(), Params("v"), [](int v) { return v; });
  // The full uint64_t range is accepted; 1.8446744073709552e19 is refused because that double
  // equals 2^64, one past the maximum.
  Bind(r, "ID", access::Open(), Params("v"), [](uint64_t v) { return v; });
  // Null gives an empty optional (-1), but a present value must still pass the uint64_t rules, so
  // -4 is refused.
  Bind(r, "Maybe", access::Open(), Params("v"),
       [](std::optional<uint64_t> v) { return v ? static_cast<int64_t>(*v) : -1; });
  // A double accepts an integer, and the result is written back as 3.0 because the value is a
  // double.
  Bind(r, "Price", access::Open(), Params("v"), [](double v) { return v; });
  Bind(r, "Flag", access::Open(), Params("v"), [](bool v) { return v; });
  Bind(r, "Name", access::Open(), Params("v"), [](std::string v) { return v; });
  // Each element is checked, so one 2.5 refuses the whole call; an empty list is accepted and
  // gives size 0.
  Bind(r, "Ints", access::Open(), Params("v"), [](std::vector<int> v) { return v.size(); });
  Bind(r, "Two", access::Open(), Params("a", "b"), [](int a, std::string b) { return b + std::to_string(a); });

  struct {
    const char* op;
    const char* args;
    const char* want;  // result JSON, or nullptr for a refusal
  } cases[] = {
      {"Int", "[2]", "2"},
      {"Int", "[2.0]", "2"},
      {"Int", "[-7]", "-7"},
      {"Int", "[2.9]", nullptr},
      {"Int", "[true]", nullptr},
      {"Int", "[\"2\"]", nullptr},
      {"Int", "[3e10]", nullptr},
      {"Int", "[2147483648]", nullptr},
      {"Int", "[null]", nullptr},
      {"Int", "[]", nullptr},
      {"Int", "[1, 2]", nullptr},
      {"ID", "[18446744073709551615]", "18446744073709551615"},
      {"ID", "[-1]", nullptr},
      {"ID", "[-0.5]", nullptr},
      {"ID", "[1.8446744073709552e19]", nullptr},
      {"Maybe", "[null]", "-1"},
      {"Maybe", "[4]", "4"},
      {"Maybe", "[-4]", nullptr},
      {"Price", "[2.5]", "2.5"},
      {"Price", "[3]", "3.0"},
      {"Price", "[false]", nullptr},
      {"Price", "[null]", nullptr},
      {"Flag", "[true]", "true"},
      {"Flag", "[1]", nullptr},
      {"Name", "[\"Ada\"]", "\"Ada\""},
      {"Name", "[5]", nullptr},
      {"Name", "[null]", nullptr},
      {"Ints", "[[1, 2]]", "2"},
      {"Ints", "[[]]", "0"},
      {"Ints", "[null]", nullptr},
      {"Ints", "[[1, 2.5]]", nullptr},
      {"Ints", "[{\"a\": 1}]", nullptr},
      {"Two", "[1, \"x\"]", "\"x1\""},
      {"Two", "[1]", nullptr},
  };
  for (const auto& c : cases) {
    CallOutcome out = r.Call(c.op, std::string_view(c.args));
    if (c.want != nullptr) {
      EXPECT_EQ(out.kind, CallOutcome::Kind::kOk) << c.op << " " << c.args << ": " << out.error;
      EXPECT_EQ(out.result, c.want) << c.op << " " << c.args;
    } else {
      EXPECT_EQ(out.kind, CallOutcome::Kind::kBadArguments)
          << c.op << " " << c.args << " -> " << out.result;
      // rfind with position 0 checks that the error starts with the prefix naming the operation.
      EXPECT_EQ(out.error.rfind(std::string("invalid arguments for ") + c.op + ": ", 0), 0u)
          << out.error;
    }
  }
  EXPECT_EQ(r.Call("Two", std::string_view("[1]")).error,
            "invalid arguments for Two: expected 2 arguments, got 1");
  EXPECT_EQ(r.Call("ID", std::string_view("[-1]")).error,
            "invalid arguments for ID: argument 1: expected a number that is not negative");
}

TEST(RegistryTest, DeeplyNestedArgumentsAreRefusedUnparsed) {
  OperationRegistry r;
  Bind(r, "Any", access::Open(), Params("v"), [](nlohmann::json v) { return v.is_array(); });
  // These 200000 matched brackets form valid JSON far deeper than the limit, and the call is
  // expected to refuse it with "nested too deeply".
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  CallOutcome out = r.Call("Any", std::string_view(deep));
  EXPECT_EQ(out.kind, CallOutcome::Kind::kBadArguments);
  EXPECT_EQ(out.error, "invalid arguments for Any: nested too deeply");
  // Brackets inside text do not count.
  std::string text = "[\"" + std::string(100, '[') + "\"]";
  EXPECT_EQ(r.Call("Any", std::string_view(text)).kind, CallOutcome::Kind::kOk);
}

TEST(RegistryTest, RefusesDuplicateNames) {
  OperationRegistry r;
  // Register is the untyped form: the handler receives the parsed arguments, writes its answer
  // into the second json and returns a Status.
  ASSERT_TRUE(r.Register("X", access::Open(), [](const nlohmann::json&, nlohmann::json&) {
                 return Ok();
               }).ok());
  Status again =
      r.Register("X", access::Open(), [](const nlohmann::json&, nlohmann::json&) { return Ok(); });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "operation X is already registered");
}

TEST(RegistryTest, RefusesPermissionsThatAreNotKnown) {
  OperationRegistry r;
  auto handler = [](const nlohmann::json&, nlohmann::json&) { return Ok(); };
  EXPECT_TRUE(r.Register("Known", access::Need(perm::kSettingsWrite), handler).ok());
  // Need accepts any string; the permission is checked against the known set when Register runs,
  // and a refused registration leaves no operation by that name.
  Status typo = r.Register("Typo", access::Need("inventroy:write"), handler);
  ASSERT_FALSE(typo.ok());
  EXPECT_EQ(typo.error().Message(), "operation Typo needs the unknown permission \"inventroy:write\"");
  EXPECT_FALSE(r.Has("Typo"));
}

// Every error answer carries a code; a failure's code is the sentinel found in its chain.
TEST(RegistryTest, ErrorAnswersCarryAStableCode) {
  OperationRegistry r;
  Bind(r, "Plain", access::Open(), []() -> Status { return Error("cannot do that"); });
  // Wrapf adds context around a sentinel, but the code still comes from the sentinel, so
  // db::errNotFound maps to kNotFound.
  Bind(r, "Missing", access::Open(),
       []() -> Status { return Wrapf(db::errNotFound, "could not load the sale"); });
  Bind(r, "Closed", access::Open(), []() -> Status {
    // The sentinel is still found beneath two layers of wrapping, and its code is the literal
    // "shift_already_closed".
    return Wrapf(Wrapf(services::errShiftAlreadyClosed, "closing"), "the till");
  });
  // An exception thrown by a handler becomes a kInternal outcome instead of escaping Call.
  Bind(r, "Throws", access::Open(), []() -> Status { throw std::runtime_error("bug"); });
  Bind(r, "Staff", access::SignedIn(), [] {});
  Bind(r, "Count", access::Open(), Params("n"), [](int n) { return n; });
  const struct {
    const char* op;
    const char* args;
    std::string_view code;
  } cases[] = {
      {"Plain", "[]", errcode::kFailed},
      {"Missing", "[]", errcode::kNotFound},
      {"Closed", "[]", "shift_already_closed"},
      {"Throws", "[]", errcode::kInternal},
      {"Staff", "[]", errcode::kSignInRequired},
      {"Count", "[\"x\"]", errcode::kBadArguments},
      {"Nope", "[]", errcode::kUnknownOperation},
  };
  for (const auto& c : cases) {
    CallOutcome out = r.Call(c.op, std::string_view(c.args));
    EXPECT_NE(out.kind, CallOutcome::Kind::kOk) << c.op;
    EXPECT_EQ(out.code, c.code) << c.op << ": " << out.error;
    bool listed = false;
    // Every code an outcome carries must also appear in the ErrorCodes() list.
    for (const auto& e : ErrorCodes()) listed = listed || e.code == out.code;
    EXPECT_TRUE(listed) << out.code << " is not in ErrorCodes()";
  }
}

// A binding describes itself: its argument names and JSON shapes, and its result's.
TEST(RegistryTest, BindingsDescribeTheirArgumentsAndResult) {
  using K = db::JsonType::Kind;
  OperationRegistry r;
  // The parameter shapes follow the lambda's types: string is text, vector<int> a list of
  // integers, optional<uint64_t> an optional integer and bool a boolean. The Result<std::string>
  // return is described as text.
  Bind(r, "Hold", access::Need(perm::kPosWrite), Params("label", "lines", "customerID", "_old"),
       [](std::string, std::vector<int>, std::optional<uint64_t>, bool) -> Result<std::string> {
         return std::string("id");
       });
  Bind(r, "Nothing", access::Open(), []() -> Status { return Ok(); });
  auto ops = r.Operations();
  ASSERT_EQ(ops.size(), 2u);
  // Hold is expected first, which matches both the registration order and the name order.
  const OperationInfo& hold = ops[0];
  EXPECT_EQ(hold.name, "Hold");
  EXPECT_TRUE(hold.described);
  EXPECT_EQ(hold.access.permission, "pos:write");
  ASSERT_EQ(hold.params.size(), 4u);
  const struct {
    const char* name;
    K kind;
  } want[] = {{"label", K::kText}, {"lines", K::kList}, {"customerID", K::kOptional}, {"_old", K::kBoolean}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hold.params[i].name, want[i].name);
    EXPECT_EQ(hold.params[i].type.kind, want[i].kind) << want[i].name;
  }
  EXPECT_EQ(hold.params[1].type.element->kind, K::kInteger);
  EXPECT_EQ(hold.params[2].type.element->kind, K::kInteger);
  EXPECT_EQ(hold.result.kind, K::kText);
  // A handler returning Status is described as having a null result.
  EXPECT_EQ(ops[1].result.kind, K::kNull);
}

}  // namespace
}  // namespace zentrel
