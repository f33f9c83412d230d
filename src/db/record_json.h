// JSON form of records: the shape the front end and the cloud exchange.
// Include only from .cpp files (it pulls in nlohmann/json.hpp).
#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "db/schema.h"

namespace zentrel::db {

void recordToJson(const TableSpec& spec, const void* record, nlohmann::json& out);
// Reads the keys present in `in`; keys missing from `in` leave fields as they are.
Status recordFromJson(const TableSpec& spec, const nlohmann::json& in, void* record);

template <typename T>
nlohmann::json ToJson(const T& record) {
  nlohmann::json j = nlohmann::json::object();
  recordToJson(T::Spec(), &record, j);
  return j;
}

template <typename T>
nlohmann::json ToJson(const std::vector<T>& records) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& r : records) j.push_back(ToJson(r));
  return j;
}

template <typename T>
Status FromJson(const nlohmann::json& in, T& record) {
  return recordFromJson(T::Spec(), in, &record);
}

}  // namespace zentrel::db
