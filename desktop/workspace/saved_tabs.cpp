/*
 * Turns the window's open tabs into the text of tabs.json and back, and keeps that file on disk.
 * Writing walks the tabs and appends to one shared output whose depth sets the indentation, so
 * each step must leave the depth as it found it. Reading buffers the whole text first and then
 * picks fields out of it; the first error is passed up and refuses the whole file. What each kind
 * of tab stores is left to its own write and read, found by the record's type when writing and by
 * the "kind" name when reading. Pane trees are handled here by a pair of recursive functions.
 */
#include "desktop/workspace/saved_tabs.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cmath>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "desktop/core/local/home.h"
#include "desktop/records/saved_fields.h"
#include "desktop/workspace/tab_kind.h"

namespace desktop::workspace {

namespace {

using records::bool_field;
using records::Content;
using records::fields_of;
using records::float_value;
using records::parse_content;
using records::string_field;
using records::u64_value;
using Out = records::JsonOut;

// ---- writing ----

// Kept sizes that cannot be written as numbers become equal shares, so that
// one bad number never makes the whole file unreadable.
std::vector<float> writable_sizes(const SavedSplit& s) {
  // A size that is not finite would be written as null, which read_node refuses. All sizes are
  // then replaced and not only the bad one: {0.7, NaN} becomes {0.5, 0.5}.
  bool finite = true;
  for (float f : s.sizes) finite = finite && std::isfinite(f);
  if (finite) return s.sizes;
  size_t n = s.sizes.size();
  return std::vector<float>(n, n ? 1.0f / static_cast<float>(n) : 1.0f);
}

// A node is an object with one key, "leaf" or "split", whose value is a second object, hence the
// two levels opened here and closed at the end for both branches. Every increase of the depth
// needs its decrease, or all text after this node is indented wrongly.
void write_node(Out& o, const SavedNode& n) {
  o.text += "{";
  ++o.depth;
  o.newline();
  if (const auto* leaf = std::get_if<SavedLeaf>(&n.v)) {
    o.key("leaf");
    o.text += "{";
    ++o.depth;
    o.newline();
    o.key("target");
    records::write_saved_target(o, leaf->target);
    o.text += ",";
    o.newline();
    o.key("session");
    append_json_string(o.text, leaf->session);
    o.text += ",";
    o.newline();
    o.key("focused");
    o.text += leaf->focused ? "true" : "false";
    // The two identity members are written together or not at all. member() brings its own comma
    // and line break, so nothing has to follow "focused" when they are left out.
    if (leaf->identity.known()) {
      o.member("sessionId");
      append_json_string(o.text, leaf->identity.id);
      o.member("created");
      o.text += std::to_string(leaf->identity.created);
    }
  } else {
    const auto& split = std::get<SavedSplit>(n.v);
    o.key("split");
    o.text += "{";
    ++o.depth;
    o.newline();
    o.key("row");
    o.text += split.row ? "true" : "false";
    o.text += ",";
    o.newline();
    o.key("sizes");
    // Taken once, so the count used for the commas belongs to the list being written. It need not
    // equal the number of kids.
    auto sizes = writable_sizes(split);
    if (sizes.empty()) {
      o.text += "[]";
    } else {
      o.text += "[";
      ++o.depth;
      for (size_t i = 0; i < sizes.size(); ++i) {
        o.newline();
        o.text += float_json(sizes[i]);
        if (i + 1 < sizes.size()) o.text += ",";
      }
      --o.depth;
      o.newline();
      o.text += "]";
    }
    o.text += ",";
    o.newline();
    o.key("kids");
    if (split.kids.empty()) {
      o.text += "[]";
    } else {
      o.text += "[";
      ++o.depth;
      for (size_t i = 0; i < split.kids.size(); ++i) {
        o.newline();
        // The kid writes no comma of its own; the loop adds one after each but the last, because
        // JSON allows none at the end of a list.
        write_node(o, split.kids[i]);
        if (i + 1 < split.kids.size()) o.text += ",";
      }
      --o.depth;
      o.newline();
      o.text += "]";
    }
  }
  --o.depth;
  o.newline();
  o.text += "}";
  --o.depth;
  o.newline();
  o.text += "}";
}

// A tab object: "kind" first, then the kind's members.
void write_tab(Out& o, const SavedTab& tab) {
  o.text += "{";
  ++o.depth;
  o.newline();
  o.key("kind");
  // The record's type picks its kind at compile time. K::write adds members that each start with a
  // comma, so the name has to be written first, and a kind that stores nothing, such as settings,
  // adds nothing.
  std::visit(
      [&](const auto& t) {
        using K = KindOfSaved<std::decay_t<decltype(t)>>;
        append_json_string(o.text, K::saved_name);
        K::write(o, t);
      },
      tab);
  --o.depth;
  o.newline();
  o.text += "}";
}

// ---- reading ----

base::Result<SavedNode> read_node(const Content* v) {
  // Null comes only from a term tab without its root, hence the field's name in the message; kids
  // are passed by the address of an existing element.
  if (!v) return base::fail("missing field `root`");
  if (v->kind != Content::Kind::Map || v->entries.size() != 1)
    return base::fail("a pane node is an object with the one key \"leaf\" or \"split\"");
  const auto& [key, value] = v->entries[0];
  if (key == "leaf") {
    // The order serves twice: the indexes below follow it, and so does the array form. With a
    // minimum of 2, ["local","main"] is a complete leaf, not focused and without an identity. A
    // new field belongs at the end, or such arrays change their meaning.
    static constexpr std::array<std::string_view, 5> names = {"target", "session", "focused",
                                                              "sessionId", "created"};
    auto f = fields_of(value, names, 2, "leaf");
    if (!f) return std::unexpected(f.error());
    auto target = records::read_saved_target((*f)[0]);
    if (!target) return std::unexpected(target.error());
    auto session = string_field((*f)[1], "session");
    if (!session) return std::unexpected(session.error());
    bool focused = false;
    if ((*f)[2]) {
      auto b = bool_field((*f)[2], "focused");
      if (!b) return std::unexpected(b.error());
      focused = *b;
    }
    SessionIdentity identity;
    // The id and the creation time are read separately, and one that is absent keeps its default.
    if ((*f)[3]) {
      auto id = string_field((*f)[3], "sessionId");
      if (!id) return std::unexpected(id.error());
      identity.id = std::move(*id);
    }
    if ((*f)[4]) {
      auto created = u64_value(*(*f)[4], "created");
      if (!created) return std::unexpected(created.error());
      identity.created = static_cast<int64_t>(*created);
    }
    return SavedNode{
        SavedLeaf{std::move(*target), std::move(*session), focused, std::move(identity)}};
  }
  if (key != "split") return base::fail(fmt::format("unknown pane node `{}`", key));
  static constexpr std::array<std::string_view, 3> names = {"row", "sizes", "kids"};
  auto f = fields_of(value, names, 3, "split");
  if (!f) return std::unexpected(f.error());
  auto row = bool_field((*f)[0], "row");
  if (!row) return std::unexpected(row.error());
  const Content* sizes = (*f)[1];
  const Content* kids = (*f)[2];
  if (!sizes) return base::fail("missing field `sizes`");
  if (!kids) return base::fail("missing field `kids`");
  if (sizes->kind != Content::Kind::Seq) return base::fail("`sizes` is not an array");
  if (kids->kind != Content::Kind::Seq) return base::fail("`kids` is not an array");
  SavedSplit split;
  split.row = *row;
  // The number of sizes is not compared with the number of kids: sizes [1,0,2] beside two kids are
  // kept as three floats.
  for (const auto& s : sizes->items) {
    auto x = float_value(s, "sizes");
    if (!x) return std::unexpected(x.error());
    split.sizes.push_back(*x);
  }
  for (const auto& k : kids->items) {
    // The recursion cannot run away, because parse_content has already refused text that is nested
    // too deeply.
    auto node = read_node(&k);
    if (!node) return std::unexpected(node.error());
    split.kids.push_back(std::move(*node));
  }
  return SavedNode{std::move(split)};
}

base::Result<SavedTab> read_tab(const Content& v) {
  // The kind first: it may stand anywhere among the keys.
  const Content* kind = nullptr;
  // Collects everything but the kind, so that each K::read sees its own fields alone. The array
  // ["graph","local","s",2] leaves "local","s",2, and the field positions start at zero again.
  std::vector<std::pair<std::string, Content>> rest_entries;
  Content rest;
  if (v.kind == Content::Kind::Map) {
    rest.kind = Content::Kind::Map;
    for (const auto& e : v.entries) {
      if (e.first == "kind") {
        // Checked here because the kind is taken out before fields_of, which refuses other
        // repeated fields, sees the entries.
        if (kind) return base::fail("duplicate field `kind`");
        kind = &e.second;
      } else {
        rest.entries.push_back(e);
      }
    }
  } else if (v.kind == Content::Kind::Seq && !v.items.empty()) {
    kind = &v.items[0];
    rest.kind = Content::Kind::Seq;
    rest.items.assign(v.items.begin() + 1, v.items.end());
  } else {
    return base::fail("a tab is an object or an array starting with its kind");
  }
  if (!kind) return base::fail("missing field `kind`");
  if (kind->kind != Content::Kind::String) return base::fail("`kind` is not a string");
  // Has three states: empty while no kind has matched the name, an error when the matching kind
  // could not read its fields, or the tab. Only the empty state means that the name is unknown.
  std::optional<base::Result<SavedTab>> out;
  for_each_kind(TabKinds{}, [&](auto each) {
    using K = decltype(each);
    // Kinds that are not saved have no name or reader to call, so they must be left out at compile
    // time.
    if constexpr (SavedKind<K>) {
      // The loop over the kinds cannot be stopped early, so once one has matched the rest return
      // at once.
      if (out || K::saved_name != kind->s) return;
      auto t = K::read(rest);
      if (!t)
        out = std::unexpected(t.error());
      else
        out = SavedTab{std::move(*t)};
    }
  });
  if (!out) return base::fail(fmt::format("unknown tab kind `{}`", kind->s));
  return std::move(*out);
}

}  // namespace

void TermKind::write(records::JsonOut& o, const Saved& s) {
  o.member("root");
  write_node(o, s.root);
}

// With a minimum of 1, an array form must carry the root; an object without it gets past fields_of
// and is refused by read_node.
base::Result<SavedTermTab> TermKind::read(const records::Content& rest) {
  static constexpr std::array<std::string_view, 1> n = {"root"};
  auto f = fields_of(rest, n, 1, saved_name);
  if (!f) return std::unexpected(f.error());
  auto root = read_node((*f)[0]);
  if (!root) return std::unexpected(root.error());
  return Saved{std::move(*root)};
}

base::Result<std::string> render_saved_tabs(const SavedTabs& saved) {
  // Checked before any text is made, so the caller gets either the full text or an error.
  for (const auto& tab : saved.tabs)
    if (const auto* v = std::get_if<SavedVaultTab>(&tab); v && !base::utf8_is_valid(v->root))
      return base::fail("a vault folder's path is not UTF-8 text");
  Out o;
  o.text.reserve(128);
  o.text += "{";
  ++o.depth;
  o.newline();
  o.key("tabs");
  if (saved.tabs.empty()) {
    o.text += "[]";
  } else {
    o.text += "[";
    ++o.depth;
    for (size_t i = 0; i < saved.tabs.size(); ++i) {
      o.newline();
      write_tab(o, saved.tabs[i]);
      if (i + 1 < saved.tabs.size()) o.text += ",";
    }
    --o.depth;
    o.newline();
    o.text += "]";
  }
  o.text += ",";
  o.newline();
  o.key("active");
  o.text += saved.active ? std::to_string(*saved.active) : "null";
  --o.depth;
  o.newline();
  o.text += "}";
  // Moved explicitly because a member of a local object would otherwise be copied on return.
  return std::move(o.text);
}

base::Result<SavedTabs> parse_saved_tabs(std::string_view bytes) {
  auto c = parse_content(bytes);
  if (!c) return std::unexpected(c.error());
  static constexpr std::array<std::string_view, 2> names = {"tabs", "active"};
  // The array form must carry `active` too.
  auto f = fields_of(*c, names, 2, "saved tabs");
  if (!f) return std::unexpected(f.error());
  const Content* tabs = (*f)[0];
  if (!tabs) return base::fail("missing field `tabs`");
  if (tabs->kind != Content::Kind::Seq) return base::fail("`tabs` is not an array");
  SavedTabs out;
  for (const auto& t : tabs->items) {
    auto tab = read_tab(t);
    if (!tab) return std::unexpected(tab.error());
    out.tabs.push_back(std::move(*tab));
  }
  // An absent "active" and a null one both mean no active tab; anything else has to be a whole
  // number of zero or more, so -1 and 1.5 refuse the file.
  if (const Content* a = (*f)[1]; a && a->kind != Content::Kind::Null) {
    auto n = u64_value(*a, "active");
    if (!n) return std::unexpected(n.error());
    out.active = *n;
  }
  return out;
}

std::string tabs_file_path() {
  return base::join(core::desktop_dir(), "tabs.json");
}

// Looks only at whether the path can be found, so a caller can tell a first start from a file that
// is there but cannot be read.
bool tabs_file_exists() {
  struct stat st;
  return ::stat(tabs_file_path().c_str(), &st) == 0;
}

// A file that cannot be read and one that does not parse give the same empty result, and the
// reason is dropped.
std::optional<SavedTabs> load_tabs_file() {
  auto bytes = base::read_file(tabs_file_path());
  if (!bytes) return std::nullopt;
  auto parsed = parse_saved_tabs(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Reports nothing to the caller. When the tabs cannot be rendered it returns before replace_file,
// so the last good file stays in place.
void write_tabs_file(const SavedTabs& saved) {
  auto text = render_saved_tabs(saved);
  if (!text) return;
  replace_file(tabs_file_path(), *text);
}

}  // namespace desktop::workspace
