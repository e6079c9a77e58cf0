/*
 * Registers TypeScript types under unique names and renders them, with the routes, as file texts.
 * The header's templates claim a name here first and fill in its members afterwards; files() reads
 * the finished tables, so it belongs after the declarations. Types and paths come out in the order
 * declared. A clash of names is only added to the fault text, which rendering does not look at, so
 * a caller has to check fault() itself.
 */
#include "base/wire/ts_types.h"

#include <algorithm>
#include <cctype>

namespace base::wire::ts {

namespace {

// True when a key can stand unquoted; "a-b", an empty key or one led by a digit gets quotes. The
// casts matter because isdigit and isalnum are undefined for negative char values.
bool plain_name(std::string_view key) {
  if (key.empty() || std::isdigit(static_cast<unsigned char>(key[0]))) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  });
}

// `import type { A, B } from './file';` for each file, in name order.
std::string import_lines(const std::map<std::string, std::set<std::string>>& imports) {
  std::string text;
  for (const auto& [from, names] : imports) {
    text += "import type {";
    bool first = true;
    for (const auto& n : names) {
      text += first ? " " : ", ";
      text += n;
      first = false;
    }
    text += " } from './" + from + "';\n";
  }
  return text;
}

}  // namespace

// Null tells the caller to fill in nothing, on a harmless repeat as on a clash. The name is
// entered before its members are known, so a record that contains itself finds its own entry
// instead of recursing without end.
Type* Types::claim(const std::string& name, std::type_index cpp, std::string_view file, Side side) {
  auto it = types_.find(name);
  if (it != types_.end()) {
    if (it->second.cpp != cpp || it->second.side != side)
      fail(name + ": two records or two sides under one name");
    return nullptr;
  }
  Type& t = types_[name];
  t.name = name;
  t.file = std::string(file);
  t.side = side;
  t.cpp = cpp;
  order_.push_back(name);
  return &t;
}

std::optional<std::string> Types::declared(std::type_index cpp, Side side) const {
  // A type with two names on one side yields the first in name order.
  for (const auto& [name, t] : types_)
    if (t.cpp == cpp && t.side == side) return name;
  return std::nullopt;
}

std::map<std::string, std::string> Types::files() const {
  std::map<std::string, std::string> out;
  std::map<std::string, std::map<std::string, std::set<std::string>>> imports;  // file: from: names
  // Imports need a pass of their own: they head a file's text, yet a later type of that file may
  // still add to them.
  for (const auto& name : order_) {
    const Type& t = types_.at(name);
    for (const auto& u : t.uses) {
      const Type& other = types_.at(u);
      if (other.file != t.file) imports[t.file][other.file].insert(u);
    }
  }
  for (const auto& name : order_) {
    const Type& t = types_.at(name);
    std::string& text = out[t.file];
    // Empty text marks the first type met for this file, the one time the header and imports are
    // written.
    if (text.empty()) {
      text =
          "// Written by the build (wire_ts) from the share's records in base/wire/:\n"
          "// change those, never this file.\n";
      text += import_lines(imports[t.file]);
    }
    text += "\n";
    if (!t.about.empty()) text += "// " + t.about + (t.side == Side::Ask ? " (sent)" : "") + "\n";
    if (!t.either.empty()) {
      text += "export type " + t.name + " = " + t.either + ";\n";
      continue;
    }
    text += "export interface " + t.name + " {\n";
    for (const auto& m : t.members) {
      text += "  ";
      text += plain_name(m.key) ? m.key : "'" + m.key + "'";
      text += m.absent ? "?: " : ": ";
      text += m.type + ";\n";
    }
    text += "}\n";
  }
  if (!routes_.empty()) out["routes"] = route_map();
  return out;
}

std::string Types::route_map() const {
  std::map<std::string, std::set<std::string>> imports;  // file: names
  std::map<std::string, std::vector<const RouteEntry*>> paths;
  std::vector<std::string> order;
  for (const auto& e : routes_) {
    // "A[]" is cut to "A" before the lookup; "undefined" and "unknown" are not in the table and so
    // import nothing.
    for (std::string n : {e.ask, e.answer}) {
      while (n.ends_with("[]")) n.resize(n.size() - 2);
      if (auto it = types_.find(n); it != types_.end()) imports[it->second.file].insert(n);
    }
    if (!paths.contains(e.path)) order.push_back(e.path);
    paths[e.path].push_back(&e);
  }
  std::string text =
      "// Written by the build (wire_ts) from the share's routes in base/wire/:\n"
      "// change those, never this file.\n";
  text += import_lines(imports);
  text +=
      "\n// Each path the share takes, the methods it takes there, and for each the\n"
      "// body it reads (undefined: none) and the record it answers (unknown: not\n"
      "// typed here: a file, a stream, a text, or what only the desktop reads);\n"
      "// a path's \"{name}\" stands for any text there, and a \"{name:form}\" stands\n"
      "// as it is written, which the page's request fills from its params.\n"
      "export interface Routes {\n";
  for (const auto& path : order) {
    // A pattern's "{name}" stands for any text there; a run of a form of
    // its own is kept, so that no other path below it is taken for it.
    std::string shown;
    for (size_t i = 0; i < path.size(); ++i) {
      const size_t end = path[i] == '{' ? path.find('}', i) : std::string::npos;
      // A run with a colon, or a brace never closed, is copied character by character.
      if (end == std::string::npos || path.substr(i, end - i).find(':') != std::string::npos) {
        shown += path[i];
        continue;
      }
      shown += "${string}";
      i = end;
    }
    // "/api/sessions/{name}" became "/api/sessions/${string}" and needs an index signature; an
    // unchanged path is a plain quoted key.
    text += shown == path ? "  '" + path + "': {\n" : "  [path: `" + shown + "`]: {\n";
    for (const auto* e : paths.at(path))
      text += "    " + e->method + ": { ask: " + e->ask + "; answer: " + e->answer + " };\n";
    text += "  };\n";
  }
  text += "}\n";
  return text;
}

}  // namespace base::wire::ts
