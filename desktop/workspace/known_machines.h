// What the window knows of every machine, read from the parts that hold
// it: who this machine is (its share's slug, the account's name for it),
// each machine's name and colour slot, the machines the window knows of and
// looks at, and the road to each one's share. The window makes one for a
// read (`machines()` of each part's interface): it holds the record by
// reference and is valid until the window changes. The colours it assigns
// are the settings' and the links it forgets the machine links' own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/machine.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/workspace/saved_panes.h"

namespace desktop::core {
struct LocalShare;
}  // namespace desktop::core
namespace desktop::ui {
class App;
}  // namespace desktop::ui

namespace desktop::workspace {

struct MachineLinks;
class TabList;

class KnownMachines {
 public:
  using ConnectorFor = std::function<terminal::Connector(const SavedTarget&)>;

  // This machine's share (none while it is not found), the account's
  // machines, the window's tabs, its links and its options' connector.
  KnownMachines(const core::LocalShare* here, const std::vector<records::Machine>& account,
                const TabList& tabs, const std::shared_ptr<MachineLinks>& links,
                const ConnectorFor& connector_for)
      : here_(here), account_(account), tabs_(tabs), links_(links), connector_for_(connector_for) {}

  // This machine's slug once its share reported one; the same, "local"
  // while unknown (the colours' key).
  std::optional<std::string> this_slug() const;
  std::string this_machine_slug() const;
  // This machine's name: the account's for it, else its host's.
  std::string this_machine_name() const;
  // The machine's display name: this machine's, or the remote's name.
  std::string machine_display_name(const SavedTarget& target) const;
  // The account's machines as the control plane last listed them.
  const std::vector<records::Machine>& account_machines() const { return account_; }

  // This machine, the account's machines and those of the window's panes.
  std::vector<std::string> known_slugs() const;
  // A machine's slot of the palette's machine colours (machine_colors.cpp).
  size_t machine_slot(const SavedTarget& target, ui::App& app) const;
  // The colour of every known machine that has none yet goes into
  // machineColors, where it stays.
  void assign_colors(ui::App& app) const;

  // How a machine's share is reached: this machine's by its record (none
  // before it is found), another through the window's links.
  std::optional<terminal::Connector> connector_of(const SavedTarget& target) const;
  // The machines the window looks at: this machine once its share is
  // found, and the focused pane's other machine.
  std::vector<SavedTarget> looked_at() const;
  // The links to the other machines are opened afresh when next needed.
  void forget_links() const;

 private:
  const core::LocalShare* here_;
  const std::vector<records::Machine>& account_;
  const TabList& tabs_;
  const std::shared_ptr<MachineLinks>& links_;
  const ConnectorFor& connector_for_;
};

}  // namespace desktop::workspace
