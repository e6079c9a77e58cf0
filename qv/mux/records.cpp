// The JSON form of the records that the share serves: keys in their order,
// optional keys left out when empty.
#include "base/record.h"
#include "base/wire/panes.h"
#include "base/wire/sessions.h"
#include "base/wire/windows.h"
#include "qv/mux/mux.h"
#include "qv/mux/panes.h"

// A session as the desktop reads it (base/wire/sessions.h).
template <>
struct base::records::Decl<qv::mux::SessionInfo> {
  static constexpr auto fields = base::wire::session_info_fields<qv::mux::SessionInfo>();
};

// A window as the share writes it (base/wire/windows.h); its forge, a
// record of its own, follows.
template <>
struct base::records::Decl<qv::mux::WindowInfo> {
  static constexpr auto fields = base::wire::window_share_fields<qv::mux::WindowInfo>();
};

// A pane's box, then its window's size (base/wire/panes.h).
template <>
struct base::records::Decl<qv::mux::PaneGeometry> {
  using R = qv::mux::PaneGeometry;
  static constexpr auto fields =
      std::tuple_cat(base::wire::pane_box_fields<R>(), base::wire::pane_window_fields<R>());
};

namespace qv::mux {

void to_json(nlohmann::ordered_json& j, const SessionInfo& s) {
  j = base::records::write(s);
}

void to_json(nlohmann::ordered_json& j, const WindowInfo& w) {
  j = base::records::write(w);
  if (w.forge) j["forge"] = *w.forge;
}

void to_json(nlohmann::ordered_json& j, const PaneGeometry& g) {
  j = base::records::write(g);
}

void to_json(nlohmann::ordered_json& j, const PaneRow& r) {
  j = nlohmann::ordered_json{{"window", r.Window},
                             {"windowId", r.WindowID},
                             {"windowName", r.WindowName},
                             {"index", r.Index},
                             {"id", r.ID},
                             {"active", r.Active}};
  if (!r.Command.empty()) j["command"] = r.Command;
  if (!r.Icon.empty()) j["icon"] = r.Icon;
  if (!r.Agent.empty()) j["agent"] = r.Agent;
  if (!r.State.empty()) j["state"] = r.State;
  if (!r.Title.empty()) j["title"] = r.Title;
  if (r.Geometry) j["geometry"] = *r.Geometry;
  if (r.Zoomed) j["zoomed"] = true;
}

void to_json(nlohmann::ordered_json& j, const PaneLocation& l) {
  j = nlohmann::ordered_json{{"session", l.Session},
                             {"window", l.Window},
                             {"windowName", l.WindowName},
                             {"pane", l.Pane},
                             {"paneId", l.ID}};
}

}  // namespace qv::mux
