// Identifiers of records that travel between terminals and the cloud.
//
// Both forms are UUIDs written in lower-case hexadecimal with hyphens (36 characters):
//   NewUUID    a random UUID (version 4), for sale IDs, client and cloud UIDs, held carts;
//   NameUUID   a name-based UUID (version 5, SHA-1), the same on every terminal for the same
//              namespace and name, for postings several terminals may make independently.
//
// Thread-safety: both functions may be called from any thread.
#pragma once

#include <string>

#include "core/result.h"

namespace zentrel::models {

std::string NewUUID();

// `ns` is the namespace UUID in text form; fails when it is not one.
Result<std::string> NameUUID(const std::string& ns, const std::string& name);

}  // namespace zentrel::models
