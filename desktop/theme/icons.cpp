#include "desktop/theme/icons.h"

#include <fmt/format.h>

#include <cstdint>

#include "base/log.h"
#include "desktop/ui/app.h"

// The two JSON texts, linked in by icons/embed.S.
extern "C" {
extern const char desktop_command_icons[];
extern const char desktop_command_icons_end[];
extern const char desktop_os_icons[];
extern const char desktop_os_icons_end[];
}

namespace desktop::theme {
namespace {

bool json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A reader of the one shape these files have: an object of strings.
struct Reader {
  std::string_view text;
  size_t at = 0;

  void skip_space() {
    while (at < text.size() && json_space(text[at])) ++at;
  }
  std::unexpected<base::Error> error(std::string_view what) const {
    return base::fail(fmt::format("{} at byte {}", what, at));
  }
  bool hex4(uint32_t* out) {
    if (text.size() - at < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text[at + i];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    at += 4;
    *out = v;
    return true;
  }
  // A string at `at` (which holds its opening quote).
  base::Result<std::string> string() {
    std::string out;
    ++at;
    while (true) {
      if (at >= text.size()) return error("unterminated string");
      char c = text[at];
      if (c == '"') {
        ++at;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return error("control character in a string");
      if (c != '\\') {
        out += c;
        ++at;
        continue;
      }
      if (++at >= text.size()) return error("unterminated string");
      char e = text[at++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(&cp)) return error("bad \\u escape");
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (text.substr(at, 2) != "\\u") return error("lone surrogate");
            at += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return error("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          --at;
          return error("bad escape");
      }
    }
  }
};

IconTable embedded_table(const char* begin, const char* end, std::string_view what) {
  auto table = parse_icon_table(std::string_view(begin, static_cast<size_t>(end - begin)));
  if (table) return std::move(*table);
  base::log::warn("icons", "{}: {}", what, table.error().text());
  return {};
}

bool ends_with_svg(std::string_view path) {
  return path.ends_with(".svg");
}

}  // namespace

base::Result<IconTable> parse_icon_table(std::string_view json) {
  Reader r{json};
  IconTable table;
  r.skip_space();
  if (r.at >= json.size() || json[r.at] != '{') return r.error("expected an object");
  ++r.at;
  r.skip_space();
  if (r.at < json.size() && json[r.at] == '}') {
    ++r.at;
  } else {
    while (true) {
      r.skip_space();
      if (r.at >= json.size() || json[r.at] != '"') return r.error("expected a member name");
      auto name = r.string();
      if (!name) return std::unexpected(name.error());
      r.skip_space();
      if (r.at >= json.size() || json[r.at] != ':') return r.error("expected ':'");
      ++r.at;
      r.skip_space();
      if (r.at >= json.size() || json[r.at] != '"')
        return r.error(fmt::format("member \"{}\" is not a string", *name));
      auto value = r.string();
      if (!value) return std::unexpected(value.error());
      // A repeated name keeps its last value, as JSON readers commonly do.
      table.insert_or_assign(std::move(*name), std::move(*value));
      r.skip_space();
      if (r.at < json.size() && json[r.at] == ',') {
        ++r.at;
        continue;
      }
      if (r.at < json.size() && json[r.at] == '}') {
        ++r.at;
        break;
      }
      return r.error("expected ',' or '}'");
    }
  }
  r.skip_space();
  if (r.at != json.size()) return r.error("trailing characters");
  return table;
}

const IconTable& command_icons() {
  static const IconTable table =
      embedded_table(desktop_command_icons, desktop_command_icons_end, "command icons");
  return table;
}

const IconTable& os_icons() {
  static const IconTable table = embedded_table(desktop_os_icons, desktop_os_icons_end, "os icons");
  return table;
}

std::string icon_svg(std::string_view path_data) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="{}"/></svg>)",
      path_data);
}

std::optional<std::string> IconAssets::load(std::string_view path) const {
  if (path.size() < 3) return std::nullopt;
  if (path == "ci/spin.svg") return std::string(kSpinnerSvg);
  constexpr std::string_view os_dir = "os/", cmd_dir = "cmdicon/", ext = ".svg";
  if (path.starts_with(os_dir) && path.size() >= os_dir.size() + ext.size() &&
      ends_with_svg(path)) {
    auto name = path.substr(os_dir.size(), path.size() - os_dir.size() - ext.size());
    const IconTable& os = os_();
    if (auto it = os.find(name); it != os.end()) return icon_svg(it->second);
  }
  if (path.starts_with(cmd_dir) && path.size() >= cmd_dir.size() + ext.size() &&
      ends_with_svg(path)) {
    auto name = path.substr(cmd_dir.size(), path.size() - cmd_dir.size() - ext.size());
    const IconTable& commands = commands_();
    if (auto it = commands.find(name); it != commands.end()) return icon_svg(it->second);
  }
  return std::nullopt;
}

std::vector<std::string> IconAssets::list(std::string_view folder) const {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  if (folder != "cmdicon") return {};
  const IconTable& commands = commands_();
  std::vector<std::string> out;
  out.reserve(commands.size());
  for (const auto& [name, data] : commands)
    out.push_back(fmt::format("{}{}.svg", "cmdicon/", name));
  return out;
}

void install_icon_assets(ui::App& app) {
  app.assets().set_source(std::make_shared<IconAssets>());
}

}  // namespace desktop::theme
