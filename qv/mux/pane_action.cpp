// Select, zoom or unzoom one pane named by a target, and report where it is
// and whether its window ended up zoomed on it.
#include "qv/mux/pane_action.h"

#include <charconv>

#include "qv/mux/action_table.h"
#include "qv/mux/tmux.h"

namespace qv::mux {
namespace {

int leading(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PaneResult& r) {
  j = base::records::write(r);
}

std::optional<PaneRow> findPane(const std::vector<PaneRow>& rows, std::string_view target) {
  if (ValidPaneID(target)) {
    const bool bare = SplitPaneID(target).first.empty();
    for (const auto& r : rows)
      if (r.ID == target || (bare && SplitPaneID(r.ID).second == target)) return r;
    return std::nullopt;
  }
  auto dot = target.find('.');
  int window = leading(target.substr(0, dot));
  int pane = dot == std::string_view::npos ? 0 : leading(target.substr(dot + 1));
  for (const auto& r : rows)
    if (r.Window == window && r.Index == pane) return r;
  return std::nullopt;
}

base::Result<PaneResult> Tmux::RunPane(const Context& ctx, std::string_view session,
                                       std::string_view action, std::string_view target,
                                       std::string_view client) const {
  if (!IsPaneAction(action)) return base::fail("not a pane action");
  PaneResult out;
  auto rows = ListPanes(ctx, session);
  if (!rows) {
    out.Unknown = true;
    return out;
  }
  auto row = findPane(*rows, target);
  if (!row) return base::fail(base::ErrorKind::NotFound, std::string(kNoSuchPane));
  out.ID = row->ID;
  out.Window = row->Window;
  out.Pane = row->Index;
  const std::string t = program_.paneTarget(session, row->ID);

  if (action == "unzoom") {
    if (row->Zoomed && row->Active) program_.tmux(ctx, {"resize-pane", "-Z", "-t", t});
  } else {
    if (views_.grouped() && !client.empty()) {
      const std::string view = ViewNameFor(session, client);
      if (views_.ownView(ctx, view, session))
        program_.tmux(ctx, {"select-window", "-t", "=" + view + ":" + std::to_string(row->Window)});
    }
    if (!program_.tmux(ctx, {"select-pane", "-t", t}).ok)
      return base::fail(base::ErrorKind::NotFound, std::string(kNoSuchPane));
    if (action == "zoom-pane") {
      auto zoomed = program_.ask(ctx, t, "#{window_zoomed_flag}");
      if (!zoomed)
        out.Unknown = true;
      else if (*zoomed == "0")
        program_.tmux(ctx, {"resize-pane", "-Z", "-t", t});
    }
  }

  auto after = ListPanes(ctx, session);
  if (!after) {
    out.Unknown = true;
    return out;
  }
  for (const auto& r : *after)
    if (r.ID == row->ID) out.Zoomed = r.Zoomed && r.Active;
  return out;
}

}  // namespace qv::mux
