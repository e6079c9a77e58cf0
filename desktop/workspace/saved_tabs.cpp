#include "desktop/workspace/saved_tabs.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cmath>

#include "base/fs.h"
#include "base/utf8_text.h"
#include "desktop/core/local/home.h"
#include "desktop/workspace/saved_fields.h"

namespace desktop::workspace {

namespace {

constexpr std::array<std::string_view, 8> kKindNames = {"term",     "docs",      "metrics", "graph",
                                                        "settings", "shortcuts", "vault",   "doc"};

// ---- writing ----

struct Out {
  std::string text;
  int depth = 0;
  void newline() {
    text.push_back('\n');
    text.append(static_cast<size_t>(depth) * 2, ' ');
  }
  void key(std::string_view k) {
    append_json_string(text, k);
    text += ": ";
  }
};

void write_target(Out& o, const SavedTarget& t) {
  if (is_local(t)) {
    o.text += "\"local\"";
    return;
  }
  const auto& r = std::get<RemoteTarget>(t);
  o.text += "{";
  ++o.depth;
  o.newline();
  o.key("remote");
  o.text += "{";
  ++o.depth;
  o.newline();
  o.key("slug");
  append_json_string(o.text, r.slug);
  o.text += ",";
  o.newline();
  o.key("name");
  append_json_string(o.text, r.name);
  --o.depth;
  o.newline();
  o.text += "}";
  --o.depth;
  o.newline();
  o.text += "}";
}

// Kept sizes that cannot be written as numbers become equal shares, so that
// one bad number never makes the whole file unreadable.
std::vector<float> writable_sizes(const SavedSplit& s) {
  bool finite = true;
  for (float f : s.sizes) finite = finite && std::isfinite(f);
  if (finite) return s.sizes;
  size_t n = s.sizes.size();
  return std::vector<float>(n, n ? 1.0f / static_cast<float>(n) : 1.0f);
}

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
    write_target(o, leaf->target);
    o.text += ",";
    o.newline();
    o.key("session");
    append_json_string(o.text, leaf->session);
    o.text += ",";
    o.newline();
    o.key("focused");
    o.text += leaf->focused ? "true" : "false";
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
  append_json_string(o.text, kKindNames[tab.index()]);
  auto member = [&](std::string_view k) {
    o.text += ",";
    o.newline();
    o.key(k);
  };
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, SavedTermTab>) {
          member("root");
          write_node(o, t.root);
        } else if constexpr (std::is_same_v<T, SavedDocsTab> ||
                             std::is_same_v<T, SavedMetricsTab>) {
          member("target");
          write_target(o, t.target);
        } else if constexpr (std::is_same_v<T, SavedGraphTab>) {
          member("target");
          write_target(o, t.target);
          member("session");
          append_json_string(o.text, t.session);
          member("window");
          o.text += t.window ? std::to_string(*t.window) : "null";
        } else if constexpr (std::is_same_v<T, SavedVaultTab>) {
          member("root");
          append_json_string(o.text, t.root);
        } else if constexpr (std::is_same_v<T, SavedDocTab>) {
          member("target");
          write_target(o, t.target);
          member("scope");
          append_json_string(o.text, t.scope);
        }
      },
      tab);
  --o.depth;
  o.newline();
  o.text += "}";
}

// ---- reading ----

base::Result<SavedTarget> read_target(const Content* v) {
  if (!v) return base::fail("missing field `target`");
  if (v->kind == Content::Kind::String) {
    if (v->s == "local") return SavedTarget{LocalTarget{}};
    return base::fail(fmt::format("unknown target `{}`", v->s));
  }
  if (v->kind != Content::Kind::Map || v->entries.size() != 1)
    return base::fail("a target is \"local\" or an object with one key");
  const auto& [key, value] = v->entries[0];
  if (key == "local") {
    if (value.kind == Content::Kind::Null ||
        (value.kind == Content::Kind::Map && value.entries.empty()))
      return SavedTarget{LocalTarget{}};
    return base::fail("\"local\" takes no value");
  }
  if (key != "remote") return base::fail(fmt::format("unknown target `{}`", key));
  static constexpr std::array<std::string_view, 2> names = {"slug", "name"};
  auto f = fields_of(value, names, 2, "remote");
  if (!f) return std::unexpected(f.error());
  auto slug = string_field((*f)[0], "slug");
  if (!slug) return std::unexpected(slug.error());
  auto name = string_field((*f)[1], "name");
  if (!name) return std::unexpected(name.error());
  return SavedTarget{RemoteTarget{std::move(*slug), std::move(*name)}};
}

base::Result<SavedNode> read_node(const Content* v) {
  if (!v) return base::fail("missing field `root`");
  if (v->kind != Content::Kind::Map || v->entries.size() != 1)
    return base::fail("a pane node is an object with the one key \"leaf\" or \"split\"");
  const auto& [key, value] = v->entries[0];
  if (key == "leaf") {
    static constexpr std::array<std::string_view, 3> names = {"target", "session", "focused"};
    auto f = fields_of(value, names, 2, "leaf");
    if (!f) return std::unexpected(f.error());
    auto target = read_target((*f)[0]);
    if (!target) return std::unexpected(target.error());
    auto session = string_field((*f)[1], "session");
    if (!session) return std::unexpected(session.error());
    bool focused = false;
    if ((*f)[2]) {
      auto b = bool_field((*f)[2], "focused");
      if (!b) return std::unexpected(b.error());
      focused = *b;
    }
    return SavedNode{SavedLeaf{std::move(*target), std::move(*session), focused}};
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
  for (const auto& s : sizes->items) {
    auto x = float_value(s, "sizes");
    if (!x) return std::unexpected(x.error());
    split.sizes.push_back(*x);
  }
  for (const auto& k : kids->items) {
    auto node = read_node(&k);
    if (!node) return std::unexpected(node.error());
    split.kids.push_back(std::move(*node));
  }
  return SavedNode{std::move(split)};
}

base::Result<SavedTab> read_tab(const Content& v) {
  // The kind first: it may stand anywhere among the keys.
  const Content* kind = nullptr;
  std::vector<std::pair<std::string, Content>> rest_entries;
  Content rest;
  if (v.kind == Content::Kind::Map) {
    rest.kind = Content::Kind::Map;
    for (const auto& e : v.entries) {
      if (e.first == "kind") {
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
  size_t k = 0;
  while (k < kKindNames.size() && kKindNames[k] != kind->s) ++k;
  if (k == kKindNames.size()) return base::fail(fmt::format("unknown tab kind `{}`", kind->s));
  std::string_view kname = kKindNames[k];

  auto fields = [&](std::span<const std::string_view> names, size_t min_array) {
    return fields_of(rest, names, min_array, kname);
  };
  switch (k) {
    case 0: {
      static constexpr std::array<std::string_view, 1> n = {"root"};
      auto f = fields(n, 1);
      if (!f) return std::unexpected(f.error());
      auto root = read_node((*f)[0]);
      if (!root) return std::unexpected(root.error());
      return SavedTab{SavedTermTab{std::move(*root)}};
    }
    case 1:
    case 2: {
      static constexpr std::array<std::string_view, 1> n = {"target"};
      auto f = fields(n, 1);
      if (!f) return std::unexpected(f.error());
      auto t = read_target((*f)[0]);
      if (!t) return std::unexpected(t.error());
      if (k == 1) return SavedTab{SavedDocsTab{std::move(*t)}};
      return SavedTab{SavedMetricsTab{std::move(*t)}};
    }
    case 3: {
      static constexpr std::array<std::string_view, 3> n = {"target", "session", "window"};
      auto f = fields(n, 2);
      if (!f) return std::unexpected(f.error());
      auto t = read_target((*f)[0]);
      if (!t) return std::unexpected(t.error());
      auto s = string_field((*f)[1], "session");
      if (!s) return std::unexpected(s.error());
      std::optional<int64_t> window;
      if (const Content* w = (*f)[2]; w && w->kind != Content::Kind::Null) {
        if (w->kind == Content::Kind::Signed)
          window = w->i;
        else if (w->kind == Content::Kind::Unsigned && w->u <= uint64_t(INT64_MAX))
          window = static_cast<int64_t>(w->u);
        else
          return base::fail("`window` is not a 64-bit integer");
      }
      return SavedTab{SavedGraphTab{std::move(*t), std::move(*s), window}};
    }
    case 4:
    case 5:
      // Their other members are ignored; an array holds the kind alone.
      if (rest.kind == Content::Kind::Seq && !rest.items.empty())
        return base::fail(fmt::format("invalid length for {}", kname));
      if (k == 4) return SavedTab{SavedSettingsTab{}};
      return SavedTab{SavedShortcutsTab{}};
    case 6: {
      static constexpr std::array<std::string_view, 1> n = {"root"};
      auto f = fields(n, 1);
      if (!f) return std::unexpected(f.error());
      auto root = string_field((*f)[0], "root");
      if (!root) return std::unexpected(root.error());
      return SavedTab{SavedVaultTab{std::move(*root)}};
    }
    default: {
      static constexpr std::array<std::string_view, 2> n = {"target", "scope"};
      auto f = fields(n, 1);
      if (!f) return std::unexpected(f.error());
      auto t = read_target((*f)[0]);
      if (!t) return std::unexpected(t.error());
      std::string scope;
      if ((*f)[1]) {
        auto s = string_field((*f)[1], "scope");
        if (!s) return std::unexpected(s.error());
        scope = std::move(*s);
      }
      return SavedTab{SavedDocTab{std::move(*t), std::move(scope)}};
    }
  }
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string fmt_tab_target(const SavedTarget& t) {
  if (is_local(t)) return "Local";
  const auto& r = std::get<RemoteTarget>(t);
  return fmt::format("Remote {{ slug: {}, name: {} }}", debug_quoted(r.slug), debug_quoted(r.name));
}

base::Result<std::string> render_saved_tabs(const SavedTabs& saved) {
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

bool tabs_file_exists() {
  struct stat st;
  return ::stat(tabs_file_path().c_str(), &st) == 0;
}

std::optional<SavedTabs> load_tabs_file() {
  auto bytes = base::read_file(tabs_file_path());
  if (!bytes) return std::nullopt;
  auto parsed = parse_saved_tabs(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void write_tabs_file(const SavedTabs& saved) {
  auto text = render_saved_tabs(saved);
  if (!text) return;
  replace_file(tabs_file_path(), *text);
}

}  // namespace desktop::workspace
