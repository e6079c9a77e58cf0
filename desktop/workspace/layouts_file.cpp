/*
 * Keeps the saved window layouts as one JSON object, with an entry per key holding its layout
 * string, width, height and pane count. Loading reads the file and parses it whole, and turns a
 * failed read or parse into an empty map. Storing works on the caller's map: it compares, puts the
 * new value in, then renders the entire map and replaces the file, so the caller must pass the map
 * that holds everything worth keeping.
 */
#include "desktop/workspace/layouts_file.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "base/fs.h"
#include "desktop/core/views/layout_memory.h"
#include "desktop/records/saved_fields.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

using records::Content;
using records::parse_content;

std::string render_saved_layouts(const SavedLayouts& layouts) {
  std::string out;
  out.reserve(128);
  out += "{";
  bool first = true;
  for (const auto& [key, v] : layouts) {
    if (!first) out += ",";
    first = false;
    append_json_string(out, key);
    out += ":{\"layout\":";
    append_json_string(out, v.layout);
    out += ",\"width\":" + std::to_string(v.width);
    out += ",\"height\":" + std::to_string(v.height);
    out += ",\"panes\":" + std::to_string(v.panes) + "}";
  }
  out += "}";
  return out;
}

base::Result<SavedLayouts> parse_saved_layouts(std::string_view bytes) {
  auto c = parse_content(bytes);
  if (!c) return std::unexpected(c.error());
  if (c->kind != Content::Kind::Map) return base::fail("layouts.json is not an object");
  SavedLayouts out;
  static constexpr std::array<std::string_view, 4> names = {"layout", "width", "height", "panes"};
  for (const auto& [key, value] : c->entries) {
    auto f = fields_of(value, names, 4, "layout");
    if (!f) return std::unexpected(f.error());
    auto layout = string_field((*f)[0], "layout");
    if (!layout) return std::unexpected(layout.error());
    uint64_t n[3];
    // These are the largest values the narrowing casts below can hold. Without the check a width
    // of 65536 would wrap to 0.
    uint64_t limits[3] = {65535, 65535, std::numeric_limits<uint32_t>::max()};
    for (size_t i = 0; i < 3; ++i) {
      const Content* v = (*f)[1 + i];
      if (!v) return base::fail(fmt::format("missing field `{}`", names[1 + i]));
      auto x = u64_value(*v, names[1 + i]);
      if (!x) return std::unexpected(x.error());
      if (*x > limits[i]) return base::fail(fmt::format("`{}` is out of range", names[1 + i]));
      n[i] = *x;
    }
    // A repeated key: the later value wins.
    out[key] = records::SavedLayout{std::move(*layout), static_cast<uint16_t>(n[0]),
                                    static_cast<uint16_t>(n[1]), static_cast<uint32_t>(n[2])};
  }
  return out;
}

SavedLayouts load_saved_layouts() {
  auto bytes = base::read_file(core::layouts_json_path());
  if (!bytes) return {};
  auto parsed = parse_saved_layouts(*bytes);
  // One bad entry rejects the whole file, so no partial map is returned.
  if (!parsed) return {};
  return std::move(*parsed);
}

bool write_layouts_json(SavedLayouts& layouts, std::string key, records::SavedLayout value) {
  auto it = layouts.find(key);
  // An unchanged layout returns before the disk is touched.
  if (it != layouts.end() && it->second == value) return false;
  // With 500 keys held, a new one leaves a map of just itself, while a known key is replaced in
  // place.
  if (layouts.size() >= kMaxSavedLayouts && it == layouts.end()) layouts.clear();
  layouts[std::move(key)] = std::move(value);
  replace_file(core::layouts_json_path(), render_saved_layouts(layouts));
  return true;
}

}  // namespace desktop::workspace
