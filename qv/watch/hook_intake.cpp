// Hook events' intake: a body of /api/hook or a spool line, decoded and
// checked as outside input, and the pane it is for. Apart from the hook's
// steps (hook.cpp) so that an edit there compiles only them.
#include "qv/watch/hook_intake.h"

#include <climits>
#include <cstdlib>

#include "base/record.h"
#include "base/wire/error.h"
#include "qv/mux/mux.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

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

// Paths are the same file: equal text, or equal after resolving links.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char ra[PATH_MAX], rb[PATH_MAX];
  if (!::realpath(a.c_str(), ra) || !::realpath(b.c_str(), rb)) return false;
  return std::string_view(ra) == std::string_view(rb);
}

}  // namespace

bool placeable(const hookclient::Event& e) {
  return mux::ValidBarePaneID(e.Pane) || (e.Pane.empty() && e.Background);
}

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

HookIntake::HookIntake(PaneBook& book, std::function<void()> listSoon, GateBook& gates,
                       PaneRestore& restore, PaneConversations& conversations)
    : book_(book),
      listSoon_(std::move(listSoon)),
      socket_(book.opts().Socket),
      userHome_(book.opts().UserHome),
      gates_(gates),
      restore_(restore),
      conversations_(conversations) {}

std::pair<int, ojson> HookIntake::Body(std::string_view body) {
  return Answer(ParseHookEvent(body));
}

std::pair<int, ojson> HookIntake::Answer(const std::optional<hookclient::Event>& e) {
  if (!e) return {400, base::records::write(base::wire::ErrorAnswer{"bad event"})};
  Hook(*e);
  return {200, base::records::write(base::wire::OkAnswer{})};
}

void HookIntake::Hook(const hookclient::Event& in) {
  if (!placeable(in)) return;
  if (in.Pane.empty() && (in.Kind != "claude" || book_.psmux())) return;
  if (!in.Pane.empty() && !socket_.empty() && !in.Socket.empty() && !sameFile(socket_, in.Socket))
    return;
  hookclient::Event e = in;
  if (book_.psmux() && !e.Pane.empty()) {
    // psmux numbers panes per session: the socket path names the server.
    e.Pane = psmuxPane(e.Socket, e.Pane);
    if (e.Pane.empty()) return;
  }
  if (dataMember(e.Data, "config_dir") || dataMember(e.Data, "transcript_path")) {
    std::vector<std::string> dirs;
    {
      Hold l(book_.lock());
      dirs = book_.claudeDirs(l);
    }
    confineHookFolders(e.Data, dirs, userHome_);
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
    Hold l(book_.lock());
    due = lookupDue(l, e, true);
    if (due.adopt || due.desc) dirs = book_.claudeDirs(l);
  }
  if (due.adopt || due.desc) {
    auto found = findSubagent(dirs, dataText(e.Data, "session_id"), dataText(e.Data, "agent_id"));
    (due.adopt ? adopt : desc) = std::move(found);
  }
  apply(std::move(e), std::move(adopt), std::move(desc));
}

}  // namespace qv::watch
