/*
 * Keeps folded sessions as plain keys in the settings and flips one key per toggle. Drawing and
 * toggling share the same key function, so a key written here is found again by exact match.
 * Opening a session also has the window's lists read again.
 */
#include "desktop/workspace/session_fold.h"

#include <algorithm>

#include "desktop/settings/apply.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

std::string session_fold_key(const SavedTarget& target, const std::string& session) {
  if (const auto* r = std::get_if<RemoteTarget>(&target)) return r->slug + "/" + session;
  return "local/" + session;
}

bool is_session_folded(const std::vector<std::string>& folded, const SavedTarget& target,
                       const std::string& session) {
  return std::ranges::find(folded, session_fold_key(target, session)) != folded.end();
}

void WindowPoll::toggle_session_fold(PollWindow& window, const SavedTarget& target,
                                     const std::string& session, WorkspaceCx& cx) {
  std::string key = session_fold_key(target, session);
  // Read before the update flips the entry: afterwards the answer would be reversed, and folding
  // would start the reads instead of opening.
  bool was_folded =
      is_session_folded(settings::settings(cx.app()).folded_sessions, target, session);
  settings::update_settings(cx.app(),
                            [&](core::Settings& s) { core::toggle_entry(s.folded_sessions, key); });
  // An opened session shows its windows: the lists are read again, of
  // this machine and of the account's others.
  if (was_folded) {
    refresh_local_sessions(window, cx);
    refresh_machine_sessions(window, true, cx);
    refresh_tab_windows(window, cx);
  }
  // Needed on both paths, since folding starts no read.
  cx.notify();
}

}  // namespace desktop::workspace
