// Hook events: their intake (decoded and checked as outside input), the
// subagent meta files looked up for them, and their steps of the pane's
// state machine, whose transitions the hook table names.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "qv/mux/mux.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/persist.h"

namespace qv::watch {

namespace {

using namespace std::chrono_literals;

// Paths are the same file: equal text, or equal after resolving links.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char ra[PATH_MAX], rb[PATH_MAX];
  if (!::realpath(a.c_str(), ra) || !::realpath(b.c_str(), rb)) return false;
  return std::string_view(ra) == std::string_view(rb);
}

}  // namespace

// ---- intake ----

namespace {

// The event's fields with their types; nothing when a field has another type.
std::optional<hookclient::Event> decodeEvent(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  hookclient::Event e;
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!text("kind", e.Kind) || !text("pane", e.Pane) || !text("socket", e.Socket) ||
      !text("event", e.Event) || !flag("replay", e.Replay) || !flag("background", e.Background))
    return std::nullopt;
  if (auto it = j.find("at"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    e.At = it->get<int64_t>();
  }
  if (auto it = j.find("data"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    e.Data = ojson(*it);
  }
  return e;
}

// Pane ids are "%N" (qualified later under psmux); an empty pane only for a
// background session's event.
bool placeable(const hookclient::Event& e) {
  return mux::ValidBarePaneID(e.Pane) || (e.Pane.empty() && e.Background);
}

}  // namespace

std::optional<hookclient::Event> decodeSpoolLine(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return decodeEvent(j);
}

std::optional<hookclient::Event> ParseHookEvent(std::string_view body) {
  if (body.size() > 64 * 1024) return std::nullopt;
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  auto e = decodeEvent(j);
  if (!e || !placeable(*e)) return std::nullopt;
  return e;
}

std::pair<int, ojson> Watcher::HookBody(std::string_view body) {
  return HookAnswer(ParseHookEvent(body));
}

std::pair<int, ojson> Watcher::HookAnswer(const std::optional<hookclient::Event>& e) {
  if (!e) return {400, ojson{{"error", "bad event"}}};
  Hook(*e);
  return {200, ojson{{"ok", true}}};
}

Watcher::SubagentLookup Watcher::lookupDue(const Locked& l, const hookclient::Event& e, bool mark) {
  SubagentLookup due;
  const std::string agentID = dataText(e.Data, "agent_id");
  const HookAgent* agent = hookAgentFor(e.Kind);
  if (!agent || !agent->toolNotes || agentID.empty() || dataText(e.Data, "session_id").empty() ||
      e.Event == "SubagentStart")
    return due;
  auto it = panes_(l).find(e.Pane);
  const PaneRecord* ps = it == panes_(l).end() ? nullptr : it->second.get();
  // A subagent that an earlier share knew comes back with its pane.
  auto rs = restore_(l).find(e.Pane);
  const SavedPane* saved = rs == restore_(l).end() ? nullptr : rs->second.get();
  if (e.Event != "SubagentStop" && !adoptTried_(l).count(agentID) &&
      (!ps || !ps->m.subagents.knows(agentID)) && !(saved && saved->lists(agentID))) {
    due.adopt = true;
    if (mark) {
      if (adoptTried_(l).size() > 1023) adoptTried_(l).clear();
      adoptTried_(l).insert(agentID);
    }
    return due;
  }
  auto tried = descTried_(l).find(agentID);
  if (tried != descTried_(l).end() && tried->second > 2) return due;
  if (ps) {
    const auto& items = ps->m.subagents.items;
    auto item = items.find(agentID);
    due.desc = item != items.end() && item->second.description.empty();
  }
  if (saved && !due.desc)
    due.desc = std::any_of(saved->items.begin(), saved->items.end(), [&](const auto& item) {
      return item.id == agentID && item.description.empty();
    });
  if (due.desc && mark) {
    if (descTried_(l).size() > 1023) descTried_(l).clear();
    ++descTried_(l)[agentID];
  }
  return due;
}

bool Watcher::HookReads(const hookclient::Event& e) {
  // Another server's socket path is resolved; psmux's panes and background
  // sessions are looked up through commands and files.
  if (!e.Pane.empty() && !opts_.Socket.empty() && !e.Socket.empty() && e.Socket != opts_.Socket)
    return true;
  if (opts_.Psmux || e.Pane.empty()) return true;
  Hold l(mu_);
  const SubagentLookup due = lookupDue(l, e, false);
  return due.adopt || due.desc;
}

void Watcher::Hook(const hookclient::Event& in) {
  if (!placeable(in)) return;
  if (in.Pane.empty() && (in.Kind != "claude" || opts_.Psmux)) return;
  if (!in.Pane.empty() && !opts_.Socket.empty() && !in.Socket.empty() &&
      !sameFile(opts_.Socket, in.Socket))
    return;
  hookclient::Event e = in;
  if (opts_.Psmux && !e.Pane.empty()) {
    // psmux numbers panes per session: the socket path names the server.
    e.Pane = psmuxPane(e.Socket, e.Pane);
    if (e.Pane.empty()) return;
  }
  if (e.Data.contains("config_dir") || e.Data.contains("transcript_path")) {
    std::vector<std::string> dirs;
    {
      Hold l(mu_);
      dirs = claudeDirs_(l);
    }
    confineHookFolders(e.Data, dirs, opts_.UserHome);
  }
  if (e.Pane.empty()) {
    // A background Claude session: its pane is the one whose title shows the job.
    e.Pane = bgPane(dataText(e.Data, "session_id"), dataText(e.Data, "config_dir"));
    if (e.Pane.empty()) return;
  }
  if (e.Replay && !replayable(e.Event)) return;

  // Subagents that Claude runs but this watcher has not heard start (it
  // started later) are recovered from their meta files, read without the lock.
  std::optional<FoundSubagent> adopt, desc;
  SubagentLookup due;
  std::vector<std::string> dirs;
  {
    Hold l(mu_);
    due = lookupDue(l, e, true);
    if (due.adopt || due.desc) dirs = claudeDirs_(l);
  }
  if (due.adopt || due.desc) {
    auto found = findSubagent(dirs, dataText(e.Data, "session_id"), dataText(e.Data, "agent_id"));
    (due.adopt ? adopt : desc) = std::move(found);
  }
  applyHook(std::move(e), std::move(adopt), std::move(desc));
}

void Watcher::applyHook(hookclient::Event e, std::optional<FoundSubagent> adopt,
                        std::optional<FoundSubagent> desc) {
  Hold l(mu_);
  const Moment t = moment();
  const TimePoint now = t.now;

  auto& slot = panes_(l)[e.Pane];
  if (!slot) {
    slot = std::make_unique<PaneRecord>();
    slot->id = e.Pane;
    slot->m = PaneMachine::fresh(e.Replay ? Source::replay : Source::hook, unixMs(now));
    attachGate(l, *slot);
    pokePoll();
  }
  PaneRecord& ps = *slot;

  const std::string agentID = dataText(e.Data, "agent_id");
  const std::string sessionID = dataText(e.Data, "session_id");
  // A Claude conversation id settles the pane's saved entry: given back
  // when it is the same conversation, dropped when not.
  if (auto rs = restore_(l).find(e.Pane); rs != restore_(l).end()) {
    SavedPane& saved = *rs->second;
    if (desc)
      for (auto& item : saved.items)
        if (item.id == agentID && item.description.empty()) {
          item.description = desc->description;
          if (item.type.empty()) item.type = desc->type;
        }
    if (e.Kind == "claude" && !sessionID.empty() && !saved.resumeId.empty()) {
      auto taken = std::move(rs->second);
      restore_(l).erase(rs);
      if (taken->resumeId == sessionID) applyRestore(ps, *taken, restoreGap_);
    }
  }
  HookInput in{e.Kind,   e.Event,          std::move(e.Data), e.At,
               e.Replay, std::move(adopt), std::move(desc)};
  const Effects fx = step(ps.m, in, t);
  if (!fx.taken) return;
  const ojson& data = in.data;

  // (Hook has confined the folder to the user's home.)
  if (std::string dir = dataText(data, "config_dir"); !dir.empty() && dir[0] == '/') {
    dir = base::clean_path(dir);
    if (claudeDirs_(l).size() < 8 &&
        std::find(claudeDirs_(l).begin(), claudeDirs_(l).end(), dir) == claudeDirs_(l).end())
      claudeDirs_(l).push_back(dir);
  }
  // The agent's conversation.
  const HookAgent* agent = hookAgentFor(e.Kind);
  const std::string resumeBefore = ps.resumeID;
  if (std::string thread = agent && !agent->threadKey.empty()
                               ? dataText(data, std::string(agent->threadKey).c_str())
                               : std::string();
      !thread.empty())
    ps.resumeID = thread;
  else if (!sessionID.empty() && agentID.empty())
    ps.resumeID = sessionID;
  if (!e.Replay && agentID.empty()) noteTranscript(l, ps, resumeBefore, now, e.Event, data);
  // What an answered prompt that comes back must not have seen.
  if (agentID.empty() && movesOn(e.Event)) ps.movedOn = now;
  // The ask tool's questions, for the prompt it draws.
  if (agent && agent->toolNotes && agentID.empty() &&
      dataText(data, "tool_name") == "AskUserQuestion") {
    if (e.Event == "PreToolUse") {
      auto it = data.find("tool_input");
      auto qs = it == data.end() ? std::nullopt : parseAsk(*it);
      if (qs)
        ps.ask = AskCall{std::move(*qs), now};
      else
        ps.ask.reset();
    } else if (e.Event == "PostToolUse" || e.Event == "PostToolUseFailure") {
      ps.ask.reset();
    }
  }

  perform(l, ps, fx);
  publish(l, ps);
}

}  // namespace qv::watch
