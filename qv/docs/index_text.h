// The bytes of .qv/index.json kept current member by member: a save after a
// change encodes only the members that changed and copies the rest, so a
// create costs the same whatever the vault's size (but for the write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
  size_t size() const { return keyEnds_.size(); }
  // The object at `depth` as a two-space indented dump writes it.
  void objectInto(std::string& out, int depth) const;

 private:
  std::string_view keyAt(size_t i) const;
  // Where `key` stands or would stand among the keys.
  size_t placeOf(std::string_view key) const;

  // The keys one after another (a key a block of its own would take
  // several times its bytes at a vault's size), in order, each ending at
  // its keyEnds_; each member's line ends at its ends_ in text_.
  std::string keys_;
  std::vector<size_t> keyEnds_;
  std::vector<size_t> ends_;
  std::string text_;
};

// What an index's fields came to since its bytes were last brought up to
// date, and those bytes. The index tells each change of a member (or of a
// folder's table as a whole); a count of members that disagrees with the
// index's (a field changed directly) encodes everything afresh.
//
// The changes are taken under the lock the fields change under (only the
// changed members' lines are encoded there) and the whole bytes put
// together after it, under the kept bytes' own lock, so that the writer of
// a large index never holds the creates' lock for the index's size.
class IndexText {
  struct Kept;

 public:
  IndexText() = default;
  // A copy keeps no bytes: it encodes afresh the first time.
  IndexText(const IndexText&) {}
  IndexText& operator=(const IndexText&);

  void doc(const std::string& id) { docs_.insert(id); }
  void dir(const std::string& parent, const std::string& key) { dirs_.insert({parent, key}); }
  void name(const std::string& folder, const std::string& low) { names_.insert({folder, low}); }
  // A folder's whole table came or went.
  void dirTable(const std::string& parent) { dirs_.insert({parent, {}}); }
  void nameTable(const std::string& folder) { names_.insert({folder, {}}); }

  // The changes taken from an index, holding the kept bytes' lock until
  // they are applied, so that batches apply in the order they were taken.
  class Batch {
   public:
    Batch(Batch&&) = default;
    // One not applied leaves the kept bytes to be made afresh.
    ~Batch();
    // index.json's bytes as the index was when the batch was taken;
    // nothing when the kept members turn out not to be the index's (a field
    // changed directly): `bytes` under the fields' lock then makes them
    // afresh. Releases the kept bytes' lock.
    std::optional<std::string> bytes() &&;

   private:
    friend class IndexText;
    struct TableChange {
      std::string table, key;
      std::optional<std::string> line;      // the member's line; none: erased
      std::optional<EncodedMembers> whole;  // a table the kept bytes lack
      bool gone = false;                    // the table left the index
    };
    using Counts = std::vector<std::pair<std::string, size_t>>;
    explicit Batch(std::shared_ptr<Kept> kept);

    std::shared_ptr<Kept> kept_;
    std::unique_lock<std::mutex> lock_;
    int64_t layout_ = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> docs_;
    std::vector<TableChange> dirs_, names_;
    size_t docCount_ = 0;
    Counts dirCounts_, nameCounts_;
  };
  // Under the lock the index's fields change under.
  Batch take(const VaultIndex& idx);
  // The bytes of index.json for `idx`, all under that lock.
  std::string bytes(const VaultIndex& idx);

 private:
  using Tables = std::map<std::string, EncodedMembers>;
  // The bytes as last brought up to date; shared with a batch on its way,
  // which an index replaced meanwhile does not pull away.
  struct Kept {
    std::mutex mu;
    bool kept = false;  // whether the members below are the index's
    size_t last = 0;    // the size of the bytes last made
    EncodedMembers docs;
    Tables dirs, names;
  };

  // Under the fields' lock.
  std::set<std::string> docs_;
  std::set<std::pair<std::string, std::string>> dirs_, names_;
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace qv::docs
