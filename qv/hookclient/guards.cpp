/*
 * Turns one hook event, given as raw JSON, into the one-line answer to it, or an empty string for
 * no answer. ownsCheck, tmuxGuard and stopDecision first drop other agents and events, then read
 * the few members they need, and call the lookups they were handed last, so that cheap checks can
 * end the call before them. A tool call that does not parse is not denied. paneOptions and
 * ReadGoal do the outside reading, one bounded by a timeout, the other by a size.
 */
#include "qv/hookclient/guards.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/record.h"
#include "base/run.h"
#include "qv/hookclient/members.h"
#include "qv/mux/exec.h"
#include "qv/orch/owns.h"

namespace qv::hookclient {

namespace {

using json = nlohmann::ordered_json;

constexpr size_t kGoalMax = 64 * 1024;

// Edit tools and the member of tool_input that names the file.
constexpr std::pair<std::string_view, const char*> kEditTools[] = {
    {"Edit", "file_path"},
    {"MultiEdit", "file_path"},
    {"Write", "file_path"},
    {"NotebookEdit", "notebook_path"},
};

// The replace handler turns bytes that are not valid UTF-8, which a path or a goal may hold, into
// U+FFFD; the default one would throw. Line breaks inside texts are escaped, so the answer stays
// one line.
std::string answer(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string deny(const std::string& reason) {
  json out;
  out["hookSpecificOutput"] = json{{"hookEventName", "PreToolUse"},
                                   {"permissionDecision", "deny"},
                                   {"permissionDecisionReason", reason}};
  return answer(out);
}

// A tool call as the guards read it: texts where texts are expected, an
// object for tool_input; anything else does not parse. Null reads as absent.
struct ToolCall {
  std::string tool;
  std::string cwd;
  json input = json::object();
};

// The members a tool call is read from; the rest of the event is checked only.
Take toolCallMember(std::string_view parent, std::string_view key) {
  return parent.empty() && (key == "tool_name" || key == "cwd" || key == "tool_input") ? Take::Whole
                                                                                       : Take::Skip;
}

std::optional<ToolCall> parseToolCall(std::string_view raw) {
  Members read = ReadMembers(raw, toolCallMember);
  if (read.verdict != Members::Read) return std::nullopt;
  json& in = read.object;
  ToolCall c;
  // A number in cwd voids the call just as one in tool_name does; only a missing or null member
  // leaves the empty text.
  for (auto [key, into] : {std::pair{"tool_name", &c.tool}, std::pair{"cwd", &c.cwd}}) {
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *into = it->get<std::string>();
  }
  if (auto it = in.find("tool_input"); it != in.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    c.input = std::move(*it);
  }
  return c;
}

// The one text of a tool's input that a guard reads, under the key its tool
// names; anything but a text reads as none.
struct ToolText {
  std::string text;
};

// The key is bound at run time, so one record type serves file_path, notebook_path and command.
// Callers take the empty result as nothing to check, whether the key was missing or held another
// type.
std::string text(const json& obj, std::string_view key) {
  const auto fields = std::tuple{base::records::defaulted(key, &ToolText::text)};
  auto got = base::records::read_fields<ToolText>(obj, fields);
  return got ? std::move(got->text) : std::string();
}

std::string selfPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the length comes from n. The bare name is the
  // fallback, left for the shell to find.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("qv");
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(space) - b + 1);
}

}  // namespace

std::string ownsCheck(std::string_view agent, std::string_view event, std::string_view raw,
                      const PaneOwnsLookup& paneOwns) {
  if (agent != "claude" || event != "PreToolUse") return "";
  auto call = parseToolCall(raw);
  if (!call) return "";
  const char* member = nullptr;
  for (auto& [tool, m] : kEditTools)
    if (call->tool == tool) member = m;
  if (!member) return "";
  std::string path = text(call->input, member);
  if (path.empty()) return "";

  // Calling an empty std::function throws, so a missing lookup counts as a pane that owns nothing,
  // and such a pane is not limited.
  PaneOwned owns = paneOwns ? paneOwns() : PaneOwned{};
  if (owns.owned.empty()) return "";
  const std::string& base = owns.root.empty() ? call->cwd : owns.root;
  // With cwd /R/docs, x.md becomes /R/docs/x.md. Without a cwd a relative path goes to MayEdit
  // unchanged.
  if (path[0] != '/' && !call->cwd.empty()) path = call->cwd + "/" + path;
  auto check = orch::MayEdit(owns.owned, base, path);
  return check.allowed ? "" : deny(check.reason);
}

std::string tmuxGuard(std::string_view agent, std::string_view event, std::string_view raw,
                      std::string_view ownSocket) {
  if (agent != "claude" || event != "PreToolUse") return "";
  auto call = parseToolCall(raw);
  if (!call || call->tool != "Bash") return "";
  std::string command = text(call->input, "command");
  if (command.empty()) return "";
  std::string reason = tmuxKillReason(command, ownSocket);
  return reason.empty() ? "" : deny("qv: " + reason);
}

std::string stopDecision(std::string_view agent, std::string_view event, std::string_view raw,
                         const PaneGoalLookup& paneGoal, const HomeGuardLookup& homeGuard) {
  if (agent != "claude" || event != "Stop") return "";
  bool active = false;
  Members read = ReadMembers(raw, [](std::string_view parent, std::string_view key) {
    return parent.empty() && key == "stop_hook_active" ? Take::Whole : Take::Skip;
  });
  const json& in = read.object;
  // An event that does not parse only leaves active false; the goal is still looked up and can
  // still block the stop.
  if (read.verdict == Members::Read)
    if (auto it = in.find("stop_hook_active"); it != in.end() && it->is_boolean())
      active = it->get<bool>();

  std::string goal = paneGoal ? paneGoal() : "";
  if (goal.empty() && !active) return "";
  HomeVerdict verdict = homeGuard ? homeGuard() : HomeVerdict{};
  // This comes before the goal's answer, or a pane with a goal would be kept going after the usage
  // guard trips.
  if (verdict.on && verdict.stop) {
    return answer(json{{"continue", false},
                       {"stopReason", "qv usage guard: " + verdict.reason +
                                          ". The loop is stopped: qv usage guard off to go on "
                                          "anyway."}});
  }
  if (goal.empty()) return "";
  return answer(json{{"decision", "block"}, {"reason", goalReason(goal)}});
}

std::string goalReason(std::string_view goal) {
  return std::string(goal) +
         "\n\n(qv goal: this pane has a goal, so qv kept the turn going. When the goal is met, or "
         "cannot be met, run `" +
         selfPath() + " goal clear` and stop.)";
}

std::string ReadGoal(const std::string& path) {
  if (path.empty()) return "";
  // Non-blocking, so that a goal path naming a pipe cannot hold the agent up.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  std::string out;
  char buf[16384];
  // Any failure but EINTR ends the loop like the end of the file and keeps what was read so far.
  // The cap counts raw bytes, before trimming.
  while (out.size() < kGoalMax) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kGoalMax - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::string(trimSpace(out));
}

std::optional<std::vector<std::string>> paneOptions(const std::string& pane,
                                                    const std::vector<std::string>& names) {
  const char* tmux = std::getenv("TMUX");
  std::string socket = tmux ? tmux : "";
  // TMUX holds the socket, then a comma and more: /tmp/t,1,0 gives /tmp/t. Without a comma find
  // returns npos and the text stays whole.
  socket = socket.substr(0, socket.find(','));
  if (socket.empty() || pane.empty() || names.empty()) return std::nullopt;

  std::string program = base::look_path("tmux");
  if (program.empty()) {
    const char* bin = std::getenv("QUORVEL_TMUX_BIN");
    program = bin && *bin ? bin : "tmux";
  }
  std::string format;
  for (size_t i = 0; i < names.size(); ++i) format += (i ? "\t#{" : "#{") + names[i] + "}";

  base::RunOptions o;
  o.argv = mux::TmuxArgv(program, {"-S", socket}, {"display-message", "-p", "-t", pane, format});
  o.timeout = std::chrono::milliseconds(500);
  o.output_cap = 1 << 20;
  auto r = base::run(o);
  if (!r || !r->ok()) return std::nullopt;

  // Only line breaks are stripped, since trailing tabs stand for empty values at the end: src/,
  // two tabs and a line break must split into src/ and two empty values.
  std::string out = std::move(r->out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  std::vector<std::string> values;
  size_t start = 0;
  while (true) {
    size_t tab = out.find('\t', start);
    values.push_back(out.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  // A tab inside a value yields one column too many, and nothing tells which value it belongs to,
  // so all are dropped.
  if (values.size() != names.size()) return std::nullopt;
  return values;
}

}  // namespace qv::hookclient
