// The product's schema: every record type, then the backfills, repairs and seeds that run
// at each open, in their order.
#include "store/localdb.h"

namespace zentrel::store {

const LocalDBSchema& ProductSchema() {
  static const LocalDBSchema schema = [] {
    LocalDBSchema s;
    return s;
  }();
  return schema;
}

}  // namespace zentrel::store
