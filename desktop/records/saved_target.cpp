#include "desktop/records/saved_target.h"

#include <fmt/format.h>

#include <array>

namespace desktop::records {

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

std::string target_label(const SavedTarget& t, std::string_view this_machine) {
  if (is_local(t)) return std::string(this_machine);
  return std::get<RemoteTarget>(t).name;
}

void write_saved_target(JsonOut& o, const SavedTarget& t) {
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

base::Result<SavedTarget> read_saved_target(const Content* v) {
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

void write_target_member(JsonOut& o, const SavedTarget& t) {
  o.member("target");
  write_saved_target(o, t);
}

base::Result<SavedTarget> read_target_member(const Content& rest, std::string_view record) {
  static constexpr std::array<std::string_view, 1> names = {"target"};
  auto f = fields_of(rest, names, 1, record);
  if (!f) return std::unexpected(f.error());
  return read_saved_target((*f)[0]);
}

base::Status read_no_members(const Content& rest, std::string_view record) {
  if (rest.kind == Content::Kind::Seq && !rest.items.empty())
    return base::fail(fmt::format("invalid length for {}", record));
  return {};
}

}  // namespace desktop::records
