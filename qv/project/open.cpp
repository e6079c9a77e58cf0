// Opening a project file: the run's records placed (or the ones here kept),
// conversations put in place, a window for each live agent in its folder.
//
// Everything the file names is outside input: folders must exist here,
// session names must be plain names, window names and folders reach tmux
// with "#" doubled, only the agents qv starts itself are typed into a
// shell, and the file's worktree records are placed only where git here
// lists the worker's worktree (their repository, folder and branch drive
// git).
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/mux/mux.h"
#include "qv/mux/tmux.h"
#include "qv/orch/adopter.h"
#include "qv/orch/archive.h"
#include "qv/orch/text.h"
#include "qv/project/project.h"
#include "qv/restore/resume.h"

namespace qv::project {

namespace {

// Without HOME this is "", which Plan does not accept as a folder because it wants a path starting
// with a slash.
std::string userHome() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

// A lone "/" is kept, so the root does not turn into an empty path.
std::string trimSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Follows symbolic links, and answers false for any failure of stat, not just for a missing file.
bool isRegular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The member's key in the run here.
std::string keyOf(const orch::Run& run, const Member& m) {
  // The run here decides, as its keys are the ones the panes carry; the member's own key from the
  // file counts only when the run has no worker of that name. The result can be empty, and Open
  // then makes a new key.
  if (m.role == "coordinator") return run.CoordinatorKey;
  for (const auto& w : run.Workers)
    if (w.Name == m.name) return w.Key;
  return m.key;
}

// The reason a member is left closed, or "" when it can be opened. Plan and Choose both ask here,
// and they have to agree: Open takes the folder of each member it opens from the plan, which has
// none for those refused here.
std::string notOpened(const Member& m) {
  if (!m.machine.empty()) return "it runs on " + m.machine + ", not this machine";
  if (!m.live) return "its pane was closed before the project was saved";
  if (!knownAgent(m.agent))
    return "its agent " + m.agent + " is not one qv starts (claude, codex, opencode or pi)";
  return "";
}

}  // namespace

// One line per folder with the members that need it, as in "/srv/app (anna, ben)", followed by the
// option that answers the question.
std::string MissingError::text() const {
  std::string out = "folders the agents worked in are not on this machine:";
  for (const auto& d : dirs) {
    std::string names;
    for (const auto& n : d.members) names += (names.empty() ? "" : ", ") + n;
    out += fmt::format("\n  {} ({})", d.dir, names);
  }
  return out + "\n  say where each is now: --map <folder>=<folder here>";
}

// Empty means the name was refused; Open then tries the next candidate.
std::string safeSession(std::string_view s) {
  return mux::ValidName(s) ? std::string(s) : "";
}

// Drops control characters (below 0x20, 0x7f, and 0x80 to 0x9f) and keeps at most 64 runes.
// Doubling "#" is not done here but in newWindow, so the result can also be shown as it is.
std::string safeWindow(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto r = base::runes::decode(s.substr(i));
    if (r.cp >= 0x20 && r.cp != 0x7f && !(r.cp >= 0x80 && r.cp < 0xa0))
      base::runes::append(out, r.cp);
    // Steps at least one byte even if decoding reports a length of 0, or the loop would not end.
    i += std::max<size_t>(r.len, 1);
  }
  return std::string(base::runes::prefix(out, 64));
}

// Replaces the longest matching folder of the map. With /home/a and /home/a/src both mapped,
// /home/a/src/x uses the second, and its rest "/x" is joined to the new folder. A path that
// matches nothing is returned as it came.
std::string mapDir(const std::string& dir, const std::map<std::string, std::string>& map) {
  const std::pair<const std::string, std::string>* best = nullptr;
  for (const auto& kv : map) {
    std::string k = trimSlashes(kv.first);
    // The slash is added so that only whole folder names match: "/src" covers /src/app but not
    // /srcs.
    if (dir == kv.first || dir.starts_with(k + "/"))
      if (!best || kv.first.size() > best->first.size()) best = &kv;
  }
  if (!best) return dir;
  std::string rest = dir.starts_with(best->first) ? dir.substr(best->first.size()) : dir;
  return base::clean_path(base::join(best->second, rest));
}

// Changes nothing, so Open can call it again after more folders have been mapped. Every member
// that can be opened lands either in placed or in missing; the others need no folder and are in
// neither.
PlanResult Plan(const Project& p, const std::map<std::string, std::string>& map) {
  PlanResult out;
  std::map<std::string, std::vector<std::string>> missing;
  for (const auto& m : p.tree.members) {
    if (!notOpened(m).empty()) continue;
    // A member with no recorded folder is put in the user's home.
    std::string dir = mapDir(m.dir.empty() ? userHome() : m.dir, map);
    if (dir.starts_with("/") && base::is_dir(dir))
      out.placed[m.name] = dir;
    else
      missing[m.dir].push_back(m.name);
  }
  // Grouped by the recorded folder, so one that several members share is asked about once.
  for (auto& [dir, names] : missing) out.missing.push_back({dir, std::move(names)});
  return out;
}

namespace {
// The last included ref of the member's conversation whose entry is there.
const Ref* includedRef(const Project& p, const Member& m) {
  // Name, conversation and the included mark must all fit, and the entry must really be in the
  // file; a ref alone is no proof that its content came along. The pointer goes into p.refs and is
  // null when nothing fits.
  const Ref* found = nullptr;
  for (const auto& r : p.refs)
    if (r.name == m.name && r.conv == m.conv && r.included && p.entries.contains(r.path))
      found = &r;
  return found;
}
}  // namespace

// True when the conversation can go on: its agent can resume, and the file is either already on
// this machine or included in the project. Choose depends on this to decide between "resumed" and
// "new".
bool HasConversation(const Project& p, const Member& m) {
  const base::agents::Kind* k = base::agents::byId(m.agent);
  if (m.conv.empty() || !k || !k->resumable()) return false;
  return !restore::RecordPath({m.agent, m.conv}).empty() || includedRef(p, m);
}

// The record as Open will find it, in the same order of preference: the current run, the archived
// one, the one in the file. It lets Choose be asked before anything has been placed.
orch::Run RunHere(const Project& p) {
  if (auto here = orch::Load(p.run.ID)) return *here;
  if (auto archived = orch::LoadFrom(base::join(orch::ArchiveDir(), p.run.ID), p.run.ID))
    return *archived;
  return p.run;
}

// From the line "%5\tabc" comes the entry abc -> %5. tmux must be set, which Open checks first. If
// the call fails the map is empty, which looks the same as no pane having a key.
std::map<std::string, std::string> PanesByKey(const base::Context& ctx, const Tmux& tmux) {
  std::map<std::string, std::string> out;
  auto l = tmux(ctx, {"list-panes", "-a", "-F", "#{pane_id}\t#{@qv-key}"});
  if (!l) return out;
  std::string_view rest = *l;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    size_t tab = line.find('\t');
    // A pane without a key has nothing after its tab and is left out, so no entry has an empty
    // key.
    if (tab == std::string_view::npos || tab + 1 >= line.size()) continue;
    out.emplace(std::string(line.substr(tab + 1)), std::string(line.substr(0, tab)));
  }
  return out;
}

// Decides what happens to one member without doing it. The first case that fits wins, so an open
// pane goes before a running one elsewhere, and both go before any conversation, because starting
// a second agent on the same conversation is what must not happen.
MemberChoice Choose(const Project& p, const orch::Run& run,
                    const std::map<std::string, std::string>& panesByKey, const Member& m,
                    const std::map<std::string, std::string>& elsewhere) {
  if (std::string why = notOpened(m); !why.empty()) return {"skipped", why, ""};
  const std::string key = keyOf(run, m);
  // The test for an empty key keeps a member without one from being matched to a pane.
  if (auto lp = panesByKey.find(key); !key.empty() && lp != panesByKey.end())
    return {"open", "", lp->second};
  if (auto e = elsewhere.find(key); !key.empty() && e != elsewhere.end())
    return {"elsewhere", "it runs in another tmux on this machine (" + e->second + ")", ""};
  if (HasConversation(p, m)) return {"resumed", "", ""};
  return {"new",
          m.conv.empty() ? "qv has no conversation of it"
                         : "its conversation " + m.conv.substr(0, 8) + " is not on this machine",
          ""};
}

namespace {

// Writes the file's record into the run folder, used by Open only when the run is neither here nor
// in the archive. The documents are written first and the record is saved last, so a failure on
// the way returns before Save.
base::Status place(const Project& p) {
  std::string dir = orch::RunDir(p.run.ID);
  if (auto s = base::make_dirs(base::join(dir, "sent"), 0700); !s) return s;
  if (p.entries.contains("history.jsonl")) {
    auto h = p.bytes("history.jsonl");
    if (!h) return base::fail(h.error());
    if (auto s = base::write_file(base::join(dir, "events.jsonl"), *h, 0600); !s) return s;
  }
  for (const auto& n : p.under("sent")) {
    auto b = p.bytes("sent/" + n);
    if (!b) return base::fail(b.error());
    if (auto s = base::write_file(base::join(base::join(dir, "sent"), n), *b, 0600); !s) return s;
  }
  std::set<std::string> tasks;
  for (const auto& n : p.under("tasks")) {
    if (!n.ends_with(".md")) continue;
    // The name must come back from orch::Name unchanged, so only names already in that form are
    // written; the others are passed over without an error.
    std::string name = n.substr(0, n.size() - 3);
    if (name.empty() || orch::Name(name) != name) continue;
    auto b = p.bytes("tasks/" + n);
    if (!b) return base::fail(b.error());
    if (auto s = base::write_file(base::join(dir, n), *b, 0600); !s) return s;
    // Remembered for the workers below, whose Task may only point at a file that was written here.
    tasks.insert(name);
  }
  orch::Run run = p.run;
  // The constant ends in a slash, which under() is given without and bytes() with.
  for (const auto& n : p.under(kTaskTexts.substr(0, kTaskTexts.size() - 1))) {
    if (!n.ends_with(".md")) continue;
    std::string name = n.substr(0, n.size() - 3);
    auto task = std::find_if(run.Tasks.begin(), run.Tasks.end(),
                             [&](const orch::Task& t) { return t.Name == name; });
    // A text is kept only if the record has a task of that name, since the task is what points to
    // it.
    if (name.empty() || orch::Name(name) != name || task == run.Tasks.end()) continue;
    auto b = p.bytes(kTaskTexts + n);
    if (!b) return base::fail(b.error());
    std::string folder = base::join(dir, "tasks");
    if (auto s = base::make_dirs(folder, 0700); !s) return s;
    if (auto s = base::write_file(base::join(folder, n), *b, 0600); !s) return s;
    // The path in the file belongs to the machine that saved it, so the task is pointed at the
    // copy just written.
    task->File = base::join(folder, n);
  }
  // The placed run starts as not retired and with its local agents closed; Open marks those live
  // that it really opens. Workers on other machines keep their mark, as nothing here knows better.
  run.Retired = 0;
  run.RetiredWhy.clear();
  run.CoordinatorLive = false;
  for (auto& w : run.Workers) {
    // A worker whose task text did not come along gets an empty path instead of one from the other
    // machine.
    w.Task = tasks.contains(w.Name) ? base::join(dir, w.Name + ".md") : "";
    if (w.Machine.empty()) w.Live = false;
    // A worktree record names a repository, a folder and a branch that git
    // would work on here: it is kept only when it is this worker's branch
    // and git here lists that folder for that repository (the project is
    // opened on the machine that saved it); else it stayed over there.
    if (w.Worktree && !(w.Worktree->Branch == "qv/" + run.ID + "/" + w.Name &&
                        w.Worktree->Sound() && w.Worktree->Listed()))
      w.Worktree.reset();
  }
  return run.Save();
}

// The local date as year/month/day folders.
std::string datePath() {
  // The parts are padded with zeros, so month 3 and day 7 give "03/07"; tm counts years from 1900
  // and months from 0, hence the additions.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return fmt::format("{:04}/{:02}/{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Puts the member's included conversation where its agent looks for it. The result is the path of
// the file it made, or "" when there was nothing to do: no conversation, one already here, none
// included, or an agent other than codex and claude.
base::Result<std::string> install(const Project& p, const std::string& folder, const Member& m) {
  if (m.conv.empty() || !restore::RecordPath({m.agent, m.conv}).empty()) return std::string();
  const Ref* r = includedRef(p, m);
  if (!r) return std::string();
  std::string target;
  if (m.agent == "codex") {
    // The relative path is cleaned before the tests, so "a/../../b" is seen as "../b" and refused.
    // It must stay below the sessions folder and end in the conversation's own file name;
    // otherwise a path under today's date is made up.
    std::string rel = base::clean_path(r->rel);
    bool ok = rel != "." && !rel.starts_with("../") && rel != ".." && !rel.starts_with("/") &&
              rel.find_first_of("\\:") == std::string::npos && rel.ends_with(m.conv + ".jsonl");
    if (!ok) rel = datePath() + "/rollout-" + m.conv + ".jsonl";
    target = base::join(base::join(restore::CodexDir(), "sessions"), rel);
  } else if (m.agent == "claude") {
    // Built from the folder on this machine, not the saved one, since the agent will be started
    // there. /home/me/my.app becomes -home-me-my-app.
    std::string slug = folder;
    for (char& c : slug)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    target = base::join(base::join(base::join(restore::ClaudeDir(), "projects"), slug),
                        m.conv + ".jsonl");
  } else {
    return std::string();
  }
  if (auto s = base::make_dirs(base::dirname(target), 0700); !s) return base::fail(s.error());
  // O_EXCL makes creating the file and testing for it one step, so a conversation that is already
  // there is not overwritten; that case counts as nothing installed, not as an error.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::string();
    return base::fail(base::sys_error(errno, "create " + target));
  }
  auto n = p.copyTo(r->path, fd);
  // The partial file is removed, or the next opening would take it for the whole conversation and,
  // because of O_EXCL, not replace it.
  if (!n) {
    ::close(fd);
    ::unlink(target.c_str());
    return base::fail(n.error());
  }
  // Some file systems report a failed write only on close, so its result decides too whether the
  // copy counts.
  if (::close(fd) != 0) {
    ::unlink(target.c_str());
    return base::fail(base::sys_error(errno, "close " + target));
  }
  return target;
}

// Opens a window in the session, making the session if it is not there, and returns the ID of its
// pane. Nothing is typed into it yet; Open does that once the pane has its key.
base::Result<std::string> newWindow(const base::Context& ctx, const OpenOptions& o,
                                    const std::string& session, const std::string& window,
                                    const std::string& folder, const std::string& run,
                                    const std::string& role) {
  std::vector<std::string> extra;
  // Only a worker's window gets the run in its environment; the coordinator's is opened without
  // it.
  if (role == "worker") extra = {"-e", "QV_RUN=" + run};
  std::vector<std::string> args;
  std::string name = mux::escapeFormat(window), dir = mux::escapeFormat(folder);
  // The "=" asks for exactly this name; without it tmux would also accept a session whose name
  // merely starts with it, and the window would land there.
  if (!o.tmux(ctx, {"has-session", "-t", "=" + session}))
    args = {"new-session", "-d", "-s", session, "-n", name, "-c", dir, "-P", "-F", "#{pane_id}"};
  else
    args = {"new-window", "-d", "-t", session + ":", "-n",        name,
            "-c",         dir,  "-P", "-F",          "#{pane_id}"};
  // The options must come before the shell, because tmux reads what follows the options as the
  // command to run.
  args.insert(args.end(), extra.begin(), extra.end());
  if (!o.shell.empty()) args.push_back(o.shell);
  auto out = o.tmux(ctx, args);
  if (!out) return base::fail(out.error());
  // tmux prints the ID with a newline; after trimming, anything that does not start with "%" is
  // treated as a failure, since the later commands use it as their target.
  std::string id(base::trim_space(*out));
  if (!id.starts_with("%")) return base::fail(fmt::format("tmux gave no pane (\"{}\")", *out));
  return id;
}

}  // namespace

// Checks come first and changes after: folders, then members running elsewhere, and only then the
// record, the conversations, the windows and the update of the run. The result holds either the
// missing folders, an error, or what was opened. The options are taken by value, as the answers of
// ask are added to the map.
OpenOutcome Open(const base::Context& ctx, const Project& p, OpenOptions o) {
  OpenOutcome res;
  auto fail = [&](base::Error e) {
    res.error = std::move(e);
    return res;
  };
  if (!o.tmux) return fail(base::Error("no tmux to open the agents in"));
  // Only used in the texts for new conversations, as the name of the file they were opened from.
  std::string name = o.name.empty() ? p.manifest.label : o.name;
  Opened out;
  out.run = p.run.ID;
  out.label = p.manifest.label;

  auto plan = Plan(p, o.map);
  if (!plan.missing.empty()) {
    if (!o.ask) {
      res.missing = MissingError{plan.missing};
      return res;
    }
    // One empty answer ends the opening with the full list of missing folders, including those
    // already answered, while an answer that is no folder is an error of its own.
    for (const auto& d : plan.missing) {
      std::string answer(base::trim_space(o.ask(d.dir, d.members)));
      if (answer.empty()) {
        res.missing = MissingError{plan.missing};
        return res;
      }
      if (!base::is_dir(answer)) return fail(base::Error(answer + " is not a folder here"));
      o.map[d.dir] = answer;
    }
    // Planned afresh, so the answers go through the same mapping and tests as folders given in the
    // options.
    plan = Plan(p, o.map);
    if (!plan.missing.empty()) {
      res.missing = MissingError{plan.missing};
      return res;
    }
  }

  // A member that runs in another tmux here (another home opened the
  // project, or the run was made there) would go on with the conversation
  // it goes on with there: nothing is opened, and the refusal names them.
  {
    const orch::Run here = RunHere(p);
    const auto live = PanesByKey(ctx, o.tmux);
    // The panes of this server are passed along so that they are not reported as running
    // elsewhere.
    const auto elsewhere = PanesElsewhere(live);
    std::string running;
    for (const auto& m : p.tree.members)
      if (auto c = Choose(p, here, live, m, elsewhere); c.open == "elsewhere")
        running += fmt::format("{}{}: {}", running.empty() ? "" : "; ", m.name, c.why);
    if (!running.empty())
      return fail(base::Error(
          "not opened: members of the project run in another tmux on this machine, and two agents "
          "would go on with one conversation (" +
          running + "); close them there first"));
  }

  // A record already here is used as it stands, and an archived one is brought back; the one in
  // the file is placed only if there is neither, so it does not replace newer work on this
  // machine.
  if (isRegular(base::join(orch::RunDir(p.run.ID), "run.json"))) {
    out.record = "here";
  } else if (isRegular(base::join(base::join(orch::ArchiveDir(), p.run.ID), "run.json"))) {
    if (auto s = orch::Unarchive(p.run.ID); !s) return fail(s.error());
    out.record = "archive";
  } else {
    if (auto s = place(p); !s) return fail(s.error());
    out.record = "file";
  }

  // Done before the windows are made, so a resumed agent finds its conversation when it starts.
  // Members without a planned folder are not opened and need none.
  for (const auto& m : p.tree.members) {
    auto it = plan.placed.find(m.name);
    if (it == plan.placed.end()) continue;
    auto path = install(p, it->second, m);
    if (!path) return fail(path.error());
    if (!path->empty()) out.installed.push_back(*path);
  }

  // Read again from disk, because the record may just have been placed or brought back and can
  // differ from the one in the file.
  auto loaded = orch::Load(p.run.ID);
  if (!loaded) return fail(loaded.error());
  orch::Run run = std::move(*loaded);

  const auto live = PanesByKey(ctx, o.tmux);
  auto events = orch::ReadEvents(p.run.ID);

  // Holds only members that got a new window; the update below changes no other worker.
  std::map<std::string, std::string> keys;  // member name -> key, opened in a new window
  for (const auto& m : p.tree.members) {
    OpenedMember om{m.name, m.role, m.agent, m.parent};
    om.conv = m.conv;
    om.session = m.session;
    om.window = m.window;
    std::string key = keyOf(run, m);
    // Asked without the list of other servers, as the check above has already refused every member
    // found there.
    const MemberChoice choice = Choose(p, run, live, m);
    // Reported in the result but left alone: no window, no new key and no change to the record.
    if (choice.open == "skipped" || choice.open == "open") {
      om.conversation = choice.open;
      om.why = choice.why;
      om.pane = choice.pane;
      out.members.push_back(std::move(om));
      continue;
    }
    // An existing key is used again, so tasks and workers that refer to the member by key still
    // find it.
    if (key.empty()) key = orch::NewKey();
    // There is an entry for every member that gets here, since Plan refuses the same members as
    // Choose and no folder is missing any more.
    om.dir = plan.placed[m.name];
    // The member's own session is preferred, then the run's, then "qv"; each name has to pass
    // safeSession, as both records may come from the file.
    om.session = safeSession(m.session);
    if (om.session.empty()) om.session = safeSession(run.Session);
    if (om.session.empty()) om.session = "qv";
    om.window = safeWindow(m.window);
    if (om.window.empty()) om.window = m.name;
    std::string command;
    om.conversation = choice.open;
    if (choice.open == "resumed") {
      command = restore::ResumeLine(m.agent, m.conv);
    } else {
      om.why = choice.why;
      // Written before the window is opened, because the prompt names the path and the agent may
      // read it at once.
      auto ctxFile = writeContext(run, p, events, name, m);
      if (!ctxFile) return fail(ctxFile.error());
      om.context = *ctxFile;
      std::string prompt =
          "qv opened this project again on this machine, but your earlier conversation is not "
          "here, so this is a new one. Read " +
          om.context +
          ": it is what qv kept of your part (your role, your last summary, the handoff "
          "documents). Then say in a few lines where things stood. Change nothing until you are "
          "asked.";
      // The prompt is typed into a shell, so it is quoted to arrive as one argument with its
      // spaces and punctuation intact.
      command = m.agent + " " + restore::shq(prompt);
    }
    auto pane = newWindow(ctx, o, om.session, om.window, om.dir, run.ID, m.role);
    if (!pane) return fail(base::Error(fmt::format("{}: {}", m.name, pane.error().text())));
    om.pane = *pane;
    // The key is set before the command is typed, so the agent starts in a pane that can already
    // be found by it. The command is then sent with -l, as plain text; Enter needs a call of its
    // own, since under -l it would be typed as a word.
    if (auto s = o.tmux(ctx, {"set-option", "-p", "-t", om.pane, "@qv-key", key}); !s)
      return fail(base::Error(fmt::format("{}: {}", m.name, s.error().text())));
    (void)o.tmux(ctx, {"send-keys", "-t", om.pane, "-l", "--", command});
    (void)o.tmux(ctx, {"send-keys", "-t", om.pane, "Enter"});
    keys[m.name] = key;
    out.members.push_back(std::move(om));
  }

  // Changes the record as it is at this moment through the callback, not the copy loaded above,
  // which was only read.
  auto change = orch::Update(p.run.ID, [&](orch::Run& r) -> base::Status {
    if (auto c = keys.find("coordinator"); c != keys.end()) {
      // The old pane ID is dropped, as it names a pane from before; the key now leads to the new
      // one.
      r.Coordinator.clear();
      r.CoordinatorKey = c->second;
      r.CoordinatorLive = true;
    }
    std::vector<orch::Worker*> opened;
    for (auto& w : r.Workers) {
      auto k = keys.find(w.Name);
      // Remote workers and those that got no window keep their data.
      if (!w.Machine.empty() || k == keys.end() || w.Name == "coordinator") continue;
      w.Key = k->second;
      w.Live = true;
      w.Seen.clear();
      opened.push_back(&w);
    }
    // The tasks keep their workers by key before the old pane ids go.
    r.KeyTasks();
    for (auto* w : opened) w->ID.clear();
    // A second pass, because a parent's key may only have been set in the first: a worker listed
    // before its parent would otherwise copy the old or an empty key.
    for (auto* w : opened) {
      if (!w->ParentKey.empty()) continue;
      std::string parent;
      for (const auto& m : p.tree.members)
        if (m.name == w->Name) parent = m.parent;
      // A worker directly under the coordinator keeps its empty ParentKey.
      if (parent.empty() || parent == "coordinator") continue;
      for (const auto& x : r.Workers)
        if (x.Name == parent) {
          w->ParentKey = x.Key;
          break;
        }
    }
    // place clears these for a record from the file; here it also covers a run that was already
    // here or came from the archive.
    r.Retired = 0;
    r.RetiredWhy.clear();
    return {};
  });
  if (!change) return fail(change.error());

  // Comes after the update, so the keys and cleared pane IDs are already in the record when the
  // run is bound to the current server.
  const std::string server = orch::CurrentServer(ctx, o.tmux);
  if (auto s = orch::RebindRun(ctx, o.tmux, server, p.run.ID); !s) return fail(s.error());
  // Set only once everything has worked; on an earlier error the outcome carries no list of opened
  // members.
  res.opened = std::move(out);
  return res;
}

}  // namespace qv::project
