// The page's generated API module against the committed one, and the event list both sides
// share. After changing a binding or a record declaration, regenerate the module with
// `cmake --build build --target regenerate_api` (or run this test once with
// ZENTREL_UPDATE_GOLDEN=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/app.h"
#include "app/registry.h"
#include "app/typescript.h"
#include "events/events.h"

#ifndef ZENTREL_API_MODULE
#error "ZENTREL_API_MODULE must name frontend/src/api/generated.ts"
#endif

namespace zentrel {
namespace {

TEST(ApiModuleTest, MatchesTheOperationsTheProgramBinds) {
  OperationRegistry registry;
  App app(AppOptions{});
  app.RegisterOperations(registry);
  auto text = TypeScriptModule(registry);
  ASSERT_TRUE(text.ok()) << text.error().Message();

  const std::string path = ZENTREL_API_MODULE;
  if (std::getenv("ZENTREL_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << *text;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path << " (cmake --build build --target regenerate_api)";
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_TRUE(committed.str() == *text)
      << path << " is out of date with the bindings: run `cmake --build build --target regenerate_api`";
}

TEST(ApiModuleTest, EveryOperationNamesItsArguments) {
  OperationRegistry registry;
  App app(AppOptions{});
  app.RegisterOperations(registry);
  for (const auto& op : registry.Operations()) {
    EXPECT_TRUE(op.described) << op.name;
    std::set<std::string> names;
    for (const auto& p : op.params) EXPECT_TRUE(names.insert(p.name).second) << op.name << ": " << p.name;
  }
}

// Every event the back end can emit, by its wire name. The page's side of this list is held
// by frontend/src/api/events.test.ts against the generated module.
TEST(ApiModuleTest, TheBackEndEmitsTheseEvents) {
  std::vector<std::string> names;
  for (const auto& e : events::Catalogue()) {
    EXPECT_EQ(events::NameOf(e.event), e.name);
    names.emplace_back(e.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"cloud-connectivity", "new-self-checkout-order",
                                             "terminal_status", "client_update_required",
                                             "tenant-retirement", "sales-updated",
                                             "customers-updated", "debtors-updated",
                                             "layaways-updated", "sale-returns-updated",
                                             "stock-updated", "cloud-socket-status",
                                             "new-customer-cloud-order", "support-ticket-updated",
                                             "customer_support_update"}));
}

}  // namespace
}  // namespace zentrel
