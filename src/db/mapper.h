// The record mapper: reads and writes records described by their TableSpec.
//
//   Migrate(conn, spec)            create the table, add missing columns and indexes; never
//                                  drops or renames anything.
//   Create / Save / Delete         whole-record writes. Create and Save run the record's save
//                                  hooks and the database's before-write hooks (the UTC rule),
//                                  and stamp CreatedAt / UpdatedAt.
//   SaveColumns                    writes only the named columns of an existing record (plus
//                                  UpdatedAt), after the same hooks as Save: a partial or stale
//                                  copy cannot overwrite what it does not name (created_at,
//                                  synced_at, deleted_at).
//   UpdateColumns                  column-wise update: no hooks, no stamps, values as given
//                                  (times in UTC unless passed as ZonedTime).
//   Query<T>(conn).Where(...)      reads; soft-deleted rows are skipped unless Unscoped().
//
// Every value is bound; conditions are SQL fragments written in the code with "?"
// placeholders, never built from outside input. Times bound as conditions compare in UTC
// (db/value.h). A sort order that the caller chooses from outside input goes through
// OrderFrom, which only ever yields one of the orders the code lists.
//
// Thread-safety: functions use the connection they are given (one thread at a time).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "db/schema.h"
#include "db/sqlite.h"

namespace zentrel::db {

Status Migrate(Connection& conn, const TableSpec& spec);
// The CREATE TABLE statement for a spec (also used by schema tests).
std::string CreateTableSql(const TableSpec& spec);

// Type-erased workers behind the templates below.
Status createRecord(Connection& conn, const TableSpec& spec, void* record);
Status saveRecord(Connection& conn, const TableSpec& spec, void* record);
Status saveRecordColumns(Connection& conn, const TableSpec& spec, void* record,
                         const std::vector<std::string>& columns);
Status deleteRecord(Connection& conn, const TableSpec& spec, const void* record, bool hard);
std::string selectColumns(const TableSpec& spec);
void readRow(const TableSpec& spec, Statement& st, void* record);

struct QueryParts {
  std::vector<std::string> where;
  std::vector<Value> args;
  std::string order;
  int limit = -1;
  int offset = -1;
  bool unscoped = false;
  std::vector<std::string> preload;
};
std::string buildSelect(const TableSpec& spec, const QueryParts& q, const std::string& what);
Status preloadRelations(Connection& conn, const TableSpec& spec,
                        const std::vector<std::string>& names, void* records, size_t count,
                        size_t stride);

template <typename T>
class Query {
 public:
  explicit Query(Connection& conn) : conn_(conn) {}

  Query& Where(std::string condition, std::vector<Value> args = {}) {
    q_.where.push_back(std::move(condition));
    for (auto& a : args) q_.args.push_back(std::move(a));
    return *this;
  }
  Query& Order(std::string order) {
    q_.order = std::move(order);
    return *this;
  }
  Query& Limit(int n) {
    q_.limit = n;
    return *this;
  }
  Query& Offset(int n) {
    q_.offset = n;
    return *this;
  }
  Query& Unscoped() {
    q_.unscoped = true;
    return *this;
  }
  // Loads a relation by its field name ("Variants").
  Query& Preload(std::string relation) {
    q_.preload.push_back(std::move(relation));
    return *this;
  }

  Result<std::vector<T>> All() const {
    const TableSpec& spec = T::Spec();
    ASSIGN_OR_RETURN(Statement st, conn_.Prepare(buildSelect(spec, q_, selectColumns(spec))));
    RETURN_IF_ERROR(st.BindAll(q_.args));
    std::vector<T> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, st.Step());
      if (!row) break;
      T rec{};
      readRow(spec, st, &rec);
      out.push_back(std::move(rec));
    }
    if (!q_.preload.empty() && !out.empty()) {
      RETURN_IF_ERROR(preloadRelations(conn_, spec, q_.preload, out.data(), out.size(), sizeof(T)));
    }
    return out;
  }

  // The first row, or errNotFound.
  Result<T> First() const {
    Query copy = *this;
    if (copy.q_.order.empty() && spec().primaryKey >= 0) {
      copy.q_.order = spec().fields[static_cast<size_t>(spec().primaryKey)].column;
    }
    copy.q_.limit = 1;
    ASSIGN_OR_RETURN(auto rows, copy.All());
    if (rows.empty()) return errNotFound;
    return std::move(rows.front());
  }

  Result<int64_t> Count() const {
    QueryParts c = q_;
    c.order.clear();
    c.limit = c.offset = -1;
    ASSIGN_OR_RETURN(Statement st, conn_.Prepare(buildSelect(spec(), c, "count(*)")));
    RETURN_IF_ERROR(st.BindAll(c.args));
    ASSIGN_OR_RETURN(bool row, st.Step());
    return row ? st.Int(0) : 0;
  }

 private:
  static const TableSpec& spec() { return T::Spec(); }
  Connection& conn_;
  QueryParts q_;
};

// A sort order chosen by name from a fixed list of (name, SQL) pairs written in the code;
// an unknown or empty name gives the first entry. Outside input never reaches ORDER BY.
struct SortOption {
  std::string_view name;
  std::string_view sql;
};
inline std::string OrderFrom(std::string_view requested,
                             std::initializer_list<SortOption> options) {
  for (const auto& o : options) {
    if (o.name == requested) return std::string(o.sql);
  }
  return options.size() == 0 ? std::string() : std::string(options.begin()->sql);
}

template <typename T>
Result<T> FindByID(Connection& conn, const Value& id) {
  const TableSpec& spec = T::Spec();
  return Query<T>(conn)
      .Where(spec.fields.at(static_cast<size_t>(spec.primaryKey)).column + " = ?", {id})
      .First();
}
template <typename T>
Result<T> FindByID(Connection& conn, uint64_t id) {
  return FindByID<T>(conn, Value(static_cast<int64_t>(id)));
}

template <typename T>
Status Create(Connection& conn, T& record) {
  return createRecord(conn, T::Spec(), &record);
}
// Inserts when the primary key is zero or empty, else updates every column.
template <typename T>
Status Save(Connection& conn, T& record) {
  return saveRecord(conn, T::Spec(), &record);
}
// Writes only `columns` (and UpdatedAt) of a record that exists; errNotFound when no row has
// its key. An unknown column is refused before anything is written.
template <typename T>
Status SaveColumns(Connection& conn, T& record, const std::vector<std::string>& columns) {
  return saveRecordColumns(conn, T::Spec(), &record, columns);
}
// Soft when the record has a soft-delete field, unless `hard`.
template <typename T>
Status Delete(Connection& conn, const T& record, bool hard = false) {
  return deleteRecord(conn, T::Spec(), &record, hard);
}

// Column-wise update by primary key. Returns the number of rows changed.
Result<int64_t> UpdateColumns(Connection& conn, const TableSpec& spec, const Value& key,
                              const std::vector<std::pair<std::string, Value>>& columns);

}  // namespace zentrel::db
