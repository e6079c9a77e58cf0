/*
 * Turns the run records into lookup tables by pane key and, in the other direction, writes
 * conversation ids back into the records. Both directions start from a fresh Runs() and keep
 * nothing between calls. Writes go through Update one run at a time, so a run that fails does not
 * stop the rest.
 */
#include "qv/orch/keyed.h"

namespace qv::orch {

KeyTables KeyedOver(const std::vector<Run>& runs) {
  KeyTables t;
  auto note = [&](const std::string& key, const std::string& run, const std::string& kind,
                  const std::string& conv) {
    t.runs[key].push_back(run);
    if (!conv.empty() && !t.convs.contains(key)) t.convs[key] = KeyConv{kind, conv};
  };
  for (const auto& r : runs) {
    if (!r.CoordinatorKey.empty()) note(r.CoordinatorKey, r.ID, "", r.CoordinatorConv);
    for (const auto& w : r.Workers)
      if (w.Machine.empty() && !w.Key.empty()) note(w.Key, r.ID, w.Agent, w.Conv);
  }
  return t;
}

namespace {

// Sets the members' conversations from the table; whether any changed.
bool noteIn(Run& r, const std::map<std::string, std::string>& byKey) {
  auto now = [&](const std::string& key, std::string& conv) {
    if (key.empty()) return false;
    auto it = byKey.find(key);
    // An empty id in the table never erases a known conversation.
    if (it == byKey.end() || it->second.empty() || it->second == conv) return false;
    conv = it->second;
    return true;
  };
  bool changed = now(r.CoordinatorKey, r.CoordinatorConv);
  // The |= does not short-circuit, so later workers are still updated after one has changed.
  for (auto& w : r.Workers)
    if (w.Machine.empty()) changed |= now(w.Key, w.Conv);
  return changed;
}

}  // namespace

std::vector<std::string> NoteConversations(const std::map<std::string, std::string>& byKey) {
  std::vector<std::string> out;
  if (byKey.empty()) return out;
  // r is a copy: noteIn edits it only to learn whether the record needs writing.
  for (Run r : Runs()) {
    if (r.Retired != 0 || !noteIn(r, byKey)) continue;
    // Read again under the run's lock: a verb may have changed it since.
    auto up = Update(r.ID, [&](Run& fresh) -> base::Status {
      if (!noteIn(fresh, byKey)) return base::fail("unchanged");
      return {};
    });
    if (up) out.push_back(r.ID);
  }
  return out;
}

KeyTables Keyed() {
  return KeyedOver(Runs());
}

}  // namespace qv::orch
