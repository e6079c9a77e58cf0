#include "qv/actions/service.h"

#include <re2/re2.h>
#include <unistd.h>

#include <climits>

#include "base/runes.h"
#include "base/utf8_text.h"

namespace qv::actions {

namespace {

using ojson = nlohmann::ordered_json;
constexpr auto kWorkLimit = std::chrono::seconds(30);

struct Route {
  std::string_view path, method;
};
constexpr Route kRoutes[] = {
    {"/api/actions", "GET"},        {"/api/actions/board", "GET"},   {"/api/actions/boards", "GET"},
    {"/api/actions/run", "GET"},    {"/api/actions/log", "GET"},     {"/api/actions/open", "POST"},
    {"/api/actions/rerun", "POST"}, {"/api/actions/cancel", "POST"},
};

void answer(api::ResponseWriter& w, int status, const ojson& v) {
  api::writeOrderedJSON(w, status, v,
                        {"cache-control", "no-store", "x-content-type-options", "nosniff"});
}

void refuse(api::ResponseWriter& w, int status, std::string_view message,
            std::string_view state = {}) {
  ojson o{{"error", message}};
  if (!state.empty()) o["state"] = state;
  answer(w, status, o);
}

void ghError(api::ResponseWriter& w, const Err& e) {
  std::string m = e.kind == Err::Exit
                      ? (firstLine(e.stderr_).empty() ? e.text() : firstLine(e.stderr_))
                      : e.text();
  refuse(w, base::ascii_lower(m).find("not found") != std::string::npos ? 404 : 502, m);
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

bool Service::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  const Route* route = nullptr;
  for (const auto& c : kRoutes) {
    if (r.path == c.path) route = &c;
  }
  if (!route) return false;
  if (o_.IsOwner && !o_.IsOwner(r)) return refuse(w, 403, "read-only"), true;
  if (r.method != route->method) return refuse(w, 405, "method not allowed"), true;
  if (!o_.PaneCwd) return refuse(w, 404, "this multiplexer has no panes"), true;
  const bool post = route->method == "POST";
  nlohmann::json body = nlohmann::json::object();
  std::string pane, root, remote;
  if (post) {
    if (r.body.size() > 4096) return refuse(w, 400, "bad body"), true;
    body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) return refuse(w, 400, "bad body"), true;
    auto text = [&](const char* k) {
      auto it = body.find(k);
      return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    pane = text("pane");
    root = text("root");
    remote = text("remote");
  } else {
    pane = r.query.get("pane");
    root = r.query.get("root");
    remote = r.query.get("remote");
  }
  static const RE2 paneRE(R"(^(?:[A-Za-z0-9_-]{1,64}:)?%[0-9]{1,9}$)");
  if (!RE2::FullMatch(pane, paneRE)) return refuse(w, 400, "bad pane"), true;

  // The work goes on when the client leaves, within its own limit.
  const base::Context ctx = base::Context::WithTimeout(kWorkLimit);
  auto folder = o_.PaneCwd(ctx, pane);
  if (!folder || folder->empty() || !folder->starts_with("/")) {
    return refuse(w, 404, "no such pane"), true;
  }
  Actions& a = *o_.Actions;
  if (r.path == "/api/actions/boards") {
    std::vector<Member> members;
    if (o_.Tree) members = o_.Tree(ctx, pane);
    if (members.empty()) members.push_back({"", pane, ""});
    return answer(w, 200, toJSON(a.Boards(ctx, pane, members, o_.PaneCwd))), true;
  }

  Where where;
  if (!root.empty()) {
    auto [at, found] = a.AtRoot(ctx, *folder, root);
    if (!found) return refuse(w, 400, "bad root"), true;
    where = std::move(at);
  } else {
    where = a.Locate(ctx, *folder);
  }
  if (!remote.empty()) {
    auto it = std::find_if(where.others.begin(), where.others.end(),
                           [&](const Remote& o) { return o.Name == remote; });
    if (it == where.others.end()) return refuse(w, 400, "bad remote"), true;
    where = a.upWhere(ctx, nullptr, where, *it);
    if (post) return refuse(w, 409, "an upstream is read only here", "upstream"), true;
  }

  if (r.path == "/api/actions") {
    ojson out;
    out["state"] = where.State;
    out["cwd"] = *folder;
    if (!where.Root.empty()) out["root"] = where.Root;
    if (!where.Branch.empty()) out["branch"] = where.Branch;
    if (!where.Detail.empty()) out["detail"] = where.Detail;
    if (where.repo) {
      out["repo"] = where.repo->Slug();
      out["host"] = where.repo->host;
      out["url"] = where.repo->URL() + "/actions";
    }
    if (where.State == "ok") {
      static const RE2 branchRE(R"(^[^\x00-\x20~^:?*\[\\]{1,255}$)");
      std::string branch = r.query.get("branch");
      if (!branch.empty() && (!RE2::FullMatch(branch, branchRE) || branch.starts_with("-"))) {
        return refuse(w, 400, "bad branch"), true;
      }
      auto limit = id(r.query.get("limit"));
      auto runs = a.Runs(ctx, branch, limit ? int(std::min<int64_t>(*limit, 1000)) : 0, where);
      if (runs.err) return ghError(w, *runs.err), true;
      out["runs"] = ojson::array();
      for (const auto& run : *runs.value) out["runs"].push_back(toJSON(run));
    }
    return answer(w, 200, out), true;
  }
  if (r.path == "/api/actions/board") {
    auto b = a.Board(ctx, where);
    if (b.err) return ghError(w, *b.err), true;
    return answer(w, 200, toJSON(*b.value)), true;
  }
  if (where.State != "ok") return refuse(w, 409, "no repository gh can read", where.State), true;

  auto number = [&](const char* k) -> int64_t {
    auto it = body.find(k);
    return it != body.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
  };
  if (r.path == "/api/actions/open") {
    int64_t runID = number("run"), jobID = number("job");
    if (runID < 1 || jobID < 1) return refuse(w, 400, "bad run or job"), true;
    if (!o_.Open) {
      return refuse(w, 409, "this multiplexer cannot open windows", "no-mux"), true;
    }
    auto detail = a.Detail(ctx, runID, where);
    if (detail.err) return ghError(w, *detail.err), true;
    auto job = std::find_if(detail.value->jobs.begin(), detail.value->jobs.end(),
                            [&](const Job& j) { return j.ID == jobID; });
    if (job == detail.value->jobs.end()) return refuse(w, 404, "no such job in that run"), true;
    std::string title = detail.value->run.file;
    if (title.ends_with(".yml")) title.resize(title.size() - 4);
    if (title.ends_with(".yaml")) title.resize(title.size() - 5);
    if (title.empty()) title = detail.value->run.Workflow;
    OpenWindow ow;
    ow.Pane = pane;
    // No escape sequence of GitHub's text reaches the window's name.
    ow.Name = base::runes::printable(WindowName(title, job->Name));
    ow.Key = std::to_string(jobID);
    ow.Dir = where.Root;
    ow.Argv = {"/bin/sh",
               "-c",
               R"("$0" "$@"; exec "${SHELL:-/bin/sh}" -l)",
               o_.Self.empty() ? selfPath() : o_.Self,
               "ci",
               "log",
               "--follow",
               "--job",
               std::to_string(jobID),
               "-R",
               where.repo->Arg()};
    auto opened = o_.Open(ctx, ow);
    if (!opened) {
      if (opened.error().is(kNoMultiplexer)) {
        return refuse(w, 409, "this multiplexer cannot open windows", "no-mux"), true;
      }
      return refuse(w, 500, opened.error().text()), true;
    }
    return answer(
               w, 200,
               {{"session", opened->session}, {"window", opened->window}, {"name", opened->name}}),
           true;
  }

  std::optional<int64_t> runID;
  if (post) {
    if (int64_t v = number("id"); v >= 1) runID = v;
  } else {
    runID = id(r.query.get("id"));
  }
  if (!runID) return refuse(w, 400, "bad id"), true;

  if (r.path == "/api/actions/log") {
    int64_t jobID = 0;
    if (std::string j = r.query.get("job"); !j.empty()) {
      auto v = id(j);
      if (!v) return refuse(w, 400, "bad job"), true;
      jobID = *v;
    }
    auto log = a.FailedLog(ctx, *runID, jobID, where);
    if (log.err && log.err->kind == Err::InProgress) {
      return refuse(w, 409, log.err->text(), "in-progress"), true;
    }
    if (log.err) return ghError(w, *log.err), true;
    ojson out{{"id", *runID}, {"lines", ojson::array()}, {"truncated", log.value->truncated}};
    for (const auto& l : log.value->lines) out["lines"].push_back(toJSON(l));
    return answer(w, 200, out), true;
  }
  if (r.path == "/api/actions/run") {
    auto d = a.Detail(ctx, *runID, where);
    if (d.err) return ghError(w, *d.err), true;
    return answer(w, 200, {{"repo", where.repo->Slug()}, {"run", toJSON(*d.value)}}), true;
  }
  bool failedOnly = false;
  if (auto it = body.find("failed"); it != body.end() && it->is_boolean())
    failedOnly = it->get<bool>();
  auto err = r.path == "/api/actions/rerun" ? a.Rerun(ctx, *runID, failedOnly, where)
                                            : a.Cancel(ctx, *runID, where);
  if (err) return ghError(w, *err), true;
  return answer(w, 200, {{"ok", true}}), true;
}

}  // namespace qv::actions
