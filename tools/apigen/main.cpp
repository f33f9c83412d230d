// zentrel-apigen: writes the page's generated API module from the back end's own operation
// registry (app/typescript.h).
//
//   zentrel-apigen <output file>      (usually frontend/src/api/generated.ts)
//
// Built with the project; `cmake --build build --target regenerate_api` builds and runs it
// over the source tree's module. Binds the operations of an App that is never started, so
// it opens no database and reaches no network.
#include <cstdio>
#include <fstream>

#include "app/app.h"
#include "app/registry.h"
#include "app/typescript.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  zentrel::OperationRegistry registry;
  zentrel::App app(zentrel::AppOptions{});
  app.RegisterOperations(registry);
  auto text = zentrel::TypeScriptModule(registry);
  if (!text.ok()) {
    std::fprintf(stderr, "zentrel-apigen: %s\n", text.error().Message().c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << *text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "zentrel-apigen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
