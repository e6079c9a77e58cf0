/*
 * Serves icons as SVG texts by path, out of tables that map a name to path data. Two tables are
 * parsed from linked-in JSON and the third is written out here; each is built on first use and
 * kept. IconAssets::load() cuts the name out of the path, looks it up in the folder's table and
 * wraps the data with icon_svg(). Paths reach it once install_icon_assets() has made it the app's
 * source.
 */
#include "desktop/theme/icons.h"

#include <fmt/format.h>

#include "base/log.h"
#include "desktop/records/auth.h"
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

// The length comes from the end symbol, so the text needs no closing zero. A text that does not
// parse costs its icons, not the program: the table stays empty. The callers keep the result in a
// static, so the warning comes once.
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

// All or nothing: a single member that is not a string fails the whole text. An empty object is a
// valid, empty table.
base::Result<IconTable> parse_icon_table(std::string_view json) {
  auto value = records::parse_json_value(json);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return base::fail("expected an object");
  IconTable table;
  // A repeated name has kept its last value.
  for (const auto& [name, data] : value->items()) {
    if (!data.is_string()) return base::fail(fmt::format("member \"{}\" is not a string", name));
    table.emplace(name, data.get<std::string>());
  }
  return table;
}

const IconTable& command_icons() {
  // Built once, even with several threads calling, and never changed, so the reference stays good
  // for later use.
  static const IconTable table =
      embedded_table(desktop_command_icons, desktop_command_icons_end, "command icons");
  return table;
}

const IconTable& os_icons() {
  static const IconTable table = embedded_table(desktop_os_icons, desktop_os_icons_end, "os icons");
  return table;
}

const IconTable& control_icons() {
  // A 2-unit frame from (3, 4) to (21, 20), and its divider.
  constexpr std::string_view frame = "M3 4H21V6H3Z M3 18H21V20H3Z M3 4H5V20H3Z M19 4H21V20H19Z ";
  // The frame ends in a space, which parts it from the divider added here. Both dividers run from
  // 11 to 13, centred on 12, the middle of the 24-unit view box.
  static const IconTable table = {
      {"split-right", std::string(frame) + "M11 4H13V20H11Z"},
      {"split-down", std::string(frame) + "M3 11H21V13H3Z"},
  };
  return table;
}

// The data goes between the quotes unescaped, so it must hold no quote or markup characters.
std::string icon_svg(std::string_view path_data) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="{}"/></svg>)",
      path_data);
}

std::optional<std::string> IconAssets::load(std::string_view path) const {
  // The shortest folder prefix, "os/", has three characters, so nothing shorter can match.
  if (path.size() < 3) return std::nullopt;
  // Returned as it is, without the wrapping the table icons get.
  if (path == "ci/spin.svg") return std::string(kSpinnerSvg);
  constexpr std::string_view os_dir = "os/", cmd_dir = "cmdicon/", control_dir = "control/",
                             ext = ".svg";
  if (path.starts_with(control_dir) && path.size() >= control_dir.size() + ext.size() &&
      ends_with_svg(path)) {
    // The condition above ensures at least 8 + 4 characters, so the subtraction cannot wrap.
    // "control/split-down.svg" has 22, which leaves the 10 of "split-down". The other two folders
    // work alike.
    auto name = path.substr(control_dir.size(), path.size() - control_dir.size() - ext.size());
    const IconTable& controls = control_icons();
    // An unknown name falls through; the other prefixes cannot match it, so the answer is no
    // value.
    if (auto it = controls.find(name); it != controls.end()) return icon_svg(it->second);
  }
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

// Trailing slashes do not count, so "cmdicon/" works like "cmdicon". Other folders give an empty
// list, even those load() serves.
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
