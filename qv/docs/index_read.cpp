// index.json read as it is parsed, without a tree of the whole text: at a
// vault of 100,000 notes the tree cost as much as the rest of opening the
// store. What it keeps is what a tree read the same way would: the last of
// keys met twice, and only the entries that keep inside the vault.
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "qv/docs/store.h"
#include "qv/docs/text.h"
#include "qv/docs/vault.h"

namespace qv::docs {

namespace {

class IndexReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit IndexReader(VaultIndex& out) : i_(out) {}
  bool layoutSeen() const { return layoutSeen_; }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t n) override { return integer(n); }
  bool number_unsigned(number_unsigned_t n) override { return integer(static_cast<int64_t>(n)); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (!scalar()) return false;
    if (depth_ == 2 && open_ && part_ == Part::Docs) {
      if (isID(key1_) && safeRel(s)) i_.Docs.insert_or_assign(i_.Docs.end(), key1_, std::move(s));
    } else if (depth_ == 3 && dirs_) {
      if (safeSegment(s)) dirs_->insert_or_assign(dirs_->end(), key2_, std::move(s));
    }
    return true;
  }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) open_ = part_ != Part::Other && part_ != Part::Layout;
    if (depth_ == 2 && open_ && (key1_.empty() || safeRel(key1_))) {
      if (part_ == Part::Dirs) dirs_ = &i_.Dirs[key1_];
      if (part_ == Part::Names) names_ = &i_.Names[key1_];
    }
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    ++depth_;
    return true;
  }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }

  bool key(string_t& k) override {
    if (depth_ == 1) {
      part_ = k == "layout"  ? Part::Layout
              : k == "docs"  ? Part::Docs
              : k == "dirs"  ? Part::Dirs
              : k == "names" ? Part::Names
                             : Part::Other;
      // (a key met again replaces what it held)
      if (part_ == Part::Layout) layoutSeen_ = false;
      if (part_ == Part::Docs) i_.Docs.clear();
      if (part_ == Part::Dirs) i_.Dirs.clear();
      if (part_ == Part::Names) i_.Names.clear();
    } else if (depth_ == 2 && open_) {
      key1_ = std::move(k);
      if (part_ == Part::Docs) i_.Docs.erase(key1_);
      if (part_ == Part::Dirs) i_.Dirs.erase(key1_);
      if (part_ == Part::Names) i_.Names.erase(key1_);
    } else if (depth_ == 3 && (dirs_ || names_)) {
      key2_ = std::move(k);
      if (dirs_) dirs_->erase(key2_);
      if (names_) names_->erase(key2_);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Part { Layout, Docs, Dirs, Names, Other };

  // A value outside any object is no index.
  bool scalar() const { return depth_ > 0; }
  bool integer(int64_t n) {
    if (!scalar()) return false;
    if (depth_ == 1 && part_ == Part::Layout) {
      i_.Layout = n;
      layoutSeen_ = true;
    } else if (depth_ == 3 && names_) {
      names_->insert_or_assign(names_->end(), key2_, n);
    }
    return true;
  }
  bool end() {
    --depth_;
    if (depth_ == 1) open_ = false;
    if (depth_ == 2) dirs_ = nullptr, names_ = nullptr;
    return true;
  }

  VaultIndex& i_;
  int depth_ = 0;  // the objects and arrays open
  Part part_ = Part::Other;
  bool layoutSeen_ = false;
  bool open_ = false;  // the top key's value is an object, open
  std::string key1_, key2_;
  std::map<std::string, std::string>* dirs_ = nullptr;
  std::map<std::string, int64_t>* names_ = nullptr;
};

}  // namespace

std::optional<VaultIndex> readIndex(const std::string& dir) {
  auto bytes = readRegular(base::join(base::join(dir, ".qv"), "index.json"), 64u << 20);
  if (!bytes) return std::nullopt;
  VaultIndex i;
  IndexReader reader(i);
  // Entries that would lead out of the vault are refused here, so that no
  // later use of the index has to trust it.
  if (!nlohmann::json::sax_parse(*bytes, &reader) || !reader.layoutSeen() || i.Layout < 1)
    return std::nullopt;
  return i;
}

}  // namespace qv::docs
