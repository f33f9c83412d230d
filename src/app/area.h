// What every area's registration is given: the database cell its operations read through,
// the guard they run behind and the clock. An area is one <area>_ops.{h,cpp} pair: its Deps
// (this plus the services and hooks it needs) and its Register<Area>Ops, called once by the
// App.
#pragma once

#include <functional>
#include <memory>

#include "app/registry.h"
#include "core/clock.h"
#include "core/result.h"
#include "db/database.h"

namespace zentrel {

struct AreaDeps {
  // The current database, followed through reopen and reset.
  std::shared_ptr<db::DbCell> db;
  // Makes sure the database is reachable, holds it in place for the whole call and refuses
  // with db::errDatabaseNotOpen when there is none (the Area of app/binding.h runs each
  // operation through it).
  std::function<Status(const std::function<Status()>& run)> guard;
  // The program's one clock.
  ClockPtr clock = SystemClock();
};

}  // namespace zentrel
