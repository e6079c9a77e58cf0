// A pane's history for clients that draw it without attaching, and the look
// of a client's own view.
#include "qv/mux/history.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "base/layout_title.h"
#include "qv/mux/tmux.h"

namespace qv::mux {

std::string PaneHistory::String() const {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return pane + " " + std::to_string(width) + "x" + std::to_string(height) + " alt=" + flag(alt) +
         " mouse=" + flag(mouse) + " history=" + std::to_string(historySize);
}

void to_json(nlohmann::ordered_json& j, const PaneHistory& h) {
  j = base::records::write(h);
}

std::optional<PaneHistory> parseHistoryState(std::string_view answer) {
  std::istringstream words{std::string(answer)};
  std::vector<int> v;
  std::string w;
  while (words >> w) {
    int n = 0;
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
    if (ec != std::errc() || p != w.data() + w.size()) return std::nullopt;
    v.push_back(n);
  }
  if (v.size() != 8) return std::nullopt;
  PaneHistory h;
  h.width = v[0];
  h.height = v[1];
  h.alt = v[2] == 1;
  h.mouse = v[3] == 1;
  h.inMode = v[4] == 1;
  h.historySize = v[5];
  h.cursorX = v[6];
  h.cursorY = v[7];
  return h;
}

bool hasLine(std::string_view text, std::string_view word) {
  for (const auto& line : lines(text))
    if (trim(line) == word) return true;
  return false;
}

std::optional<PaneHistory> Tmux::PaneHistory(const Context& ctx, std::string_view session,
                                             std::string_view pane, int lines) const {
  if (!ValidName(session) || !ValidPaneID(pane)) return std::nullopt;
  auto [own, id] = SplitPaneID(pane);
  if (!own.empty() && own != session) return std::nullopt;
  // Only a pane that the session itself lists: a pane id of another session
  // never reaches the capture.
  Output listed = program_.tmux(
      ctx, {"list-panes", "-s", "-t", "=" + std::string(session) + ":", "-F", "#{pane_id}"});
  if (!listed.ok || !hasLine(listed.out, id)) return std::nullopt;
  const std::string target = program_.paneTarget(session, pane);
  auto answer =
      program_.ask(ctx, target,
                   "#{pane_width} #{pane_height} #{alternate_on} #{mouse_any_flag} #{pane_in_mode} "
                   "#{history_size} #{cursor_x} #{cursor_y}");
  if (!answer) return std::nullopt;
  auto h = parseHistoryState(*answer);
  if (!h) return std::nullopt;
  const int wanted = std::clamp(lines, 1, 10000);
  const int k = std::max(0, std::min(wanted, h->historySize));
  Output capture = program_.tmux(ctx, {"capture-pane", "-p", "-e", "-J", "-S",
                                       k == 0 ? "0" : "-" + std::to_string(k), "-t", target});
  if (!capture.ok) return std::nullopt;
  h->pane = std::string(pane);
  h->text = std::move(capture.out);
  return h;
}

bool Tmux::SetUIMode(const Context& ctx, std::string_view session, std::string_view client,
                     bool on) const {
  if (!views_.grouped() || client.empty() || !ValidName(session) || !ValidClient(client))
    return false;
  const std::string view = ViewNameFor(session, client);
  // Only our own view of this session: a session of the user's that merely
  // bears the view's name keeps its options.
  if (!views_.ownView(ctx, view, session)) return false;
  // A session target that set-option takes exactly: "=<view>:".
  const std::string t = "=" + view + ":";
  // A command each: every word reaches tmux whole, so none can be a ";".
  // The title tells the desktop of each new layout as tmux draws it.
  static constexpr std::pair<const char*, const char*> kOptions[] = {
      {"status", "off"},
      {"mouse", "on"},
      {"set-titles", "on"},
      {"set-titles-string", base::kLayoutTitle}};
  for (const auto& [option, value] : kOptions) {
    const bool set = on ? program_.tmux(ctx, {"set-option", "-t", t, option, value}).ok
                        : program_.tmux(ctx, {"set-option", "-u", "-t", t, option}).ok;
    if (!set) return false;
  }
  return true;
}

}  // namespace qv::mux
