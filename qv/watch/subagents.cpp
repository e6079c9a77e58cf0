// The meta files of Claude's subagents, through which a subagent already
// running is recovered (its record is the pane's subagent book, book.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/fs.h"
#include "base/runes.h"
#include "qv/watch/hook_intake.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"
#include "qv/watch/persist.h"

namespace qv::watch {

namespace {

// Both ids become parts of a path in findSubagent. Allowing neither '/' nor '.' keeps an id from
// naming another folder.
bool safeID(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// At most `keep` characters and "…" when the text has more than `limit`.
std::string cut(std::string_view s, size_t limit, size_t keep) {
  // Lengths are in characters, not bytes, so no character is split. With 80 and 79, a text of 80
  // stays whole and one of 81 becomes 79 plus the ellipsis, again 80.
  if (base::runes::count(s) <= limit) return std::string(s);
  return std::string(base::runes::prefix(s, keep)) + "…";
}

// A space is written only once a visible character follows it, which drops leading and trailing
// whitespace: "  a \n b " becomes "a b".
std::string collapse(std::string_view s) {
  std::string out;
  bool space = false;
  while (!s.empty()) {
    auto r = base::runes::decode(s);
    std::string_view ch = s.substr(0, r.len);
    s.remove_prefix(r.len);
    if (base::runes::is_space(r.cp)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out.append(ch);
  }
  return out;
}

}  // namespace

std::optional<FoundSubagent> readSubagentMeta(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat check then
  // turns away whatever isn't a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // One read of at most 65,536 bytes. An object that runs past that is cut off, fails to parse and
  // gives nullopt.
  std::string text(65536, '\0');
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  FoundSubagent f;
  if (auto it = j.find("agentType"); it != j.end() && it->is_string())
    f.type = cut(it->get<std::string>(), 100, 99);
  if (auto it = j.find("description"); it != j.end() && it->is_string())
    f.description = cut(collapse(it->get<std::string>()), 80, 79);
  // The start time is the file's modification time, not a value from its JSON.
  f.started = TimePoint(std::chrono::seconds(st.st_mtim.tv_sec) +
                        std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return f;
}

// The project's folder name isn't known here, so each folder under "projects" is tried. The order
// of `dirs`, then of the sorted names, decides which match wins. A file that is missing or doesn't
// parse only moves the search on.
std::optional<FoundSubagent> findSubagent(const std::vector<std::string>& dirs,
                                          const std::string& session, const std::string& agent) {
  if (!safeID(session) || !safeID(agent)) return std::nullopt;
  for (const auto& dir : dirs) {
    std::string projects = base::join(dir, "projects");
    DIR* d = ::opendir(projects.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      std::string path =
          base::join(base::join(base::join(base::join(projects, n), session), "subagents"),
                     "agent-" + agent + ".meta.json");
      if (auto f = readSubagentMeta(path)) return f;
    }
  }
  return std::nullopt;
}

// Which meta file a hook event calls for: one to adopt a subagent not heard
// start, or one to fill in a known subagent's description.
HookIntake::SubagentLookup HookIntake::lookupDue(const Locked& l, const hookclient::Event& e,
                                                 bool mark) {
  SubagentLookup due;
  const std::string agentID = dataText(e.Data, "agent_id");
  const HookAgent* agent = hookAgentFor(e.Kind);
  // SubagentStart announces the subagent itself, so it calls for no file.
  if (!agent || !agent->toolNotes || agentID.empty() || dataText(e.Data, "session_id").empty() ||
      e.Event == "SubagentStart")
    return due;
  const PaneRecord* ps = book_.pane(l, e.Pane);
  // A subagent that an earlier share knew comes back with its pane.
  const SavedPane* saved = restore_.saved(l, e.Pane);
  // Adoption is for an id that neither the pane's record nor its saved state knows, and it is
  // tried once per id. A SubagentStop never adopts, but it can still ask for a description below.
  if (e.Event != "SubagentStop" && !adoptTried_(l).count(agentID) &&
      (!ps || !ps->m.subagents.knows(agentID)) && !(saved && saved->lists(agentID))) {
    due.adopt = true;
    if (mark) {
      // Bounds the set at 1,024 ids. The next new id empties it first, after which earlier ids may
      // be tried again.
      if (adoptTried_(l).size() > 1023) adoptTried_(l).clear();
      adoptTried_(l).insert(agentID);
    }
    return due;
  }
  auto tried = descTried_(l).find(agentID);
  // Three marked lookups per agent are the limit; after that an empty description is left as it
  // is.
  if (tried != descTried_(l).end() && tried->second > 2) return due;
  if (ps) {
    const auto& items = ps->m.subagents.items;
    auto item = items.find(agentID);
    due.desc = item != items.end() && item->second.description.empty();
  }
  // The saved state is consulted only when the live record doesn't already ask for the
  // description.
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

// Tells whether handling the event may need commands or file reads. The first two answers need no
// state of the pane, so they are given before the book's lock is taken.
bool HookIntake::Reads(const hookclient::Event& e) {
  // Another server's socket path is resolved; psmux's panes and background
  // sessions are looked up through commands and files.
  if (!e.Pane.empty() && !socket_.empty() && !e.Socket.empty() && e.Socket != socket_) return true;
  if (book_.psmux() || e.Pane.empty()) return true;
  Hold l(book_.lock());
  // Without `mark` the question uses up no try, so a later marked lookup for the same event still
  // finds it due.
  const SubagentLookup due = lookupDue(l, e, false);
  return due.adopt || due.desc;
}

}  // namespace qv::watch
