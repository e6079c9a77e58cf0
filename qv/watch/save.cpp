// The pane state file as the watcher keeps it: its entries loaded once at
// start (state_file.h reads and writes it) and handed back to the panes that
// the poll or a hook event finds again.
#include <algorithm>

#include "qv/watch/pane_book.h"
#include "qv/watch/pane_restore.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/persist.h"
#include "qv/watch/state_file.h"

namespace qv::watch {

using namespace std::chrono_literals;

// The snapshot callback takes the book's lock itself and pairs the entries with the book's clock.
// load() runs last because it reads through file_, so file_ must exist by then.
PaneRestore::PaneRestore(PaneBook& book)
    : book_(book), socket_(book.opts().Socket), procStart_(book.opts().ProcStart) {
  file_ = std::make_unique<StateFile>(book.opts().StatePath, socket_, [this] {
    Hold l(book_.lock());
    return std::pair{collect(l), book_.ms()};
  });
  load();
}

void PaneRestore::load() {
  auto file = file_->Read();
  if (!file) return;
  const int64_t now = book_.ms();
  auto panes = restorable(*file, socket_, now);
  if (!panes) return;
  Hold l(book_.lock());
  for (auto& [id, p] : *panes) {
    // These ids are only ever added, so served() still answers for a prompt after take(),
    // forHook() or settle() has dropped its entry.
    if (p.prompt && !p.prompt->id.empty()) servedIds_(l).insert(p.prompt->id);
    entries_(l)[id] = std::make_unique<SavedPane>(std::move(p));
  }
  savedAt_ = file->savedAt;
  // A clock that went back must not give a negative gap: saved at 5000 and loaded at 4000 gives 0,
  // loaded at 9000 gives 4000.
  gap_ = std::max<int64_t>(0, now - file->savedAt);
}

void PaneRestore::Start() {
  file_->Start();
}

void PaneRestore::Stop() {
  file_->Stop();
}

void PaneRestore::MarkDirty() {
  file_->MarkDirty();
}

void PaneRestore::give(PaneRecord& ps, const SavedPane& saved) const {
  applyRestore(ps, saved, gap_);
}

// The pointer belongs to entries_ and dies when take(), forHook() or settle() removes the entry,
// so use it only under the lock.
const SavedPane* PaneRestore::saved(const Locked& l, const std::string& pane) {
  auto rs = entries_(l).find(pane);
  return rs == entries_(l).end() ? nullptr : rs->second.get();
}

bool PaneRestore::served(const Locked& l, const std::string& promptID) {
  return servedIds_(l).count(promptID) > 0;
}

// Live panes come first and share the kSavedPanes limit with entries no pane has claimed yet. Any
// pane in the book hides its saved entry, even one whose agent is empty and which is not written
// itself.
std::vector<SavedPane> PaneRestore::collect(const Locked& l) {
  std::vector<SavedPane> out;
  for (const auto& [id, ps] : book_.panes(l)) {
    if (out.size() >= kSavedPanes) break;
    if (!ps->m.agent.empty()) out.push_back(savePane(*ps));
  }
  for (const auto& [id, s] : entries_(l)) {
    if (out.size() >= kSavedPanes) break;
    if (!book_.panes(l).count(id)) out.push_back(*s);
  }
  std::sort(out.begin(), out.end(),
            [](const SavedPane& a, const SavedPane& b) { return a.id < b.id; });
  return out;
}

void PaneRestore::Flush() {
  file_->Flush(true);
}

// Works in two steps: matching entries move out under the lock, then procStart_ and keepRestore
// judge them with the lock released. An entry that keepRestore refuses is gone for good, as it has
// already left entries_.
std::map<std::string, std::unique_ptr<SavedPane>> PaneRestore::take(
    const std::vector<ListedPane>& rows) {
  std::map<std::string, std::unique_ptr<SavedPane>> taken;
  {
    Hold l(book_.lock());
    auto& restore = entries_(l);
    if (restore.empty()) return taken;
    for (const auto& row : rows) {
      auto it = restore.find(row.id);
      if (it == restore.end()) continue;
      taken[row.id] = std::move(it->second);
      restore.erase(it);
    }
  }
  if (taken.empty()) return taken;
  file_->MarkDirty();  // the file no longer carries the entries taken
  for (const auto& row : rows) {
    auto it = taken.find(row.id);
    if (it == taken.end()) continue;
    std::optional<TimePoint> start;
    // Without a tty, or with a shell in front, start stays empty and keepRestore decides without
    // it.
    if (!row.tty.empty() && !isShell(row.command)) start = procStart_(row.tty);
    if (!keepRestore(*it->second, start, row.command, row.tty, savedAt_)) taken.erase(it);
  }
  return taken;
}

void PaneRestore::forHook(const Locked& l, PaneRecord& ps, const std::string& kind,
                          const std::string& agentID, const std::string& sessionID,
                          const std::optional<FoundSubagent>& desc) {
  auto rs = entries_(l).find(ps.id);
  if (rs == entries_(l).end()) return;
  SavedPane& saved = *rs->second;
  if (desc)
    for (auto& item : saved.items)
      if (item.id == agentID && item.description.empty()) {
        item.description = desc->description;
        if (item.type.empty()) item.type = desc->type;
      }
  // The first such hook uses up the entry whether or not it matches: saved "a" against session "b"
  // erases it and restores nothing.
  if (kind == "claude" && !sessionID.empty() && !saved.resumeId.empty()) {
    auto taken = std::move(rs->second);
    entries_(l).erase(rs);
    if (taken->resumeId == sessionID) applyRestore(ps, *taken, gap_);
  }
}

// Acts once, on the first good listing. Entries still unclaimed then are dropped, and as only
// load() fills entries_, later take() calls return early.
void PaneRestore::settle(const Locked& l, bool listingOK) {
  if (!listingOK || settled_(l)) return;
  settled_(l) = true;
  if (entries_(l).empty()) return;
  entries_(l).clear();
  file_->MarkDirty();
}

}  // namespace qv::watch
