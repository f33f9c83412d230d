// SchemaBuilder<T>: declares a record type's table, columns, JSON keys, indexes, relations
// and hooks in one place. Include only from .cpp files (it pulls in nlohmann/json.hpp).
//
//   const db::TableSpec& Product::Spec() {
//     static const db::TableSpec spec = db::SchemaBuilder<Product>("Product")
//         .Key("ID", &Product::ID)
//         .Field("Name", &Product::Name).Index("idx_products_name_category")
//         .HasMany("Variants", &Product::Variants, "product_id")
//         .SoftDelete("DeletedAt", &Product::DeletedAt)
//         .Build();
//     return spec;
//   }
//
// Modifiers (Column, Json, NoJson, InputOnly, NotNull, Default, Index, Unique) apply to the
// field declared last.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/mapper.h"
#include "db/record_json.h"
#include "db/schema.h"
#include "db/strict_json.h"

namespace zentrel::db {

using StringList = std::vector<std::string>;

// How one C++ field type maps to SQL and JSON.
template <typename M>
struct FieldTraits;

// Stored in an integer column as int64_t. The cast back in Set restores the same uint64_t bit
// pattern, so values above INT64_MAX are written to SQL as negatives but read back unchanged.
template <>
struct FieldTraits<uint64_t> {
  static constexpr ColType kType = ColType::kInteger;
  static Value Get(const uint64_t& v) { return static_cast<int64_t>(v); }
  static void Set(uint64_t& m, const Value& v) {
    // Accepts every alternative SQLite can hand back. A real is truncated toward zero. Text is
    // parsed in base 10, so "42" gives 42 and text with no leading digits gives 0. Null and any
    // other kind give 0.
    if (auto* i = std::get_if<int64_t>(&v))
      m = static_cast<uint64_t>(*i);
    else if (auto* d = std::get_if<double>(&v))
      m = static_cast<uint64_t>(*d);
    else if (auto* s = std::get_if<std::string>(&v))
      m = std::strtoull(s->c_str(), nullptr, 10);
    else
      m = 0;
  }
  static bool IsZero(const uint64_t& v) { return v == 0; }
  static void ToJson(const uint64_t& v, nlohmann::json& j) { j = v; }
  static void FromJson(uint64_t& m, const nlohmann::json& j) {
    // A JSON null sets the field to zero instead of failing; any other value must pass the strict
    // whole-number check.
    m = j.is_null() ? 0 : strict::WholeNumber<uint64_t>(j);
  }
};

template <>
struct FieldTraits<int64_t> {
  static constexpr ColType kType = ColType::kInteger;
  static Value Get(const int64_t& v) { return v; }
  static void Set(int64_t& m, const Value& v) {
    if (auto* i = std::get_if<int64_t>(&v))
      m = *i;
    else if (auto* d = std::get_if<double>(&v))
      m = static_cast<int64_t>(*d);
    else if (auto* s = std::get_if<std::string>(&v))
      m = std::strtoll(s->c_str(), nullptr, 10);
    else
      m = 0;
  }
  static bool IsZero(const int64_t& v) { return v == 0; }
  static void ToJson(const int64_t& v, nlohmann::json& j) { j = v; }
  static void FromJson(int64_t& m, const nlohmann::json& j) {
    m = j.is_null() ? 0 : strict::WholeNumber<int64_t>(j);
  }
};

template <>
struct FieldTraits<int> {
  static constexpr ColType kType = ColType::kInteger;
  static Value Get(const int& v) { return int64_t{v}; }
  // Reuses the int64_t conversions so that real and text values are handled once, then narrows the
  // result to int.
  static void Set(int& m, const Value& v) {
    int64_t x = 0;
    FieldTraits<int64_t>::Set(x, v);
    m = static_cast<int>(x);
  }
  static bool IsZero(const int& v) { return v == 0; }
  static void ToJson(const int& v, nlohmann::json& j) { j = v; }
  static void FromJson(int& m, const nlohmann::json& j) {
    m = j.is_null() ? 0 : strict::WholeNumber<int>(j);
  }
};

template <>
struct FieldTraits<double> {
  static constexpr ColType kType = ColType::kReal;
  static Value Get(const double& v) { return v; }
  static void Set(double& m, const Value& v) {
    if (auto* d = std::get_if<double>(&v))
      m = *d;
    else if (auto* i = std::get_if<int64_t>(&v))
      m = static_cast<double>(*i);
    else if (auto* s = std::get_if<std::string>(&v))
      m = std::strtod(s->c_str(), nullptr);
    else
      m = 0;
  }
  static bool IsZero(const double& v) { return v == 0; }
  static void ToJson(const double& v, nlohmann::json& j) { j = v; }
  static void FromJson(double& m, const nlohmann::json& j) {
    m = j.is_null() ? 0 : strict::Number(j);
  }
};

template <>
struct FieldTraits<bool> {
  // Booleans are declared NUMERIC. Get yields a bool Value, which the SQLite binder writes as 1 or
  // 0.
  static constexpr ColType kType = ColType::kNumeric;
  static Value Get(const bool& v) { return v; }
  // Integers are tried first, as that is what a NUMERIC 0/1 column reads back as. Text counts as
  // true only when it is exactly "1" or "true", so "TRUE" and "yes" read as false.
  static void Set(bool& m, const Value& v) {
    if (auto* i = std::get_if<int64_t>(&v))
      m = *i != 0;
    else if (auto* d = std::get_if<double>(&v))
      m = *d != 0;
    else if (auto* s = std::get_if<std::string>(&v))
      m = *s == "1" || *s == "true";
    else if (auto* b = std::get_if<bool>(&v))
      m = *b;
    else
      m = false;
  }
  static bool IsZero(const bool& v) { return !v; }
  static void ToJson(const bool& v, nlohmann::json& j) { j = v; }
  static void FromJson(bool& m, const nlohmann::json& j) {
    m = j.is_null() ? false : strict::Boolean(j);
  }
};

template <>
struct FieldTraits<std::string> {
  static constexpr ColType kType = ColType::kText;
  static Value Get(const std::string& v) { return v; }
  // A real becomes its nlohmann::json text, so 2.5 becomes "2.5". Null and other kinds leave the
  // string empty.
  static void Set(std::string& m, const Value& v) {
    if (auto* s = std::get_if<std::string>(&v))
      m = *s;
    else if (auto* i = std::get_if<int64_t>(&v))
      m = std::to_string(*i);
    else if (auto* d = std::get_if<double>(&v))
      m = nlohmann::json(*d).dump();
    else
      m.clear();
  }
  static bool IsZero(const std::string& v) { return v.empty(); }
  static void ToJson(const std::string& v, nlohmann::json& j) { j = v; }
  static void FromJson(std::string& m, const nlohmann::json& j) {
    m = j.is_null() ? "" : strict::Text(j);
  }
};

template <>
struct FieldTraits<Time> {
  static constexpr ColType kType = ColType::kDatetime;
  static Value Get(const Time& v) { return v; }
  // Unparsable text becomes the zero Time rather than an error. A ZonedTime keeps only its time
  // part.
  static void Set(Time& m, const Value& v) {
    if (auto* s = std::get_if<std::string>(&v))
      m = Time::Parse(*s).value_or(Time());
    else if (auto* t = std::get_if<Time>(&v))
      m = *t;
    else if (auto* z = std::get_if<ZonedTime>(&v))
      m = z->time;
    else
      m = Time();
  }
  static bool IsZero(const Time& v) { return v.IsZero(); }
  static void ToJson(const Time& v, nlohmann::json& j) { j = v.JsonText(); }
  // A JSON null gives the zero Time. A non-string value makes j.get<std::string>() throw. A string
  // that Time::Parse rejects throws type_error 302, so every bad input reaches the caller as the
  // nlohmann::json::exception that FieldSpec::fromJson documents.
  static void FromJson(Time& m, const nlohmann::json& j) {
    if (j.is_null()) {
      m = Time();
      return;
    }
    auto t = Time::Parse(j.get<std::string>());
    if (!t)
      throw nlohmann::json::type_error::create(302, "not a time: " + j.get<std::string>(), &j);
    m = *t;
  }
};

// A list of text stored in a text column as a JSON array.
template <>
struct FieldTraits<StringList> {
  static constexpr ColType kType = ColType::kText;
  // The list is written as JSON array text, e.g. {"a","b"} becomes ["a","b"].
  static Value Get(const StringList& v) { return nlohmann::json(v).dump(); }
  // Text that is not a JSON array of strings is kept whole as the only element.
  static void Set(StringList& m, const Value& v) {
    m.clear();
    auto* s = std::get_if<std::string>(&v);
    if (!s) return;
    // Surrounding whitespace is trimmed first. Empty or all-blank text leaves the list empty, and
    // the trimmed text is what a fallback element holds.
    size_t b = s->find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return;
    size_t e = s->find_last_not_of(" \t\r\n");
    std::string text = s->substr(b, e - b + 1);
    // Parsing with exceptions off yields a discarded value on bad input, which is not an array. So
    // "a,b" becomes ["a,b"], and "[1,2]" also becomes the single element "[1,2]" because its items
    // are not all strings.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_array() &&
        std::all_of(j.begin(), j.end(), [](const auto& x) { return x.is_string(); })) {
      for (const auto& x : j) m.push_back(x.template get<std::string>());
      return;
    }
    m.push_back(text);
  }
  static bool IsZero(const StringList& v) { return v.empty(); }
  static void ToJson(const StringList& v, nlohmann::json& j) { j = v; }
  // Null gives an empty list. Any other value must be convertible to a list of strings, or get
  // throws a json exception.
  static void FromJson(StringList& m, const nlohmann::json& j) {
    m.clear();
    if (!j.is_null()) m = j.get<StringList>();
  }
};

template <typename X>
struct FieldTraits<std::optional<X>> {
  // An optional takes its column type and conversions from the wrapped type and adds null
  // handling.
  static constexpr ColType kType = FieldTraits<X>::kType;
  static Value Get(const std::optional<X>& v) {
    // An empty optional is bound as SQL NULL.
    return v ? FieldTraits<X>::Get(*v) : Value(Null{});
  }
  static void Set(std::optional<X>& m, const Value& v) {
    if (std::holds_alternative<Null>(v)) {
      m.reset();
      return;
    }
    // A non-null value is converted into a fresh default X, so nothing from the previous contents
    // leaks in.
    X x{};
    FieldTraits<X>::Set(x, v);
    m = x;
  }
  // Only presence counts: an optional holding 0 or "" is not zero.
  static bool IsZero(const std::optional<X>& v) { return !v.has_value(); }
  static void ToJson(const std::optional<X>& v, nlohmann::json& j) {
    if (v)
      FieldTraits<X>::ToJson(*v, j);
    else
      j = nullptr;
  }
  static void FromJson(std::optional<X>& m, const nlohmann::json& j) {
    if (j.is_null()) {
      m.reset();
      return;
    }
    X x{};
    FieldTraits<X>::FromJson(x, j);
    m = x;
  }
};

// Relation loading: keys compared as text ("i:42", "s:abc"), fetched in chunks of bound
// placeholders well under SQLite's limit.
inline std::string relationKey(const Value& v) {
  // The prefix keeps integer 42 ("i:42") apart from text "42" ("s:42"). Every other kind (null,
  // real, time, bool) maps to "-", so such keys all match one another.
  if (auto* i = std::get_if<int64_t>(&v)) return "i:" + std::to_string(*i);
  if (auto* s = std::get_if<std::string>(&v)) return "s:" + *s;
  return "-";
}
template <typename Fn>
Status forEachKeyChunk(const std::vector<Value>& keys, Fn&& fn) {
  // Each chunk binds at most 500 placeholders. For 1200 keys, fn runs on keys 0–499, 500–999 and
  // 1000–1199. With no keys it never runs and the result is Ok. The first failing chunk stops the
  // loop and its error is returned.
  constexpr size_t kChunk = 500;
  for (size_t at = 0; at < keys.size(); at += kChunk) {
    size_t end = std::min(keys.size(), at + kChunk);
    std::vector<Value> chunk(keys.begin() + static_cast<std::ptrdiff_t>(at),
                             keys.begin() + static_cast<std::ptrdiff_t>(end));
    std::string marks;
    // The marks list one placeholder per key in the chunk; a chunk of three gives "?,?,?".
    for (size_t i = at; i < end; ++i) marks += i == at ? "?" : ",?";
    RETURN_IF_ERROR(fn(marks, chunk));
  }
  return Ok();
}

// The non-template overloads below are exact matches for Time and std::optional<Time>, so they win
// overload resolution. Every other member type gets null, as does an empty optional time.
template <typename M>
Time* timeRefOf(M&) {
  return nullptr;
}
inline Time* timeRefOf(Time& t) { return &t; }
inline Time* timeRefOf(std::optional<Time>& t) { return t ? &*t : nullptr; }

template <typename T>
class SchemaBuilder {
 public:
  // The table defaults to the plural snake_case of the type name until Table() overrides it.
  explicit SchemaBuilder(std::string typeName) {
    spec_.typeName = typeName;
    spec_.table = PluralTable(typeName);
  }

  SchemaBuilder& Table(std::string name) {
    spec_.table = std::move(name);
    return *this;
  }

  template <typename M>
  SchemaBuilder& Field(std::string name, M T::*member) {
    // The column defaults to the snake_case field name and the JSON key to the column. Each lambda
    // captures only the member pointer and casts the void* back to T, so the spec's functions must
    // be given T records only.
    FieldSpec f;
    f.field = name;
    f.column = SnakeCase(name);
    f.jsonKey = f.column;
    f.type = FieldTraits<M>::kType;
    f.json = JsonTypeOf<M>();
    f.isTime = std::is_same_v<M, Time> || std::is_same_v<M, std::optional<Time>>;
    f.get = [member](const void* r) {
      return FieldTraits<M>::Get(static_cast<const T*>(r)->*member);
    };
    f.set = [member](void* r, const Value& v) {
      FieldTraits<M>::Set(static_cast<T*>(r)->*member, v);
    };
    f.timeRef = [member](void* r) { return timeRefOf(static_cast<T*>(r)->*member); };
    f.isZero = [member](const void* r) {
      return FieldTraits<M>::IsZero(static_cast<const T*>(r)->*member);
    };
    f.toJson = [member](const void* r, nlohmann::json& j) {
      FieldTraits<M>::ToJson(static_cast<const T*>(r)->*member, j);
    };
    f.fromJson = [member](void* r, const nlohmann::json& j) {
      FieldTraits<M>::FromJson(static_cast<T*>(r)->*member, j);
    };
    // Timestamp fields are recognised purely by these exact names. The index recorded is the
    // position the field is about to take.
    if (name == "CreatedAt") spec_.createdAt = static_cast<int>(spec_.fields.size());
    if (name == "UpdatedAt") spec_.updatedAt = static_cast<int>(spec_.fields.size());
    spec_.fields.push_back(std::move(f));
    return *this;
  }

  // An unsigned auto-increment primary key ("ID").
  SchemaBuilder& Key(std::string name, uint64_t T::*member) {
    // Key must come before HasMany. HasMany reads spec_.primaryKey at build time, and while it is
    // still -1 the at() call throws std::out_of_range.
    Field(std::move(name), member);
    last().primaryKey = true;
    last().autoIncrement = true;
    spec_.primaryKey = static_cast<int>(spec_.fields.size() - 1);
    return *this;
  }
  // A text primary key (UUIDs).
  SchemaBuilder& Key(std::string name, std::string T::*member) {
    Field(std::move(name), member);
    last().primaryKey = true;
    spec_.primaryKey = static_cast<int>(spec_.fields.size() - 1);
    return *this;
  }
  // The soft-deletion time: indexed, never in JSON, untouched by time hooks.
  SchemaBuilder& SoftDelete(std::string name, std::optional<Time> T::*member) {
    Field(std::move(name), member);
    last().softDelete = true;
    last().jsonKey.clear();
    spec_.softDelete = static_cast<int>(spec_.fields.size() - 1);
    // The unnamed index is idx_<table>_<column>, e.g. idx_products_deleted_at.
    return Index();
  }
  // A field that lives in JSON only.
  template <typename M>
  SchemaBuilder& JsonOnly(std::string name, M T::*member, std::string jsonKey) {
    Field(std::move(name), member);
    // Clearing the column makes Stored() false, so the field takes part in JSON only.
    last().column.clear();
    last().jsonKey = std::move(jsonKey);
    return *this;
  }

  SchemaBuilder& Column(std::string c) {
    // The JSON key follows a renamed column only while it still equals the old column.
    // Field("Name").Column("title") gives the JSON key "title", while
    // Field("Name").Json("label").Column("title") keeps "label".
    bool jsonFollows = last().jsonKey == last().column;
    last().column = std::move(c);
    if (jsonFollows) last().jsonKey = last().column;
    return *this;
  }
  SchemaBuilder& Json(std::string key) {
    last().jsonKey = std::move(key);
    return *this;
  }
  SchemaBuilder& NoJson() {
    last().jsonKey.clear();
    return *this;
  }
  SchemaBuilder& InputOnly() {
    last().inputOnly = true;
    return *this;
  }
  SchemaBuilder& NotNull() {
    last().notNull = true;
    return *this;
  }
  SchemaBuilder& Default(std::string sql) {
    last().defaultSql = std::move(sql);
    return *this;
  }
  // A single-column index idx_<table>_<column>, or a named (possibly composite) index.
  SchemaBuilder& Index(std::string name = "") { return addIndex(std::move(name), false); }
  SchemaBuilder& Unique(std::string name = "") { return addIndex(std::move(name), true); }

  // Children whose `foreignKey` column holds this record's primary key.
  template <typename C>
  SchemaBuilder& HasMany(std::string name, std::vector<C> T::*member, std::string foreignKey,
                         std::string jsonKey = "") {
    RelationSpec r;
    r.name = name;
    // The default key is the snake_case name, so "Variants" becomes "variants".
    r.jsonKey = jsonKey.empty() ? SnakeCase(name) : std::move(jsonKey);
    r.json = json_type::Wrap(JsonType::Kind::kList, JsonTypeOf<C>());
    r.alwaysWritten = true;
    std::string pkField = spec_.fields.at(static_cast<size_t>(spec_.primaryKey)).field;
    // Collects the parents' primary-key values, then fetches all children whose foreign key is
    // among them, one query per chunk and ordered by id. The children are grouped by foreign-key
    // text and each parent receives its group. A parent without children gets an empty vector,
    // which replaces any earlier contents.
    r.load = [member, foreignKey, pkField](Connection& c, void* recs, size_t n,
                                           size_t stride) -> Status {
      // One query per chunk of parents, not one per parent.
      auto* base = static_cast<char*>(recs);
      // Both lookups run on each load. A missing key field or foreign-key column returns an error
      // Status before any query runs.
      const FieldSpec* pk = T::Spec().Field(pkField);
      const FieldSpec* fk = C::Spec().Column(foreignKey);
      if (pk == nullptr || fk == nullptr)
        return Errorf("bad relation to %s", C::Spec().table.c_str());
      std::vector<Value> keys;
      keys.reserve(n);
      // Records are `stride` bytes apart from `recs`, so the caller must pass the start of a
      // contiguous array of T with its element size.
      for (size_t i = 0; i < n; ++i) keys.push_back(pk->get(base + i * stride));
      std::map<std::string, std::vector<C>> byParent;
      RETURN_IF_ERROR(forEachKeyChunk(
          keys, [&](const std::string& marks, const std::vector<Value>& chunk) -> Status {
            ASSIGN_OR_RETURN(
                auto kids,
                Query<C>(c).Where(foreignKey + " IN (" + marks + ")", chunk).Order("id").All());
            for (auto& k : kids) byParent[relationKey(fk->get(&k))].push_back(std::move(k));
            return Ok();
          }));
      for (size_t i = 0; i < n; ++i) {
        T* rec = reinterpret_cast<T*>(base + i * stride);
        auto it = byParent.find(relationKey(keys[i]));
        // The group is copied, not moved, so parents sharing one key value each get the full list.
        rec->*member = it == byParent.end() ? std::vector<C>{} : it->second;
      }
      return Ok();
    };
    // An array is always written, even when empty or never loaded, which is why alwaysWritten is
    // set.
    r.toJson = [member, key = r.jsonKey](const void* rec, nlohmann::json& j) {
      const auto& kids = static_cast<const T*>(rec)->*member;
      nlohmann::json arr = nlohmann::json::array();
      for (const auto& k : kids) arr.push_back(ToJson(k));
      j[key] = std::move(arr);
    };
    r.fromJson = [member](void* rec, const nlohmann::json& j) {
      auto& kids = static_cast<T*>(rec)->*member;
      // The list is replaced, not merged. Null leaves it empty.
      kids.clear();
      if (j.is_null()) return;
      for (const auto& e : j) {
        C kid;
        Status s = FromJson(e, kid);
        // A child's error Status becomes type_error 302 carrying its message, so the caller's JSON
        // exception handling also covers nested records.
        if (!s.ok()) throw nlohmann::json::type_error::create(302, s.error().Message(), &e);
        kids.push_back(std::move(kid));
      }
    };
    spec_.relations.push_back(std::move(r));
    return *this;
  }

  // The record this one points to through `foreignKey` (a field of T).
  template <typename P>
  SchemaBuilder& BelongsTo(std::string name, std::shared_ptr<P> T::*member, uint64_t T::*foreignKey,
                           std::string jsonKey = "") {
    RelationSpec r;
    r.name = name;
    r.jsonKey = jsonKey.empty() ? SnakeCase(name) : std::move(jsonKey);
    r.json = JsonTypeOf<P>();
    r.load = [member, foreignKey](Connection& c, void* recs, size_t n, size_t stride) -> Status {
      // One query per chunk of distinct parents.
      auto* base = static_cast<char*>(recs);
      const TableSpec& ps = P::Spec();
      const FieldSpec& ppk = ps.fields.at(static_cast<size_t>(ps.primaryKey));
      std::vector<Value> keys;
      // Duplicate foreign keys are queried only once. Ten children of parent 7 produce the single
      // key 7.
      std::set<uint64_t> seen;
      for (size_t i = 0; i < n; ++i) {
        uint64_t id = reinterpret_cast<T*>(base + i * stride)->*foreignKey;
        // The id is converted to int64_t, the same alternative a uint64_t primary key's Get
        // yields, so both sides build the same text key: 7 gives "i:7".
        if (seen.insert(id).second) keys.push_back(static_cast<int64_t>(id));
      }
      std::map<std::string, P> parents;
      RETURN_IF_ERROR(forEachKeyChunk(
          keys, [&](const std::string& marks, const std::vector<Value>& chunk) -> Status {
            ASSIGN_OR_RETURN(auto found,
                             Query<P>(c).Where(ppk.column + " IN (" + marks + ")", chunk).All());
            for (auto& p : found) {
              std::string key = relationKey(ppk.get(&p));
              parents.emplace(std::move(key), std::move(p));
            }
            return Ok();
          }));
      for (size_t i = 0; i < n; ++i) {
        T* rec = reinterpret_cast<T*>(base + i * stride);
        auto it = parents.find(relationKey(Value(static_cast<int64_t>(rec->*foreignKey))));
        // Each child gets its own copy, as if it had been loaded alone.
        if (it != parents.end()) rec->*member = std::make_shared<P>(it->second);
      }
      return Ok();
    };
    r.toJson = [member, key = r.jsonKey](const void* rec, nlohmann::json& j) {
      const auto& p = static_cast<const T*>(rec)->*member;
      // Nothing is written when no parent is loaded, matching alwaysWritten left false.
      if (p) j[key] = ToJson(*p);
    };
    r.fromJson = [member](void* rec, const nlohmann::json& j) {
      auto& p = static_cast<T*>(rec)->*member;
      if (j.is_null()) {
        p.reset();
        return;
      }
      // A fresh parent is built and assigned only after it parses without error, so a failed parse
      // leaves the old pointer in place.
      auto parent = std::make_shared<P>();
      Status s = FromJson(j, *parent);
      if (!s.ok()) throw nlohmann::json::type_error::create(302, s.error().Message(), &j);
      p = std::move(parent);
    };
    spec_.relations.push_back(std::move(r));
    return *this;
  }

  SchemaBuilder& BeforeSave(std::function<Status(T&)> hook) {
    // The stored hook ignores `now`; the hook still receives the record as a T&.
    spec_.beforeSave.push_back(
        [hook = std::move(hook)](void* r, const Time&) { return hook(*static_cast<T*>(r)); });
    return *this;
  }
  SchemaBuilder& BeforeCreate(std::function<Status(T&)> hook) {
    spec_.beforeCreate.push_back(
        [hook = std::move(hook)](void* r, const Time&) { return hook(*static_cast<T*>(r)); });
    return *this;
  }
  // A create hook that stamps a time: `now` is the database's clock at the write.
  SchemaBuilder& BeforeCreate(std::function<Status(T&, const Time& now)> hook) {
    // This overload passes the write's time through, for hooks that stamp creation fields.
    spec_.beforeCreate.push_back([hook = std::move(hook)](void* r, const Time& now) {
      return hook(*static_cast<T*>(r), now);
    });
    return *this;
  }

  // The spec is moved out, leaving the builder's own spec moved-from. Build is therefore meant to
  // be called once, as the last call.
  TableSpec Build() { return std::move(spec_); }

 private:
  // Every modifier acts on the most recently declared field, so at least one field must have been
  // declared before any modifier is called.
  FieldSpec& last() { return spec_.fields.back(); }
  // A name already in use extends that index with this field's column, in declaration order. So
  // .Index("idx_products_name_category") on Name and then on Category gives columns (name,
  // category). The index turns unique if any of those calls asked for Unique.
  SchemaBuilder& addIndex(std::string name, bool unique) {
    const std::string& col = last().column;
    if (name.empty()) name = "idx_" + spec_.table + "_" + col;
    for (auto& ix : spec_.indexes) {
      if (ix.name == name) {
        ix.columns.push_back(col);
        ix.unique = ix.unique || unique;
        return *this;
      }
    }
    spec_.indexes.push_back(IndexSpec{std::move(name), {col}, unique});
    return *this;
  }

  TableSpec spec_;
};

}  // namespace zentrel::db
