// The pane state file as the watcher keeps it: its entries loaded once at
// start (state_file.h reads and writes it) and handed back to the panes that
// the poll or a hook event finds again.
#include <algorithm>

#include "qv/watch/pane_state.h"
#include "qv/watch/persist.h"
#include "qv/watch/state_file.h"

namespace qv::watch {

using namespace std::chrono_literals;

void Watcher::loadState() {
  auto file = stateFile_->Read();
  if (!file) return;
  const int64_t now = ms();
  auto panes = restorable(*file, opts_.Socket, now);
  if (!panes) return;
  Hold l(mu_);
  for (auto& [id, p] : *panes) {
    if (p.prompt && !p.prompt->id.empty()) savedPromptIds_(l).insert(p.prompt->id);
    restore_(l)[id] = std::make_unique<SavedPane>(std::move(p));
  }
  restoreSavedAt_ = file->savedAt;
  restoreGap_ = std::max<int64_t>(0, now - file->savedAt);
}

std::vector<SavedPane> Watcher::savedPanes(const Locked& l) {
  std::vector<SavedPane> out;
  for (const auto& [id, ps] : panes_(l)) {
    if (out.size() >= kSavedPanes) break;
    if (!ps->m.agent.empty()) out.push_back(savePane(*ps));
  }
  for (const auto& [id, s] : restore_(l)) {
    if (out.size() >= kSavedPanes) break;
    if (!panes_(l).count(id)) out.push_back(*s);
  }
  std::sort(out.begin(), out.end(),
            [](const SavedPane& a, const SavedPane& b) { return a.id < b.id; });
  return out;
}

void Watcher::Flush() {
  stateFile_->Flush(true);
}

std::map<std::string, std::unique_ptr<SavedPane>> Watcher::takeRestore(
    const std::vector<ListedPane>& rows) {
  std::map<std::string, std::unique_ptr<SavedPane>> taken;
  {
    Hold l(mu_);
    auto& restore = restore_(l);
    if (restore.empty()) return taken;
    for (const auto& row : rows) {
      auto it = restore.find(row.id);
      if (it == restore.end()) continue;
      taken[row.id] = std::move(it->second);
      restore.erase(it);
    }
  }
  if (taken.empty()) return taken;
  stateFile_->MarkDirty();  // the file no longer carries the entries taken
  for (const auto& row : rows) {
    auto it = taken.find(row.id);
    if (it == taken.end()) continue;
    std::optional<TimePoint> start;
    if (!row.tty.empty() && !isShell(row.command)) start = opts_.ProcStart(row.tty);
    if (!keepRestore(*it->second, start, row.command, row.tty, restoreSavedAt_)) taken.erase(it);
  }
  return taken;
}

void Watcher::restoreForHook(const Locked& l, PaneRecord& ps, const std::string& kind,
                             const std::string& agentID, const std::string& sessionID,
                             const std::optional<FoundSubagent>& desc) {
  auto rs = restore_(l).find(ps.id);
  if (rs == restore_(l).end()) return;
  SavedPane& saved = *rs->second;
  if (desc)
    for (auto& item : saved.items)
      if (item.id == agentID && item.description.empty()) {
        item.description = desc->description;
        if (item.type.empty()) item.type = desc->type;
      }
  if (kind == "claude" && !sessionID.empty() && !saved.resumeId.empty()) {
    auto taken = std::move(rs->second);
    restore_(l).erase(rs);
    if (taken->resumeId == sessionID) applyRestore(ps, *taken, restoreGap_);
  }
}

void Watcher::settleRestore(const Locked& l, bool listingOK) {
  if (!listingOK || restoreSettled_(l)) return;
  restoreSettled_(l) = true;
  if (restore_(l).empty()) return;
  restore_(l).clear();
  stateFile_->MarkDirty();
}

}  // namespace qv::watch
