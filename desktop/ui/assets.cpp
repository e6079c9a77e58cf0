#include "desktop/ui/assets.h"

#include <cctype>

#include "base/log.h"
#include "desktop/ui/svg_path.h"

namespace desktop::ui {
namespace {

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The attributes of the tag that starts at `at` ("<path d='…'/>"), up to
// its closing ">". Values are taken as written (icons carry no entities).
std::vector<std::pair<std::string_view, std::string_view>> tag_attributes(std::string_view doc,
                                                                          size_t at, size_t* end) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  size_t i = at + 1;
  while (i < doc.size() && !space(doc[i]) && doc[i] != '>' && doc[i] != '/') ++i;
  while (i < doc.size()) {
    while (i < doc.size() && space(doc[i])) ++i;
    if (i >= doc.size() || doc[i] == '>' || doc[i] == '/') break;
    size_t name_start = i;
    while (i < doc.size() && !space(doc[i]) && doc[i] != '=' && doc[i] != '>' && doc[i] != '/') ++i;
    std::string_view name = doc.substr(name_start, i - name_start);
    while (i < doc.size() && space(doc[i])) ++i;
    if (i >= doc.size() || doc[i] != '=') continue;
    ++i;
    while (i < doc.size() && space(doc[i])) ++i;
    if (i >= doc.size() || (doc[i] != '"' && doc[i] != '\'')) break;
    char q = doc[i++];
    size_t close = doc.find(q, i);
    if (close == std::string_view::npos) break;
    out.emplace_back(name, doc.substr(i, close - i));
    i = close + 1;
  }
  size_t gt = doc.find('>', i);
  *end = gt == std::string_view::npos ? doc.size() : gt + 1;
  return out;
}

// "<name" followed by white space, "/" or ">".
bool tag_named(std::string_view doc, size_t at, std::string_view name) {
  if (doc.compare(at + 1, name.size(), name) != 0) return false;
  size_t after = at + 1 + name.size();
  return after < doc.size() && (space(doc[after]) || doc[after] == '/' || doc[after] == '>');
}

base::Result<Bounds> parse_view_box(std::string_view text) {
  float v[4];
  size_t i = 0;
  for (float& x : v) {
    while (i < text.size() && (space(text[i]) || text[i] == ',')) ++i;
    size_t start = i;
    while (i < text.size() && !space(text[i]) && text[i] != ',') ++i;
    std::string part(text.substr(start, i - start));
    char* endp = nullptr;
    x = std::strtof(part.c_str(), &endp);
    if (part.empty() || endp != part.c_str() + part.size())
      return base::fail("bad viewBox \"" + std::string(text) + "\"");
  }
  if (!(v[2] > 0) || !(v[3] > 0)) return base::fail("empty viewBox");
  return Bounds{{v[0], v[1]}, {v[2], v[3]}};
}

}  // namespace

base::Result<VectorImage> parse_vector_image(std::string_view bytes) {
  VectorImage out;
  out.path.fill_rule = Path::FillRule::NonZero;
  size_t first = 0;
  while (first < bytes.size() && space(bytes[first])) ++first;
  if (first >= bytes.size() || bytes[first] != '<') {
    auto p = parse_svg_path(bytes);
    if (!p) return std::unexpected(p.error().wrap("path data"));
    out.path.cmds = std::move(p->cmds);
    return out;
  }
  bool saw_svg = false;
  for (size_t i = bytes.find('<'); i != std::string_view::npos; i = bytes.find('<', i)) {
    size_t end = i + 1;
    if (tag_named(bytes, i, "svg")) {
      saw_svg = true;
      for (auto& [name, value] : tag_attributes(bytes, i, &end))
        if (name == "viewBox") {
          auto vb = parse_view_box(value);
          if (!vb) return std::unexpected(vb.error());
          out.view_box = *vb;
        }
    } else if (tag_named(bytes, i, "path")) {
      for (auto& [name, value] : tag_attributes(bytes, i, &end))
        if (name == "d") {
          auto p = parse_svg_path(value);
          if (!p) return std::unexpected(p.error().wrap("path data"));
          for (auto& c : p->cmds) out.path.cmds.push_back(c);
        }
    }
    i = end;
  }
  if (!saw_svg) return base::fail("no svg element");
  return out;
}

void Assets::set_source(std::shared_ptr<const AssetSource> source) {
  source_ = std::move(source);
  vectors_.clear();
}

std::optional<std::string> Assets::load(std::string_view path) const {
  if (!source_) return std::nullopt;
  return source_->load(path);
}

std::vector<std::string> Assets::list(std::string_view folder) const {
  if (!source_) return {};
  return source_->list(folder);
}

std::shared_ptr<const VectorImage> Assets::vector_image(std::string_view path) {
  std::string key(path);
  if (auto it = vectors_.find(key); it != vectors_.end()) return it->second;
  std::shared_ptr<const VectorImage> image;
  if (auto bytes = load(path)) {
    auto parsed = parse_vector_image(*bytes);
    if (parsed)
      image = std::make_shared<const VectorImage>(std::move(*parsed));
    else
      base::log::warn("assets", "{}: {}", key, parsed.error().text());
  }
  vectors_.emplace(std::move(key), image);
  return image;
}

}  // namespace desktop::ui
