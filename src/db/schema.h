// TableSpec: the one declaration of a record type that both the SQL and the JSON code read.
//
// A record type T declares `static const db::TableSpec& Spec();`, built with the
// SchemaBuilder of db/schema_builder.h. The spec names the table, each field's column, SQL
// type, JSON key and flags, the indexes, relations loaded on request, and save hooks.
// Field access is type-erased through small function objects so that the mapper itself
// (db/mapper.h) is ordinary non-template code.
//
// Naming: the table is the snake_case plural of the type name unless overridden; a column is
// the snake_case of its field name unless given; the JSON key is the column unless given.
//
// Thread-safety: specs are built once (function-local statics) and then only read.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/json_type.h"
#include "db/value.h"

namespace zentrel::db {

class Connection;

enum class ColType { kInteger, kReal, kText, kNumeric, kDatetime };
const char* SqlTypeName(ColType t);

struct FieldSpec {
  std::string field;    // "ProductID"
  std::string column;   // "product_id"; empty when the field is not stored
  std::string jsonKey;  // "product_id"; empty when the field never appears in JSON
  ColType type = ColType::kText;
  bool primaryKey = false;
  bool autoIncrement = false;
  bool notNull = false;
  bool inputOnly = false;  // read from JSON, never written to it
  bool softDelete = false;
  bool isTime = false;
  std::string defaultSql;  // the column default as SQL text ("'G'", "0"); empty for none
  JsonType json;           // the value's JSON shape under jsonKey

  std::function<Value(const void*)> get;
  std::function<void(void*, const Value&)> set;
  // Pointer to the Time held by the field, or null (no time, or a null optional time).
  std::function<Time*(void*)> timeRef;
  std::function<bool(const void*)> isZero;
  std::function<void(const void*, nlohmann::json&)> toJson;
  // Throws nlohmann::json::exception on a value of the wrong type.
  std::function<void(void*, const nlohmann::json&)> fromJson;

  bool Stored() const { return !column.empty(); }
};

struct IndexSpec {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

// A relation loaded on request (Preload). `load` fills the relation of `count` records laid
// out contiguously (a std::vector<T>'s data) from the connection.
struct RelationSpec {
  std::string name;     // field name, e.g. "Variants"
  std::string jsonKey;  // e.g. "variants"
  JsonType json;        // a list of records (HasMany) or one record
  bool alwaysWritten = false;  // HasMany writes its list even when empty or not loaded
  std::function<Status(Connection&, void* records, size_t count, size_t stride)> load;
  std::function<void(const void*, nlohmann::json&)> toJson;  // writes nothing when not loaded
  std::function<void(void*, const nlohmann::json&)> fromJson;
};

struct TableSpec {
  std::string typeName;
  std::string table;
  std::vector<FieldSpec> fields;
  std::vector<IndexSpec> indexes;
  std::vector<RelationSpec> relations;
  // Save hooks run on insert and whole-record save, never on column-wise updates. `now` is
  // the time the write is stamped with (the database's clock).
  std::vector<std::function<Status(void* record, const Time& now)>> beforeSave;
  std::vector<std::function<Status(void* record, const Time& now)>> beforeCreate;
  int primaryKey = -1;
  int softDelete = -1;
  int createdAt = -1;
  int updatedAt = -1;

  const FieldSpec* Field(std::string_view fieldName) const;
  const FieldSpec* Column(std::string_view column) const;
};

// Naming rules shared by the builder and its tests.
std::string SnakeCase(std::string_view name);    // "ProductID" -> "product_id"
std::string PluralTable(std::string_view type);  // "MachineIdentity" -> "machine_identities"

}  // namespace zentrel::db
