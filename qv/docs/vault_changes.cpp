// The vault routes that change it: writes and appends under If-Match on the
// SHA-256, deletes, mkdir, rename, copy, trash and the settings. A write to a
// document's note goes through the store, so its version follows; deletes,
// renames and trash keep the index in step. Nothing already at a target is
// ever replaced: renames and copies claim it without replacing (409).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/runes.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/service.h"
#include "qv/docs/vault.h"

namespace qv::docs {

namespace {

using api::Request;
using api::ResponseWriter;
using ojson = nlohmann::ordered_json;

constexpr size_t kOpBody = 16'384;
constexpr size_t kSettingsBody = 4'096;
constexpr size_t kFrontmatterLook = 8'192;
constexpr std::string_view kInTheWay = " is in the way";

void answer(ResponseWriter& w, int status, const ojson& value) {
  api::writeOrderedJSON(w, status, value, {"cache-control", "no-store"});
}

void refuse(ResponseWriter& w, int status, std::string_view message) {
  api::writeJSON(w, status, nlohmann::json{{"error", message}}, {"cache-control", "no-store"});
}

void ok(ResponseWriter& w) {
  answer(w, 200, ojson{{"ok", true}});
}

std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool inTheWay(const base::Error& e) {
  return e.text().ends_with(kInTheWay);
}

// A JSON object's string member, its key matched without regard to case.
bool memberFold(const nlohmann::json& j, std::string_view key, std::string& out) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (foldCase(it.key()) != key) continue;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
  }
  return true;
}

// Copies a file or a tree, never replacing what is at the destination.
base::Status copyAll(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return base::fail(base::sys_error(errno, from));
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) {
      if (errno == EEXIST) return base::fail(base::basename(to) + std::string(kInTheWay));
      return base::fail(base::sys_error(errno, to));
    }
    base::Status failed;
    walkVault(from, [&](const std::string& rel, const struct stat& e) {
      if (!failed) return false;
      std::string src = base::join(from, rel), dst = base::join(to, rel);
      // The copy being made is not copied into itself.
      if (src == to) return false;
      if (S_ISDIR(e.st_mode)) {
        if (auto s = base::make_dirs(dst, 0700); !s) failed = s;
        return bool(failed);
      }
      if (S_ISREG(e.st_mode))
        if (auto s = copyAll(src, dst); !s) failed = s;
      return false;
    });
    return failed;
  }
  auto bytes = readRegular(from, kMaxFile);
  if (!bytes) {
    if (bytes.error().is(kTooLarge)) return base::fail(std::string("larger than 20 MB"));
    return base::fail(bytes.error());
  }
  std::string out = std::move(*bytes);
  if (isNote(from)) {
    auto values = qvValuesOf(std::string_view(out).substr(0, kFrontmatterLook));
    if (auto id = values.find("qv-id"); id != values.end() && !id->second.empty())
      out = stripFrontmatter(out).first;
  }
  return writeNewFile(to, out);
}

}  // namespace

bool Service::owner(const Request& r) const {
  return !o_.IsOwner || o_.IsOwner(r);
}

void Service::writeVaultFile(ResponseWriter& w, Request& r, const Resolved& p,
                             const std::string& shown) {
  if (denied(w, r)) return;
  if (underConfig(p.rel) && !owner(r))
    return refuse(w, 403, "settings and plugins are the owner's");
  if (r.body.size() > kMaxFile) return refuse(w, 413, "larger than 20 MB");
  bool append = r.method == "POST" && r.query.get("append") == "1";
  std::optional<std::string> current;
  if (auto bytes = readRegular(p.disk, kMaxFile)) {
    current = std::move(*bytes);
  } else if (append && exists(p.disk)) {
    // What is there cannot be read, so the body must not stand in for it.
    if (bytes.error().is(kTooLarge)) return refuse(w, 413, "larger than 20 MB");
    return refuse(w, 409, bytes.error().text());
  }
  std::string match(base::runes::trim(r.headers.get("if-match")));
  if (!match.empty() && match != "*") {
    std::string_view tag = match;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    while (!tag.empty() && tag.front() == '"') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == '"') tag.remove_suffix(1);
    std::string digest = sha(current.value_or(""));
    if (!current || tag != digest) {
      w.header().set("etag", "\"" + digest + "\"");
      return answer(w, 412, ojson{{"error", "changed on the machine"}, {"sha256", digest}});
    }
  }
  std::string content;
  if (append && current) {
    // Both fit the limit alone; together they must too, or the file route
    // could no longer read what it wrote.
    if (current->size() + r.body.size() > kMaxFile) return refuse(w, 413, "larger than 20 MB");
    content = *current + r.body;
  } else {
    content = r.body;
  }
  if (auto s = base::make_dirs(base::dirname(p.disk), 0700); !s)
    return refuse(w, 500, s.error().text());
  mark(p.rel, r.headers.get("x-vault-client"));
  std::string tracked = isNote(p.rel) && !underConfig(p.rel) ? o_.store->docAt(p.rel) : "";
  std::string digest;
  if (!tracked.empty()) {
    // The page sends the note as it reads it, the store's keys included:
    // the document's text is what lies beside them.
    auto updated = o_.store->Update(tracked, "", stripFrontmatter(content).first, 0);
    if (!updated) {
      auto [status, message] = errStatus(updated.error());
      return refuse(w, status, message);
    }
    auto back = readRegular(p.disk, kMaxFile);
    digest = sha(back ? *back : content);
  } else {
    if (auto s = docs::writeFile(p.disk, content); !s) return refuse(w, 500, s.error().text());
    digest = sha(content);
  }
  auto e = entryAt(p.disk, shown);
  if (!e) return refuse(w, 500, "the file is gone");
  w.header().set("etag", "\"" + digest + "\"");
  answer(w, 200, toJSON(*e));
}

void Service::removePath(ResponseWriter& w, const Request& r, const Resolved& p) {
  if (denied(w, r)) return;
  if (underConfig(p.rel) && !owner(r))
    return refuse(w, 403, "settings and plugins are the owner's");
  mark(p.rel, r.headers.get("x-vault-client"));
  o_.store->removeUnder(p.rel);
  if (exists(p.disk))
    if (auto s = base::remove_all(p.disk); !s) return refuse(w, 500, s.error().text());
  pruneDirs(o_.store->dir(), base::dirname(p.disk));
  ok(w);
}

void Service::vaultOp(ResponseWriter& w, Request& r, const vaultScope& s, std::string_view op) {
  if (denied(w, r)) return;
  std::string path, from, to;
  auto body =
      r.body.size() > kOpBody ? nlohmann::json() : nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_object() || !memberFold(body, "path", path) || !memberFold(body, "from", from) ||
      !memberFold(body, "to", to))
    return refuse(w, 400, "bad body");
  std::string client = r.headers.get("x-vault-client");
  auto resolveNonEmpty = [&](const std::string& v) -> std::optional<Resolved> {
    if (trimSlashes(v).empty()) return std::nullopt;
    return resolve(s, v);
  };
  if (op == "mkdir" || op == "trash") {
    auto p = resolveNonEmpty(path);
    if (!p) return refuse(w, 400, "not a path in the vault");
    if (underConfig(p->rel) && !owner(r))
      return refuse(w, 403, "settings and plugins are the owner's");
    if (op == "mkdir") {
      if (auto st = base::make_dirs(p->disk, 0700); !st) return refuse(w, 500, st.error().text());
      mark(p->rel, client);
      return ok(w);
    }
    std::string inScope = trimSlashes(path);
    std::replace(inScope.begin(), inScope.end(), '\\', '/');
    std::string trash = base::join(base::join(s.root, ".trash"), inScope);
    if (auto st = base::make_dirs(base::dirname(trash), 0700); !st)
      return refuse(w, 500, st.error().text());
    mark(p->rel, client);
    // The first free name, claimed by the rename itself.
    for (int n = 0;; n++) {
      std::string target = n == 0 ? trash : trash + " " + std::to_string(n);
      auto moved = renameNoReplace(p->disk, target);
      if (moved) break;
      if (!inTheWay(moved.error()) || n >= kClaimTries) return refuse(w, 500, moved.error().text());
    }
    o_.store->dropUnder(p->rel);
    pruneDirs(o_.store->dir(), base::dirname(p->disk));
    return ok(w);
  }
  auto a = resolveNonEmpty(from), b = resolveNonEmpty(to);
  if (!a || !b) return refuse(w, 400, "not a path in the vault");
  if ((underConfig(a->rel) || underConfig(b->rel)) && !owner(r))
    return refuse(w, 403, "settings and plugins are the owner's");
  if (exists(b->disk)) return refuse(w, 409, "something is there already");
  if (auto st = base::make_dirs(base::dirname(b->disk), 0700); !st)
    return refuse(w, 500, st.error().text());
  mark(a->rel, client);
  mark(b->rel, client);
  if (op == "rename") {
    if (auto st = renameNoReplace(a->disk, b->disk); !st) {
      if (inTheWay(st.error())) return refuse(w, 409, "something is there already");
      return refuse(w, 500, st.error().text());
    }
    o_.store->moved(a->rel, b->rel);
    pruneDirs(o_.store->dir(), base::dirname(a->disk));
    return ok(w);
  }
  if (b->disk == a->disk || b->disk.starts_with(a->disk + "/"))
    return refuse(w, 400, "a folder cannot be copied into itself");
  if (auto st = copyAll(a->disk, b->disk); !st) {
    if (inTheWay(st.error()) && !exists(b->disk + "/"))
      return refuse(w, 409, "something is there already");
    return refuse(w, 500, st.error().text());
  }
  ok(w);
}

base::Status Service::saveVaultSettings(const VaultSettings& v) const {
  std::string dir = base::dirname(settingsFile());
  if (auto s = base::make_dirs(dir, 0700); !s) return s;
  return docs::writeFile(settingsFile(), ojson{{"showBriefs", v.showBriefs}}.dump(2));
}

void Service::serveSettings(ResponseWriter& w, Request& r) {
  if (r.method == "GET") return answer(w, 200, ojson{{"showBriefs", vaultSettings().showBriefs}});
  if (r.method != "PUT" && r.method != "PATCH") return refuse(w, 405, "method not allowed");
  if (denied(w, r)) return;
  VaultSettings v = vaultSettings();
  auto body = r.body.size() > kSettingsBody ? nlohmann::json()
                                            : nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_object()) return refuse(w, 400, "bad body");
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (foldCase(it.key()) != "showbriefs" || it->is_null()) continue;
    if (!it->is_boolean()) return refuse(w, 400, "bad body");
    v.showBriefs = it->get<bool>();
  }
  if (auto s = saveVaultSettings(v); !s) return refuse(w, 500, s.error().text());
  answer(w, 200, ojson{{"showBriefs", v.showBriefs}});
}

}  // namespace qv::docs
