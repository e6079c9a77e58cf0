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

// A window as the share writes it (base/wire/windows.h), its forge last.
template <>
struct base::records::Decl<qv::mux::Forge> {
  using R = qv::mux::Forge;
  // Each key's member, by name.
  struct Names {
    static constexpr auto kind = &R::Kind;
    static constexpr auto host = &R::Host;
    static constexpr auto path = &R::Path;
  };
  static constexpr auto fields = base::wire::forge_fields<Names>();
};
template <>
struct base::records::Decl<qv::mux::WindowInfo> {
  using R = qv::mux::WindowInfo;
  static constexpr auto fields =
      std::tuple_cat(base::wire::window_share_fields<R>(), base::wire::window_forge_field<R>());
};

// A pane's box, then its window's size (base/wire/panes.h).
template <>
struct base::records::Decl<qv::mux::PaneGeometry> {
  using R = qv::mux::PaneGeometry;
  static constexpr auto fields =
      std::tuple_cat(base::wire::pane_box_fields<R>(), base::wire::pane_window_fields<R>());
};

// A pane row, every field, in the share's order (base/wire/panes.h).
namespace qv::mux {
namespace {
struct PaneRowNames {
  using R = PaneRow;
  static constexpr auto window = &R::Window;
  static constexpr auto windowId = &R::WindowID;
  static constexpr auto windowName = &R::WindowName;
  static constexpr auto index = &R::Index;
  static constexpr auto id = &R::ID;
  static constexpr auto active = &R::Active;
  static constexpr auto command = &R::Command;
  static constexpr auto icon = &R::Icon;
  static constexpr auto agent = &R::Agent;
  static constexpr auto state = &R::State;
  static constexpr auto title = &R::Title;
  static constexpr auto geometry = &R::Geometry;
  static constexpr auto zoomed = &R::Zoomed;
};
}  // namespace
}  // namespace qv::mux

template <>
struct base::records::Decl<qv::mux::PaneRow> {
  static constexpr auto fields = base::wire::pane_row_share_fields<qv::mux::PaneRowNames>();
};

namespace qv::mux {

void to_json(nlohmann::ordered_json& j, const SessionInfo& s) {
  j = base::records::write(s);
}

void to_json(nlohmann::ordered_json& j, const WindowInfo& w) {
  j = base::records::write(w);
}

void to_json(nlohmann::ordered_json& j, const PaneGeometry& g) {
  j = base::records::write(g);
}

void to_json(nlohmann::ordered_json& j, const PaneRow& r) {
  j = base::records::write(r);
}

void to_json(nlohmann::ordered_json& j, const PaneLocation& l) {
  j = nlohmann::ordered_json{{"session", l.Session},
                             {"window", l.Window},
                             {"windowName", l.WindowName},
                             {"pane", l.Pane},
                             {"paneId", l.ID}};
}

}  // namespace qv::mux
