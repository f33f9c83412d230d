#include "relay.h"

namespace zentrel::cloudserver {

void Relay::Publish(uint64_t, uint64_t, const std::string&, const std::string&) {}

}  // namespace zentrel::cloudserver
