/*
 * Gives the orchestration verbs their common ground: reading arguments, talking to tmux, finding
 * or making a run, and printing answers. Each call to tmux goes through tx, which aims at the
 * server named by TMUX. What is known of a pane, such as its run, role, name and key, is kept in
 * tmux pane options, so separate qv commands share it through paneOpt and setPaneOpts. ensureRun
 * saves a run before it points the pane at it, and tooDeep uses levels to refuse work that would
 * go too far down. JSON answers go to stdout, and trouble with the history goes to stderr.
 */
#include "qv/cli/orch/ops.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/runes.h"
#include "base/utf8_text.h"
#include "base/wire/version.h"
#include "qv/cli/flags.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share_calls.h"
#include "qv/cli/verbs.h"
#include "qv/mux/exec.h"
#include "qv/orch/adopter.h"
#include "qv/orch/archive.h"
#include "qv/orch/ids.h"
#include "qv/orch/panes.h"
#include "qv/orch/rebind.h"
#include "qv/orch/text.h"

namespace qv::cli {

namespace {

// An unset variable and an empty one read the same, so callers test only for empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// The socket named by TMUX ("socket,pid,session").
std::string tmuxSocket() {
  // "/tmp/tmux-1000/default,812,0" gives "/tmp/tmux-1000/default". Without a comma the whole value
  // is kept, and an empty TMUX gives an empty socket.
  std::string t = env("TMUX");
  return t.substr(0, t.find(','));
}

// One socket can be reached by two spellings, for example where /tmp is a symbolic link. The weak
// form also accepts a path whose last parts do not exist, and on an error the path is compared as
// given.
std::string canonical(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

// Whether a flag of the verb `word` (or of its sub-verb) takes a value.
bool takesValue(std::string_view word, const std::string& sub, std::string_view flag) {
  // The flags known to take a value everywhere are asked first, then those of the sub-verb, then
  // those of the verb. A sub-verb's entry decides even when it says no. An unknown verb or flag
  // counts as taking no value.
  if (isValueFlag(flag)) return true;
  const Verb* v = lookupVerb(word);
  if (!v) return false;
  for (const SubVerb& s : v->subs)
    if (s.name == sub)
      if (auto it = s.flags.find(std::string(flag)); it != s.flags.end()) return it->second;
  auto it = v->flags.find(std::string(flag));
  return it != v->flags.end() && it->second;
}

// The whole string has to be a number: "3" gives 3, while "3x" and an empty string give 0.
int number(const std::string& s) {
  if (s.empty()) return 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  return *end == '\0' ? static_cast<int>(v) : 0;
}

}  // namespace

// ---- Arguments ----

size_t wordAt(const std::vector<std::string>& args, std::string_view word) {
  // Only a whole argument matches, so hasFlag does not see "--flag" in "--flag=value".
  auto it = std::find(args.begin(), args.end(), word);
  return it == args.end() ? std::string::npos : static_cast<size_t>(it - args.begin());
}

// Empty when the word is absent, is no verb, or has no sub-verb row that fits.
std::string subVerbOf(const std::vector<std::string>& args, std::string_view word) {
  size_t at = wordAt(args, word);
  const Verb* v = lookupVerb(word);
  const SubVerb* sub = v && at != std::string::npos ? subVerbRow(*v, args, at) : nullptr;
  return sub ? std::string(sub->name) : "";
}

std::vector<std::string> operandsAfter(const std::vector<std::string>& args,
                                       std::string_view word) {
  std::vector<std::string> out;
  size_t at = wordAt(args, word);
  if (at == std::string::npos || at + 1 >= args.size()) return out;
  // The sub-verb may stand after flags: its first occurrence is left out.
  const std::string sub = subVerbOf(args, word);
  bool subSeen = false;
  for (size_t i = at + 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and a dash before a digit, as in "-1", are operands and not flags.
    if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      // "--flag=value" carries its value with it, so nothing more is skipped. Otherwise the next
      // argument is passed over when the flag takes one; if the flag stands last, the index runs
      // past the end and the loop stops.
      if (a.find('=') == std::string::npos && takesValue(word, sub, a)) ++i;
      continue;
    }
    // Only the first match is the sub-verb. The same word further on is an operand and is kept.
    if (!subSeen && a == sub) {
      subSeen = true;
      continue;
    }
    out.push_back(a);
  }
  return out;
}

bool hasFlag(const std::vector<std::string>& args, std::string_view flag) {
  return wordAt(args, flag) != std::string::npos;
}

// ---- The pane and the share ----

Here here(bool json) {
  // The pane id alone is not enough: ids such as %3 are unique only within one tmux server. That
  // is why the share's socket is compared with the one in TMUX before the pane is used. If the
  // reply names no socket or cannot be read, there is nothing to compare and the check is left
  // out.
  Here h;
  h.pane = env("TMUX_PANE");
  if (h.pane.empty() || env("TMUX").empty())
    die(json, nlohmann::json::object(), "run this inside a tmux pane of a session qv shares");
  h.share = requireAgent(json);
  nlohmann::ordered_json version;
  apiDo(h.share, std::string(base::wire::routes::version.method),
        std::string(base::wire::routes::version.path), nullptr, &version, std::chrono::seconds(5));
  const std::string socket =
      base::records::read<base::wire::VersionReplyOf<base::wire::VersionShare>>(version)
          .value_or(base::wire::VersionReplyOf<base::wire::VersionShare>{})
          .muxSocket;
  if (!socket.empty() && canonical(socket) != canonical(tmuxSocket()))
    die(json, nlohmann::json::object(),
        fmt::format("this pane belongs to another tmux server ({}) than the one qv shares ({}): "
                    "run this inside a pane of qv's session",
                    tmuxSocket(), socket));
  return h;
}

// ---- The multiplexer ----

TxResult tx(const std::vector<std::string>& args) {
  // The variable wins over the search of the path. The bare name is the last resort, so that a
  // missing tmux shows up as an error from running it.
  std::string bin = env("QUORVEL_TMUX_BIN");
  if (bin.empty()) bin = base::look_path("tmux");
  if (bin.empty()) bin = "tmux";
  std::vector<std::string> server;
  // Without -S tmux would talk to its default server, which need not be the one this pane belongs
  // to.
  if (std::string s = tmuxSocket(); !s.empty()) server = {"-S", s};
  TxResult res;
  auto r = base::run({.argv = mux::TmuxArgv(bin, server, args),
                      .timeout = std::chrono::seconds(30),
                      .output_cap = 8 << 20});
  // This is the case where no result came back at all. A command that ran and failed is handled
  // below and keeps its output next to the error.
  if (!r) {
    res.error = r.error().text();
    return res;
  }
  // Only line ends at the back are removed, so paneAlive can compare the output with an id, and a
  // leading tab, which baseSession needs, stays.
  res.out = std::move(r->out);
  while (!res.out.empty() && (res.out.back() == '\n' || res.out.back() == '\r')) res.out.pop_back();
  if (!r->ok()) {
    std::string why = trim(r->err);
    // A timeout replaces whatever was printed before it. The exit status fills in when stderr was
    // empty, so a failed command never leaves the error blank.
    if (r->timed_out) why = "timed out";
    if (why.empty()) why = "exit status " + std::to_string(r->exit_code);
    res.error = why;
  }
  return res;
}

// An option that is not set, a pane that is gone and a failed call all read as an empty string; -q
// keeps tmux quiet about unknown options and -v prints the value alone.
std::string paneOpt(const std::string& pane, const std::string& option) {
  auto r = tx({"show-options", "-pqv", "-t", pane, option});
  return r.ok() ? trim(r.out) : "";
}

// The list alternates names and values. The first failure ends the loop, and the pairs set before
// it stay set.
base::Status setPaneOpts(const std::string& pane, const std::vector<std::string>& pairs) {
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    auto r = tx({"set-option", "-p", "-t", pane, pairs[i], pairs[i + 1]});
    if (!r.ok()) return base::fail(fmt::format("set {} on {}: {}", pairs[i], pane, r.error));
  }
  return {};
}

// Gives tx the shape that orch functions expect. The context is not used, so what bounds a call is
// the timeout inside tx.
std::function<base::Result<std::string>(const base::Context&, const std::vector<std::string>&)>
txRunner() {
  return
      [](const base::Context&, const std::vector<std::string>& args) -> base::Result<std::string> {
        auto r = tx(args);
        if (!r.ok()) return base::fail(r.error);
        return r.out;
      };
}

// A key is made once and then read back on later calls. If a new one cannot be stored, the result
// is empty, so a key the pane does not hold is never handed out.
std::string keyOf(const std::string& pane) {
  std::string key = paneOpt(pane, "@qv-key");
  if (!key.empty()) return key;
  key = orch::NewKey();
  return setPaneOpts(pane, {"@qv-key", key}) ? key : "";
}

std::string serverID() {
  return orch::CurrentServer(base::Context{}, txRunner());
}

// Says why a name differs from the one asked for, and is empty when it does not. If cleaning the
// request already gives the final name, the spelling was the cause; otherwise the name was in use.
// Asked for "fix" and given "fix-2", it says that fix is taken in this run.
std::string nameChange(std::string_view asked, std::string_view name) {
  if (asked.empty() || asked == name) return {};
  const std::string clean = orch::Name(asked);
  if (clean.empty() || clean == name) {
    // A longer name is cut at its 24th character.
    if (base::trim_space(asked).size() > 24)
      return fmt::format("names are cut to 24 characters: {} stands for {}", clean,
                         base::quoted(asked));
    return fmt::format("names are letters, digits and dashes: {} stands for {}", clean,
                       base::quoted(asked));
  }
  return fmt::format("{} is taken in this run, so it is {}", clean, name);
}

// @qv-in-run goes before @qv-run when a pane has both.
std::string workRun(const std::string& pane) {
  std::string in = paneOpt(pane, "@qv-in-run");
  return in.empty() ? paneOpt(pane, "@qv-run") : in;
}

// An id without a leading "%", such as "m1/%4", is refused without asking tmux. For the rest, tmux
// has to print back the very id that was asked for.
bool paneAlive(const std::string& id) {
  if (!id.starts_with("%")) return false;
  auto r = tx({"display-message", "-p", "-t", id, "#{pane_id}"});
  return r.ok() && r.out == id;
}

// Sessions in a group share their windows, so the name of the group is preferred:
// "main<tab>main-2" gives "main". Outside a group the first part is empty, and "<tab>work" gives
// "work".
std::string baseSession(const std::string& pane) {
  auto r = tx({"display-message", "-p", "-t", pane, "#{session_group}\t#{session_name}"});
  if (!r.ok()) return "";
  size_t tab = r.out.find('\t');
  if (tab == std::string::npos) return trim(r.out);
  std::string group = r.out.substr(0, tab);
  return group.empty() ? r.out.substr(tab + 1) : group;
}

TxResult paneTable() {
  return tx({"list-panes", "-a", "-F", std::string(orch::kPaneFormat)});
}

// ---- Runs and depth ----

std::string runUnread(const std::string& id, const base::Error& why) {
  // The archive is asked first because an archived run can be brought back, which the message then
  // explains. Only after that is a missing run.json taken to mean the record is gone, and anything
  // else shows the error itself.
  if (auto a = orch::Archived(id))
    return "run " + id + " is archived" +
           (a->RetiredWhy.empty() ? "" : " (" + a->RetiredWhy + ")") + ": qv orch unarchive " + id +
           " brings it back, or qv orch start begins a new run here";
  if (!base::exists(base::join(orch::RunDir(id), "run.json")))
    return "run " + id + " has no record any more: qv orch start begins a new run here";
  return "run " + id + ": " + why.text();
}

// A run that loads is returned as it is, even with `fresh` set; that flag matters only when the
// pane's run cannot be loaded.
base::Result<orch::Run> ensureRun(const std::string& pane, const std::string& objective,
                                  bool fresh) {
  // A run that is gone leaves the pane to a new one; the pane then points
  // at that run, so that every verb after this one finds it.
  bool repoint = false;
  if (std::string id = paneOpt(pane, "@qv-run"); !id.empty()) {
    auto r = orch::Load(id);
    if (r) return *r;
    // Archived or unreadable, it is named, unless a new run is asked for.
    const bool gone =
        !orch::Archived(id) && !base::exists(base::join(orch::RunDir(id), "run.json"));
    if (!gone && !fresh) return base::fail(runUnread(id, r.error()));
    // Only a coordinator is moved to the new run. A pane with another role keeps its options, even
    // though the run made here names it as coordinator.
    repoint = paneOpt(pane, "@qv-role") == "coordinator";
  }
  // Setting the key may fail; the run is made all the same.
  const std::string key = keyOf(pane);
  orch::Run r;
  r.ID = orch::NewID();
  r.Objective = objective;
  r.Coordinator = pane;
  r.CoordinatorKey = key;
  r.CoordinatorLive = true;
  r.Session = baseSession(pane);
  r.Created = orch::Now();
  r.Server = serverID();
  // Saving comes before the pane options, so a pane is not pointed at a run that failed to reach
  // the disk.
  if (auto s = r.Save(); !s) return std::unexpected(s.error());
  if (paneOpt(pane, "@qv-role").empty() || repoint)
    if (auto s = setPaneOpts(pane, {"@qv-run", r.ID, "@qv-role", "coordinator"}); !s)
      return std::unexpected(s.error());
  return r;
}

Levels levels(const std::string& pane) {
  // The environment gives a floor for panes whose ancestry tmux cannot show. The chain is never
  // taken as shorter than the depth: QV_DEPTH 2 with QV_CHAIN 1 gives a chain of 2.
  int depthEnv = number(env("QV_DEPTH"));
  int chainEnv = std::max(number(env("QV_CHAIN")), depthEnv);
  auto table = paneTable();
  if (!table.ok()) return {depthEnv, chainEnv};
  orch::LevelsResult l = orch::Levels(table.out, pane);
  // A negative level means no usable figure. Reporting the maximum makes tooDeep refuse, where a
  // zero would let the work go on.
  if (l.depth < 0 || l.chain < 0) return {kMaxTeamDepth, kMaxChain};
  Levels out{l.depth, l.chain};
  // When part of the way is remote, the local table may show too little, so the larger figure
  // counts: 1 from the table and 2 from the environment give 2.
  if (l.depthRemote) out.depth = std::max(out.depth, depthEnv);
  if (l.chainRemote) out.chain = std::max(out.chain, chainEnv);
  return out;
}

Levels tooDeep(const std::string& pane, const nlohmann::json& answer, bool json) {
  Levels l = levels(pane);
  // A worker started from here would stand one level lower, so a pane already at kMaxTeamDepth is
  // refused and one just above it may still start one. The chain is checked in the same way.
  if (l.depth > kMaxTeamDepth - 1)
    die(json, answer,
        fmt::format("too deep: within a team workers start workers at most {} levels below its "
                    "coordinator",
                    kMaxTeamDepth));
  if (l.chain > kMaxChain - 1)
    die(json, answer,
        fmt::format("too deep: the whole chain of agents handing work down is at most {} long",
                    kMaxChain));
  return l;
}

// ---- Answers and events ----

namespace {
void printIndented(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 1);
  // Outside strings JSON has no "<", ">" or "&", so every one found is inside a string.
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  out += '\n';
  // Written by length and flushed at once, so the answer is out before anything printed later on
  // stderr.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}
}  // namespace

void printJSON(const nlohmann::json& answer) {
  // By default dump throws on text that is not valid UTF-8; with this handler the bad bytes become
  // replacement characters and the answer is still printed. Keys come out sorted here, while
  // printOrderedJSON keeps them as inserted.
  printIndented(answer.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

void printOrderedJSON(const nlohmann::ordered_json& answer) {
  printIndented(answer.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A string is given without its JSON quotes, other values in their JSON form.
std::string orNil(const std::optional<nlohmann::ordered_json>& value) {
  if (!value || value->is_null()) return "<nil>";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// An event without a run has no history to go to and is dropped. A failed write is only reported,
// so the verb's own work still counts as done. Flushing stdout first keeps the warning behind what
// was already printed.
void logEvent(orch::Event e) {
  if (e.Run.empty()) return;
  if (auto r = orch::AppendEvent(std::move(e)); !r) {
    std::fflush(stdout);
    std::fprintf(stderr, "  (not written to the run's history: %s)\n", r.error().text().c_str());
  }
}

// A pane of another machine has no options here and gets no name. A name that was set goes before
// the role.
std::string paneName(const std::string& pane) {
  if (!pane.starts_with("%")) return "";
  if (std::string n = paneOpt(pane, "@qv-name"); !n.empty()) return n;
  return paneOpt(pane, "@qv-role") == "coordinator" ? "coordinator" : "";
}

// The second pane is asked when the first is not local or has no run. orchHistory passes an empty
// first one and so asks only about its own pane.
std::string firstRun(const std::string& first, const std::string& second) {
  if (first.starts_with("%"))
    if (std::string r = workRun(first); !r.empty()) return r;
  if (second.starts_with("%")) return workRun(second);
  return "";
}

std::string sha(std::string_view text) {
  return base::sha256_hex(text);
}

// Pane options can hold text written by an agent, so it is made printable before it is shown.
std::string optionText(std::string_view text) {
  return base::runes::printable(text);
}

}  // namespace qv::cli
