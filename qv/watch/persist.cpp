// The pane state file's record: encoding, checks, and what a saved pane
// gives back to a live one.
#include "qv/watch/persist.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/fs.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/record_fields.h"

namespace qv::watch {

namespace {

using json = nlohmann::json;

// Reverses text() for a Source, for applyRestore. A Source left out of this list is still saved by
// name, but its name then reads back as unknown and the live pane keeps the source it has.
std::optional<Source> sourceNamed(std::string_view name) {
  for (Source s : {Source::hook, Source::replay, Source::screen, Source::report, Source::interrupt,
                   Source::timeout})
    if (text(s) == name) return s;
  return std::nullopt;
}

// A pane of the file, read strictly: a key of another type, or a count
// outside 0..1000000, leaves the whole pane out.
std::optional<SavedPane> readPane(const json& j) {
  auto p = base::records::read<SavedPane>(j, base::records::kStrict, "pane");
  if (!p) return std::nullopt;
  // Checked on the raw JSON in 64 bits: 1000000 passes, -1 and 1000001 drop the pane. An unsigned
  // number too large for int64_t turns negative here and is refused as well.
  for (const char* key : {"turnLost", "done", "lost"}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) continue;
    int64_t n = it->get<int64_t>();
    if (n < 0 || n > 1'000'000) return std::nullopt;
  }
  // The question as the hooks bound it; one past those bounds is not kept.
  if (p->permTool.size() > kPermToolLimit || p->permSummary.size() > kPermSummaryLimit ||
      p->permAt < 0) {
    // The three fields go together: permAt 0 is how the record says that no request is kept, and
    // applyRestore tests that field alone.
    p->permTool.clear();
    p->permSummary.clear();
    p->permAt = 0;
  }
  if (p->ask) {
    // The questions are moved out here, so they have to be put back from the result. No result, or
    // a call time of 0 or less, drops the ask call but not the pane.
    auto qs = boundAsk(std::move(p->ask->questions));
    if (qs && p->ask->at > 0)
      p->ask->questions = std::move(*qs);
    else
      p->ask.reset();
  }
  return std::move(*p);
}

}  // namespace

bool SavedPane::lists(const std::string& subagent) const {
  return running.count(subagent) ||
         std::find(lostIds.begin(), lostIds.end(), subagent) != lostIds.end() ||
         std::any_of(items.begin(), items.end(),
                     [&](const SubagentItem& it) { return it.id == subagent; });
}

std::string StatePath(const std::string& home, const std::string& socket) {
  if (socket.empty()) return {};
  // Hashing turns a socket path with slashes into a file name of fixed length. Twelve digits do
  // not prove which socket it was, so the file also holds it in full and restorable compares that.
  return base::join(base::join(home, "watch"),
                    "panes-" + base::sha256_hex(socket).substr(0, 12) + ".json");
}

ojson to_ojson(const SavedPane& p) {
  return base::records::write(p);
}

namespace {
ojson paneList(const std::vector<SavedPane>& panes) {
  ojson list = ojson::array();
  for (const auto& p : panes) list.push_back(to_ojson(p));
  return list;
}
}  // namespace

std::string encodePanes(const std::vector<SavedPane>& panes) {
  // Bytes that are not valid UTF-8 become U+FFFD; the default handler would throw on them.
  return paneList(panes).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string encodeStateFile(const std::string& socket, int64_t savedAt,
                            const std::vector<SavedPane>& panes) {
  ojson j = ojson{{"v", 1}};
  base::records::write_into(j, SavedFile{.socket = socket, .savedAt = savedAt});
  j["panes"] = paneList(panes);
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::optional<SavedFile> decodeStateFile(std::string_view bytes) {
  if (bytes.size() > kStateFileLimit) return std::nullopt;
  auto j = json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  SavedFile f;
  if (!base::records::read_into(j, f, base::records::kStrict, "file")) return std::nullopt;
  // The version and the pane list by hand: any version but 1 reads as 0,
  // and a pane that does not read is left out.
  if (auto v = j.find("v"); v != j.end() && !v->is_null()) {
    // A missing or null version leaves f.v at 0, which restorable refuses later; a version of
    // another type refuses the file at once.
    if (!v->is_number_integer()) return std::nullopt;
    f.v = v->get<int64_t>() == 1 ? 1 : 0;
  }
  if (auto list = j.find("panes"); list != j.end() && !list->is_null()) {
    if (!list->is_array()) return std::nullopt;
    for (const auto& e : *list)
      if (auto p = readPane(e)) f.panes.push_back(std::move(*p));
  }
  return f;
}

std::optional<std::map<std::string, SavedPane>> restorable(const SavedFile& f,
                                                           const std::string& socket,
                                                           int64_t nowMs) {
  if (f.v != 1 || f.socket != socket) return std::nullopt;
  // With nowMs at 10,000,000 a savedAt from 8,200,000 to 10,060,000 passes, both ends included.
  if (f.savedAt <= 0 || f.savedAt > nowMs + 60'000 || f.savedAt < nowMs - 1'800'000)
    return std::nullopt;
  std::map<std::string, SavedPane> out;
  for (const auto& p : f.panes) {
    if (p.id.empty()) continue;
    // Once 256 ids are in, a new id is skipped, but a repeated one still replaces its earlier
    // entry: the last pane of an id wins.
    if (out.size() >= kSavedPanes && !out.count(p.id)) continue;
    out[p.id] = p;
  }
  return out;
}

SavedPane savePane(const PaneRecord& ps) {
  const PaneMachine& m = ps.m;
  SavedPane p;
  p.id = ps.id;
  p.tty = ps.tty;
  p.command = ps.command;
  p.agent = m.agent;
  p.fromHook = m.agentFromHook;
  p.resumeId = ps.resumeID;
  p.state = text(m.state);
  p.since = m.since;
  p.source = text(m.source);
  if (m.turnStart) p.turnStart = unixMs(*m.turnStart);
  p.lastTurnMs = m.lastTurnMs;
  p.delegated = m.delegated;
  p.delegatedSent = m.delegatedSent;
  p.turnLost = m.turnLost;
  p.done = m.subagents.done;
  p.lost = m.subagents.lostCount;
  p.items = m.subagents.served().items;
  for (const auto& [id, r] : m.subagents.running) p.running[id] = {r.seen, r.inTool, r.heard};
  p.lostIds.assign(m.subagents.lost.begin(), m.subagents.lost.end());  // a set: sorted
  for (const auto& s : m.subagents.spawns)
    p.spawns.push_back({s.toolUseID, s.type, s.description, s.ref, s.at});
  p.teammates = m.teammates;
  if (ps.promptOpen())
    p.prompt =
        SavedPrompt{ps.prompt->prompt.id, ps.prompt->fingerprint, ps.prompt->prompt.createdAt};
  else if (ps.keptPrompt)
    p.prompt = ps.keptPrompt;  // not seen again yet: still the pane's question
  // A request past the limits is left out whole, not cut; readPane would clear it anyway.
  if (m.permAt && m.permTool.size() <= kPermToolLimit &&
      m.permSummary.size() <= kPermSummaryLimit) {
    p.permTool = m.permTool;
    p.permSummary = m.permSummary;
    p.permAt = unixMs(*m.permAt);
  }
  if (ps.ask) p.ask = SavedAsk{ps.ask->questions, unixMs(ps.ask->at)};
  return p;
}

bool keepRestore(const SavedPane& s, std::optional<TimePoint> procStart, const std::string& command,
                 const std::string& tty, int64_t savedAt) {
  if (isShell(command)) return false;
  if (!s.tty.empty() && !tty.empty() && s.tty != tty) return false;
  // With savedAt at 1,000,000 a start at 1,002,000 still passes and one at 1,003,000 does not: a
  // later process is not the one whose state was saved. An unknown start, like an unknown terminal
  // above, does not stand in the way.
  if (procStart && unixMs(*procStart) > savedAt + 2000) return false;
  return true;
}

// Call this once per restored pane, since the counts are added and a second call would add them
// twice. The order matters: items come before running, which looks them up, and running comes
// before the lost ids and the delegated flag, which depend on it.
void applyRestore(PaneRecord& p, const SavedPane& s, int64_t gap) {
  PaneMachine& m = p.m;
  SubagentBook& subs = m.subagents;
  if (p.resumeID.empty()) p.resumeID = s.resumeId;
  if (s.fromHook && !m.agentFromHook && !s.agent.empty()) {
    m.agent = s.agent;
    m.agentFromHook = true;
  }
  for (const auto& it : s.items)
    if (!it.id.empty() && !subs.items.count(it.id)) subs.items[it.id] = it;
  for (const auto& [id, r] : s.running) {
    if (subs.running.count(id)) continue;
    auto it = subs.items.find(id);
    // The item may be the live pane's own. If that one has already ended, the saved run must not
    // bring the subagent back.
    if (it == subs.items.end() || it->second.state != "running") continue;
    // Seen at 990,000 with a gap of 60,000 becomes 1,050,000, so the subagent's silence before the
    // save still counts and the time away does not.
    subs.running[id] = SubRun{r.seen + gap, r.inTool, r.heard};
  }
  for (const auto& id : s.lostIds)
    if (!subs.running.count(id) && subs.lost.size() < 256) subs.lost.insert(id);
  for (const auto& sp : s.spawns) {
    if (subs.spawns.size() >= 16) break;
    subs.spawns.push_back({sp.toolUseId, sp.type, sp.desc, sp.ref, sp.at});
  }
  subs.pruneItems();
  subs.done += s.done;
  subs.lostCount += s.lost;
  m.turnLost += s.turnLost;
  if (m.teammates.empty()) m.teammates = s.teammates;
  if (s.prompt && !s.prompt->id.empty() && !p.promptOpen()) p.keptPrompt = s.prompt;
  if (!m.permAt && s.permAt > 0) {
    m.permTool = s.permTool;
    m.permSummary = s.permSummary;
    m.permAt = TimePoint(std::chrono::milliseconds(s.permAt));
  }
  if (!p.ask && s.ask)
    p.ask = AskCall{s.ask->questions, TimePoint(std::chrono::milliseconds(s.ask->at))};
  // A live state that is already known wins, and the saved turn, source and last turn length are
  // then skipped along with the saved state.
  if (m.state != State::unknown) return;
  const auto state = stateNamed(s.state);
  auto take = [&](State st) {
    m.state = st;
    m.since = s.since;
    if (auto src = sourceNamed(s.source)) m.source = *src;
  };
  auto turn = [&] {
    m.turnStart = TimePoint(std::chrono::milliseconds(s.turnStart));
    // Delegated work is only believed while a subagent is still running after the merge above.
    m.delegated = s.delegated && !subs.running.empty();
    m.delegatedSent = s.delegatedSent;
  };
  // An unknown state name matches none of these branches, and neither does working without a turn
  // start; the pane then stays unknown.
  if (state == State::done || state == State::idle || state == State::error) {
    take(*state);
  } else if (state == State::waiting && !m.turnStart) {
    // The agent still asks: the pane waits until the agent's next event,
    // or its screen, says otherwise.
    if (s.turnStart > 0) turn();
    take(State::waiting);
  } else if (state == State::working && s.turnStart > 0 && !m.turnStart) {
    turn();
    take(State::working);
  }
  if (!m.lastTurnMs) m.lastTurnMs = s.lastTurnMs;
}

}  // namespace qv::watch
