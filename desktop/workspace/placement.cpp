/*
 * Stores a window's placement as JSON and turns it back into opening bounds that suit the displays
 * now present. Saving runs from window_placement_of through save_window_placement, which renders
 * the text and replaces the file. Loading runs the other way: the file is read, parsed, and
 * matched to a display by UUID, and its size is clamped. No state is held in memory between calls,
 * so the writer and the parser must agree on the field names.
 */
#include "desktop/workspace/placement.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/fs.h"
#include "desktop/core/local/home.h"
#include "desktop/records/saved_fields.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

using records::Content;
using records::parse_content;

Placement window_placement_of(const ui::Window& window) {
  Placement p;
  ui::Bounds b = window.restored_bounds();
  p.maximized = window.is_maximized() && !window.is_fullscreen();
  p.x = b.origin.x;
  p.y = b.origin.y;
  p.w = b.size.width;
  p.h = b.size.height;
  // With no readable UUID the field stays empty, is written as null, and later matches only a
  // display that has no UUID either.
  if (auto uuid = window.display_uuid()) p.display = ui::uuid_text(*uuid);
  return p;
}

std::string render_placement(const Placement& p) {
  std::string out;
  out.reserve(128);
  out += "{\n  \"display\": ";
  if (p.display)
    append_json_string(out, *p.display);
  else
    out += "null";
  out += ",\n  \"maximized\": ";
  out += p.maximized ? "true" : "false";
  out += ",\n  \"x\": " + float_json(p.x);
  out += ",\n  \"y\": " + float_json(p.y);
  out += ",\n  \"w\": " + float_json(p.w);
  out += ",\n  \"h\": " + float_json(p.h);
  out += "\n}";
  return out;
}

base::Result<Placement> parse_placement(std::string_view bytes) {
  auto c = parse_content(bytes);
  if (!c) return std::unexpected(c.error());
  // The order matters: the code below reads the fields by index, display at 0, maximized at 1 and
  // the four numbers from 2 on.
  static constexpr std::array<std::string_view, 6> names = {"display", "maximized", "x",
                                                            "y",       "w",         "h"};
  auto f = fields_of(*c, names, 6, "placement");
  if (!f) return std::unexpected(f.error());
  Placement p;
  // A missing display and a null one both leave it empty; any other non-string fails the whole
  // parse.
  if (const Content* d = (*f)[0]; d && d->kind != Content::Kind::Null) {
    if (d->kind != Content::Kind::String) return base::fail("`display` is not a string");
    p.display = d->s;
  }
  auto max = bool_field((*f)[1], "maximized");
  if (!max) return std::unexpected(max.error());
  p.maximized = *max;
  // Same order as the names from index 2: i = 2 reads "w" into p.w.
  float* nums[] = {&p.x, &p.y, &p.w, &p.h};
  for (size_t i = 0; i < 4; ++i) {
    const Content* v = (*f)[2 + i];
    if (!v) return base::fail(fmt::format("missing field `{}`", names[2 + i]));
    auto x = float_value(*v, names[2 + i]);
    if (!x) return std::unexpected(x.error());
    *nums[i] = *x;
  }
  return p;
}

std::string window_file_path() {
  return base::join(core::desktop_dir(), "window.json");
}

bool window_file_exists() {
  struct stat st;
  // Any stat failure counts as no file, not just a missing one.
  return ::stat(window_file_path().c_str(), &st) == 0;
}

void save_window_placement(const Placement& p) {
  replace_file(window_file_path(), render_placement(p));
}

std::optional<ui::DisplayInfo> find_display_by_uuid(const std::vector<ui::DisplayInfo>& displays,
                                                    const std::optional<std::string>& saved) {
  for (const auto& d : displays) {
    if (d.uuid) {
      if (saved && *saved == ui::uuid_text(*d.uuid)) return d;
    } else if (!saved) {
      return d;
    }
  }
  return std::nullopt;
}

OpeningPlacement place_on_displays(const std::optional<Placement>& saved,
                                   const std::vector<ui::DisplayInfo>& displays,
                                   const ui::Bounds& fallback, ui::Size min_size) {
  // Each early return below hands back this unmaximized fallback with no display.
  OpeningPlacement out{false, fallback, std::nullopt};
  if (!saved) return out;
  auto display = find_display_by_uuid(displays, saved->display);
  if (!display) return out;
  // A NaN would pass through the min and max below unchanged.
  for (float v : {saved->x, saved->y, saved->w, saved->h})
    if (!std::isfinite(v)) return out;
  // The minimum first, so a display narrower than it still bounds the size.
  float w = std::min(std::max(saved->w, min_size.width), display->bounds.size.width);
  // With a minimum of 400 and a display 1080 high, 300 becomes 400 and 2000 becomes 1080.
  float h = std::min(std::max(saved->h, min_size.height), display->bounds.size.height);
  out.maximized = saved->maximized;
  out.bounds = {{saved->x, saved->y}, {w, h}};
  out.display = display->id;
  return out;
}

// A read or parse error is dropped and treated like having no saved placement.
OpeningPlacement load_window_placement(const ui::Bounds& fallback, ui::Size min_size) {
  std::optional<Placement> saved;
  if (auto bytes = base::read_file(window_file_path()))
    if (auto p = parse_placement(*bytes)) saved = *p;
  return place_on_displays(saved, ui::displays(), fallback, min_size);
}

}  // namespace desktop::workspace
