// The record types the local database migrates at every open, in migration order.
//
// The order matters only in that it is the order tables are created or extended, and it is
// also the set of tables a terminal reset drops. MachineIdentity is migrated on its own after
// these (and AppliedRepair by the repair runner), so neither is dropped by a reset.
//
// Thread-safety: the list is built once and then only read.
#pragma once

#include <vector>

#include "db/schema.h"

namespace zentrel::models {

// The 48 migrated record types, in migration order.
const std::vector<const db::TableSpec*>& AllModelSpecs();

// The terminal's reset-proof identity record; not part of AllModelSpecs().
const db::TableSpec& MachineIdentitySpec();

}  // namespace zentrel::models
