// AppliedRepair: one row per one-time database repair that has completed. It is not part of
// the migrated model list, so it survives a reset.
#pragma once

#include <string>

#include "core/timeutil.h"
#include "db/schema.h"

namespace zentrel::store {

struct AppliedRepair {
  std::string Name;
  Time AppliedAt;
  static const db::TableSpec& Spec();
};

}  // namespace zentrel::store
