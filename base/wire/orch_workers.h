// The orchestration's routes of workers and adoption: a worker hosted for
// another machine (POST and GET /api/orch/workers, its send, about and
// by-key routes), which the share of either machine writes and reads and
// the command line reads; the adoption and the release (POST
// /api/orch/adopt, /api/orch/release) with the desktop's record of their
// answer; and a worker's about line (POST /api/orch/about). The share keeps
// records of its own, spelled its way, and binds their members to the same
// fields in its written order; the field functions take the members in the
// order their parameters name.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace base::wire {

// The team a worker leads: its run and how many members it has.
constexpr auto orch_team_fields(auto run, auto members) {
  using base::records::defaulted;
  return std::tuple{defaulted("run", run), defaulted("members", members)};
}

// POST /api/orch/workers: a worker asked of another machine. What is not
// set is left out (a folder given empty is sent).
constexpr auto orch_worker_start_fields(auto agent, auto task, auto name, auto parent, auto run,
                                        auto cwd, auto session, auto owns, auto worktree,
                                        auto anySize, auto fan, auto depth, auto chain) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{
      defaulted("agent", agent),      defaulted("task", task),  omit_empty("name", name),
      defaulted("parent", parent),    defaulted("run", run),    omit_empty("cwd", cwd),
      omit_empty("session", session), omit_empty("owns", owns), omit_empty("worktree", worktree),
      omit_empty("anySize", anySize), omit_empty("fan", fan),   omit_empty("depth", depth),
      omit_empty("chain", chain)};
}

// The command line's record of that request.
struct OrchWorkerStart {
  std::string agent;
  std::string task;
  std::string name;
  std::string parent;
  std::string run;
  std::optional<std::string> cwd;
  std::string session;
  std::vector<std::string> owns;
  bool worktree = false;
  bool anySize = false;
  std::string fan;
  int depth = 0;
  int chain = 0;
};

// What a machine answers of a worker it hosts (the start's answer and GET
// /api/orch/workers/<pane>).
constexpr auto orch_worker_fields(auto id, auto name, auto run, auto parent, auto agent,
                                  auto window, auto key, auto stage, auto error, auto state,
                                  auto since, auto done, auto outcome, auto stopReason,
                                  auto stopWhy, auto resetsAt, auto summary, auto sent, auto task,
                                  auto branch, auto exited, auto team, auto about, auto brief,
                                  auto briefState, auto briefAt) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{
      defaulted("id", id),
      defaulted("name", name),
      defaulted("run", run),
      defaulted("parent", parent),
      defaulted("agent", agent),
      defaulted("window", window),
      omit_empty("key", key),
      defaulted("stage", stage),
      omit_empty("error", error),
      defaulted("state", state),
      defaulted("since", since),
      defaulted("done", done),
      omit_empty("outcome", outcome),
      omit_empty("stopReason", stopReason),
      omit_empty("stopWhy", stopWhy),
      omit_empty("resetsAt", resetsAt),
      omit_empty("summary", summary),
      omit_empty("sent", sent),
      omit_empty("task", task),
      omit_empty("branch", branch),
      omit_empty("exited", exited),
      omit_empty("team", team),
      omit_empty("about", about),
      omit_empty("brief", brief),
      omit_empty("briefState", briefState),
      omit_empty("briefAt", briefAt),
  };
}

// POST /api/orch/workers/<pane>/send: a text, or a document with the text
// as its note.
struct OrchSentDoc {
  std::string content;
  std::string from;
  std::string title;
  std::string note;
};
struct OrchSend {
  std::optional<std::string> text;  // none with a document
  std::optional<OrchSentDoc> doc;
};

// Its answer once typed: the agent's answer, and where the document's copy
// was kept.
struct OrchWorkerSent {
  bool ok = false;
  std::string id;
  nlohmann::ordered_json result;
  std::string file;
};

// POST /api/orch/workers/<pane>/about: the line kept (empty: none).
struct OrchWorkerAbout {
  bool ok = false;
  std::string id;
  std::string about;
};

// POST /api/orch/workers/<pane>/stop: the pane closed.
struct OrchWorkerStopped {
  bool ok = true;
  std::string id;
};

// POST /api/orch/workers/<pane>/adopt: a parent elsewhere takes the pane
// as its worker (what is not said is left out; telling is the default).
constexpr auto orch_worker_adopt_fields(auto parent, auto run, auto parentName, auto parentMachine,
                                        auto tell, auto depth, auto about, auto noBrief) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("parent", parent),
                    defaulted("run", run),
                    omit_empty("parentName", parentName),
                    omit_empty("parentMachine", parentMachine),
                    omit_empty("tell", tell),
                    omit_empty("depth", depth),
                    omit_empty("about", about),
                    omit_empty("noBrief", noBrief)};
}

// POST /api/orch/workers/<pane>/release: whether both sides are told.
struct OrchRelease {
  bool tell = true;
};

// GET /api/orch/workers/by-key/<key>: the pane that holds the key now.
struct OrchByKey {
  std::string pane;
  std::string key;
};

// A worker's new name, as POST /api/orch/name and the hosting machine's
// name route (there, without the pane and who acts) take it, and the
// rename's answer after its "ok": the worker, its name and the one it had.
constexpr auto orch_name_body_fields(auto pane, auto name, auto by) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{omit_empty("pane", pane), defaulted("name", name), omit_empty("by", by)};
}
struct OrchNameBody {
  std::string pane;
  std::string name;
  std::string by;
};
constexpr auto orch_renamed_fields(auto id, auto name, auto was) {
  using base::records::defaulted;
  return std::tuple{defaulted("id", id), defaulted("name", name), defaulted("was", was)};
}
// The command line's record of the rename's answer: its "ok", and the name
// the worker had as it came (null when none).
struct OrchRenamed {
  bool ok = false;
  std::string id;
  std::string name;
  nlohmann::ordered_json was;
};

// GET /api/orch/parents/<pane>[?run=]: whether the pane is there, its run,
// and the run's coordinator when it is there (each left out otherwise).
struct OrchParent {
  std::string pane;
  bool alive = false;
  std::string run;
  std::string coordinator;
};

// A worker's about line, as POST /api/orch/about and the hosting machine's
// about route take it (there, without the pane and who acts). The line is
// sent empty to clear it.
constexpr auto orch_about_body_fields(auto pane, auto about, auto by) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{omit_empty("pane", pane), defaulted("about", about), omit_empty("by", by)};
}
struct OrchAboutBody {
  std::string pane;
  std::string about;
  std::string by;
};

// POST /api/orch/about's answer: the line kept, which the desktop reads,
// after "ok" and the pane.
struct OrchAbout {
  std::string about;
};
struct OrchAboutMore {
  bool ok = false;
  std::string pane;
};

// POST /api/orch/adopt (parent, child) and /api/orch/release (pane): what
// is not said is left out (the share tells both sides unless told not to).
constexpr auto orch_adopt_body_fields(auto parent, auto child, auto pane, auto tell, auto about,
                                      auto noBrief, auto by) {
  using base::records::omit_empty;
  return std::tuple{omit_empty("parent", parent), omit_empty("child", child),
                    omit_empty("pane", pane),     omit_empty("tell", tell),
                    omit_empty("about", about),   omit_empty("noBrief", noBrief),
                    omit_empty("by", by)};
}
// The command line's record of that request.
struct OrchAdoptBody {
  std::string parent;
  std::string child;
  std::string pane;
  std::optional<bool> tell;
  std::optional<std::string> about;
  bool noBrief = false;
  std::string by;
};

// The adoption's and the release's answer after its "ok", each field once
// over a binding; "told" is null when nobody was told. The desktop reads its
// fields in its order, other clients the rest; the share writes them all in
// its own.
template <class B>
struct OrchAdoptedField {
  static constexpr auto run() { return base::records::defaulted("run", B::run); }
  static constexpr auto parent() { return base::records::defaulted("parent", B::parent); }
  static constexpr auto child() { return base::records::defaulted("child", B::child); }
  static constexpr auto name() { return base::records::defaulted("name", B::name); }
  static constexpr auto told() { return base::records::optional_defaulted("told", B::told); }
  static constexpr auto team() { return base::records::omit_empty("team", B::team); }
  static constexpr auto members() { return base::records::omit_empty("members", B::members); }
  static constexpr auto state() { return base::records::omit_empty("state", B::state); }
  static constexpr auto since() { return base::records::omit_empty("since", B::since); }
  static constexpr auto lastAsked() { return base::records::omit_empty("lastAsked", B::lastAsked); }
  static constexpr auto cwd() { return base::records::omit_empty("cwd", B::cwd); }
  static constexpr auto branch() { return base::records::omit_empty("branch", B::branch); }
  static constexpr auto briefState() {
    return base::records::omit_empty("briefState", B::briefState);
  }
  static constexpr auto key() { return base::records::omit_empty("key", B::key); }
  static constexpr auto was() { return base::records::omit_empty("was", B::was); }
  static constexpr auto about() { return base::records::defaulted("about", B::about); }
};
template <class B>
constexpr auto orch_adopted_fields() {
  using F = OrchAdoptedField<B>;
  return std::tuple{F::run(),    F::name(),  F::told(),      F::members(),
                    F::state(),  F::since(), F::lastAsked(), F::cwd(),
                    F::branch(), F::about(), F::briefState()};
}
template <class B>
constexpr auto orch_adopted_more_fields() {
  using F = OrchAdoptedField<B>;
  return std::tuple{F::parent(), F::child(), F::team(), F::key(), F::was()};
}
template <class B>
constexpr auto orch_adopted_share_fields() {
  using F = OrchAdoptedField<B>;
  return std::tuple{F::run(),        F::parent(),    F::child(),   F::name(),
                    F::told(),       F::team(),      F::members(), F::state(),
                    F::since(),      F::lastAsked(), F::cwd(),     F::branch(),
                    F::briefState(), F::key(),       F::was(),     F::about()};
}
// The bindings of records that name their members as the keys: the
// desktop's fields, and the rest.
template <class R>
struct OrchAdoptedNamesOf {
  static constexpr auto run = &R::run;
  static constexpr auto name = &R::name;
  static constexpr auto told = &R::told;
  static constexpr auto members = &R::members;
  static constexpr auto state = &R::state;
  static constexpr auto since = &R::since;
  static constexpr auto lastAsked = &R::lastAsked;
  static constexpr auto cwd = &R::cwd;
  static constexpr auto branch = &R::branch;
  static constexpr auto about = &R::about;
  static constexpr auto briefState = &R::briefState;
};
template <class R>
struct OrchAdoptedMoreNamesOf {
  static constexpr auto parent = &R::parent;
  static constexpr auto child = &R::child;
  static constexpr auto team = &R::team;
  static constexpr auto key = &R::key;
  static constexpr auto was = &R::was;
};
template <class R>
struct OrchAdoptedAllNamesOf : OrchAdoptedNamesOf<R>, OrchAdoptedMoreNamesOf<R> {};

// The desktop's record of that answer.
struct OrchAdopted {
  std::string run;
  std::string name;
  // Pane id to how it was told: "ok", "at turn end", or why not.
  std::optional<std::map<std::string, std::string>> told;
  std::vector<std::string> members;
  std::string state;
  int64_t since = 0;
  std::string lastAsked;
  std::string cwd;
  std::string branch;
  std::string about;
  std::string briefState;
};
// The keys only the share's other clients read.
struct OrchAdoptedMore {
  std::string parent;
  std::string child;
  std::string team;
  std::string key;
  std::string was;
};

// The whole answer as `qv worker adopt|release --json` reads and writes it:
// its "ok", then the keys in the share's order.
struct OrchAdoptAnswer {
  bool ok = false;
  std::string run;
  std::string parent;
  std::string child;
  std::string name;
  std::optional<std::map<std::string, std::string>> told;
  std::string team;
  std::vector<std::string> members;
  std::string state;
  int64_t since = 0;
  std::string lastAsked;
  std::string cwd;
  std::string branch;
  std::string briefState;
  std::string key;
  std::string was;
  std::string about;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::OrchWorkerStart> {
  using R = base::wire::OrchWorkerStart;
  static constexpr std::string_view name = "WorkerStart";
  static constexpr auto fields = base::wire::orch_worker_start_fields(
      &R::agent, &R::task, &R::name, &R::parent, &R::run, &R::cwd, &R::session, &R::owns,
      &R::worktree, &R::anySize, &R::fan, &R::depth, &R::chain);
};

template <>
struct base::records::Decl<base::wire::OrchSentDoc> {
  using R = base::wire::OrchSentDoc;
  static constexpr std::string_view name = "SentDoc";
  // The sender and the note are left out when there are none.
  static constexpr auto fields =
      std::tuple{defaulted("content", &R::content), omit_empty("from", &R::from),
                 defaulted("title", &R::title), omit_empty("note", &R::note)};
};

template <>
struct base::records::Decl<base::wire::OrchSend> {
  using R = base::wire::OrchSend;
  static constexpr std::string_view name = "Send";
  // A document's send leaves the text out: it carries it as the note.
  static constexpr auto fields =
      std::tuple{omit_empty("text", &R::text), omit_empty("doc", &R::doc)};
};

namespace base::wire {

// A send's answer, and where the copy was kept, which a refusal carries too.
constexpr auto orch_worker_sent_fields() {
  using R = OrchWorkerSent;
  using base::records::defaulted;
  return std::tuple{defaulted("ok", &R::ok), defaulted("id", &R::id),
                    defaulted("result", &R::result)};
}
constexpr auto orch_worker_kept_fields() {
  return std::tuple{base::records::omit_empty("file", &OrchWorkerSent::file)};
}

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::OrchWorkerSent> {
  static constexpr std::string_view name = "WorkerSent";
  static constexpr auto fields =
      std::tuple_cat(base::wire::orch_worker_sent_fields(), base::wire::orch_worker_kept_fields());
};

template <>
struct base::records::Decl<base::wire::OrchWorkerAbout> {
  using R = base::wire::OrchWorkerAbout;
  static constexpr std::string_view name = "WorkerAbout";
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok), defaulted("id", &R::id), defaulted("about", &R::about)};
};

template <>
struct base::records::Decl<base::wire::OrchWorkerStopped> {
  using R = base::wire::OrchWorkerStopped;
  static constexpr std::string_view name = "WorkerStopped";
  static constexpr auto fields = std::tuple{defaulted("ok", &R::ok), defaulted("id", &R::id)};
};

template <>
struct base::records::Decl<base::wire::OrchByKey> {
  using R = base::wire::OrchByKey;
  static constexpr std::string_view name = "ByKey";
  static constexpr auto fields = std::tuple{defaulted("pane", &R::pane), defaulted("key", &R::key)};
};

template <>
struct base::records::Decl<base::wire::OrchRelease> {
  using R = base::wire::OrchRelease;
  static constexpr std::string_view name = "Release";
  static constexpr auto fields = std::tuple{defaulted("tell", &R::tell)};
};

template <>
struct base::records::Decl<base::wire::OrchNameBody> {
  using R = base::wire::OrchNameBody;
  static constexpr std::string_view name = "NameBody";
  static constexpr auto fields = base::wire::orch_name_body_fields(&R::pane, &R::name, &R::by);
};

template <>
struct base::records::Decl<base::wire::OrchRenamed> {
  using R = base::wire::OrchRenamed;
  static constexpr std::string_view name = "Renamed";
  static constexpr auto fields =
      std::tuple_cat(std::tuple{defaulted("ok", &R::ok)},
                     base::wire::orch_renamed_fields(&R::id, &R::name, &R::was));
};

template <>
struct base::records::Decl<base::wire::OrchParent> {
  using R = base::wire::OrchParent;
  static constexpr std::string_view name = "Parent";
  static constexpr auto fields =
      std::tuple{defaulted("pane", &R::pane), defaulted("alive", &R::alive),
                 omit_empty("run", &R::run), omit_empty("coordinator", &R::coordinator)};
};

template <>
struct base::records::Decl<base::wire::OrchAboutBody> {
  using R = base::wire::OrchAboutBody;
  static constexpr std::string_view name = "AboutBody";
  static constexpr auto fields = base::wire::orch_about_body_fields(&R::pane, &R::about, &R::by);
};

template <>
struct base::records::Decl<base::wire::OrchAdoptBody> {
  using R = base::wire::OrchAdoptBody;
  static constexpr std::string_view name = "AdoptBody";
  static constexpr auto fields = base::wire::orch_adopt_body_fields(
      &R::parent, &R::child, &R::pane, &R::tell, &R::about, &R::noBrief, &R::by);
};

template <>
struct base::records::Decl<base::wire::OrchAbout> {
  using R = base::wire::OrchAbout;
  static constexpr std::string_view name = "About";
  static constexpr auto fields = std::tuple{defaulted("about", &R::about)};
};

template <>
struct base::records::Decl<base::wire::OrchAboutMore> {
  using R = base::wire::OrchAboutMore;
  static constexpr std::string_view name = "AboutMore";
  static constexpr auto fields = std::tuple{defaulted("ok", &R::ok), defaulted("pane", &R::pane)};
};

template <>
struct base::records::Decl<base::wire::OrchAdopted> {
  using R = base::wire::OrchAdopted;
  static constexpr std::string_view name = "Adopted";
  static constexpr auto fields =
      base::wire::orch_adopted_fields<base::wire::OrchAdoptedNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::OrchAdoptedMore> {
  using R = base::wire::OrchAdoptedMore;
  static constexpr std::string_view name = "AdoptedMore";
  static constexpr auto fields =
      base::wire::orch_adopted_more_fields<base::wire::OrchAdoptedMoreNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::OrchAdoptAnswer> {
  using R = base::wire::OrchAdoptAnswer;
  static constexpr std::string_view name = "AdoptAnswer";
  static constexpr auto fields =
      std::tuple_cat(std::tuple{defaulted("ok", &R::ok)},
                     base::wire::orch_adopted_share_fields<base::wire::OrchAdoptedAllNamesOf<R>>());
};
