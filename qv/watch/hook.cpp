// Hook events into pane states, and the turn operations that hooks and
// screens share.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "qv/mux/mux.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

namespace {

using namespace std::chrono_literals;

int64_t toMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

const std::set<std::string_view> kAgents = {"claude", "codex", "gemini", "opencode",
                                            "pi",     "kimi",  "qwen"};
const std::set<std::string_view> kReplayable = {
    "Stop",        "Interrupt",    "AfterAgent",    "SessionEnd",
    "StopFailure", "SubagentStop", "SubagentStart", "agent-turn-complete"};
const std::set<std::string_view> kMovedOn = {"Stop",
                                             "AfterTool",
                                             "Interrupt",
                                             "PreToolUse",
                                             "SessionEnd",
                                             "AfterAgent",
                                             "BeforeTool",
                                             "BeforeAgent",
                                             "PostToolUse",
                                             "StopFailure",
                                             "SessionStart",
                                             "UserPromptSubmit",
                                             "PermissionRequest",
                                             "PostToolUseFailure",
                                             "agent-turn-complete"};

bool isAny(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Paths are the same file: equal text, or equal after resolving links.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char ra[PATH_MAX], rb[PATH_MAX];
  if (!::realpath(a.c_str(), ra) || !::realpath(b.c_str(), rb)) return false;
  return std::string_view(ra) == std::string_view(rb);
}

bool dataTrue(const ojson& data, const char* key) {
  if (!data.is_object()) return false;
  auto it = data.find(key);
  return it != data.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool replayable(std::string_view event) {
  return kReplayable.count(event) > 0;
}

// The key of an event in the effects table: "claude:" + name for the events
// that an agent shares with Claude, else its own.
std::string eventKey(const std::string& kind, const std::string& ev) {
  auto claude = [&] { return "claude:" + ev; };
  if (kind == "claude") return claude();
  if (kind == "codex" &&
      isAny(ev, {"Stop", "PreToolUse", "PostToolUse", "SessionStart", "SessionEnd", "SubagentStart",
                 "SubagentStop", "UserPromptSubmit", "PermissionRequest"}))
    return claude();
  if ((kind == "opencode" || kind == "pi") &&
      isAny(ev, {"Stop", "PreToolUse", "PostToolUse", "StopFailure", "SessionStart", "SessionEnd",
                 "UserPromptSubmit", "PermissionRequest"}))
    return claude();
  if (kind == "kimi" || kind == "qwen") {
    if (isAny(ev, {"Stop", "PreToolUse", "PostToolUse", "PostToolUseFailure", "StopFailure",
                   "SessionStart", "SessionEnd", "SubagentStart", "SubagentStop",
                   "UserPromptSubmit", "PermissionRequest"}))
      return claude();
    if (ev == "TurnStarted") return "claude:PreToolUse";
    if (kind == "qwen" && ev == "Notification") return "claude:Notification";
  }
  return kind + ":" + ev;
}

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
    e.Data = ojson::parse(it->dump());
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
  auto e = ParseHookEvent(body);
  if (!e) return {400, ojson{{"error", "bad event"}}};
  Hook(*e);
  return {200, ojson{{"ok", true}}};
}

void Watcher::Hook(const hookclient::Event& in) {
  if (!placeable(in)) return;
  if (in.Pane.empty() && (in.Kind != "claude" || opts_.Psmux)) return;
  if (!in.Pane.empty()) {
    if (!opts_.Socket.empty() && !in.Socket.empty() && !sameFile(opts_.Socket, in.Socket)) return;
    if (opts_.Psmux && in.Pane.find(':') == std::string::npos)
      return;  // not qualified: no session known
  }
  hookclient::Event e = in;
  if (e.Data.contains("config_dir") || e.Data.contains("transcript_path")) {
    std::vector<std::string> dirs;
    {
      std::lock_guard l(mu_);
      dirs = claudeDirs_;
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
  std::optional<foundSubagent> adopt, desc;
  const std::string agentID = dataText(e.Data, "agent_id");
  const std::string sessionID = dataText(e.Data, "session_id");
  if (e.Kind == "claude" && !agentID.empty() && !sessionID.empty() && e.Event != "SubagentStart") {
    bool adoptDue = false, descDue = false;
    std::vector<std::string> dirs;
    {
      std::lock_guard l(mu_);
      auto it = panes_.find(e.Pane);
      paneState* ps = it == panes_.end() ? nullptr : it->second.get();
      if (e.Event != "SubagentStop" && !adoptTried_.count(agentID) &&
          (!ps || (!ps->running.count(agentID) && !ps->lost.count(agentID) &&
                   !ps->subItems.count(agentID)))) {
        adoptDue = true;
        if (adoptTried_.size() > 1023) adoptTried_.clear();
        adoptTried_.insert(agentID);
      }
      if (!adoptDue && descTried_[agentID] <= 2) {
        if (ps) {
          auto item = ps->subItems.find(agentID);
          descDue = item != ps->subItems.end() && item->second.description.empty();
        }
        if (descDue) {
          if (descTried_.size() > 1023) descTried_.clear();
          ++descTried_[agentID];
        }
      }
      dirs = claudeDirs_;
    }
    if (adoptDue || descDue) {
      auto found = findSubagent(dirs, sessionID, agentID);
      (adoptDue ? adopt : desc) = std::move(found);
    }
  }
  applyHook(e, adopt, desc);
}

void Watcher::applyHook(const hookclient::Event& e, const std::optional<foundSubagent>& adopt,
                        const std::optional<foundSubagent>& desc) {
  std::unique_lock l(mu_);
  TimePoint now = opts_.Now();
  int64_t nowMs = toMs(now);
  const std::string src = e.Replay ? "replay" : "hook";
  const ojson& data = e.Data;

  auto& slot = panes_[e.Pane];
  if (!slot) {
    slot = std::make_unique<paneState>();
    slot->p.id = e.Pane;
    slot->p.state = "unknown";
    slot->p.since = nowMs;
    slot->p.source = src;
    pokePoll();
  }
  paneState& ps = *slot;

  if (!e.Replay) {
    ps.liveHookAt = std::max(ps.liveHookAt, e.At);
  } else if (e.At < ps.liveHookAt || (ps.turnStart && e.At < toMs(*ps.turnStart))) {
    return;
  }

  const std::string agentID = dataText(data, "agent_id");
  const std::string sessionID = dataText(data, "session_id");

  // Who the agent is, and its conversation.
  ps.p.agent = kAgents.count(e.Kind) ? e.Kind : "other";
  ps.agentFromHook = true;
  // (Hook has confined the folder to the user's home.)
  if (std::string dir = dataText(data, "config_dir"); !dir.empty() && dir[0] == '/') {
    dir = base::clean_path(dir);
    if (claudeDirs_.size() < 8 &&
        std::find(claudeDirs_.begin(), claudeDirs_.end(), dir) == claudeDirs_.end())
      claudeDirs_.push_back(dir);
  }
  const std::string resumeBefore = ps.resumeID;
  if (std::string thread = dataText(data, "thread-id"); e.Kind == "codex" && !thread.empty())
    ps.resumeID = thread;
  else if (!sessionID.empty() && agentID.empty())
    ps.resumeID = sessionID;
  if (!e.Replay && agentID.empty()) noteTranscriptLocked(ps, resumeBefore, now, e.Event, data);
  if (agentID.empty() && kMovedOn.count(e.Event)) ps.movedOn = now;
  if (std::string tool = dataText(data, "tool_name");
      e.Kind == "claude" && agentID.empty() && (tool == "Agent" || tool == "Task") &&
      isAny(e.Event, {"PreToolUse", "PostToolUse", "PostToolUseFailure"}))
    ps.noteSpawnLocked(e.Event, data, nowMs);
  if (e.Kind == "claude" && agentID.empty() && dataText(data, "tool_name") == "AskUserQuestion") {
    if (e.Event == "PreToolUse") {
      auto it = data.find("tool_input");
      auto qs = it == data.end() ? std::nullopt : parseAsk(*it);
      if (qs)
        ps.ask = askCall{std::move(*qs), now};
      else
        ps.ask.reset();
    } else if (e.Event == "PostToolUse" || e.Event == "PostToolUseFailure") {
      ps.ask.reset();
    }
  }
  if (adopt && !ps.running.count(agentID) && !ps.lost.count(agentID) && !ps.subItems.count(agentID))
    adoptSubagentLocked(ps, agentID, dataText(data, "agent_type"), *adopt, nowMs);
  if (auto it = ps.subItems.find(agentID);
      desc && it != ps.subItems.end() && it->second.description.empty()) {
    if (!desc->description.empty()) it->second.description = desc->description;
    if (it->second.type.empty()) it->second.type = desc->type;
  }
  if (!agentID.empty() && isAny(e.Kind, {"claude", "codex", "qwen"}) &&
      !isAny(e.Event, {"SubagentStart", "SubagentStop"}))
    subagentSeenLocked(ps, agentID, e.Event);

  auto markStop = [&] { ps.stopAt = std::max(ps.stopAt, e.At); };
  auto working = [&] { return ps.p.state == "working" || ps.p.state == "waiting"; };
  auto takeBack = [&] {
    ps.heldDel.reset();
    ps.delegated = false;
    ps.quietSince.reset();
    ps.p.source = src;
  };
  bool followUp = false;

  const std::string key = eventKey(e.Kind, e.Event);
  if (key == "claude:UserPromptSubmit") {
    bool taskNote = dataTrue(data, "task_notification");
    if (!taskNote && !e.Replay && agentID.empty()) {
      auto sys = std::chrono::system_clock::now();
      ps.p.submitted = toMs(sys);
      ps.submitAt = sys;
    }
    if (taskNote) {
      if (working()) {
        if (ps.delegated && ps.p.state == "working") takeBack();
      } else if (ps.held) {
        reopenTurnLocked(ps, src, now);
      } else {
        startTurnLocked(ps, src, now, false);
      }
    } else {
      startTurnLocked(ps, src, now, true);
    }
  } else if (isAny(key, {"claude:PreToolUse", "claude:PostToolUse", "claude:PostToolUseFailure",
                         "gemini:BeforeTool", "gemini:AfterTool"})) {
    if (agentID.empty() && (e.At == 0 || e.At > ps.stopAt)) {
      if (ps.held && !working())
        reopenTurnLocked(ps, src, now);
      else if (!working())
        startTurnLocked(ps, src, now, false);
      else if (ps.delegated && ps.p.state == "working")
        takeBack();
    }
  } else if (key == "claude:Stop") {
    markStop();
    if (!ps.running.empty() && ps.turnStart)
      delegateTurnLocked(ps, src);
    else
      finishTurnLocked(ps, "done", src);
  } else if (key == "claude:StopFailure") {
    markStop();
    finishTurnLocked(ps, "error", src);
  } else if (key == "gemini:AfterAgent" || key == "codex:agent-turn-complete") {
    markStop();
    finishTurnLocked(ps, "done", src);
  } else if (isAny(key,
                   {"pi:Interrupt", "kimi:Interrupt", "codex:Interrupt", "opencode:Interrupt"})) {
    markStop();
    finishTurnLocked(ps, "idle", "interrupt");
  } else if (key == "gemini:BeforeAgent") {
    startTurnLocked(ps, src, now, true);
  } else if (key == "claude:PermissionRequest") {
    ps.permTool = dataText(data, "tool_name");
    ps.permSummary = dataText(data, "tool_summary");
    ps.permAt = now;
    ps.setState("waiting", src, nowMs);
    followUp = true;
  } else if (key == "claude:Notification" || key == "gemini:Notification") {
    std::string type = dataText(data, "notification_type");
    if (type == "idle_prompt") {
      if (ps.p.state == "working" && !ps.delegated) finishTurnLocked(ps, "done", src);
      if (ps.p.state == "done" || ps.p.state == "error") ps.setState("idle", src, nowMs);
    } else if (type != "auth_success") {
      ps.setState("waiting", src, nowMs);
      followUp = true;
    }
  } else if (key == "pi:PermissionResult" || key == "kimi:PermissionResult") {
    if (ps.p.state == "waiting") ps.setState("working", src, nowMs);
  } else if (key == "claude:SessionStart") {
    if (ps.p.state == "unknown" || ps.p.state.empty()) ps.setState("idle", src, nowMs);
  } else if (key == "claude:SessionEnd") {
    ps.p.subagents.lost += static_cast<int>(ps.running.size());
    for (const auto& [id, r] : ps.running) ps.subEndLocked(id, "lost", nowMs);
    ps.spawns.clear();
    ps.running.clear();
    ps.lost.clear();
    ps.delegated = false;
    ps.delegatedSent = false;
    ps.turnLost = 0;
    ps.heldDel.reset();
    if (ps.held) releaseHeldLocked(ps);
    endPromptLocked(ps, "expired");
    ps.agentFromHook = false;
    ps.p.agent = ps.cmdAgent;
    ps.turnStart.reset();
    ps.setState("unknown", src, nowMs);
  } else if (key == "claude:SubagentStart") {
    if (!agentID.empty()) {
      ps.running[agentID] = subRun{nowMs, false, false};
      ps.lost.erase(agentID);
      ps.subStartLocked(agentID, dataText(data, "agent_type"), nowMs);
    }
  } else if (key == "claude:SubagentStop") {
    if (ps.running.erase(agentID)) {
      ps.subEndLocked(agentID, "done", nowMs);
      ++ps.p.subagents.done;
      if (ps.running.empty() && ps.delegated) {
        ps.p.subagents.running = 0;
        finishTurnLocked(ps, "done", src);
      }
    } else if (ps.lost.erase(agentID)) {
      ps.subEndLocked(agentID, "done", nowMs);
      ps.p.subagents.lost = std::max(0, ps.p.subagents.lost - 1);
      ++ps.p.subagents.done;
    }
  } else if (key == "claude:TaskCreated" || key == "claude:TeammateIdle") {
    if (std::string name = dataText(data, "teammate_name"); !name.empty()) {
      std::string state = key == "claude:TaskCreated" ? "working" : "idle";
      auto it = std::find_if(ps.p.teammates.begin(), ps.p.teammates.end(),
                             [&](const Teammate& t) { return t.name == name; });
      if (it != ps.p.teammates.end())
        it->state = state;
      else
        ps.p.teammates.push_back({name, state});
    }
  }

  ps.p.subagents.running = static_cast<int>(ps.running.size());
  publishLocked(ps);
  if (followUp) {
    scheduleCaptureLocked(ps, 150ms);
    std::string id = ps.p.id;
    timers_->schedule("follow:" + id, 850ms, [this, id] { captureNow(id); });
  }
}

// ---- subagents ----

void Watcher::subagentSeenLocked(paneState& ps, const std::string& id, const std::string& event) {
  int64_t now = ms();
  if (!ps.running.count(id)) {
    if (!ps.lost.erase(id)) return;
    ps.p.subagents.lost = std::max(0, ps.p.subagents.lost - 1);
    if (ps.turnLost > 0) --ps.turnLost;
    if (auto it = ps.subItems.find(id); it != ps.subItems.end()) {
      it->second.state = "running";
      it->second.endedAt.reset();
    }
    ps.running[id] = subRun{now, false, true};
  }
  subRun& r = ps.running[id];
  r.seen = now;
  r.heard = true;
  if (event == "PreToolUse" || event == "PermissionRequest") r.inTool = true;
  if (event == "PostToolUse" || event == "PostToolUseFailure") r.inTool = false;
}

bool Watcher::ageSubagentsLocked(paneState& ps, int64_t now) {
  if (ps.running.empty()) return false;
  if (ps.p.state == "waiting") {
    for (auto& [id, r] : ps.running) r.seen = now;
    return false;
  }
  std::vector<std::string> gone;
  for (const auto& [id, r] : ps.running) {
    if (!r.heard) continue;
    int64_t limit = r.inTool ? 30 * 60000 : 10 * 60000;
    if (now - r.seen >= limit) gone.push_back(id);
  }
  for (const auto& id : gone) {
    ps.running.erase(id);
    ps.subEndLocked(id, "lost", now);
    if (ps.lost.size() < 256) ps.lost.insert(id);
    ++ps.p.subagents.lost;
    ++ps.turnLost;
  }
  if (gone.empty()) return false;
  ps.p.subagents.running = static_cast<int>(ps.running.size());
  if (ps.running.empty() && ps.delegated) finishTurnLocked(ps, "done", "timeout");
  return true;
}

// ---- turns ----

void Watcher::startTurnLocked(paneState& ps, const std::string& src, TimePoint now, bool dropHeld) {
  endPromptLocked(ps, "answered-desk");
  if (dropHeld)
    dropHeldLocked(ps);
  else
    releaseHeldLocked(ps);
  ps.turnStart = now;
  ps.quietSince.reset();
  ps.p.subagents.done = 0;
  std::erase_if(ps.subItems, [](const auto& kv) { return kv.second.state != "running"; });
  ps.delegated = false;
  ps.delegatedSent = false;
  ps.turnLost = 0;
  ps.setState("working", src, toMs(now));
}

void Watcher::reopenTurnLocked(paneState& ps, const std::string& src, TimePoint now) {
  if (!ps.held) return;
  heldTurn h = *ps.held;
  dropHeldLocked(ps);
  endPromptLocked(ps, "answered-desk");
  ps.turnStart = h.start;
  ps.quietSince.reset();
  ps.p.subagents.done = h.sub.Done;
  ps.turnLost = h.sub.Lost;
  ps.delegated = false;
  ps.delegatedSent = h.delegatedSent;
  ps.setState("working", src, toMs(now));
}

void Watcher::delegateTurnLocked(paneState& ps, const std::string& src) {
  TimePoint now = opts_.Now();
  endPromptLocked(ps, "answered-desk");
  ps.stoppedAt = now;
  ps.quietSince.reset();
  ps.delegated = true;
  ps.setState("working", src, toMs(now));
  if (src == "replay") ps.delegatedSent = true;
  if (!ps.delegatedSent && !ps.heldDel) {
    int64_t turnMs = ps.turnStart ? toMs(now) - toMs(*ps.turnStart) : 0;
    ps.heldDel =
        heldDelegate{static_cast<int>(ps.running.size()), turnMs, std::chrono::steady_clock::now()};
    holdLocked(ps);
  }
}

void Watcher::finishTurnLocked(paneState& ps, const std::string& result, const std::string& src) {
  TimePoint now = opts_.Now();
  int64_t nowMs = toMs(now);
  ps.heldDel.reset();
  endPromptLocked(ps, "answered-desk");
  ps.stoppedAt = now;
  ps.quietSince.reset();
  ps.delegated = false;
  if (!ps.turnStart && (ps.p.state == "done" || ps.p.state == "error")) {
    if (result == "error") ps.setState("error", src, nowMs);
    return;
  }
  std::optional<TimePoint> start = ps.turnStart;
  int64_t dur = 0;
  if (start) {
    dur = nowMs - toMs(*start);
    ps.p.lastTurnMs = dur;
  }
  ps.turnStart.reset();
  ps.setState(result, src, nowMs);
  TurnSubagents sub{ps.p.subagents.done, ps.turnLost};
  bool sent = ps.delegatedSent;
  ps.delegatedSent = false;
  ps.turnLost = 0;
  if (src == "timeout" || src == "interrupt" || src == "replay") {
    dropHeldLocked(ps);
    return;
  }
  releaseHeldLocked(ps);
  ps.held = heldTurn{
      start,
      dur,
      result,
      sub,
      sent,
      std::chrono::steady_clock::now(),
      sent || sub.Done > 0 ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(0)};
  holdLocked(ps);
}

void Watcher::dropHeldLocked(paneState& ps) {
  ps.held.reset();
  ps.heldDel.reset();
  timers_->cancel("hold:" + ps.p.id);
}

void Watcher::holdLocked(paneState& ps) {
  ps.holdQuiet.reset();
  std::string id = ps.p.id;
  timers_->schedule("hold:" + id, 250ms, [this, id] { holdTick(id); });
}

void Watcher::releaseHeldLocked(paneState& ps) {
  auto held = std::move(ps.held);
  auto del = std::move(ps.heldDel);
  ps.held.reset();
  ps.heldDel.reset();
  if (del) ps.delegatedSent = true;
  if (!opts_.sink || (!held && !del)) return;
  Pane v = viewOf(ps, opts_.Now());
  if (del) opts_.sink->TurnDelegated(v, del->running, del->turnMs);
  if (held) opts_.sink->TurnDone(v, held->durMs, held->result, held->sub);
}

}  // namespace qv::watch
