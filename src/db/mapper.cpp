/*
 * Implements the record mapper by building SQL text from a TableSpec's stored fields, quoting
 * every identifier and binding every value, and running it on the connection it is given.
 * Whole-record writes first pass the record through runSaveHooks (record hooks, then timestamps,
 * then the hooks registered on the connection's HookRegistry). They then call insertRow or run an
 * UPDATE by primary key. Reads get their SELECT from buildSelect, which adds the soft-delete
 * filter, and readRow fills fields in the same stored-field order that selectColumns lists them,
 * so the two must stay in step.
 */
#include "db/mapper.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>

#include "db/database.h"
#include "db/record_json.h"

namespace zentrel::db {

namespace {

// Doubles every embedded double quote and wraps the result in quotes, so a"b becomes "a""b" and
// SQLite reads it as one identifier.
std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The zero value a NOT NULL column gets when it is added to a table that has rows.
std::string zeroDefault(ColType t) {
  switch (t) {
    case ColType::kInteger:
    case ColType::kNumeric:
      return "0";
    case ColType::kReal:
      return "0";
    case ColType::kText:
      return "''";
    case ColType::kDatetime:
      return "'0001-01-01 00:00:00+00:00'";
  }
  // Reached only for a ColType value outside the listed cases.
  return "''";
}

// A key column gets its key clause and nothing else. With forAlter, a NOT NULL column that has no
// declared default gets zeroDefault, because SQLite refuses to add a NOT NULL column whose default
// is NULL. For example, a NOT NULL text column name added by ALTER becomes "name" text NOT NULL
// DEFAULT ''.
std::string columnDef(const FieldSpec& f, bool forAlter) {
  std::string def = quoteIdent(f.column) + " " + SqlTypeName(f.type);
  if (f.primaryKey) {
    def += f.autoIncrement ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY";
    return def;
  }
  if (f.notNull) def += " NOT NULL";
  if (!f.defaultSql.empty()) {
    def += " DEFAULT " + f.defaultSql;
  } else if (forAlter && f.notNull) {
    def += " DEFAULT " + zeroDefault(f.type);
  }
  return def;
}

// A record field's value as it is written: times exactly as the record holds them (the
// save hooks have already chosen their stored form).
Value stored(Value v) {
  // Per the header, a plain Time is bound in UTC; wrapping it in ZonedTime writes it with the zone
  // the hooks left on it.
  if (auto* t = std::get_if<Time>(&v)) return ZonedTime{*t};
  return v;
}

// at() throws std::out_of_range for an index outside fields, such as primaryKey -1, so callers
// that accept keyless specs test primaryKey >= 0 first.
const FieldSpec& pkOf(const TableSpec& spec) {
  return spec.fields.at(static_cast<size_t>(spec.primaryKey));
}

// The time a write on this connection is stamped with: its database's clock.
Time writeTime(const Connection& conn) {
  // Falls back to the system clock when the connection has no hook registry; otherwise stamps use
  // the same clock as the database.
  return conn.Hooks() != nullptr ? conn.Hooks()->Now() : SystemClock()->Now();
}

// createdAt and updatedAt are field indexes, with -1 meaning the spec has none. On create, each
// stamp is set only while the field is zero, so a time the caller supplied is kept. On update,
// updatedAt is always overwritten and createdAt is left alone.
void stamp(const TableSpec& spec, void* record, bool creating, const Time& now) {
  if (creating && spec.createdAt >= 0) {
    const FieldSpec& f = spec.fields[static_cast<size_t>(spec.createdAt)];
    if (f.isZero(record)) f.set(record, now);
  }
  if (spec.updatedAt >= 0) {
    const FieldSpec& f = spec.fields[static_cast<size_t>(spec.updatedAt)];
    if (!creating || f.isZero(record)) f.set(record, now);
  }
}

// Every hook sees the same now. A failing record hook returns before stamping and before anything
// is written, and the registry hooks run last, so they see the stamped times.
Status runSaveHooks(Connection& conn, const TableSpec& spec, void* record, bool creating) {
  const Time now = writeTime(conn);
  for (const auto& h : spec.beforeSave) RETURN_IF_ERROR(h(record, now));
  if (creating) {
    for (const auto& h : spec.beforeCreate) RETURN_IF_ERROR(h(record, now));
  }
  stamp(spec, record, creating, now);
  if (conn.Hooks() != nullptr) {
    conn.Hooks()->Run(creating ? HookRegistry::On::kCreate : HookRegistry::On::kUpdate, spec,
                      record);
  }
  return Ok();
}

// Leaves out unstored fields, a zero auto-increment key (SQLite assigns it) and zero fields with a
// declared default. When nothing remains, it writes DEFAULT VALUES.
Status insertRow(Connection& conn, const TableSpec& spec, void* record) {
  std::string cols, marks;
  std::vector<Value> args;
  std::vector<const FieldSpec*> defaulted;
  for (const auto& f : spec.fields) {
    if (!f.Stored()) continue;
    if (f.primaryKey && f.autoIncrement && f.isZero(record)) continue;
    // A zero value leaves the column to its default, as the declaration promises.
    if (!f.defaultSql.empty() && f.isZero(record)) {
      defaulted.push_back(&f);
      continue;
    }
    if (!cols.empty()) {
      cols += ",";
      marks += ",";
    }
    cols += quoteIdent(f.column);
    marks += "?";
    args.push_back(stored(f.get(record)));
  }
  std::string sql = "INSERT INTO " + quoteIdent(spec.table) +
                    (cols.empty() ? " DEFAULT VALUES" : " (" + cols + ") VALUES (" + marks + ")");
  // An error here returns before any field of the record is set back.
  ASSIGN_OR_RETURN(int64_t changed, conn.Run(sql, args));
  (void)changed;
  const FieldSpec* pk = spec.primaryKey >= 0 ? &pkOf(spec) : nullptr;
  // Only a zero auto-increment key takes the new rowid; a key the caller set is kept.
  if (pk && pk->autoIncrement && pk->isZero(record)) pk->set(record, Value(conn.LastInsertRowID()));
  // Defaulted columns are read back by key so the record holds what the database chose. This uses
  // the key set just above, and without a primary key those fields stay zero.
  if (!defaulted.empty() && pk) {
    std::string sel;
    for (const auto* f : defaulted) sel += (sel.empty() ? "" : ",") + quoteIdent(f->column);
    ASSIGN_OR_RETURN(Statement st,
                     conn.Prepare("SELECT " + sel + " FROM " + quoteIdent(spec.table) + " WHERE " +
                                  quoteIdent(pk->column) + " = ?"));
    RETURN_IF_ERROR(st.Bind(1, pk->get(record)));
    ASSIGN_OR_RETURN(bool row, st.Step());
    if (row) {
      for (size_t i = 0; i < defaulted.size(); ++i)
        defaulted[i]->set(record, st.Get(static_cast<int>(i)));
    }
  }
  return Ok();
}

}  // namespace

// Any value outside the listed cases is declared as text.
const char* SqlTypeName(ColType t) {
  switch (t) {
    case ColType::kInteger:
      return "integer";
    case ColType::kReal:
      return "real";
    case ColType::kText:
      return "text";
    case ColType::kNumeric:
      return "numeric";
    case ColType::kDatetime:
      return "datetime";
  }
  return "text";
}

// A linear scan that returns the first field with that name, or nullptr; Column does the same with
// column names.
const FieldSpec* TableSpec::Field(std::string_view fieldName) const {
  for (const auto& f : fields) {
    if (f.field == fieldName) return &f;
  }
  return nullptr;
}

const FieldSpec* TableSpec::Column(std::string_view column) const {
  for (const auto& f : fields) {
    if (f.column == column) return &f;
  }
  return nullptr;
}

// Puts an underscore before an uppercase letter that follows a lowercase letter or digit, or that
// ends a run of capitals. Traced: HTTPServer gives http_server, and OrderID gives order_id.
std::string SnakeCase(std::string_view name) {
  std::string out;
  const size_t n = name.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    if (upper && i > 0) {
      const char prev = name[i - 1];
      const bool prevLowerOrDigit = std::islower(static_cast<unsigned char>(prev)) != 0 ||
                                    std::isdigit(static_cast<unsigned char>(prev)) != 0;
      const bool prevUpper = std::isupper(static_cast<unsigned char>(prev)) != 0;
      const bool nextLower =
          i + 1 < n && std::islower(static_cast<unsigned char>(name[i + 1])) != 0;
      if (prevLowerOrDigit || (prevUpper && nextLower)) out += '_';
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// A y after a consonant becomes ies, and s, x, z, ch or sh take es. For example, Category gives
// categories, Key gives keys and Box gives boxes.
std::string PluralTable(std::string_view type) {
  std::string s = SnakeCase(type);
  auto endsWith = [&](std::string_view suf) {
    return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
  };
  if (s.size() > 1 && s.back() == 'y' &&
      std::string_view("aeiou").find(s[s.size() - 2]) == std::string_view::npos) {
    s.pop_back();
    return s + "ies";
  }
  if (endsWith("s") || endsWith("x") || endsWith("z") || endsWith("ch") || endsWith("sh"))
    return s + "es";
  return s + "s";
}

// Uses no forAlter defaults, since a new table has no rows, and does not check whether the table
// exists.
std::string CreateTableSql(const TableSpec& spec) {
  std::string sql = "CREATE TABLE " + quoteIdent(spec.table) + " (";
  bool first = true;
  for (const auto& f : spec.fields) {
    if (!f.Stored()) continue;
    if (!first) sql += ",";
    first = false;
    sql += columnDef(f, false);
  }
  return sql + ")";
}

// Only adds columns whose names are missing, so a changed type or constraint on an existing column
// stays as it was. Because of IF NOT EXISTS, an index whose name exists keeps its old definition.
Status Migrate(Connection& conn, const TableSpec& spec) {
  ASSIGN_OR_RETURN(Statement exists,
                   conn.Prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"));
  RETURN_IF_ERROR(exists.Bind(1, spec.table));
  ASSIGN_OR_RETURN(bool found, exists.Step());
  if (!found) {
    RETURN_IF_ERROR(conn.Exec(CreateTableSql(spec)));
  } else {
    std::set<std::string> have;
    ASSIGN_OR_RETURN(Statement info, conn.Prepare("SELECT name FROM pragma_table_info(?)"));
    RETURN_IF_ERROR(info.Bind(1, spec.table));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, info.Step());
      if (!row) break;
      have.insert(info.Text(0));
    }
    for (const auto& f : spec.fields) {
      if (!f.Stored() || have.count(f.column) != 0) continue;
      RETURN_IF_ERROR(
          conn.Exec("ALTER TABLE " + quoteIdent(spec.table) + " ADD COLUMN " + columnDef(f, true)));
    }
  }
  for (const auto& ix : spec.indexes) {
    std::string cols;
    for (const auto& c : ix.columns) cols += (cols.empty() ? "" : ",") + quoteIdent(c);
    RETURN_IF_ERROR(conn.Exec(std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") +
                              "INDEX IF NOT EXISTS " + quoteIdent(ix.name) + " ON " +
                              quoteIdent(spec.table) + " (" + cols + ")"));
  }
  return Ok();
}

// The hooks run first, so the INSERT carries the stamped times and any changes the hooks made.
Status createRecord(Connection& conn, const TableSpec& spec, void* record) {
  RETURN_IF_ERROR(runSaveHooks(conn, spec, record, true));
  return insertRow(conn, spec, record);
}

// A missing or zero key creates the record. Otherwise the update hooks run once, and the fallback
// insert writes the record as those hooks left it, with no second hook pass.
Status saveRecord(Connection& conn, const TableSpec& spec, void* record) {
  if (spec.primaryKey < 0 || pkOf(spec).isZero(record)) return createRecord(conn, spec, record);
  RETURN_IF_ERROR(runSaveHooks(conn, spec, record, false));
  const FieldSpec& pk = pkOf(spec);
  std::string sets;
  std::vector<Value> args;
  for (const auto& f : spec.fields) {
    if (!f.Stored() || f.primaryKey) continue;
    sets += (sets.empty() ? "" : ",") + quoteIdent(f.column) + "=?";
    args.push_back(stored(f.get(record)));
  }
  args.push_back(pk.get(record));
  ASSIGN_OR_RETURN(int64_t changed, conn.Run("UPDATE " + quoteIdent(spec.table) + " SET " + sets +
                                                 " WHERE " + quoteIdent(pk.column) + "=?",
                                             args));
  // Saving a record with a key the table does not hold yet inserts it.
  if (changed == 0) return insertRow(conn, spec, record);
  return Ok();
}

// Every named column is checked before any hook runs, so a bad name writes nothing. updatedAt is
// added unless it is already named: with columns {"name"} the update sets "name" and "updated_at".
// Hooks may change other fields, but those changes stay in memory only.
Status saveRecordColumns(Connection& conn, const TableSpec& spec, void* record,
                         const std::vector<std::string>& columns) {
  if (spec.primaryKey < 0) return Errorf("%s has no primary key", spec.table.c_str());
  const FieldSpec& pk = pkOf(spec);
  if (pk.isZero(record))
    return Errorf("a %s must be created before its columns are saved", spec.typeName.c_str());
  std::vector<const FieldSpec*> fields;
  for (const auto& c : columns) {
    const FieldSpec* f = spec.Column(c);
    if (f == nullptr || !f->Stored())
      return Errorf("%s has no column %s", spec.table.c_str(), c.c_str());
    if (f->primaryKey)
      return Errorf("the key of %s cannot be saved as a column", spec.table.c_str());
    fields.push_back(f);
  }
  if (spec.updatedAt >= 0) {
    const FieldSpec* u = &spec.fields[static_cast<size_t>(spec.updatedAt)];
    if (std::find(fields.begin(), fields.end(), u) == fields.end()) fields.push_back(u);
  }
  if (fields.empty()) return Ok();
  RETURN_IF_ERROR(runSaveHooks(conn, spec, record, false));
  std::string sets;
  std::vector<Value> args;
  for (const FieldSpec* f : fields) {
    sets += (sets.empty() ? "" : ",") + quoteIdent(f->column) + "=?";
    args.push_back(stored(f->get(record)));
  }
  args.push_back(pk.get(record));
  ASSIGN_OR_RETURN(int64_t changed, conn.Run("UPDATE " + quoteIdent(spec.table) + " SET " + sets +
                                                 " WHERE " + quoteIdent(pk.column) + "=?",
                                             args));
  // Unlike saveRecord, a missing row is never inserted here.
  if (changed == 0) return errNotFound;
  return Ok();
}

// A soft delete sets the deletion time only where it is still NULL, so deleting twice keeps the
// first time and still returns Ok. Any Run error is replaced by the generic message. A hard delete
// that removes no row also returns Ok.
Status deleteRecord(Connection& conn, const TableSpec& spec, const void* record, bool hard) {
  const FieldSpec& pk = pkOf(spec);
  if (spec.softDelete >= 0 && !hard) {
    const FieldSpec& del = spec.fields[static_cast<size_t>(spec.softDelete)];
    return conn.Run("UPDATE " + quoteIdent(spec.table) + " SET " + quoteIdent(del.column) +
                        "=? WHERE " + quoteIdent(pk.column) + "=? AND " + quoteIdent(del.column) +
                        " IS NULL",
                    {Value(ZonedTime{writeTime(conn)}), pk.get(record)})
                   .ok()
               ? Ok()
               : Error("could not delete the record");
  }
  auto r =
      conn.Run("DELETE FROM " + quoteIdent(spec.table) + " WHERE " + quoteIdent(pk.column) + "=?",
               {pk.get(record)});
  if (!r.ok()) return r.error();
  return Ok();
}

Result<int64_t> UpdateColumns(Connection& conn, const TableSpec& spec, const Value& key,
                              const std::vector<std::pair<std::string, Value>>& columns) {
  // An empty list runs no SQL and reports zero rows.
  if (columns.empty()) return int64_t{0};
  std::string sets;
  std::vector<Value> args;
  for (const auto& [col, v] : columns) {
    // Columns are only checked by name; values are bound exactly as given.
    if (spec.Column(col) == nullptr)
      return Errorf("%s has no column %s", spec.table.c_str(), col.c_str());
    sets += (sets.empty() ? "" : ",") + quoteIdent(col) + "=?";
    args.push_back(v);
  }
  args.push_back(key);
  return conn.Run("UPDATE " + quoteIdent(spec.table) + " SET " + sets + " WHERE " +
                      quoteIdent(pkOf(spec).column) + "=?",
                  args);
}

std::string selectColumns(const TableSpec& spec) {
  std::string cols;
  for (const auto& f : spec.fields) {
    if (!f.Stored()) continue;
    cols += (cols.empty() ? "" : ",") + quoteIdent(f.column);
  }
  return cols;
}

// Column i of the statement goes to the i-th stored field, matching the order in which
// selectColumns lists them.
void readRow(const TableSpec& spec, Statement& st, void* record) {
  int col = 0;
  for (const auto& f : spec.fields) {
    if (!f.Stored()) continue;
    f.set(record, st.Get(col++));
  }
}

std::string buildSelect(const TableSpec& spec, const QueryParts& q, const std::string& what) {
  std::string sql = "SELECT " + what + " FROM " + quoteIdent(spec.table);
  std::vector<std::string> conds = q.where;
  if (!q.unscoped && spec.softDelete >= 0) {
    conds.push_back(quoteIdent(spec.fields[static_cast<size_t>(spec.softDelete)].column) +
                    " IS NULL");
  }
  // Each condition is parenthesised so that an OR inside one cannot escape it. For example, "a = ?
  // OR b = ?" with soft delete gives WHERE (a = ? OR b = ?) AND ("deleted_at" IS NULL).
  for (size_t i = 0; i < conds.size(); ++i)
    sql += (i == 0 ? " WHERE (" : " AND (") + conds[i] + ")";
  if (!q.order.empty()) sql += " ORDER BY " + q.order;
  if (q.limit >= 0) sql += " LIMIT " + std::to_string(q.limit);
  // SQLite accepts OFFSET only after LIMIT, and LIMIT -1 means no limit, so an offset of 20 alone
  // gives LIMIT -1 OFFSET 20.
  if (q.offset >= 0)
    sql += (q.limit >= 0 ? "" : " LIMIT -1") + std::string(" OFFSET ") + std::to_string(q.offset);
  return sql;
}

// records points to count records spaced stride bytes apart, as All passes out.data() and
// sizeof(T). An unknown name, or a failing load, stops the loop, and relations loaded before it
// stay loaded.
Status preloadRelations(Connection& conn, const TableSpec& spec,
                        const std::vector<std::string>& names, void* records, size_t count,
                        size_t stride) {
  for (const auto& name : names) {
    const RelationSpec* rel = nullptr;
    for (const auto& r : spec.relations) {
      if (r.name == name) rel = &r;
    }
    if (rel == nullptr) return Errorf("%s has no relation %s", spec.typeName.c_str(), name.c_str());
    RETURN_IF_ERROR(rel->load(conn, records, count, stride));
  }
  return Ok();
}

// Replaces a non-object out with an empty object, skips fields with no JSON key or marked
// inputOnly, and then lets each relation write its own key.
void recordToJson(const TableSpec& spec, const void* record, nlohmann::json& out) {
  if (!out.is_object()) out = nlohmann::json::object();
  for (const auto& f : spec.fields) {
    if (f.jsonKey.empty() || f.inputOnly) continue;
    f.toJson(record, out[f.jsonKey]);
  }
  for (const auto& r : spec.relations) r.toJson(record, out);
}

// A key missing from the input leaves its field as it was, so partial JSON works as a patch. A
// JSON type error becomes an error naming the key, and fields set before it keep their new values.
Status recordFromJson(const TableSpec& spec, const nlohmann::json& in, void* record) {
  if (!in.is_object()) return Errorf("a %s must be a JSON object", spec.typeName.c_str());
  for (const auto& f : spec.fields) {
    if (f.jsonKey.empty()) continue;
    auto it = in.find(f.jsonKey);
    if (it == in.end()) continue;
    try {
      f.fromJson(record, *it);
    } catch (const nlohmann::json::exception&) {
      return Errorf("invalid value for \"%s\"", f.jsonKey.c_str());
    }
  }
  for (const auto& r : spec.relations) {
    auto it = in.find(r.jsonKey);
    if (it == in.end()) continue;
    try {
      r.fromJson(record, *it);
    } catch (const nlohmann::json::exception& e) {
      return Errorf("invalid value for \"%s\": %s", r.jsonKey.c_str(), e.what());
    }
  }
  return Ok();
}

}  // namespace zentrel::db
