// Every worktree of every run on this machine, and questions about one put
// to a reading agent in a pane of its own, marked "@qv-ask" with the tree's
// id so that later questions find it again.
#include "qv/orch/trees.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "base/runes.h"
#include "base/wire/orch.h"
#include "qv/orch/bodies.h"
#include "qv/orch/copies.h"
#include "qv/orch/ids.h"
#include "qv/orch/tree_routes.h"

namespace qv::orch {}  // namespace qv::orch

namespace qv::orch {
struct TreeNames {
  using R = Tree;
  static constexpr auto id = &R::ID;
  static constexpr auto run = &R::Run;
  static constexpr auto worker = &R::Worker;
  static constexpr auto pane = &R::Pane;
  static constexpr auto agent = &R::Agent;
  static constexpr auto branch = &R::Branch;
  static constexpr auto onto = &R::Base;
  static constexpr auto baseKind = &R::BaseKind;
  static constexpr auto snapshot = &R::Snapshot;
  static constexpr auto path = &R::Path;
  static constexpr auto dir = &R::Dir;
  static constexpr auto repo = &R::Repo;
  static constexpr auto done = &R::Done;
  static constexpr auto summary = &R::Summary;
  static constexpr auto fan = &R::Fan;
  static constexpr auto asker = &R::Asker;
  static constexpr auto missing = &R::Missing;
};
}  // namespace qv::orch

template <>
struct base::records::Decl<qv::orch::Tree> {
  static constexpr auto fields = base::wire::orch_tree_share_fields<qv::orch::TreeNames>();
};

template <>
struct base::records::Decl<qv::orch::AskResult> {
  using R = qv::orch::AskResult;
  // Each key's member, by name.
  struct Names {
    static constexpr auto tree = &R::Tree;
    static constexpr auto pane = &R::Pane;
    static constexpr auto window = &R::Window;
    static constexpr auto session = &R::Session;
    static constexpr auto agent = &R::Agent;
    static constexpr auto reused = &R::Reused;
    static constexpr auto file = &R::File;
    static constexpr auto stage = &R::Stage;
    static constexpr auto error = &R::Error;
  };
  static constexpr auto fields = base::wire::orch_asked_fields<Names>();
};

namespace qv::orch {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr size_t kDiffCap = 2097152;

std::string fenced(const std::string& info, const std::string& body) {
  return "```" + info + "\n" + body + "\n```\n";
}

}  // namespace

ojson toJSON(const Tree& t) {
  return base::records::write(t);
}

ojson toJSON(const AskResult& a) {
  return base::records::write(a);
}

Tree worktreeOf(const Run& r, const Worker& w) {
  const Worktree& t = *w.Worktree;
  Tree out{.ID = t.TreeID(),
           .Run = r.ID,
           .Worker = w.Name,
           .Pane = w.PaneNow(),
           .Agent = w.Agent,
           .Branch = t.Branch,
           .Base = t.Base,
           .BaseKind = t.BaseKind(),
           .Snapshot = t.Snapshot,
           .Path = t.Path,
           .Dir = t.Dir,
           .Repo = t.Repo,
           .Done = w.Done,
           .Summary = w.Summary,
           .Fan = w.Fan};
  struct stat st {};
  out.Missing = ::stat(t.Path.c_str(), &st) != 0;
  // A keyed worker's record follows whether its pane is open; one without a
  // key comes from before keys were kept and says nothing of it.
  out.Stopped = !w.Done && !w.Key.empty() && !w.Live;
  return out;
}

std::vector<Tree> Trees() {
  std::vector<std::pair<std::string, Run>> runs;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Dir(), ec)) {
    std::string name = e.path().filename().string();
    if (!e.is_directory(ec) || !IsRun(name)) continue;
    if (auto r = Load(name)) runs.emplace_back(name, std::move(*r));
  }
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
    if (a.second.Created != b.second.Created) return a.second.Created > b.second.Created;
    return a.first < b.first;
  });
  std::vector<Tree> out;
  for (const auto& [name, r] : runs)
    for (const auto& w : r.Workers)
      if (w.Worktree) out.push_back(worktreeOf(r, w));
  return out;
}

std::optional<FoundWorker> FindTree(const std::string& text) {
  static const re2::RE2 kTreeID("^(r-[0-9a-f]{8})/([a-z0-9][a-z0-9-]{0,63})$");
  std::string run;
  if (re2::RE2::FullMatch(text, kTreeID, &run)) {
    auto r = Load(run);
    if (!r) return std::nullopt;
    for (const auto& w : r->Workers)
      if (w.Worktree && w.Worktree->TreeID() == text) return FoundWorker{*r, w};
    return std::nullopt;
  }
  auto f = FindWorker(text);
  if (!f || !f->worker.Worktree) return std::nullopt;
  return f;
}

base::Result<std::string> askFile(const Run& r, const Worker& w) {
  const Worktree& t = *w.Worktree;
  auto ch = t.Changes(false);
  if (!ch) return base::fail(ch.error());
  std::string text = "# What " + w.Name + " changed\n\nWorktree " + t.Path + " (id " + t.TreeID() +
                     "), branch " + t.Branch + ", " + t.BaseLine() + ".\n";
  if (!w.Summary.empty()) text += "\nIts worker's own summary: " + w.Summary + "\n";
  text += "\n## Not committed (git status --short)\n\n";
  text += fenced("", ch->status.empty() ? "(nothing)" : ch->status);
  text += "\n## The diff, committed or not\n\n";
  std::string diff = ch->diff;
  if (diff.size() > kDiffCap) diff = diff.substr(0, kDiffCap) + "\n[cut at 2 MiB]\n";
  text += fenced("diff", diff);
  std::string folder = base::join(RunDir(r.ID), "ask");
  if (auto st = base::make_dirs(folder, 0700); !st) return base::fail(st.error());
  std::string file = base::join(folder, w.Name + ".md");
  if (auto st = base::write_file(file, text, 0600); !st) return base::fail(st.error());
  std::string copy = ProjectCopy(t.Dir, r.ID, "ask/" + w.Name + ".md", text);
  return copy.empty() ? file : copy;
}

std::string readerCommand(const std::string& agent) {
  // Only a kind's read-only command is started, so a request cannot choose
  // the pane's command.
  const base::agents::Kind* k = base::agents::byId(agent);
  return k ? std::string(k->readOnly) : std::string();
}

bool sessionNameOK(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == ':' || c == '.') return false;
  return true;
}

std::string formatSafe(std::string s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

std::vector<std::string> openWindowWords(bool sessionThere, const std::string& session,
                                         const std::string& name, const std::string& folder,
                                         const std::vector<std::string>& env,
                                         const std::string& command) {
  std::vector<std::string> words = {"new-session", "-d", "-P", "-F", "#{pane_id}\t#{window_index}"};
  if (sessionThere) {
    words[0] = "new-window";
    words.insert(words.end(), {"-t", "=" + session + ":"});
  } else {
    words.insert(words.end(), {"-s", formatSafe(session)});
  }
  words.insert(words.end(), {"-n", formatSafe(name), "-c", formatSafe(folder)});
  for (const std::string& e : env) words.insert(words.end(), {"-e", e});
  // The agent replaces the pane's shell, so that it is the pane's own
  // program: the watcher knows a pane's agent by that program.
  words.push_back("exec " + command);
  return words;
}

OpenedWindow openedWindow(std::string_view printed) {
  std::string_view l = base::runes::trim(printed);
  size_t tab = l.find('\t');
  OpenedWindow o{.Pane = std::string(l.substr(0, tab))};
  if (tab != std::string_view::npos) o.Window = std::atoi(std::string(l.substr(tab + 1)).c_str());
  return o;
}

std::string TreeRoutes::askerOf(const base::Context& ctx, const std::string& tree) {
  auto out = a_.frame().tmux(ctx, {"list-panes", "-a", "-F", "#{pane_id}\t#{@qv-ask}"});
  if (!out) return {};
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    std::string l(base::runes::trim(line));
    size_t tab = l.find('\t');
    if (tab == std::string::npos) continue;
    if (l.substr(tab + 1) == tree) return l.substr(0, tab);
  }
  return {};
}

std::pair<std::string, std::string> TreeRoutes::AskStage(const std::string& pane) {
  std::lock_guard lock(a_.mu_);
  auto it = asking_.find(pane);
  if (it == asking_.end()) return {};
  return {it->second.stage, it->second.err};
}

Outcome<AskResult> TreeRoutes::Ask(const base::Context& ctx, const std::string& treeText,
                                   const std::string& question, const std::string& agentAsked,
                                   const std::string& sessionAsked) {
  auto found = FindTree(treeText);
  if (!found)
    return refuse(404, "",
                  "no worktree " + treeText + " on this machine (qv worker trees lists them)");
  const Run& run = found->run;
  const Worker& w = found->worker;
  const Worktree& t = *w.Worktree;
  if (!base::is_dir(t.Dir))
    return refuse(410, "", "the worktree " + t.Path + " is not there any more");
  std::string agent = !agentAsked.empty() ? agentAsked : (!w.Agent.empty() ? w.Agent : "claude");
  std::string command = readerCommand(agent);
  if (command.empty())
    return refuse(400, "", "unknown agent " + agent + ": ask with claude, codex or pi");
  std::string session =
      !sessionAsked.empty() ? sessionAsked : (!run.Session.empty() ? run.Session : "qv");
  if (!sessionNameOK(session)) return refuse(400, "", "bad session name " + session);
  auto file = askFile(run, w);
  if (!file)
    return refuse(500, "", "could not read the worktree's changes: " + file.error().text());
  std::string q(base::runes::trim(question));
  AskResult res{.Tree = t.TreeID(), .File = *file, .Stage = "deliver"};

  std::lock_guard lock(a_.mu_);
  std::string text;
  if (std::string open = askerOf(ctx, res.Tree); !open.empty()) {
    res.Pane = open;
    res.Reused = true;
    if (auto where = a_.frame().tmux(
            ctx, {"display-message", "-p", "-t", open, "#{window_index}\t#{session_name}"})) {
      std::string l(base::runes::trim(*where));
      size_t tab = l.find('\t');
      res.Window = std::atoi(l.substr(0, tab).c_str());
      if (tab != std::string::npos) res.Session = l.substr(tab + 1);
    }
    if (q.empty()) {
      res.Stage = "asked";
      return res;
    }
    text = "What the worktree has changed, as of now, is in " + res.File +
           " again (it may have moved on). " + q;
  } else {
    res.Agent = agent;
    res.Session = session;
    std::string window = ("ask-" + w.Name).substr(0, 24);
    // Names and folders reach tmux as formats: "#" is doubled.
    const bool there =
        static_cast<bool>(a_.frame().tmux(ctx, {"has-session", "-t", "=" + session}));
    auto words = openWindowWords(there, session, window, t.Dir, {}, command);
    auto opened = a_.frame().tmux(ctx, words);
    if (!opened)
      return refuse(500, "", "could not open a window to ask in: " + opened.error().text());
    OpenedWindow o = openedWindow(*opened);
    res.Pane = o.Pane;
    res.Window = o.Window;
    if (auto mark = a_.frame().tmux(ctx, {"set-option", "-p", "-t", res.Pane, "@qv-ask", res.Tree});
        !mark) {
      (void)a_.frame().tmux(ctx, {"kill-pane", "-t", res.Pane});
      return refuse(500, "", mark.error().text());
    }
    text =
        "You are here to answer questions about the changes in this worktree, not to change "
        "it: do not edit, commit or merge anything. It is worker " +
        w.Name + "'s worktree " + t.Path + ", branch " + t.Branch + ", " + t.BaseLine() +
        ". What it changed (files not committed, then the diff) is in " + res.File +
        " ; read that first. " +
        (q.empty() ? std::string("Then say in a few lines what changed, and wait for questions.")
                   : "Then answer this: " + q);
  }
  asking_[res.Pane] = Asking{"deliver", ""};
  tasks_.Start(
      [this, pane = res.Pane, text](std::stop_token stop) { deliverAsk(stop, pane, text); });
  return res;
}

void TreeRoutes::deliverAsk(std::stop_token stop, const std::string& pane,
                            const std::string& text) {
  auto record = [&](const std::string& stage, const std::string& err) {
    std::lock_guard lock(a_.mu_);
    asking_[pane] = Asking{stage, err};
  };
  const AdoptOptions& o = a_.o_;
  if (!o.Agents) return record("failed", "this qv cannot type into an agent");
  const auto began = std::chrono::steady_clock::now();
  std::string note;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() - began < 90s) {
    auto ctx = base::Context::WithTimeout(60s);
    auto [status, answer] = o.Agents->Deliver(ctx, pane, text);
    if (status == 200 && !base::records::value_at(answer, "delivered").is_null())
      return record("asked", "");
    std::string why = "<nil>";
    if (answer.is_object() && answer.contains("error")) {
      const auto& said = base::records::value_at(answer, "error");
      why = said.is_string() ? said.get<std::string>() : said.dump();
    }
    note = std::to_string(status) + " " + why;
    auto ctx2 = base::Context::WithTimeout(10s);
    if (!a_.frame().tmux(ctx2, {"display-message", "-p", "-t", pane, "#{pane_id}"}))
      return record("failed", "the reading agent exited before the question was typed: " + note);
    if (!Pause(stop, 1s)) return;
  }
  if (stop.stop_requested()) return;
  record("failed", "the question was not typed in 90 s: " + note);
}

bool TreeRoutes::Serve(api::ResponseWriter& w, api::Request& r) {
  return serveTrees(w, r) || serveDiff(w, r);
}

bool TreeRoutes::serveTrees(api::ResponseWriter& w, api::Request& r) {
  if (r.path == base::wire::routes::orch_trees.path) {
    if (r.method != "GET") {
      writeFail(w, 405, "method not allowed");
      return true;
    }
    auto trees = Trees();
    if (!trees.empty()) {
      std::map<std::string, std::string> readers;
      auto ctx = base::Context::WithTimeout(10s);
      if (auto out = a_.frame().tmux(ctx, {"list-panes", "-a", "-F", "#{pane_id}\t#{@qv-ask}"})) {
        std::istringstream lines(*out);
        for (std::string line; std::getline(lines, line);) {
          std::string l(base::runes::trim(line));
          size_t tab = l.find('\t');
          if (tab == std::string::npos || tab + 1 == l.size()) continue;
          readers[l.substr(tab + 1)] = l.substr(0, tab);
        }
      }
      for (auto& t : trees)
        if (auto it = readers.find(t.ID); it != readers.end()) t.Asker = it->second;
    }
    writeJSON(w, 200, base::records::write(base::wire::OrchTreesOf<Tree>{std::move(trees)}));
    return true;
  }
  if (r.path != base::wire::routes::orch_ask.path) return false;
  if (r.method == "GET") {
    std::string pane = r.query.get("pane");
    auto [stage, err] = AskStage(pane);
    if (stage.empty()) {
      writeFail(w, 404, "no question was put to " + pane);
      return true;
    }
    auto j = base::records::write(base::wire::OrchAskStageMore{.pane = pane});
    base::records::write_into(j, base::wire::OrchAskStage{.stage = stage, .error = err});
    writeJSON(w, 200, j);
    return true;
  }
  if (r.method != "POST") {
    writeFail(w, 405, "method not allowed");
    return true;
  }
  auto body = decodeSmall<base::wire::OrchAskBody>(r);
  if (!body) {
    writeFail(w, 400, "bad body");
    return true;
  }
  auto res =
      Ask(base::Context::WithTimeout(60s), body->tree, body->question, body->agent, body->session);
  if (!res) {
    writeFail(w, res.error().Status, res.error().Msg);
    return true;
  }
  writeJSON(w, 200, toJSON(*res));
  return true;
}

}  // namespace qv::orch
