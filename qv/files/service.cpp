#include <chrono>
#include <string>

#include "base/utf8_text.h"
#include "qv/files/files.h"
#include "qv/gitview/wire.h"
#include "qv/mux/mux.h"

namespace qv::files {

// The git routes' answers: the checkout's own records with the pane's
// folder and the checkout's top beside them.
struct StatusAnswer {
  int64_t Ahead = 0, Behind = 0;
  std::string Branch, Cwd;
  bool Detached = false;
  std::vector<gitview::StatusFile> Files;
  std::string Head, Root;
  bool Truncated = false;
  std::string Upstream;
};

struct DiffAnswer {
  std::string Cwd;
  std::vector<gitview::DiffFile> Files;
  std::string Root;
  bool Staged = false, Truncated = false;
};

}  // namespace qv::files

template <>
struct base::records::Decl<qv::files::StatusAnswer> {
  using R = qv::files::StatusAnswer;
  static constexpr auto fields = base::wire::git_status_share_fields(
      &R::Ahead, &R::Behind, &R::Branch, &R::Cwd, &R::Detached, &R::Files, &R::Head, &R::Root,
      &R::Truncated, &R::Upstream);
};

template <>
struct base::records::Decl<qv::files::DiffAnswer> {
  using R = qv::files::DiffAnswer;
  static constexpr auto fields =
      base::wire::git_diff_share_fields(&R::Cwd, &R::Files, &R::Root, &R::Staged, &R::Truncated);
};

namespace qv::files {

using namespace std::chrono_literals;

namespace {

// The answers carry a file's bytes inside JSON: opened in a tab of the
// share's own origin they must never be sniffed or run anything.
void guard(api::ResponseWriter& w) {
  w.header().set("cache-control", "no-store");
  w.header().set("x-content-type-options", "nosniff");
  w.header().set("content-security-policy", "sandbox");
}

// The JSON answers of these routes; the error objects come out with their
// keys in ascending order.
void writeJSON(api::ResponseWriter& w, int status, const nlohmann::ordered_json& value) {
  guard(w);
  api::writeOrderedJSON(w, status, value);
}

void fail(api::ResponseWriter& w, int status, nlohmann::json body) {
  guard(w);
  api::writeJSON(w, status, body);
}

bool isAbsolute(const std::string& p) {
  return !p.empty() && p[0] == '/';
}

}  // namespace

Lookup Service::lookup(const std::string& cwd, const std::string& top,
                       const std::string& path) const {
  return {cwd, top, path, allowSecrets(), o_.Home, o_.Briefs, o_.QvHome};
}

base::Result<Result> Service::ReadFor(const base::Context& ctx, const std::string& pane,
                                      const std::string& path) const {
  if (!o_.PaneCwd || !mux::ValidPaneID(pane))
    return base::fail(base::ErrorKind::NotFound, std::string(kNoPane));
  auto cwd = o_.PaneCwd(ctx, pane);
  if (!cwd || !isAbsolute(*cwd)) return base::fail(base::ErrorKind::NotFound, std::string(kNoPane));
  std::string top = o_.Git.Root(ctx, *cwd);
  auto at = Resolve(lookup(*cwd, top, path));
  if (!at) return base::fail(at.error());
  return Read(at->Path, at->Folder, &*at);
}

bool Service::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  const bool read = r.path == "/api/files/read";
  const bool gitStatus = r.path == "/api/git/status";
  const bool gitDiff = r.path == "/api/git/diff";
  if (!read && !gitStatus && !gitDiff) return false;
  if (o_.IsOwner && !o_.IsOwner(r)) {
    fail(w, 403, {{"error", "read-only"}});
    return true;
  }
  if (r.method != "GET") {
    fail(w, 405, {{"error", "method not allowed"}});
    return true;
  }
  if (!o_.PaneCwd) {
    fail(w, 404, {{"error", "this multiplexer has no panes"}});
    return true;
  }
  std::string pane = r.query.get("pane");
  if (!mux::ValidPaneID(pane)) {
    fail(w, 400, {{"error", "bad pane"}});
    return true;
  }
  // The client going away does not stop the work; 15 s bound it.
  base::Context ctx = base::Context::WithTimeout(15s);
  auto cwd = o_.PaneCwd(ctx, pane);
  if (!cwd || !isAbsolute(*cwd)) {
    fail(w, 404, {{"error", "no such pane"}});
    return true;
  }
  std::string top = o_.Git.Root(ctx, *cwd);

  if (read) {
    auto at = Resolve(lookup(*cwd, top, r.query.get("path")));
    base::Result<Result> got = at ? Read(at->Path, at->Folder, &*at) : base::fail(at.error());
    if (!got) {
      auto [status, reason] = Status(got.error());
      nlohmann::json body = {{"error", got.error().text()}, {"cwd", *cwd}};
      if (!reason.empty()) body["reason"] = reason;
      if (!top.empty()) body["root"] = top;
      fail(w, status, body);
      return true;
    }
    writeJSON(w, 200, toJSON(*got));
    return true;
  }
  if (top.empty()) {
    fail(w, 404,
         base::records::write<nlohmann::json>(
             base::wire::GitRefusal{.error = std::string(gitview::kNotACheckout), .cwd = *cwd}));
    return true;
  }
  if (gitStatus) {
    auto s = o_.Git.Status(ctx, top);
    if (!s) {
      fail(w, 500, {{"error", s.error().text()}});
      return true;
    }
    // Keys in ascending order, as the other objects of these routes.
    StatusAnswer a{.Ahead = s->Ahead,
                   .Behind = s->Behind,
                   .Branch = s->Branch,
                   .Cwd = *cwd,
                   .Detached = s->Detached,
                   .Files = std::move(s->Files),
                   .Head = s->Head,
                   .Root = top,
                   .Truncated = s->Truncated,
                   .Upstream = s->Upstream};
    writeJSON(w, 200, base::records::write(a));
    return true;
  }

  bool staged = r.query.get("staged") == "1" || r.query.get("staged") == "true";
  std::string path = r.query.get("path");
  if (!path.empty() && (path[0] == '/' || path[0] == '-' || path.find('\0') != std::string::npos ||
                        cleanRel(path) != path)) {
    fail(w, 400, {{"error", "path is relative to the checkout's top"}});
    return true;
  }
  const Lookup l = lookup(*cwd, top, "");
  gitview::UntrackedReader reader;
  if (r.query.get("untracked") != "0")
    reader = [top, l](const std::string& rel) { return untracked(top, rel, l); };
  auto d = o_.Git.Diff(ctx, top, staged, path, reader);
  if (!d) {
    fail(w, 500, {{"error", d.error().text()}});
    return true;
  }
  for (auto& f : d->Files) {
    if (RefusedName(f.Path, l.Secrets) || (!f.From.empty() && RefusedName(f.From, l.Secrets))) {
      f.Hunks.clear();
      f.Hidden = "secret";
      f.Truncated = false;
    }
  }
  DiffAnswer a{.Cwd = *cwd,
               .Files = std::move(d->Files),
               .Root = top,
               .Staged = staged,
               .Truncated = d->Truncated};
  writeJSON(w, 200, base::records::write(a));
  return true;
}

}  // namespace qv::files
