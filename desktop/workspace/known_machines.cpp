// Who each machine of the window is and how it is reached: this machine by
// its share's answer (the account's name for it first), another by the
// account's list and the window's links.
#include "desktop/workspace/known_machines.h"

#include <mutex>
#include <variant>

#include "desktop/core/local/local.h"
#include "desktop/core/share/api.h"
#include "desktop/workspace/machine_links.h"
#include "desktop/workspace/share_reads.h"
#include "desktop/workspace/tab_list.h"

namespace desktop::workspace {

std::optional<std::string> KnownMachines::this_slug() const {
  if (!here_ || here_->version.slug.empty()) return std::nullopt;
  return here_->version.slug;
}

std::string KnownMachines::this_machine_slug() const {
  return this_slug().value_or("local");
}

std::string KnownMachines::this_machine_name() const {
  // The account's name for this machine first.
  if (here_ && !here_->version.slug.empty())
    for (const auto& m : account_)
      if (m.slug == here_->version.slug && !m.name.empty()) return m.name;
  if (here_ && !here_->version.hostname.empty()) return here_->version.hostname;
  return "This machine";
}

std::string KnownMachines::machine_display_name(const SavedTarget& target) const {
  if (const auto* r = std::get_if<RemoteTarget>(&target)) return r->name;
  return this_machine_name();
}

std::optional<terminal::Connector> KnownMachines::connector_of(const SavedTarget& target) const {
  if (is_local(target)) {
    if (!here_) return std::nullopt;
    return ready_connector(core::loopback_client(here_->record));
  }
  return connector_for_(target);
}

std::vector<SavedTarget> KnownMachines::looked_at() const {
  std::vector<SavedTarget> targets;
  if (here_) targets.push_back(LocalTarget{});
  if (auto focused = tabs_.focused_target(); focused && !is_local(focused->first))
    targets.push_back(focused->first);
  return targets;
}

void KnownMachines::forget_links() const {
  std::lock_guard lock(links_->mu);
  links_->by_slug.clear();
}

}  // namespace desktop::workspace
