// The page's generated API module (frontend/src/api/generated.ts): typed wrappers for every
// operation of a registry, the JSON shapes of the records they take and answer, and the
// names of permissions, events and error codes, all read from the back end's own
// declarations (OperationInfo, TableSpec, core/permissions.h, events::Catalogue,
// ErrorCodes). The text is deterministic, so a golden test can hold the committed module to
// it; `zentrel-apigen` (tools/apigen) writes it.
//
// Thread-safety: reads the registry only; call after registration.
#pragma once

#include <string>

#include "app/registry.h"
#include "core/result.h"

namespace zentrel {

// Fails when an operation has no description (registered without Bind), an argument name is
// not a plain identifier, or two different records share a type name.
Result<std::string> TypeScriptModule(const OperationRegistry& registry);

}  // namespace zentrel
