// The orchestration's routes of workers and adoption: a worker hosted for
// another machine (POST and GET /api/orch/workers, its send, about and by-key
// routes), which the share of either machine writes and reads and the command
// line reads; the adoption and the release (POST /api/orch/adopt,
// /api/orch/release) with the desktop's record of their answer; and a
// worker's about line (POST /api/orch/about). The share keeps records of its
// own, spelled its way, and binds their members to the same fields in its
// written order; each field function takes a binding whose members are named
// for the keys (`...NamesOf<R>` for a record spelled as the keys are), so
// that a member is bound to its key by name.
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
#include "base/wire/route_row.h"

namespace base::wire {

// The team a worker leads: its run and how many members it has.
template <class B>
constexpr auto orch_team_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("run", B::run), defaulted("members", B::members)};
}
template <class R>
struct OrchTeamNamesOf {
  static constexpr auto run = &R::run;
  static constexpr auto members = &R::members;
};

// POST /api/orch/workers: a worker asked of another machine. What is not
// set is left out (a folder given empty is sent).
template <class B>
constexpr auto orch_worker_start_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("agent", B::agent),
                    defaulted("task", B::task),
                    omit_empty("name", B::name),
                    defaulted("parent", B::parent),
                    defaulted("run", B::run),
                    omit_empty("cwd", B::cwd),
                    omit_empty("session", B::session),
                    omit_empty("owns", B::owns),
                    omit_empty("worktree", B::worktree),
                    omit_empty("anySize", B::anySize),
                    omit_empty("fan", B::fan),
                    omit_empty("depth", B::depth),
                    omit_empty("chain", B::chain)};
}
template <class R>
struct OrchWorkerStartNamesOf {
  static constexpr auto agent = &R::agent;
  static constexpr auto task = &R::task;
  static constexpr auto name = &R::name;
  static constexpr auto parent = &R::parent;
  static constexpr auto run = &R::run;
  static constexpr auto cwd = &R::cwd;
  static constexpr auto session = &R::session;
  static constexpr auto owns = &R::owns;
  static constexpr auto worktree = &R::worktree;
  static constexpr auto anySize = &R::anySize;
  static constexpr auto fan = &R::fan;
  static constexpr auto depth = &R::depth;
  static constexpr auto chain = &R::chain;
};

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
template <class B>
constexpr auto orch_worker_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{
      defaulted("id", B::id),
      defaulted("name", B::name),
      defaulted("run", B::run),
      defaulted("parent", B::parent),
      defaulted("agent", B::agent),
      defaulted("window", B::window),
      omit_empty("key", B::key),
      defaulted("stage", B::stage),
      omit_empty("error", B::error),
      defaulted("state", B::state),
      defaulted("since", B::since),
      defaulted("done", B::done),
      omit_empty("outcome", B::outcome),
      omit_empty("stopReason", B::stopReason),
      omit_empty("stopWhy", B::stopWhy),
      omit_empty("resetsAt", B::resetsAt),
      omit_empty("summary", B::summary),
      omit_empty("sent", B::sent),
      omit_empty("task", B::task),
      omit_empty("branch", B::branch),
      omit_empty("exited", B::exited),
      omit_empty("team", B::team),
      omit_empty("about", B::about),
      omit_empty("brief", B::brief),
      omit_empty("briefState", B::briefState),
      omit_empty("briefAt", B::briefAt),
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
template <class B>
constexpr auto orch_worker_adopt_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("parent", B::parent),
                    defaulted("run", B::run),
                    omit_empty("parentName", B::parentName),
                    omit_empty("parentMachine", B::parentMachine),
                    omit_empty("tell", B::tell),
                    omit_empty("depth", B::depth),
                    omit_empty("about", B::about),
                    omit_empty("noBrief", B::noBrief)};
}

// That body as a record spelled as its keys.
struct OrchWorkerAdopt {
  std::string parent;
  std::string run;
  std::string parentName;
  std::string parentMachine;
  std::optional<bool> tell;  // absent: yes
  int64_t depth = 0;
  std::string about;
  bool noBrief = false;
};
template <class R>
struct OrchWorkerAdoptNamesOf {
  static constexpr auto parent = &R::parent;
  static constexpr auto run = &R::run;
  static constexpr auto parentName = &R::parentName;
  static constexpr auto parentMachine = &R::parentMachine;
  static constexpr auto tell = &R::tell;
  static constexpr auto depth = &R::depth;
  static constexpr auto about = &R::about;
  static constexpr auto noBrief = &R::noBrief;
};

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
template <class B>
constexpr auto orch_name_body_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{omit_empty("pane", B::pane), defaulted("name", B::name),
                    omit_empty("by", B::by)};
}
template <class R>
struct OrchNameBodyNamesOf {
  static constexpr auto pane = &R::pane;
  static constexpr auto name = &R::name;
  static constexpr auto by = &R::by;
};
struct OrchNameBody {
  std::string pane;
  std::string name;
  std::string by;
};
template <class B>
constexpr auto orch_renamed_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("id", B::id), defaulted("name", B::name), defaulted("was", B::was)};
}
template <class R>
struct OrchRenamedNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto name = &R::name;
  static constexpr auto was = &R::was;
};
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
template <class B>
constexpr auto orch_about_body_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{omit_empty("pane", B::pane), defaulted("about", B::about),
                    omit_empty("by", B::by)};
}
template <class R>
struct OrchAboutBodyNamesOf {
  static constexpr auto pane = &R::pane;
  static constexpr auto about = &R::about;
  static constexpr auto by = &R::by;
};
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
template <class B>
constexpr auto orch_adopt_body_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("parent", B::parent), omit_empty("child", B::child),
                    omit_empty("pane", B::pane),     omit_empty("tell", B::tell),
                    omit_empty("about", B::about),   omit_empty("noBrief", B::noBrief),
                    omit_empty("by", B::by)};
}
template <class R>
struct OrchAdoptBodyNamesOf {
  static constexpr auto parent = &R::parent;
  static constexpr auto child = &R::child;
  static constexpr auto pane = &R::pane;
  static constexpr auto tell = &R::tell;
  static constexpr auto about = &R::about;
  static constexpr auto noBrief = &R::noBrief;
  static constexpr auto by = &R::by;
};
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
  static constexpr auto fields =
      base::wire::orch_worker_start_fields<base::wire::OrchWorkerStartNamesOf<R>>();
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
struct base::records::Decl<base::wire::OrchWorkerAdopt> {
  static constexpr std::string_view name = "OrchWorkerAdopt";
  static constexpr auto fields = base::wire::orch_worker_adopt_fields<
      base::wire::OrchWorkerAdoptNamesOf<base::wire::OrchWorkerAdopt>>();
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
  static constexpr auto fields =
      base::wire::orch_name_body_fields<base::wire::OrchNameBodyNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::OrchRenamed> {
  using R = base::wire::OrchRenamed;
  static constexpr std::string_view name = "Renamed";
  static constexpr auto fields =
      std::tuple_cat(std::tuple{defaulted("ok", &R::ok)},
                     base::wire::orch_renamed_fields<base::wire::OrchRenamedNamesOf<R>>());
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
  static constexpr auto fields =
      base::wire::orch_about_body_fields<base::wire::OrchAboutBodyNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::OrchAdoptBody> {
  using R = base::wire::OrchAdoptBody;
  static constexpr std::string_view name = "AdoptBody";
  static constexpr auto fields =
      base::wire::orch_adopt_body_fields<base::wire::OrchAdoptBodyNamesOf<R>>();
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

// The routes of a worker's adoption and role. What a release and a role's
// change answer is not typed here.
namespace base::wire::routes {
inline constexpr Route<OrchAboutBody, NoAnswer> orch_about{"POST", "/api/orch/about", "orch"};
inline constexpr Route<OrchAdoptBody, std::tuple<OrchAdopted, OrchAdoptedMore>> orch_adopt{
    "POST", "/api/orch/adopt", "orch"};
inline constexpr Route<OrchAdoptBody, NoAnswer> orch_release{"POST", "/api/orch/release", "orch"};
inline constexpr Route<OrchNameBody, NoAnswer> orch_name{"POST", "/api/orch/name", "orch"};
// A pane of this machine, as another machine's share asks after a worker's
// parent (?run=: the run whose coordinator it looks for).
inline constexpr Route<NoAsk, OrchParent> orch_parent{"GET", "/api/orch/parents/{pane...}", "orch"};
}  // namespace base::wire::routes

// The routes of a worker hosted here for another machine, which that
// machine's share and command line ask. A worker's record, an adoption's
// and a rename's answer are written in the share's order and not typed here.
namespace base::wire::routes {
inline constexpr Route<OrchWorkerStart, NoAnswer> orch_workers_start{"POST", "/api/orch/workers",
                                                                     "orch"};
inline constexpr Route<NoAsk, OrchByKey> orch_worker_by_key{
    "GET", "/api/orch/workers/by-key/{key...}", "orch"};
inline constexpr Route<NoAsk, NoAnswer> orch_worker{"GET", "/api/orch/workers/{id}", "orch"};
inline constexpr Route<OrchSend, OrchWorkerSent> orch_worker_send{
    "POST", "/api/orch/workers/{id}/send", "orch"};
inline constexpr Route<OrchWorkerAdopt, NoAnswer> orch_worker_adopt{
    "POST", "/api/orch/workers/{id}/adopt", "orch"};
inline constexpr Route<OrchRelease, NoAnswer> orch_worker_release{
    "POST", "/api/orch/workers/{id}/release", "orch"};
inline constexpr Route<OrchAboutBody, OrchWorkerAbout> orch_worker_about{
    "POST", "/api/orch/workers/{id}/about", "orch"};
inline constexpr Route<OrchNameBody, NoAnswer> orch_worker_name{
    "POST", "/api/orch/workers/{id}/name", "orch"};
inline constexpr Route<NoAsk, OrchWorkerStopped> orch_worker_stop{
    "POST", "/api/orch/workers/{id}/stop", "orch"};
}  // namespace base::wire::routes
