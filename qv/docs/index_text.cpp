#include "qv/docs/index_text.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "qv/docs/vault.h"

namespace qv::docs {

void quotedInto(std::string& out, std::string_view s) {
  static constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7f; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return t;
  }();
  bool plain = true;
  for (char c : s) plain &= kPlain[static_cast<unsigned char>(c)];
  if (!plain) {
    // Plain ASCII, nearly every name, is copied as it is; the rest goes
    // through the JSON library, as it always has.
    out += nlohmann::ordered_json(std::string(s))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

void EncodedMembers::shift(size_t from, ptrdiff_t by) {
  if (by == 0) return;
  for (size_t i = from; i < ends_.size(); ++i)
    ends_[i] = static_cast<size_t>(static_cast<ptrdiff_t>(ends_[i]) + by);
}

void EncodedMembers::set(const std::string& key, std::string_view line) {
  auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  size_t i = static_cast<size_t>(at - keys_.begin());
  size_t start = i == 0 ? 0 : ends_[i - 1] + 2;
  if (at != keys_.end() && *at == key) {
    size_t was = ends_[i] - start;
    text_.replace(start, was, line);
    shift(i, static_cast<ptrdiff_t>(line.size()) - static_cast<ptrdiff_t>(was));
    return;
  }
  if (keys_.empty()) {
    text_.assign(line);
  } else if (i == keys_.size()) {
    text_ += ",\n";
    start = text_.size();
    text_ += line;
  } else {
    text_.insert(start, ",\n");
    text_.insert(start, line);
  }
  keys_.insert(at, key);
  ends_.insert(ends_.begin() + static_cast<ptrdiff_t>(i), start + line.size());
  shift(i + 1, static_cast<ptrdiff_t>(line.size()) + 2);
}

void EncodedMembers::erase(const std::string& key) {
  auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (at == keys_.end() || *at != key) return;
  size_t i = static_cast<size_t>(at - keys_.begin());
  size_t start = i == 0 ? 0 : ends_[i - 1] + 2;
  size_t gone = 0;
  if (keys_.size() == 1) {
    gone = text_.size();
    text_.clear();
  } else if (i + 1 == keys_.size()) {
    // The last member takes the separator before it.
    gone = text_.size() - ends_[i - 1];
    text_.resize(ends_[i - 1]);
  } else {
    gone = ends_[i] + 2 - start;
    text_.erase(start, gone);
  }
  keys_.erase(at);
  ends_.erase(ends_.begin() + static_cast<ptrdiff_t>(i));
  shift(i, -static_cast<ptrdiff_t>(gone));
}

void EncodedMembers::objectInto(std::string& out, int depth) const {
  if (keys_.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  out += text_;
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += '}';
}

namespace {

using Tables = std::map<std::string, EncodedMembers>;
using Touched = std::set<std::pair<std::string, std::string>>;

// A member's line, `indent` spaces in: a folder's tables lie a level below
// the documents.
constexpr size_t kDocIndent = 4, kTableIndent = 6;
template <class V>
std::string memberLine(size_t indent, const std::string& key, const V& value) {
  std::string l(indent, ' ');
  quotedInto(l, key);
  l += ": ";
  if constexpr (std::is_same_v<V, int64_t>)
    l += std::to_string(value);
  else
    quotedInto(l, value);
  return l;
}

template <class Map>
void fill(EncodedMembers& into, const Map& m) {
  for (auto& [k, v] : m) into.set(k, memberLine(kTableIndent, k, v));
}

// Brings the kept tables to the index's for the members touched.
template <class Map>
void follow(Tables& kept, const Map& tables, const Touched& touched) {
  for (auto& [outer, inner] : touched) {
    auto t = tables.find(outer);
    if (t == tables.end()) {
      kept.erase(outer);
      continue;
    }
    auto [at, made] = kept.try_emplace(outer);
    if (made) {
      fill(at->second, t->second);
      continue;
    }
    if (auto v = t->second.find(inner); v != t->second.end())
      at->second.set(inner, memberLine(kTableIndent, inner, v->second));
    else
      at->second.erase(inner);
  }
}

template <class Map>
bool sameCounts(const Tables& kept, const Map& tables) {
  if (kept.size() != tables.size()) return false;
  auto k = kept.begin();
  for (auto& [outer, table] : tables) {
    if (k->first != outer || k->second.size() != table.size()) return false;
    ++k;
  }
  return true;
}

void tablesInto(std::string& out, const Tables& tables) {
  if (tables.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  for (auto& [outer, members] : tables) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    quotedInto(out, outer);
    out += ": ";
    members.objectInto(out, 2);
  }
  out += "\n  }";
}

}  // namespace

void IndexText::afresh(const VaultIndex& idx) {
  docsText_ = {};
  for (auto& [id, rel] : idx.Docs) docsText_.set(id, memberLine(kDocIndent, id, rel));
  dirsText_.clear();
  for (auto& [parent, table] : idx.Dirs) fill(dirsText_[parent], table);
  namesText_.clear();
  for (auto& [folder, table] : idx.Names) fill(namesText_[folder], table);
}

bool IndexText::counted(const VaultIndex& idx) const {
  return docsText_.size() == idx.Docs.size() && sameCounts(dirsText_, idx.Dirs) &&
         sameCounts(namesText_, idx.Names);
}

std::string IndexText::bytes(const VaultIndex& idx) {
  if (kept_) {
    for (auto& id : docs_) {
      if (auto it = idx.Docs.find(id); it != idx.Docs.end())
        docsText_.set(id, memberLine(kDocIndent, id, it->second));
      else
        docsText_.erase(id);
    }
    follow(dirsText_, idx.Dirs, dirs_);
    follow(namesText_, idx.Names, names_);
  }
  if (!kept_ || !counted(idx)) afresh(idx);
  kept_ = true;
  docs_.clear();
  dirs_.clear();
  names_.clear();
  // The order of the members is the record's.
  std::string out;
  out.reserve(last_ + 256);
  out += "{\n  \"layout\": " + std::to_string(idx.Layout) + ",\n  \"docs\": ";
  docsText_.objectInto(out, 1);
  out += ",\n  \"dirs\": ";
  tablesInto(out, dirsText_);
  out += ",\n  \"names\": ";
  tablesInto(out, namesText_);
  out += "\n}";
  last_ = out.size();
  return out;
}

}  // namespace qv::docs
