#include "app/typescript.h"

#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "app/error_codes.h"
#include "core/permissions.h"
#include "db/schema.h"
#include "events/events.h"
#include "models/sales.h"

namespace zentrel {

namespace {

using Kind = db::JsonType::Kind;

// "pos:read" -> "PosRead", "cloud-connectivity" -> "CloudConnectivity".
std::string constantName(std::string_view wire) {
  std::string out;
  bool upper = true;
  for (char c : wire) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

bool isIdentifier(const std::string& s) {
  static const std::set<std::string> reserved = {
      "break",  "case",   "catch", "class",  "const", "continue", "debugger", "default", "delete",
      "do",     "else",   "enum",  "export", "extends", "false",  "finally", "for",     "function",
      "if",     "import", "in",    "instanceof", "new", "null",  "return",   "super",   "switch",
      "this",   "throw",  "true",  "try",    "typeof", "var",    "void",    "while",   "with"};
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])) != 0) return false;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return false;
  return reserved.count(s) == 0;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

class Writer {
 public:
  // The TypeScript type of a JSON shape; records met on the way are queued for declaration.
  std::string type(const db::JsonType& t) {
    switch (t.kind) {
      case Kind::kNull:
        return "void";
      case Kind::kInteger:
      case Kind::kNumber:
        return "number";
      case Kind::kBoolean:
        return "boolean";
      case Kind::kText:
        return "string";
      case Kind::kList: {
        std::string e = type(*t.element);
        return (e.find(' ') != std::string::npos ? "(" + e + ")" : e) + "[]";
      }
      case Kind::kOptional:
        return type(*t.element) + " | null";
      case Kind::kMap:
        return "Record<string, " + type(*t.element) + ">";
      case Kind::kRecord:
        return record(t.record());
      case Kind::kAny:
        return "unknown";
    }
    return "unknown";
  }

  // Declares every queued record, each once, in order of name.
  Status declareRecords(std::ostringstream& out) {
    // Declaring a record may queue more; repeat until none is left.
    std::map<std::string, const db::TableSpec*> done;
    while (!pending_.empty()) {
      auto batch = std::move(pending_);
      pending_.clear();
      for (const auto& [name, spec] : batch) {
        if (done.count(name) != 0) continue;
        done[name] = spec;
        bodies_[name] = body(*spec);
      }
    }
    if (!clash_.empty()) return Errorf("two different records are named %s", clash_.c_str());
    for (const auto& [name, text] : bodies_) out << text;
    return Ok();
  }

 private:
  std::string record(const db::TableSpec& spec) {
    auto [it, fresh] = seen_.emplace(spec.typeName, &spec);
    if (!fresh && it->second != &spec) clash_ = spec.typeName;
    if (fresh) pending_.emplace(spec.typeName, &spec);
    return spec.typeName;
  }

  std::string body(const db::TableSpec& spec) {
    std::ostringstream out;
    out << "\nexport interface " << spec.typeName << " {\n";
    for (const auto& f : spec.fields) {
      // The registry strips PIN hashes from every answer.
      if (f.jsonKey.empty() || f.jsonKey == "pin_hash") continue;
      out << "  " << f.jsonKey << (f.inputOnly ? "?: " : ": ") << type(f.json) << ";\n";
    }
    for (const auto& r : spec.relations) {
      out << "  " << r.jsonKey << (r.alwaysWritten ? ": " : "?: ") << type(r.json) << ";\n";
    }
    out << "}\n";
    return out.str();
  }

  std::map<std::string, const db::TableSpec*> seen_;
  std::map<std::string, const db::TableSpec*> pending_;
  std::map<std::string, std::string> bodies_;
  std::string clash_;
};

// What the page sends for an argument the operation ignores.
std::string zeroValue(const db::JsonType& t) {
  switch (t.kind) {
    case Kind::kInteger:
    case Kind::kNumber:
      return "0";
    case Kind::kBoolean:
      return "false";
    case Kind::kText:
      return "''";
    case Kind::kList:
      return "[]";
    default:
      return "null";
  }
}

std::string accessNote(const Access& a) {
  switch (a.kind) {
    case Access::Kind::kOpen:
      return "Open to any caller.";
    case Access::Kind::kSignedIn:
      return "Any signed-in user.";
    case Access::Kind::kPermission:
      return "Needs " + a.permission + ".";
  }
  return "";
}

template <typename List, typename Wire>
void constants(std::ostringstream& out, const std::string& object, const std::string& typeName,
               const List& list, Wire wire) {
  out << "export const " << object << " = {\n";
  for (const auto& item : list) out << "  " << constantName(wire(item)) << ": " << quoted(wire(item)) << ",\n";
  out << "} as const;\n";
  out << "export type " << typeName << " = (typeof " << object << ")[keyof typeof " << object << "];\n";
}

}  // namespace

Result<std::string> TypeScriptModule(const OperationRegistry& registry) {
  std::ostringstream head, ops;
  Writer w;

  head << "// The back end's operations, records, permissions, events and error codes, generated from\n"
          "// its registry by zentrel-apigen. Do not edit: change the binding or the record declaration\n"
          "// and run `cmake --build build --target regenerate_api`.\n"
          "import { call } from './client';\n\n";

  constants(head, "Permissions", "Permission", RequirablePermissions(),
            [](const std::string& p) { return std::string_view(p); });
  head << "\n// Every event the back end sends to the page.\n";
  constants(head, "Events", "EventName", events::Catalogue(),
            [](const events::EventInfo& e) { return e.name; });
  head << "export const EVENT_NAMES: readonly EventName[] = Object.values(Events);\n";
  head << "\n// The code of every error answer (ApiError.code).\n";
  constants(head, "ErrorCodes", "ErrorCode", ErrorCodes(),
            [](const ErrorCodeInfo& e) { return e.code; });

  for (const auto& op : registry.Operations()) {
    if (!op.described) return Errorf("operation %s has no description (bind it with Bind)", op.name.c_str());
    // Arguments that may be null and come last may be left out; they are sent as null.
    size_t required = op.params.size();
    while (required > 0 && op.params[required - 1].type.kind == Kind::kOptional) --required;
    std::string params, args;
    for (size_t i = 0; i < op.params.size(); ++i) {
      const auto& p = op.params[i];
      if (!isIdentifier(p.name))
        return Errorf("operation %s: argument name %s is not an identifier", op.name.c_str(),
                      Quote(p.name).c_str());
      // "_name": kept for older pages and ignored; the wrapper sends its zero value.
      if (p.name[0] == '_') {
        args += ", " + zeroValue(p.type);
        continue;
      }
      if (!params.empty()) params += ", ";
      params += p.name + ": " + w.type(p.type) + (i >= required ? " = null" : "");
      args += ", " + p.name;
    }
    ops << "\n/** " << accessNote(op.access) << " */\n";
    const std::string result = w.type(op.result);
    ops << "export const " << op.name << " = (" << params << "): Promise<" << result
        << "> =>\n  call<" << result << ">('" << op.name << "'" << args << ");\n";
  }

  // Records the page reads inside answers the back end still writes by hand.
  for (auto spec : {&models::Sale::Spec, &models::SaleItem::Spec, &models::SaleReturn::Spec})
    w.type(db::JsonType{Kind::kRecord, nullptr, spec});

  std::ostringstream records;
  RETURN_IF_ERROR(w.declareRecords(records));
  return head.str() + "\n// ---- records" + "\n" + records.str() + "\n// ---- operations\n" + ops.str();
}

}  // namespace zentrel
