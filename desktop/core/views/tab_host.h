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
#include "desktop/core/views/kind_types.h"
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
  // The options of a view a tab of `Kind` makes, as the window's owner
  // changes them (tests shorten their clocks); the kind lists them in its
  // `Adjusts`.
  template <class Kind, class O>
  void adjust(O& options) {
    static_assert(listed<O, Adjusts<Kind>>, "the kind's Adjusts does not list these options");
    adjust_options(typeid(Kind*), typeid(O*), &options);
  }
  // An event of the view of a tab of `Kind` that the window answers with
  // its own operations, with the tab's key; the kind lists it in its
  // `HandsOn`.
  template <class Kind, class E>
  void hand_on(const typename Kind::Key& key, ui::EntityId view, const E& event) {
    static_assert(listed<E, HandsOn<Kind>>, "the kind's HandsOn does not list this event");
    hand_on_event(typeid(Kind*), &key, view, typeid(E*), &event);
  }

 protected:
  // The two calls above with their types erased: the window turns them back
  // into calls of its own overloads, one for each type its kinds list
  // (kind_types.h), so that nothing listed goes unanswered.
  virtual void adjust_options(const std::type_info& kind, const std::type_info& options_type,
                              void* options) = 0;
  virtual void hand_on_event(const std::type_info& kind, const void* key, ui::EntityId view,
                             const std::type_info& event_type, const void* event) = 0;

 public:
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
