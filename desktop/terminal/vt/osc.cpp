// The operating system commands libvterm leaves to us: hyperlinks (OSC 8),
// clipboard writes (OSC 52), colours set and queried by the program (OSC 4,
// 10-12, 104, 110-112).
#include "desktop/terminal/vt/osc.h"

#include <charconv>
#include <cstdio>

#include "base/encoding.h"

namespace desktop::terminal {

namespace {

// Hyperlink targets longer than this are not attached; the table of all
// targets stops growing past kMaxLinkBytes (a program cannot make the
// terminal hold unbounded text through links).
constexpr size_t kMaxUri = 8192;
constexpr size_t kMaxLinkBytes = 16u << 20;

std::optional<uint32_t> parse_uint(std::string_view s) {
  uint32_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One component of 1 to 4 hex digits, scaled to 8 bits.
std::optional<uint8_t> component(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int h = base::hex_value(c);
    if (h < 0) return std::nullopt;
    v = v * 16 + uint32_t(h);
  }
  uint32_t max = (1u << (4 * s.size())) - 1;
  return uint8_t((v * 255 + max / 2) / max);
}

// "rgb:r/g/b" or "#rgb" with 1 to 4 digits a component.
std::optional<Rgb> parse_color_spec(std::string_view s) {
  if (s.starts_with("rgb:")) {
    s.remove_prefix(4);
    size_t a = s.find('/');
    size_t b = a == std::string_view::npos ? a : s.find('/', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    auto r = component(s.substr(0, a)), g = component(s.substr(a + 1, b - a - 1)),
         bl = component(s.substr(b + 1));
    if (!r || !g || !bl) return std::nullopt;
    return Rgb{*r, *g, *bl};
  }
  if (s.starts_with("#") && s.size() > 1 && (s.size() - 1) % 3 == 0 && s.size() <= 13) {
    size_t n = (s.size() - 1) / 3;
    auto r = component(s.substr(1, n)), g = component(s.substr(1 + n, n)),
         bl = component(s.substr(1 + 2 * n, n));
    if (!r || !g || !bl) return std::nullopt;
    return Rgb{*r, *g, *bl};
  }
  return std::nullopt;
}

std::string rgb_reply(std::string_view prefix, Rgb c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgb:%04x/%04x/%04x", c.r * 257, c.g * 257, c.b * 257);
  return "\x1b]" + std::string(prefix) + buf + "\x1b\\";
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? p : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

}  // namespace

bool OscState::handle(std::string_view command) {
  size_t semi = command.find(';');
  auto number = parse_uint(command.substr(0, semi));
  if (!number) return false;
  std::string_view rest =
      semi == std::string_view::npos ? std::string_view() : command.substr(semi + 1);
  switch (*number) {
    case 8:
      open_link(rest);
      return true;
    case 52:
      clipboard(rest);
      return true;
    case 4:
      palette_colors(rest);
      return true;
    case 10:
    case 11:
    case 12:
      dynamic_colors(rest, int(*number));
      return true;
    case 104:
      if (rest.empty()) {
        for (int i = 0; i < 256; ++i) colors_[i].reset();
      } else {
        for (auto p : split(rest, ';'))
          if (auto i = parse_uint(p); i && *i < 256) colors_[*i].reset();
      }
      return true;
    case 110:
    case 111:
    case 112:
      colors_[kForeground + (*number - 110)].reset();
      return true;
  }
  return false;
}

void OscState::reset() {
  active_link_ = 0;
  for (auto& c : colors_) c.reset();
}

void OscState::announce_title() const {
  if (title_.empty()) {
    emit(event::ResetTitle{});
  } else {
    emit(event::Title{title_});
  }
}

void OscState::palette_colors(std::string_view rest) {
  auto parts = split(rest, ';');
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    auto index = parse_uint(parts[i]);
    if (!index || *index > 255) continue;
    if (parts[i + 1] == "?") {
      std::string prefix = "4;" + std::to_string(*index) + ";";
      emit(event::ColorRequest{uint16_t(*index), [prefix](Rgb c) { return rgb_reply(prefix, c); }});
    } else if (auto c = parse_color_spec(parts[i + 1])) {
      colors_[*index] = *c;
    }
  }
}

void OscState::dynamic_colors(std::string_view rest, int first) {
  // Each further parameter names the next dynamic colour.
  int k = 0;
  for (auto spec : split(rest, ';')) {
    int which = first + k++;
    if (which > 12) break;
    uint16_t index = uint16_t(kForeground + (which - 10));
    if (spec == "?") {
      std::string prefix = std::to_string(which) + ";";
      emit(event::ColorRequest{index, [prefix](Rgb c) { return rgb_reply(prefix, c); }});
    } else if (auto c = parse_color_spec(spec)) {
      colors_[index] = *c;
    }
  }
}

void OscState::open_link(std::string_view rest) {
  size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return;
  std::string_view params = rest.substr(0, semi);
  std::string_view uri = rest.substr(semi + 1);
  if (uri.empty() || uri.size() > kMaxUri) {
    active_link_ = 0;
    return;
  }
  std::string id;
  for (auto kv : split(params, ':'))
    if (kv.starts_with("id=")) id = std::string(kv.substr(3));
  if (id.empty()) {
    // Without an id every opening is a link of its own.
    active_link_ = add_link("", uri, uri.size());
    return;
  }
  std::string key = id + '\0' + std::string(uri);
  auto it = link_index_.find(key);
  if (it != link_index_.end()) {
    active_link_ = it->second;
    return;
  }
  active_link_ = add_link(std::move(id), uri, key.size());
  if (active_link_) link_index_.emplace(std::move(key), active_link_);
}

uint32_t OscState::add_link(std::string id, std::string_view uri, size_t bytes) {
  if (link_bytes_ + bytes > kMaxLinkBytes) return 0;
  links_.push_back({std::move(id), std::string(uri)});
  link_bytes_ += bytes;
  return uint32_t(links_.size());
}

void OscState::clipboard(std::string_view rest) {
  size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return;
  std::string_view kinds = rest.substr(0, semi);
  std::string_view data = rest.substr(semi + 1);
  char kind = kinds.empty() ? 'c' : kinds.front();
  if (data == "?") {
    emit(event::ClipboardLoad{kind});
    return;
  }
  auto text = base::base64_decode(data);
  if (!text) return;
  emit(event::ClipboardStore{kind, std::move(*text)});
}

}  // namespace desktop::terminal
