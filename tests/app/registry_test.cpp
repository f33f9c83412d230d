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

TEST(RegistryTest, RefusesDuplicateNames) {
  OperationRegistry r;
  ASSERT_TRUE(r.Register("X", access::Open(), [](const nlohmann::json&, nlohmann::json&) { return Ok(); }).ok());
  Status again = r.Register("X", access::Open(), [](const nlohmann::json&, nlohmann::json&) { return Ok(); });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "operation X is already registered");
}

}  // namespace
}  // namespace zentrel
