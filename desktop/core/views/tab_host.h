// What a family's tab needs of the window that holds it: the window and the
// application, the roads to a machine's share and the machine's name, and
// the window's operations that the tab's view asks for. The window
// implements it; a family makes its tab through it (desktop/<family>/tab.h)
// without knowing the window. Only names of the element layer appear here:
// the families that use the host include it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "desktop/core/views/agent_rows.h"
#include "desktop/core/views/board_tasks.h"
#include "desktop/records/ptys.h"
#include "desktop/records/saved_target.h"
#include "desktop/records/version.h"

namespace desktop::ui {
class App;
class Subscription;
class Window;
using EntityId = uint64_t;
}  // namespace desktop::ui

namespace desktop::records {
struct AgentRecord;
}

namespace desktop::core {

class TabHost {
 public:
  virtual ~TabHost() = default;

  virtual ui::App& app() = 0;
  // The window the tab shows in; none once it is gone.
  virtual ui::Window* window() = 0;
  // The window's road to a machine's share; none when the window has none.
  virtual std::optional<ClientSource> connector_for(const records::SavedTarget& target) = 0;
  // How the poll reaches it: this machine's share by its record (none
  // before it is found), another machine through the window's road.
  virtual std::optional<ClientSource> share_connector(const records::SavedTarget& target) = 0;
  // This machine's display name, or the other machine's name.
  virtual std::string machine_label(const records::SavedTarget& target) const = 0;
  // The machine's slug as graphs name it (this machine's while known).
  virtual std::string machine_slug(const records::SavedTarget& target) const = 0;
  // The agents of the machines other than this one, in the sidebar's rows.
  virtual std::vector<MachineAgents> machine_agents(const records::SavedTarget& target) const = 0;
  // The machine's last version answer, kept until it answers otherwise
  // (a read again that is late or fails does not forget it).
  virtual std::optional<records::VersionReply> last_version(
      const records::SavedTarget& target) const = 0;
  // This machine's share's record and version, once it is found.
  virtual const records::AgentRecord* local_share_record() const = 0;
  virtual std::optional<records::VersionReply> local_share_version() const = 0;

  // f(host, event) on the host, in an update of it, for each event of
  // `type` the view raises, while the subscription and the host live.
  using EventRoad = std::function<void(TabHost&, const void* event)>;
  virtual ui::Subscription listen(ui::EntityId view, std::type_index type, EventRoad f) = 0;
  // (Its type is the element layer's, which the caller includes.)
  template <class E, class F>
  auto listen(ui::EntityId view, F f) {
    return listen(view, std::type_index(typeid(E)),
                  [f](TabHost& host, const void* e) { f(host, *static_cast<const E*>(e)); });
  }
  // Kept as long as the window, past the tab.
  virtual void keep(ui::Subscription subscription) = 0;
  // The options of a view a tab makes, as the window's owner changes them
  // (tests shorten their clocks), by the options' type.
  template <class O>
  void adjust(O& options) {
    adjust_options(typeid(O*), &options);
  }
  virtual void adjust_options(const std::type_info& pointer_type, void* options) = 0;

  // An event of a tab's view that the window answers with its own
  // operations, with the tab's key, by their types.
  template <class K, class E>
  void hand_on(const K& key, ui::EntityId view, const E& event) {
    hand_on_event(typeid(K*), &key, view, typeid(E*), &event);
  }
  virtual void hand_on_event(const std::type_info& key_type, const void* key, ui::EntityId view,
                             const std::type_info& event_type, const void* event) = 0;

  // A machine's ghost-shells tab: the one showing it comes forward, else a
  // new one opens.
  virtual void review_ghosts(const records::SavedTarget& target) = 0;
  // The machine's terminal-slot counts, as a clean-up answered them.
  virtual void store_ptys(const records::SavedTarget& target,
                          std::optional<records::Ptys> ptys) = 0;
  // Opens or focuses the machine's session and selects its window.
  virtual void goto_session_window(const records::SavedTarget& target, const std::string& session,
                                   int64_t window) = 0;
  // Notes for a session window: appended to its Compose draft, the window
  // shown, and its compose box opened there.
  virtual void compose_notes(const records::SavedTarget& target, const std::string& session,
                             int64_t window, const std::string& text) = 0;
};

}  // namespace desktop::core
