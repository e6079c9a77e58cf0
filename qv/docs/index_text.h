// The bytes of .qv/index.json kept current member by member: a save after a
// change encodes only the members that changed and copies the rest, so a
// create costs the same whatever the vault's size (but for the write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::docs {

struct VaultIndex;

// JSON text of a string as the index has always been written (UTF-8 kept,
// stray bytes as U+FFFD).
void quotedInto(std::string& out, std::string_view s);

// The members of one JSON object, each an encoded line, in key order, kept
// joined with ",\n" so that the object is copied, not built, when saved.
class EncodedMembers {
 public:
  // Sets or adds the member `key` as `line` (indent, key, ": ", value).
  void set(const std::string& key, std::string_view line);
  void erase(const std::string& key);
  size_t size() const { return keys_.size(); }
  // The object at `depth` as a two-space indented dump writes it.
  void objectInto(std::string& out, int depth) const;

 private:
  void shift(size_t from, ptrdiff_t by);

  std::vector<std::string> keys_;
  std::vector<size_t> ends_;  // where each member's line ends in text_
  std::string text_;
};

// What an index's fields came to since its bytes were last brought up to
// date, and those bytes. The index tells each change of a member (or of a
// folder's table as a whole); a count of members that disagrees with the
// index's (a field changed directly) encodes everything afresh.
class IndexText {
 public:
  void doc(const std::string& id) { docs_.insert(id); }
  void dir(const std::string& parent, const std::string& key) { dirs_.insert({parent, key}); }
  void name(const std::string& folder, const std::string& low) { names_.insert({folder, low}); }
  // A folder's whole table came or went.
  void dirTable(const std::string& parent) { dirs_.insert({parent, {}}); }
  void nameTable(const std::string& folder) { names_.insert({folder, {}}); }

  // The bytes of index.json for `idx`.
  std::string bytes(const VaultIndex& idx);

 private:
  using Tables = std::map<std::string, EncodedMembers>;
  void afresh(const VaultIndex& idx);
  bool counted(const VaultIndex& idx) const;

  bool kept_ = false;  // whether the members below are the index's
  size_t last_ = 0;    // the size of the bytes last made
  std::set<std::string> docs_;
  std::set<std::pair<std::string, std::string>> dirs_, names_;
  EncodedMembers docsText_;
  Tables dirsText_, namesText_;
};

}  // namespace qv::docs
