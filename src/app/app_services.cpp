// Creation of the services on the current database.
#include "app/app.h"

namespace zentrel {

void App::createServices() {
  // Each service joins here as its subsystem arrives; all of them take dbCell().
}

}  // namespace zentrel
