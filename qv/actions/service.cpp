#include "qv/actions/service.h"

#include <re2/re2.h>
#include <unistd.h>

#include <climits>

#include "base/runes.h"
#include "base/wire/ci.h"
#include "base/wire/error.h"
#include "qv/actions/records.h"
#include "qv/api/wire_routes.h"

namespace qv::actions {

// The runs' list (base/wire/ci.h): where the runs were looked for; the
// repository's names once it was found, its runs once it could be read.
struct RunsAnswer {
  std::string state, cwd, root, branch, detail;
  std::optional<std::string> repo, host, url;
  std::optional<std::vector<Run>> runs;
};

}  // namespace qv::actions

template <>
struct base::records::Decl<qv::actions::RunsAnswer> {
  static constexpr auto fields = base::wire::ci_runs_answer_fields<qv::actions::RunsAnswer>();
};

namespace qv::actions {

namespace {

using ojson = nlohmann::ordered_json;
constexpr auto kWorkLimit = std::chrono::seconds(30);

struct Refusal {
  std::string error, state;
};

struct LogAnswer {
  int64_t id = 0;
  std::vector<LogLine> lines;
  bool truncated = false;
};

}  // namespace
}  // namespace qv::actions

template <>
struct base::records::Decl<qv::actions::Refusal> {
  using R = qv::actions::Refusal;
  static constexpr auto fields = base::wire::ci_refusal_fields<base::wire::CiRefusalNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::actions::LogAnswer> {
  using R = qv::actions::LogAnswer;
  static constexpr auto fields = base::wire::ci_log_fields<base::wire::CiLogNamesOf<R>>();
};

namespace qv::actions {
namespace {

void answer(api::ResponseWriter& w, int status, const ojson& v) {
  api::writeOrderedJSON(w, status, v,
                        {"cache-control", "no-store", "x-content-type-options", "nosniff"});
}

void refuse(api::ResponseWriter& w, int status, std::string_view message,
            std::string_view state = {}) {
  answer(w, status, base::records::write(Refusal{std::string(message), std::string(state)}));
}

void ghError(api::ResponseWriter& w, const Err& e) {
  std::string m = e.kind == Err::Exit
                      ? (firstLine(e.stderr_).empty() ? e.text() : firstLine(e.stderr_))
                      : e.text();
  refuse(w, e.missing ? 404 : 502, m);
}

std::optional<int64_t> id(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v <= 0) return std::nullopt;
  return v;
}

std::string selfPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string("qv");
}

}  // namespace

std::string WindowName(std::string_view title, std::string_view job) {
  auto blank = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return out;
  };
  return "ci:" + blank(title) + "/" + blank(job);
}

Service::Service(ServiceOptions o) : o_(std::move(o)) {
  if (!o_.Actions) o_.Actions = std::make_shared<actions::Actions>();
}

namespace {

// One request on its way through the steps its route takes: the pane and
// its folder first, then where the checkout is, then that gh can read it.
struct Call {
  const ServiceOptions& o;
  api::ResponseWriter& w;
  api::Request& r;
  Actions& a;
  // The work goes on when the client leaves, within its own limit.
  const base::Context ctx = base::Context::WithTimeout(kWorkLimit);
  bool post = false;
  base::wire::CiAsk body;  // the body of a POST
  std::string pane, root, remote, folder;
  Where where;
};

// The pane and its folder, from the body of a POST or the query of a GET.
bool paneOf(Call& c) {
  auto& w = c.w;
  if (c.post) {
    c.pane = c.body.pane;
    c.root = c.body.root.value_or("");
    c.remote = c.body.remote;
  } else {
    c.pane = c.r.query.get("pane");
    c.root = c.r.query.get("root");
    c.remote = c.r.query.get("remote");
  }
  static const RE2 paneRE(R"(^(?:[A-Za-z0-9_-]{1,64}:)?%[0-9]{1,9}$)");
  if (!RE2::FullMatch(c.pane, paneRE)) return refuse(w, 400, "bad pane"), false;
  auto at = c.o.PaneCwd(c.ctx, c.pane);
  if (!at || at->empty() || !at->starts_with("/")) return refuse(w, 404, "no such pane"), false;
  c.folder = std::move(*at);
  return true;
}

// Where the checkout is: the pane's own, the one at `root`, or an upstream of it.
bool locate(Call& c) {
  auto& w = c.w;
  auto& a = c.a;
  auto& where = c.where;
  if (!c.root.empty()) {
    auto [at, found] = a.AtRoot(c.ctx, c.folder, c.root);
    if (!found) return refuse(w, 400, "bad root"), false;
    where = std::move(at);
  } else {
    where = a.Locate(c.ctx, c.folder);
  }
  if (!c.remote.empty()) {
    auto it = std::find_if(where.others.begin(), where.others.end(),
                           [&](const Remote& o) { return o.Name == c.remote; });
    if (it == where.others.end()) return refuse(w, 400, "bad remote"), false;
    where = a.upWhere(c.ctx, nullptr, where, *it);
    if (c.post) return refuse(w, 409, "an upstream is read only here", "upstream"), false;
  }
  return true;
}

// A checkout gh can read.
bool readable(Call& c) {
  if (!locate(c)) return false;
  if (c.where.State != "ok")
    return refuse(c.w, 409, "no repository gh can read", c.where.State), false;
  return true;
}

// A readable checkout and the run asked about.
std::optional<int64_t> runOf(Call& c) {
  if (!readable(c)) return std::nullopt;
  std::optional<int64_t> runID;
  if (c.post) {
    if (c.body.id >= 1) runID = c.body.id;
  } else {
    runID = id(c.r.query.get("id"));
  }
  if (!runID) refuse(c.w, 400, "bad id");
  return runID;
}

void boards(Call& c) {
  std::vector<Member> members;
  if (c.o.Tree) members = c.o.Tree(c.ctx, c.pane);
  if (members.empty()) members.push_back({"", c.pane, ""});
  answer(c.w, 200, toJSON(c.a.Boards(c.ctx, c.pane, members, c.o.PaneCwd)));
}

void listRuns(Call& c) {
  if (!locate(c)) return;
  const Where& where = c.where;
  RunsAnswer out{.state = where.State,
                 .cwd = c.folder,
                 .root = where.Root,
                 .branch = where.Branch,
                 .detail = where.Detail};
  if (where.repo) {
    out.repo = where.repo->Slug();
    out.host = where.repo->host;
    out.url = where.repo->URL() + "/actions";
  }
  if (where.State == "ok") {
    static const RE2 branchRE(R"(^[^\x00-\x20~^:?*\[\\]{1,255}$)");
    std::string branch = c.r.query.get("branch");
    if (!branch.empty() && (!RE2::FullMatch(branch, branchRE) || branch.starts_with("-"))) {
      return refuse(c.w, 400, "bad branch");
    }
    auto limit = id(c.r.query.get("limit"));
    auto runs = c.a.Runs(c.ctx, branch, limit ? int(std::min<int64_t>(*limit, 1000)) : 0, where);
    if (runs.err) return ghError(c.w, *runs.err);
    out.runs = *runs.value;
  }
  answer(c.w, 200, base::records::write(out));
}

void board(Call& c) {
  if (!locate(c)) return;
  auto b = c.a.Board(c.ctx, c.where);
  if (b.err) return ghError(c.w, *b.err);
  answer(c.w, 200, toJSON(*b.value));
}

void openJob(Call& c) {
  if (!readable(c)) return;
  auto& o = c.o;
  auto& w = c.w;
  auto& a = c.a;
  auto& where = c.where;
  const base::Context& ctx = c.ctx;
  int64_t runID = c.body.run, jobID = c.body.job;
  if (runID < 1 || jobID < 1) return refuse(w, 400, "bad run or job");
  if (!o.Open) return refuse(w, 409, "this multiplexer cannot open windows", "no-mux");
  auto detail = a.Detail(ctx, runID, where);
  if (detail.err) return ghError(w, *detail.err);
  auto job = std::find_if(detail.value->jobs.begin(), detail.value->jobs.end(),
                          [&](const Job& j) { return j.ID == jobID; });
  if (job == detail.value->jobs.end()) return refuse(w, 404, "no such job in that run");
  std::string title = detail.value->run.file;
  if (title.ends_with(".yml")) title.resize(title.size() - 4);
  if (title.ends_with(".yaml")) title.resize(title.size() - 5);
  if (title.empty()) title = detail.value->run.Workflow;
  OpenWindow ow;
  ow.Pane = c.pane;
  // No escape sequence of GitHub's text reaches the window's name.
  ow.Name = base::runes::printable(WindowName(title, job->Name));
  ow.Key = std::to_string(jobID);
  ow.Dir = where.Root;
  ow.Argv = {"/bin/sh",
             "-c",
             R"("$0" "$@"; exec "${SHELL:-/bin/sh}" -l)",
             o.Self.empty() ? selfPath() : o.Self,
             "ci",
             "log",
             "--follow",
             "--job",
             std::to_string(jobID),
             "-R",
             where.repo->Arg()};
  auto opened = o.Open(ctx, ow);
  if (!opened) {
    if (opened.error().is(base::ErrorKind::Unsupported)) {
      return refuse(w, 409, "this multiplexer cannot open windows", "no-mux");
    }
    return refuse(w, 500, opened.error().text());
  }
  answer(w, 200,
         base::records::write(base::wire::CiOpened{
             .session = opened->session, .window = opened->window, .name = opened->name}));
}

void failedLog(Call& c) {
  auto runID = runOf(c);
  if (!runID) return;
  int64_t jobID = 0;
  if (std::string j = c.r.query.get("job"); !j.empty()) {
    auto v = id(j);
    if (!v) return refuse(c.w, 400, "bad job");
    jobID = *v;
  }
  auto got = c.a.FailedLog(c.ctx, *runID, jobID, c.where);
  if (got.err && got.err->kind == Err::InProgress) {
    return refuse(c.w, 409, got.err->text(), "in-progress");
  }
  if (got.err) return ghError(c.w, *got.err);
  answer(c.w, 200, base::records::write(LogAnswer{*runID, got.value->lines, got.value->truncated}));
}

void runDetail(Call& c) {
  auto runID = runOf(c);
  if (!runID) return;
  auto d = c.a.Detail(c.ctx, *runID, c.where);
  if (d.err) return ghError(c.w, *d.err);
  answer(c.w, 200,
         base::records::write(base::wire::CiRunAnswer{c.where.repo->Slug(), toJSON(*d.value)}));
}

void rerun(Call& c) {
  auto runID = runOf(c);
  if (!runID) return;
  if (auto err = c.a.Rerun(c.ctx, *runID, c.body.failed, c.where)) return ghError(c.w, *err);
  answer(c.w, 200, base::records::write(base::wire::OkAnswer{}));
}

void cancel(Call& c) {
  auto runID = runOf(c);
  if (!runID) return;
  if (auto err = c.a.Cancel(c.ctx, *runID, c.where)) return ghError(c.w, *err);
  answer(c.w, 200, base::records::write(base::wire::OkAnswer{}));
}

using Route = void (*)(Call&);

// A share that lists no panes has no checkout to look at.
bool hasPanes(const ServiceOptions& o, api::ResponseWriter& w) {
  if (!o.PaneCwd) return refuse(w, 404, "this multiplexer has no panes"), false;
  return true;
}

}  // namespace

bool Service::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  // A POST's body: an object of at most 4 KiB, whose keys are then read
  // loosely (one of another type is its default).
  nlohmann::json body;
  const api::ServeHow how{
      .admit =
          api::OwnerAdmits(o_.IsOwner, [](api::ResponseWriter& w) { refuse(w, 403, "read-only"); }),
      .miss = [](api::ResponseWriter& w,
                 const api::RouteLookup&) { refuse(w, 405, api::kMethodNotAllowed); },
      .before_ask =
          [&](api::ResponseWriter& w, const api::Request& r) {
            if (!hasPanes(o_, w)) return false;
            if (r.body.size() <= 4096) body = api::ParseBody(r.body);
            if (!body.is_object()) return refuse(w, 400, "bad body"), false;
            return true;
          },
      .body = [&](const api::Request&) { return body; },
  };
  auto get = [this](Route f) {
    return [this, f](api::ResponseWriter& w, api::Request& r) {
      if (!hasPanes(o_, w)) return;
      Call c{.o = o_, .w = w, .r = r, .a = *o_.Actions};
      if (paneOf(c)) f(c);
    };
  };
  auto post = [this](Route f) {
    return [this, f](api::ResponseWriter& w, api::Request& r, const base::wire::CiAsk& asked) {
      Call c{.o = o_, .w = w, .r = r, .a = *o_.Actions, .post = true, .body = asked};
      if (paneOf(c)) f(c);
    };
  };
  return api::Serve(
      w, r, how, api::on(routes::actions, get(listRuns)),
      api::on(routes::actions_board, get(board)), api::on(routes::actions_boards, get(boards)),
      api::on(routes::actions_run, get(runDetail)), api::on(routes::actions_log, get(failedLog)),
      api::on_loose(routes::actions_open, post(openJob)),
      api::on_loose(routes::actions_rerun, post(rerun)),
      api::on_loose(routes::actions_cancel, post(cancel)));
}

}  // namespace qv::actions
