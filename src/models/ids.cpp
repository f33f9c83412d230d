/*
 * Creates UUID text with libuuid: random and SHA-1 name-based generation both pass their 16 bytes
 * through one helper producing lower-case 36-character text.
 */
#include "models/ids.h"

#include <uuid/uuid.h>

namespace zentrel::models {

namespace {

std::string unparseLower(const uuid_t id) {
  char text[37];  // 36 characters and the terminator
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace

std::string NewUUID() {
  uuid_t id;
  uuid_generate_random(id);
  return unparseLower(id);
}

Result<std::string> NameUUID(const std::string& ns, const std::string& name) {
  uuid_t nsID;
  // A namespace that libuuid cannot parse fails before any generation.
  if (uuid_parse(ns.c_str(), nsID) != 0) return Errorf("not a UUID: %s", Quote(ns).c_str());
  uuid_t id;
  uuid_generate_sha1(id, nsID, name.data(), name.size());
  return unparseLower(id);
}

}  // namespace zentrel::models
