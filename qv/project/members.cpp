// The run's agents as they stand now: the record completed from the live
// panes and the conversation files on this machine.
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "base/agents/kinds.h"
#include "qv/project/project.h"
#include "qv/restore/resume.h"

namespace qv::project {

namespace {

// What tmux said about one pane at the time of the call; livePanes fills it and completeFrom
// copies from it into a Member.
struct LivePane {
  std::string dir, command, session, window;
};

// Empty pieces are kept, so fields stay at their positions: "a\t\tb" gives three pieces, and an
// empty string gives one empty piece. livePanes relies on this when it reads fields by number.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t i = s.find(sep, at);
    out.emplace_back(s.substr(at, i - at));
    if (i == std::string_view::npos) break;
    at = i + 1;
  }
  return out;
}

// Panes by their @qv-key. Without tmux, or when the call fails, the map is empty and the members
// keep what the record and the conversation files say.
std::map<std::string, LivePane> livePanes(const base::Context& ctx, const Tmux& tmux) {
  std::map<std::string, LivePane> out;
  if (!tmux) return out;
  auto r = tmux(ctx, {"list-panes", "-a", "-F",
                      "#{@qv-key}\t#{pane_current_path}\t#{pane_current_command}\t#{session_name}\t"
                      "#{window_name}"});
  if (!r) return out;
  for (const auto& line : split(*r, '\n')) {
    auto f = split(line, '\t');
    // Panes without a key start with an empty field and are passed over, as is the empty piece
    // after the last newline. For a key seen twice the first pane stays, since emplace does not
    // replace.
    if (f.size() < 5 || f[0].empty()) continue;
    out.emplace(f[0], LivePane{f[1], f[2], f[3], f[4]});
  }
  return out;
}

// The last (or first) 256 KiB of the file searched for "cwd".
std::string cwdIn(const std::string& text, bool last) {
  // The group takes the value with its quotes and steps over escaped quotes, so the match is a
  // complete JSON string that can be parsed on its own. The static keeps the pattern compiled
  // between calls.
  static const RE2 re(R"re("cwd":\s*("(?:[^"\\]|\\.)*"))re");
  re2::StringPiece in(text), m;
  std::string found;
  bool any = false;
  // Each match moves the start of in past itself, so when the last one is wanted the loop runs on
  // and found ends as the final match.
  while (RE2::FindAndConsume(&in, re, &m)) {
    any = true;
    found = std::string(m);
    if (!last) break;
  }
  if (!any) return "";
  // Parsing undoes the escapes, so "\/srv\/a" becomes /srv/a. A value that is not valid JSON is
  // discarded, is no string, and gives "".
  auto j = nlohmann::json::parse(found, nullptr, false);
  return j.is_string() ? j.get<std::string>() : "";
}

}  // namespace

// Reads at most 256 KiB however long the conversation is. A file up to that size is read whole and
// its first cwd taken; a larger one is read at its end and the last cwd taken. For 300000 bytes
// the read starts at 37856. Any failure gives "".
std::string recordedCwd(const std::string& path) {
  constexpr off_t kWindow = 256 * 1024;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st {};
  std::string out;
  if (::fstat(fd, &st) == 0) {
    bool tail = st.st_size > kWindow;
    std::string buf(static_cast<size_t>(std::min<off_t>(st.st_size, kWindow)), '\0');
    ssize_t n = ::pread(fd, buf.data(), buf.size(), tail ? st.st_size - kWindow : 0);
    if (n > 0) {
      // pread may return less than asked for; the cut removes the zero bytes left in the buffer.
      buf.resize(static_cast<size_t>(n));
      out = cwdIn(buf, tail);
    }
  }
  ::close(fd);
  return out;
}

namespace {

// Fills the gaps of a member from three sources in turn: the recorded place, its live pane, its
// conversation file. The order matters, as the pane overwrites the recorded session and window,
// while the file supplies a folder only when the pane gave none.
void completeFrom(Member& m, const std::string& place,
                  const std::map<std::string, LivePane>& live) {
  // Split at the first colon, so "main:build:2" is session "main" and window "build:2". Without a
  // colon the whole text is the session.
  if (size_t c = place.find(':'); c != std::string::npos) {
    m.session = place.substr(0, c);
    m.window = place.substr(c + 1);
  } else {
    m.session = place;
    m.window.clear();
  }
  // A member on another machine stops here: the panes and files of this one say nothing about it,
  // and its agent is not defaulted either.
  if (!m.machine.empty()) return;
  if (!m.key.empty())
    if (auto it = live.find(m.key); it != live.end()) {
      m.session = it->second.session;
      m.window = it->second.window;
      m.dir = it->second.dir;
      // The command only helps when the record names no agent, and only codex is recognised by it;
      // the others are left to the conversation search below.
      if (m.agent.empty() && it->second.command.find("codex") != std::string::npos)
        m.agent = "codex";
    }
  if (!m.conv.empty()) {
    std::vector<std::string> tries;
    // A known agent is the only one tried. Otherwise each resumable kind is asked in turn for a
    // file of this conversation, and the first that has one becomes the agent.
    if (!m.agent.empty())
      tries = {m.agent};
    else
      for (const auto* k : base::agents::kinds())
        if (k->resumable()) tries.emplace_back(k->id);
    for (const auto& a : tries) {
      std::string path = restore::RecordPath({a, m.conv});
      if (path.empty()) continue;
      m.agent = a;
      if (m.dir.empty()) m.dir = recordedCwd(path);
      break;
    }
  }
  // Reached when neither the record, the pane nor a conversation file told the agent.
  if (m.agent.empty()) m.agent = "claude";
}

}  // namespace

// Returns the coordinator first and then the workers in the order of the record. The run itself is
// not changed; everything found out goes into the returned members.
std::vector<Member> Members(const base::Context& ctx, const orch::Run& run, const Tmux& tmux) {
  auto live = livePanes(ctx, tmux);
  // Two ways to find a parent's name, by key and by pane ID. Both are filled from all workers
  // before any member is built, so a worker can name a parent that comes later in the record.
  std::map<std::string, std::string> byKey, byPane;
  if (!run.CoordinatorKey.empty()) byKey[run.CoordinatorKey] = "coordinator";
  if (!run.Coordinator.empty()) byPane[run.Coordinator] = "coordinator";
  for (const auto& w : run.Workers) {
    if (!w.Key.empty()) byKey[w.Key] = w.Name;
    if (!w.ID.empty()) byPane[w.ID] = w.Name;
  }
  std::vector<Member> out;
  Member c;
  c.name = "coordinator";
  c.role = "coordinator";
  c.key = run.CoordinatorKey;
  c.conv = run.CoordinatorConv;
  c.live = run.CoordinatorLive;
  // A coordinator recorded as "box/%3" runs on machine "box"; without a slash it is local and
  // machine stays empty.
  if (size_t s = run.Coordinator.find('/'); s != std::string::npos)
    c.machine = run.Coordinator.substr(0, s);
  completeFrom(c, run.CoordinatorPlace, live);
  out.push_back(std::move(c));
  for (const auto& w : run.Workers) {
    Member m;
    m.name = w.Name;
    m.role = "worker";
    m.agent = w.Agent;
    m.key = w.Key;
    m.parentKey = w.ParentKey;
    m.about = w.About;
    m.conv = w.Conv;
    m.machine = w.Machine;
    m.live = w.Live;
    m.done = w.Done;
    // The key is tried first and the pane ID only after it; a worker whose parent is found by
    // neither belongs to the coordinator.
    if (auto it = byKey.find(w.ParentKey); !w.ParentKey.empty() && it != byKey.end())
      m.parent = it->second;
    else if (auto p = byPane.find(w.Parent); !w.Parent.empty() && p != byPane.end())
      m.parent = p->second;
    else
      m.parent = "coordinator";
    // Gives such a worker the coordinator's key as well, so name and key of the parent agree.
    if (m.parentKey.empty() && m.parent == "coordinator") m.parentKey = run.CoordinatorKey;
    completeFrom(m, w.Place, live);
    // A local worker with no known window gets its own name, so there is something to call the
    // window when it is opened again. For a remote one the empty name stays.
    if (m.window.empty() && m.machine.empty()) m.window = m.name;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace qv::project
