/*
 * Sets and shows two texts about a worker: the role others give it and the brief it gives of
 * itself. Both verbs write the pane's options first, here or through the other machine's share,
 * and end there on failure; the run records follow, and a failed record update does not change the
 * exit status. The remaining functions only make or print text: lines for a worker list, a note
 * for an unreadable conversation, a console question, and the adoption answer. An empty role means
 * no role throughout.
 */
#include "qv/cli/orch/worker/brief.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "base/wire/error.h"
#include "base/wire/orch_answers.h"
#include "base/wire/orch_workers.h"
#include "base/wire/worker_answers.h"
#include "qv/cli/ago.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/remote.h"
#include "qv/cli/orch/worker/names.h"
#include "qv/cli/out.h"
#include "qv/orch/adopter.h"
#include "qv/orch/ids.h"
#include "qv/orch/text.h"
#include "qv/remote/remote.h"

namespace qv::cli {

namespace {

using ojson = nlohmann::ordered_json;

// The adoption's (or the release's) answer as the lines print it: its name,
// parent and run whatever stood there (`orNil`), the members and how each
// pane was told as they came, the rest as the record declares them.
struct AdoptedShown {
  // Optional, so that a missing value can be told from an empty one: a missing name prints as
  // <nil>.
  std::optional<ojson> run, name;
  std::optional<std::map<std::string, ojson>> told;
  std::vector<ojson> members;
  std::string state;
  // In milliseconds, as ago() takes it; 0 leaves the "for ..." part out.
  int64_t since = 0;
  std::string lastAsked, cwd, branch, about, briefState;
  std::optional<ojson> parent;
  std::string child, team, key, was;
};

}  // namespace

}  // namespace qv::cli

// A specialization has to stand in a namespace that encloses the template, so qv::cli is closed
// around it. It must also come before printAdopted, whose read of AdoptedShown uses it.
template <>
struct base::records::Decl<qv::cli::AdoptedShown> {
  using R = qv::cli::AdoptedShown;
  using B = base::wire::OrchAdoptedAllNamesOf<R>;
  static constexpr auto fields = std::tuple_cat(base::wire::orch_adopted_fields<B>(),
                                                base::wire::orch_adopted_more_fields<B>());
};

namespace qv::cli {

namespace {

constexpr const char* kAboutUsage = "qv worker about <id> \"<role>\" | --clear";

// A text as it is, any other value as JSON.
std::string asText(const ojson& v) {
  // dump() alone would put quotes round a string: a member "%5" is to print as %5.
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// tcgetattr fails on a pipe or a plain file, which is the whole test; the settings it reads are
// dropped.
bool console(int fd) {
  termios t{};
  return ::tcgetattr(fd, &t) == 0;
}

}  // namespace

// Takes the role from the operands, has it accepted where the pane lives, then copies it into this
// machine's run records. The order matters: a refused role ends the verb before any record or
// event is written.
int workerAbout(const std::vector<std::string>& args, bool json) {
  bool clear = hasFlag(args, "--clear");
  const std::vector<std::string> pos = operandsAfter(args, "worker");
  // An id alone is enough only with --clear. When --clear comes with words, the words are ignored.
  if (pos.empty() || !isWorkerID(pos[0]) || (pos.size() < 2 && !clear))
    die(json, nlohmann::json::object(), kAboutUsage);
  const std::string id = pos[0];
  const auto fields = base::records::write<nlohmann::json>(base::wire::WorkerNamed{id});
  std::string role;
  if (!clear) {
    std::string words;
    // The role need not be quoted: the operands %3 tests the parser give "tests the parser".
    for (size_t i = 1; i < pos.size(); ++i) words += (i > 1 ? " " : "") + pos[i];
    role = orch::CleanAbout(words);
    // A role of nothing but spaces becomes the empty one, so it takes the same path as --clear.
    if (base::trim_space(role).empty()) role.clear();
  }

  // An id that splits into machine and pane goes to that machine's share over HTTP; any other id
  // is a pane here.
  if (auto parts = remote::SplitID(id)) {
    auto client = remoteClient(parts->first, json, fields);
    nlohmann::json body = base::records::write<nlohmann::json>(
                       base::wire::OrchAboutBody{.pane = {}, .about = role, .by = {}}),
                   got;
    auto r = remoteDo(
        *client, "POST",
        base::wire::path_of(base::wire::routes::orch_worker_about, {pathEscape(parts->second)}),
        &body, &got);
    // Status 0 means that no HTTP answer came. r.error is true when it holds no error, so the
    // fixed text is for that case and the error's own text for the other.
    if (r.status == 0)
      die(json, fields, r.error ? std::string("no answer") : r.error.error().text());
    if (r.status == 404 || r.status == 405)
      die(json, fields, parts->first + "'s qv does not keep roles yet: qv upgrade there");
    // An error body that cannot be read gives an empty ErrorGiven, so the message still carries
    // the HTTP status.
    if (r.status != 200)
      die(json, fields,
          "not set (HTTP " + std::to_string(r.status) + "): " +
              orNil(base::records::read<base::wire::ErrorGiven>(got)
                        .value_or(base::wire::ErrorGiven{})
                        .error));
  } else {
    Here h = here(json);
    (void)h;
    if (paneOpt(id, "@qv-role") != "worker") die(json, fields, id + " is no one's worker");
    // No role removes the option (-u) instead of storing an empty text in it.
    auto r = role.empty() ? tx({"set-option", "-p", "-u", "-t", id, "@qv-about"})
                          : tx({"set-option", "-p", "-t", id, "@qv-about", role});
    if (!r.ok()) die(json, fields, r.error);
  }

  const std::string self = selfPane();
  // More than one run may hold this id, so the search does not stop at the first match.
  for (const orch::Run& run : orch::Runs()) {
    const orch::Worker* w = run.worker(id);
    if (!w) continue;
    (void)orch::Update(run.ID, [&](orch::Run& rec) -> base::Status {
      // Looked up again in the record being updated: w belongs to the copy that Runs() gave, and
      // the worker may have left the run since.
      orch::Worker* rw = rec.worker(id);
      if (!rw) return base::fail("gone");
      // Setting the role it already has adds no event.
      if (rw->About != role) {
        orch::Event e;
        e.Run = rec.ID;
        e.Kind = "about";
        e.From = self;
        e.FromName = paneName(self);
        e.To = id;
        e.ToName = rw->Name;
        e.ToKey = rw->Key;
        e.Machine = rw->Machine;
        // Has to be read before About is overwritten below, or the event would show the new role
        // twice.
        e.Was = rw->About;
        e.Now = role;
        orch::AppendTreeEvent(std::move(e));
        rw->About = role;
      }
      return {};
    });
  }

  if (json) {
    printJSON(base::wire::WorkerAbout{.about = role, .id = id});
  } else if (role.empty()) {
    std::printf("  %s has no role now\n", id.c_str());
  } else {
    std::printf("  %s: %s\n", id.c_str(), role.c_str());
  }
  return 0;
}

// Run by the worker in its own pane, which is why no id is asked for. The pane's options and the
// run record get the same cleaned text and the same time, so the two agree.
int workerBrief(const std::vector<std::string>& args, bool json) {
  Here h = here(json);
  std::string summary = flagValue(args, "--summary").value_or("");
  if (base::trim_space(summary).empty())
    die(json, nlohmann::json::object(),
        "qv worker brief --summary \"<what you have done so far, and what you are doing now>\"");
  if (paneOpt(h.pane, "@qv-role") != "worker")
    die(json, nlohmann::json::object(), "this pane is no one's worker: there is no one to brief");
  const std::string brief = orch::CleanBrief(summary);
  const int64_t at = orch::NowSeconds();
  if (auto s = setPaneOpts(h.pane, {"@qv-brief", brief, "@qv-brief-state", "answered",
                                    "@qv-brief-at", std::to_string(at)});
      !s)
    die(json, nlohmann::json::object(), s.error().text());
  // A worker pane with no run keeps its brief in the options alone.
  if (std::string run = workRun(h.pane); !run.empty())
    (void)orch::Update(run, [&](orch::Run& rec) -> base::Status {
      orch::Worker* w = rec.worker(h.pane);
      if (!w) return base::fail("no such worker");
      w->Brief = brief;
      w->BriefState = "answered";
      w->BriefAt = at;
      return {};
    });
  if (json)
    printJSON(base::wire::WorkerOk{.id = h.pane});
  else
    std::printf("  brief left; go on with what you were doing\n");
  return 0;
}

// Gives no lines, one or two. The hint stands only for an adopted worker without a role, and a
// state other than asked or answered, such as "skipped", adds nothing.
std::vector<std::string> briefLines(const base::wire::WorkerListRow& row, const Palette& c) {
  std::vector<std::string> out;
  // The role, the brief and the id come from agents: printable before they
  // are styled.
  auto dim = [&](const std::string& text) {
    return c.dim + base::runes::printable(text, true) + c.reset;
  };
  if (const std::string about = row.about.value_or(""); !about.empty())
    out.push_back(base::runes::printable(about, true));
  else if (row.adopted.value_or(false))
    out.push_back(
        dim("(no role) \u2014 qv worker about " + row.id + " \"<why it was brought in>\""));
  const std::string& state = row.briefState;
  if (state == "asked") {
    std::string line = "brief: asked";
    // briefAt is in seconds and ago() takes milliseconds. With 0 the line reads "brief: asked; it
    // answers ...".
    if (row.briefAt > 0) line += " " + ago(row.briefAt * 1000);
    out.push_back(dim(line + "; it answers when its turn ends"));
  } else if (state == "answered") {
    const std::string brief = row.brief.value_or("");
    // Without a line break find gives npos and substr keeps the whole text; "one\ntwo" gives
    // "one".
    out.push_back(dim("brief: " + brief.substr(0, brief.find('\n'))));
  }
  return out;
}

// since is in milliseconds and shown as local hours and minutes; 0 leaves the time out. An unknown
// reason gives "", so the caller has nothing to print.
std::string unavailableLine(const std::string& unavailable, int64_t since,
                            const std::string& agent) {
  if (unavailable == "no-transcript") return "this agent's conversation file was not found";
  if (unavailable != "not-recording") return "";
  std::string s = "this agent has not written its conversation down";
  if (since > 0) {
    std::time_t t = static_cast<std::time_t>(since / 1000);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M", &tm);
    s += std::string(" since ") + buf;
  }
  if (!agent.empty()) s += " (it runs with " + agent + ")";
  return s + ": nothing after that can be shown";
}

// Asks only when both ends are a console, so a script neither blocks on the question nor finds it
// in its output. End of input counts as skipping.
std::string askRole(const std::string& id) {
  if (!console(0) || !console(1)) return "";
  std::printf("  %s's role \u2014 why is it brought in? (Enter to skip) ", id.c_str());
  // The question ends without a line break, so it could stay in the buffer while the read waits.
  std::fflush(stdout);
  std::string line = readLine(stdin).value_or("");
  return std::string(base::trim_space(line));
}

// An answer that cannot be read falls back to an empty AdoptedShown and still prints, with <nil>
// for name, parent and run. The text is gathered whole so that one printable pass at the end
// covers every value from the answer.
void printAdopted(const std::string& id, const nlohmann::json& answer) {
  const AdoptedShown a = base::records::read<AdoptedShown>(answer, {.floats_as_integers = true})
                             .value_or(AdoptedShown{});
  std::string out = "  " + id + " (" + orNil(a.name) + ") is now a worker of " + orNil(a.parent) +
                    " in run " + orNil(a.run) + "\n";
  if (!a.was.empty())
    out += "  named " + orNil(a.name) + " from its window; it was " + base::quoted(a.was) +
           " before, from an earlier adoption (qv worker rename " + id + " " + a.was +
           " keeps that)\n";
  // A team name without members still counts as leading a team, then with "0 workers".
  if (!a.members.empty() || !a.team.empty()) {
    std::string list;
    for (const auto& m : a.members) list += (list.empty() ? "" : " ") + asText(m);
    if (!list.empty()) list = " (" + list + ")";
    out += "    leads a team: " + std::to_string(a.members.size()) + " workers of its own" + list +
           ". Give work to it, not to them.\n";
  }
  if (!a.state.empty()) {
    out += "    " + a.state;
    if (a.since > 0) {
      std::string when = ago(a.since);
      // "3m ago" is cut by four characters to read "for 3m"; a text without that ending stays
      // whole.
      if (when.ends_with(" ago")) when.resize(when.size() - 4);
      out += " for " + when;
    }
    if (!a.lastAsked.empty()) out += "; last asked: " + base::quoted(a.lastAsked);
    out += "\n";
  }
  if (!a.cwd.empty()) {
    out += "    in " + a.cwd;
    if (!a.branch.empty()) out += " (" + a.branch + ")";
    out += "\n";
  }
  if (!a.about.empty())
    out += "    role: " + a.about + "\n";
  else
    out += "    role: (none). Set it: qv worker about " + id + " \"<why it was brought in>\"\n";
  if (a.briefState == "asked")
    out += "    brief: asked. It answers when its turn ends: qv worker wait " + id + " --brief\n";
  else if (a.briefState == "skipped")
    out += "    brief: not asked (--no-brief)\n";
  // The map goes by pane id as text, so %10 comes before %2. Panes told at once ("ok") are left
  // out, and an unknown outcome is shown in brackets as it came.
  if (a.told)
    for (const auto& [pane, outcome] : *a.told) {
      std::string o = asText(outcome);
      if (o == "ok") continue;
      if (o == "at turn end")
        out += "    " + pane + " is working: it is told once its turn ends\n";
      else
        out += "    " + pane + " was not told (" + o + ")\n";
    }
  out = base::runes::printable(out, true);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace qv::cli
