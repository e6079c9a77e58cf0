#include <sys/stat.h>

#include <chrono>
#include <string>

#include "base/fs.h"
#include "base/record.h"
#include "base/utf8_text.h"
#include "base/wire/files.h"
#include "base/wire/git.h"
#include "qv/api/wire_routes.h"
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

namespace qv::files {
struct StatusAnswerNames {
  using R = StatusAnswer;
  static constexpr auto root = &R::Root;
  static constexpr auto cwd = &R::Cwd;
  static constexpr auto branch = &R::Branch;
  static constexpr auto detached = &R::Detached;
  static constexpr auto upstream = &R::Upstream;
  static constexpr auto ahead = &R::Ahead;
  static constexpr auto behind = &R::Behind;
  static constexpr auto head = &R::Head;
  static constexpr auto files = &R::Files;
  static constexpr auto truncated = &R::Truncated;
};
struct DiffAnswerNames {
  using R = DiffAnswer;
  static constexpr auto root = &R::Root;
  static constexpr auto staged = &R::Staged;
  static constexpr auto files = &R::Files;
  static constexpr auto truncated = &R::Truncated;
  static constexpr auto cwd = &R::Cwd;
};
}  // namespace qv::files

template <>
struct base::records::Decl<qv::files::StatusAnswer> {
  static constexpr auto fields =
      base::wire::git_status_share_fields<qv::files::StatusAnswerNames>();
};

template <>
struct base::records::Decl<qv::files::DiffAnswer> {
  static constexpr auto fields = base::wire::git_diff_share_fields<qv::files::DiffAnswerNames>();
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

void fail(api::ResponseWriter& w, int status, const nlohmann::json& body) {
  guard(w);
  api::writeJSON(w, status, body);
}

void refuse(api::ResponseWriter& w, int status, std::string_view message) {
  guard(w);
  api::writeError(w, status, message);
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
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      .admit =
          api::OwnerAdmits(o_.IsOwner, [](api::ResponseWriter& w) { refuse(w, 403, "read-only"); }),
      .miss = [](api::ResponseWriter& w,
                 const api::RouteLookup& miss) { refuse(w, 405, miss.message()); },
  };
  auto as = [this](Asked which) {
    return [this, which](api::ResponseWriter& w, api::Request& r) { answer(w, r, which); };
  };
  return api::Serve(w, r, how, api::on(routes::files_read, as(Asked::Read)),
                    api::on(routes::git_status, as(Asked::GitStatus)),
                    api::on(routes::git_diff, as(Asked::GitDiff)));
}

void Service::answer(api::ResponseWriter& w, api::Request& r, Asked asked) {
  const bool read = asked == Asked::Read;
  const bool gitStatus = asked == Asked::GitStatus;
  if (!o_.PaneCwd) {
    refuse(w, 404, "this multiplexer has no panes");
    return;
  }
  std::string pane = r.query.get("pane");
  if (!mux::ValidPaneID(pane)) {
    refuse(w, 400, "bad pane");
    return;
  }
  // The client going away does not stop the work; 15 s bound it.
  base::Context ctx = base::Context::WithTimeout(15s);
  auto cwd = o_.PaneCwd(ctx, pane);
  if (!cwd || !isAbsolute(*cwd)) {
    refuse(w, 404, "no such pane");
    return;
  }
  std::string top = o_.Git.Root(ctx, *cwd);

  if (read) {
    auto at = Resolve(lookup(*cwd, top, r.query.get("path")));
    base::Result<Result> got = at ? Read(at->Path, at->Folder, &*at) : base::fail(at.error());
    if (!got) {
      auto [status, reason] = Status(got.error());
      fail(w, status,
           base::records::write<nlohmann::json>(base::wire::FileRefusal{
               .error = got.error().text(), .reason = reason, .cwd = *cwd, .root = top}));
      return;
    }
    writeJSON(w, 200, toJSON(*got));
    return;
  }
  if (top.empty()) {
    fail(w, 404,
         base::records::write<nlohmann::json>(
             base::wire::GitRefusal{.error = std::string(gitview::kNotACheckout), .cwd = *cwd}));
    return;
  }
  if (gitStatus) {
    auto s = o_.Git.Status(ctx, top);
    if (!s) {
      refuse(w, 500, s.error().text());
      return;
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
    return;
  }

  bool staged = r.query.get("staged") == "1" || r.query.get("staged") == "true";
  std::string path = r.query.get("path");
  if (!path.empty() && (path[0] == '/' || path[0] == '-' || path.find('\0') != std::string::npos ||
                        cleanRel(path) != path)) {
    refuse(w, 400, "path is relative to the checkout's top");
    return;
  }
  const Lookup l = lookup(*cwd, top, "");
  gitview::UntrackedReader reader;
  if (r.query.get("untracked") != "0")
    reader = [top, l](const std::string& rel) { return untracked(top, rel, l); };
  auto d = o_.Git.Diff(ctx, top, staged, path, reader);
  if (!d) {
    refuse(w, 500, d.error().text());
    return;
  }
  // The refusal of a read, for each file the diff shows: its name, and what
  // it is in the work tree (a second name of a secret, a qv home's token).
  auto withheld = [&](const std::string& rel) {
    if (rel.empty()) return false;
    const std::string disk = base::join(top, rel);
    struct stat st;
    if (::lstat(disk.c_str(), &st) != 0) return RefusedName(rel, l.Secrets);
    return Withheld(disk, rel, st, l.Secrets, l.QvHome, l.Home);
  };
  for (auto& f : d->Files) {
    if (withheld(f.Path) || withheld(f.From)) {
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
}

}  // namespace qv::files
