// The icons the program carries: a command's icon (the program running in
// a pane) and an operating system's icon (a machine in the sidebar), each
// SVG path data on a 24 by 24 grid, and the CI spinner. Views draw them by
// asset path through the app's one asset source: "cmdicon/<name>.svg",
// "os/<name>.svg", "ci/spin.svg", and the program's own controls
// ("control/<name>.svg"), drawn as shapes rather than characters that a
// font may lack.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/string_hash.h"
#include "desktop/ui/assets.h"

namespace desktop::ui {
class App;
}

namespace desktop::theme {

// Icon name to its path data. Lookups are exact and case-sensitive.
using IconTable = std::unordered_map<std::string, std::string, base::StringHash, std::equal_to<>>;

// A JSON object whose members are all strings, with nothing but white
// space (space, tab, CR, LF) after it ("trailing characters" otherwise).
// The compose drafts file has the same form.
base::Result<IconTable> parse_icon_table(std::string_view json);

// The tables built into the program, read on first use (from any thread;
// a second user waits for the first) and kept for the life of the process.
// One that does not read is logged once and is empty.
const IconTable& command_icons();
const IconTable& os_icons();

// The spinner: a three-quarter ring stroked on a 12 by 12 grid.
inline constexpr std::string_view kSpinnerSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 12 12">)"
    R"(<path d="M6 1.25 A4.75 4.75 0 1 1 1.25 6" fill="none" stroke="#000" stroke-width="2"/>)"
    R"(</svg>)";

// The controls' path data on 24 by 24: "split-right" (a frame halved
// across), "split-down" (halved along).
const IconTable& control_icons();

// The document an icon's path data is drawn from: one path on 24 by 24,
// painted in the element's colour.
std::string icon_svg(std::string_view path_data);

// Answers the three kinds of path from the tables; lists "cmdicon" only.
// The tables are reached through the two functions given, so that nothing
// is read before a path needs it.
class IconAssets : public ui::AssetSource {
 public:
  using Table = std::function<const IconTable&()>;
  explicit IconAssets(Table commands = command_icons, Table os = os_icons)
      : commands_(std::move(commands)), os_(std::move(os)) {}
  std::optional<std::string> load(std::string_view path) const override;
  // "cmdicon/<name>.svg" for every command icon, in the table's order, when
  // the folder is "cmdicon" (any number of trailing "/"); else nothing.
  std::vector<std::string> list(std::string_view folder) const override;

 private:
  Table commands_, os_;
};

// Makes the icons the app's asset source. Called once at start-up.
void install_icon_assets(ui::App& app);

}  // namespace desktop::theme
