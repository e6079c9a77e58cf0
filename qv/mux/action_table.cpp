#include "qv/mux/action_table.h"

#include <algorithm>

#include "qv/mux/mux.h"

namespace qv::mux {

const std::vector<ActionRow>& ActionTable() {
  using enum Step;
  // clang-format off
  static const std::vector<ActionRow> table = {
      // name            tmux                                                           zellij
      {"next-window",   {Command, {"next-window", "-t", "{T}"}},                       {Command, {"go-to-next-tab"}}},
      {"prev-window",   {Command, {"previous-window", "-t", "{T}"}},                   {Command, {"go-to-previous-tab"}}},
      {"new-window",    {Command, {"new-window", "-t", "{T}", "-c", "#{pane_current_path}"}},
                                                                                       {Command, {"new-tab"}}},
      {"close-window",  {Command, {"kill-window", "-t", "{T}"}},                       {Command, {"close-tab"}}},
      {"goto-window",   {Command, {"select-window", "-t", "{T}{n}"}},                  {Command, {"go-to-tab", "{n}"}}},
      // The name after "--", so that a name beginning with "-" is not read as an option.
      {"rename-window", {Command, {"rename-window", "-t", "{T}", "--", "{arg}"}},      {Command, {"rename-tab", "--", "{arg}"}}},
      {"next-pane",     {Command, {"select-pane", "-t", "{T}.+"}},                     {Command, {"focus-next-pane"}}},
      {"zoom",          {Command, {"resize-pane", "-t", "{T}", "-Z"}},                 {Command, {"toggle-fullscreen"}}},
      {"split-right",   {Command, {"split-window", "-t", "{T}", "-h", "-c", "#{pane_current_path}"}},
                                                                                       {Command, {"new-pane", "-d", "right"}}},
      {"split-down",    {Command, {"split-window", "-t", "{T}", "-v", "-c", "#{pane_current_path}"}},
                                                                                       {Command, {"new-pane", "-d", "down"}}},
      {"close-pane",    {Command, {"kill-pane", "-t", "{T}"}},                         {Command, {"close-pane"}}},
      {"scroll-up",     {ScrollUp},                                                    {ScrollUp}},
      {"scroll-down",   {ScrollDown},                                                  {ScrollDown}},
      {"scroll-end",    {ScrollEnd},                                                   {Quiet, {"scroll-to-bottom"}}},
      {"detach",        {Command, {"detach-client", "-s", "={view}"}},                 {Command, {"detach"}}, true},
      {"zoom-pane",     {ZoomPane},                                                    {}},
      {"select-pane",   {SelectPane},                                                  {}},
      {"unzoom",        {Unzoom},                                                      {}},
  };
  // clang-format on
  return table;
}

const ActionRow* FindAction(std::string_view name) {
  const auto& table = ActionTable();
  auto it =
      std::find_if(table.begin(), table.end(), [&](const ActionRow& r) { return r.name == name; });
  return it == table.end() ? nullptr : &*it;
}

bool IsPaneAction(std::string_view name) {
  const ActionRow* row = FindAction(name);
  if (!row) return false;
  Step s = row->tmux.step;
  return s == Step::SelectPane || s == Step::ZoomPane || s == Step::Unzoom;
}

const std::vector<Action>& AllActions() {
  static const std::vector<Action> all = [] {
    std::vector<Action> names;
    for (const auto& row : ActionTable()) names.emplace_back(row.name);
    return names;
  }();
  return all;
}

std::vector<std::string> ActionCommand(const std::vector<std::string_view>& words,
                                       const ActionFill& fill) {
  const std::pair<std::string_view, const std::string*> values[] = {
      {"{T}", &fill.T}, {"{view}", &fill.view}, {"{n}", &fill.n}, {"{arg}", &fill.arg}};
  std::vector<std::string> out;
  out.reserve(words.size());
  for (std::string_view word : words) {
    std::string w;
    for (size_t i = 0; i < word.size();) {
      bool filled = false;
      if (word[i] == '{') {
        for (const auto& [key, value] : values) {
          if (word.substr(i, key.size()) != key) continue;
          w += *value;
          i += key.size();
          filled = true;
          break;
        }
      }
      if (!filled) w += word[i++];
    }
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace qv::mux
