/*
 * Picks from borrowed lists the sessions to ask for windows, and tells whether a kept item still
 * names a listed one. Local sessions go in first, then those of machines that are up; both pass
 * through one lambda that drops folded sessions by the key session_fold_key builds.
 */
#include "desktop/workspace/machine_sessions.h"

#include <algorithm>

namespace desktop::workspace {

namespace {

// A null list holds nothing, so an input without fold lists has nothing folded.
bool holds(const std::vector<std::string>* list, std::string_view key) {
  return list && std::find(list->begin(), list->end(), key) != list->end();
}

}  // namespace

std::string session_fold_key(const SavedTarget& target, std::string_view session) {
  if (const auto* r = std::get_if<RemoteTarget>(&target))
    return r->slug + "/" + std::string(session);
  return "local/" + std::string(session);
}

std::vector<SessionItem> session_work_list(const SessionWorkInput& in) {
  std::vector<SessionItem> out;
  auto add = [&](SavedTarget target, const std::string& session) {
    if (holds(in.folded_sessions, session_fold_key(target, session))) return;
    out.push_back({std::move(target), session});
  };
  // A null `local` also turns off the skip of `local_slug` below, so this machine's account entry
  // is then treated like the others.
  if (in.local && !holds(in.folded_machines, "local"))
    for (const auto& s : *in.local) add(LocalTarget{}, s.name);
  if (!in.others || !in.machines) return out;
  for (const auto& m : *in.machines) {
    if (!records::is_up(m)) continue;
    // This machine is listed too when it is on the account; its sessions
    // are asked above, through its own share.
    if (in.local && !in.local_slug.empty() && m.slug == in.local_slug) continue;
    if (holds(in.folded_machines, m.slug)) continue;
    for (const auto& s : m.sessions) add(RemoteTarget{m.slug, m.name}, s.name);
  }
  return out;
}

bool session_still_listed(const SessionItem& item, const std::vector<records::SessionInfo>& local,
                          const std::vector<records::Machine>& machines) {
  if (is_local(item.target))
    return std::any_of(local.begin(), local.end(),
                       [&](const auto& s) { return s.name == item.session; });
  // Slug and name must both match, so the kept items of a renamed machine stop matching; whether
  // it is up is not looked at.
  const auto& r = std::get<RemoteTarget>(item.target);
  for (const auto& m : machines)
    if (m.slug == r.slug && m.name == r.name)
      for (const auto& s : m.sessions)
        if (s.name == item.session) return true;
  return false;
}

}  // namespace desktop::workspace
