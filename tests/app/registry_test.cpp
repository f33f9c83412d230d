#include "app/registry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/binding.h"

namespace zentrel {
namespace {

TEST(RegistryTest, TypedBindingsConvertArgumentsAndResults) {
  OperationRegistry r;
  Bind(r, "Add", access::Open(), [](int a, double b) { return a + b; });
  Bind(r, "Greet", access::Open(), [](std::string name) -> Result<std::string> {
    if (name.empty()) return Error("a name is needed");
    return "hello " + name;
  });
  Bind(r, "Nothing", access::Open(), [] {});
  Bind(r, "Sum", access::Open(), [](std::vector<int> xs) {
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
      {"Add", "{\"a\": 1}", CallOutcome::Kind::kBadArguments, "arguments must be a JSON array"},
      {"Add", "[1,", CallOutcome::Kind::kBadArguments, "arguments must be a JSON array"},
      {"Missing", "[]", CallOutcome::Kind::kUnknownOperation, "unknown operation Missing"},
  };
  for (const auto& c : cases) {
    CallOutcome out = r.Call(c.op, std::string_view(c.args));
    EXPECT_EQ(out.kind, c.kind) << c.op << " " << c.args;
    if (c.want == nullptr) continue;
    EXPECT_EQ(c.kind == CallOutcome::Kind::kOk ? out.result : out.error, c.want) << c.op << " " << c.args;
  }
}

TEST(RegistryTest, AccessIsCheckedBeforeTheHandlerRuns) {
  OperationRegistry r;
  int ran = 0;
  Bind(r, "Open", access::Open(), [&] {
    ++ran;
    return CurrentUserID();
  });
  Bind(r, "Anyone", access::SignedIn(), [&] {
    ++ran;
    return CurrentUserID();
  });
  Bind(r, "Refund", access::Need("sales:refund"), [&] {
    ++ran;
    return CurrentUserID();
  });
  Bind(r, "Me", access::Open(), [] {
    return nlohmann::json{{"user", {{"username", "ada"}, {"pin_hash", "$2b$10$x"}}},
                          {"list", {{{"pin_hash", "h"}}}}};
  });
  // User 7 may refund, user 8 may not, user 9 was suspended.
  r.SetAccessGate([](uint64_t user, const Access& a) {
    if (user == 9) return AccessVerdict::kSignInRequired;
    if (a.kind == Access::Kind::kPermission && user != 7) return AccessVerdict::kNotAllowed;
    return AccessVerdict::kAllowed;
  });
  auto as = [](uint64_t user) {
    auto s = std::make_shared<Session>();
    s->SignIn(user);
    return s;
  };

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
  EXPECT_EQ(CurrentSession(), nullptr) << "the caller's session is current only during the call";

  EXPECT_EQ(r.Call("Me", std::string_view("[]")).result,
            R"({"list":[{}],"user":{"username":"ada"}})");
}

TEST(RegistryTest, RefusesDuplicateNames) {
  OperationRegistry r;
  ASSERT_TRUE(r.Register("X", access::Open(), [](const nlohmann::json&, nlohmann::json&) { return Ok(); }).ok());
  Status again = r.Register("X", access::Open(), [](const nlohmann::json&, nlohmann::json&) { return Ok(); });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "operation X is already registered");
}

}  // namespace
}  // namespace zentrel
