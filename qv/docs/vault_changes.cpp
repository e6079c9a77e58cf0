// The vault routes that change it: writes and appends under If-Match on the
// SHA-256, deletes, mkdir, rename, copy, trash and the settings. A write to a
// document's note goes through the store, so its version follows; deletes,
// renames and trash keep the index in step. Nothing already at a target is
// ever replaced: renames and copies claim it without replacing (409).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/vault.h"
#include "qv/docs/folded_body.h"
#include "qv/docs/frontmatter.h"
#include "qv/docs/service.h"
#include "qv/docs/vault.h"
#include "qv/docs/vault_net.h"
#include "qv/docs/vault_routes.h"
#include "qv/files/files.h"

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
  api::writeError(w, status, message, {"cache-control", "no-store"});
}

void ok(ResponseWriter& w) {
  api::writeOk(w, {"cache-control", "no-store"});
}

std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The longest name a disk holds, and the deepest path a vault keeps.
constexpr size_t kMaxName = 255;
constexpr size_t kMaxDepth = 64;

// Why a path may not be written, as status and message: what the file
// routes would never serve (a secret's name), a path deeper than a vault
// keeps, a name no disk holds. Nothing when it may.
std::optional<std::pair<int, std::string>> unwritable(std::string_view rel, bool secretsAllowed) {
  size_t depth = 0;
  for (size_t i = 0; i <= rel.size();) {
    size_t s = std::min(rel.find('/', i), rel.size());
    if (s - i > kMaxName) return std::pair{400, "a name is longer than 255 bytes"};
    ++depth;
    i = s + 1;
  }
  if (depth > kMaxDepth)
    return std::pair{400, "deeper than " + std::to_string(kMaxDepth) + " folders"};
  if (files::RefusedName(rel, secretsAllowed)) return std::pair{403, std::string(files::kSecret)};
  return std::nullopt;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool inTheWay(const base::Error& e) {
  return e.is(base::ErrorKind::InTheWay);
}

// Copies a file or a tree (vault-relative paths), never replacing what is
// at the destination.
// A file that may hold a secret is not copied: its copy would be one no
// longer known as such.
base::Status copyAll(const std::string& root, const std::string& from, const std::string& to,
                     const std::function<bool(const std::string&, std::string_view)>& withheld) {
  std::string src = base::join(root, from);
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return base::fail(base::sys_error(errno, from));
  if (S_ISREG(st.st_mode) && withheld(src, from))
    return base::fail(base::ErrorKind::Secret, std::string(files::kSecret));
  if (S_ISDIR(st.st_mode)) {
    auto parent = base::open_dir_beneath(root, relParent(to));
    if (!parent) return base::fail(parent.error());
    if (::mkdirat(parent->get(), relLast(to).c_str(), 0700) != 0) {
      if (errno == EEXIST)
        return base::fail(base::ErrorKind::InTheWay, relLast(to) + std::string(kInTheWay));
      return base::fail(base::sys_error(errno, "mkdir " + to));
    }
    base::Status failed;
    walkVault(src, [&](const std::string& rel, const struct stat& e) {
      if (!failed) return false;
      std::string inner = relJoin(from, rel), dst = relJoin(to, rel);
      // The copy being made is not copied into itself.
      if (inner == to) return false;
      if (S_ISDIR(e.st_mode)) {
        if (auto s = makeDirsIn(root, dst); !s) failed = s;
        return bool(failed);
      }
      if (S_ISREG(e.st_mode))
        if (auto s = copyAll(root, inner, dst, withheld); !s) failed = s;
      return false;
    });
    return failed;
  }
  auto bytes = readRegular(src, kMaxFile, from);
  if (!bytes) {
    if (bytes.error().is(base::ErrorKind::TooLarge))
      return base::fail(std::string("larger than 20 MB"));
    return base::fail(bytes.error());
  }
  std::string out = std::move(*bytes);
  if (isNote(from)) {
    auto values = qvValuesOf(std::string_view(out).substr(0, kFrontmatterLook));
    if (auto id = values.find("qv-id"); id != values.end() && !id->second.empty())
      out = stripFrontmatter(out).first;
  }
  return writeNewFileIn(root, to, out);
}

// The precondition of a write: the If-Match tag, when one is given and is
// not "*", must be the digest of the current content.
bool matches(const Request& r, const std::optional<std::string>& current, std::string& digest) {
  std::string match(base::runes::trim(r.headers.get("if-match")));
  digest = sha(current.value_or(""));
  if (match.empty() || match == "*") return true;
  std::string_view tag = match;
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  while (!tag.empty() && tag.front() == '"') tag.remove_prefix(1);
  while (!tag.empty() && tag.back() == '"') tag.remove_suffix(1);
  return current && tag == digest;
}

}  // namespace

bool VaultRoutes::owner(const Request& r) const {
  return !o_.IsOwner || o_.IsOwner(r);
}

void VaultRoutes::writeVaultFile(ResponseWriter& w, Request& r, const Resolved& p,
                                 const std::string& shown) {
  if (denied(w, r)) return;
  if (underConfig(p.rel) && !owner(r))
    return refuse(w, 403, "settings and plugins are the owner's");
  if (auto why = unwritable(p.rel, o_.AllowSecrets && o_.AllowSecrets()))
    return refuse(w, why->first, why->second);
  if (p.bidi) return refuse(w, 400, kBidiName);
  if (r.body.size() > kMaxFile) return refuse(w, 413, "larger than 20 MB");
  bool append =
      r.method == base::wire::routes::vault_file_post.method && r.query.get("append") == "1";
  const std::string& vault = o_.store->dir();
  // From the precondition to the write, one writer of this path at a time.
  auto held = writing_.of(p.rel);
  std::lock_guard hold(*held);
  std::string tracked = isNote(p.rel) && !underConfig(p.rel) ? o_.store->docAt(p.rel) : "";
  std::optional<std::string> current;
  // A document's note is read with its version, so that the store refuses
  // the write should the document change before it (through its own API or
  // the note app).
  std::optional<int64_t> version;
  if (!tracked.empty())
    if (auto now = o_.store->noteNow(tracked)) {
      current = std::move(now->bytes);
      version = now->version;
    }
  if (!current) {
    if (auto bytes = readRegular(p.disk, kMaxFile)) {
      current = std::move(*bytes);
    } else if (append && exists(p.disk)) {
      // What is there cannot be read, so the body must not stand in for it.
      if (bytes.error().is(base::ErrorKind::TooLarge)) return refuse(w, 413, "larger than 20 MB");
      std::string notRegular = base::basename(p.disk) + " is not a regular file";
      return refuse(
          w, 409,
          bytes.error().is(base::ErrorKind::NotRegular) ? notRegular : "the file cannot be read");
    }
  }
  std::string digest;
  if (!matches(r, current, digest)) {
    w.header().set("etag", "\"" + digest + "\"");
    return answer(w, 412,
                  base::records::write(
                      base::wire::VaultStale{.error = "changed on the machine", .sha256 = digest}));
  }
  if (!p.clash.empty() && !exists(p.disk)) return refuse(w, 409, "something is there already");
  std::string content;
  if (append && current) {
    // Both fit the limit alone; together they must too, or the file route
    // could no longer read what it wrote.
    if (current->size() + r.body.size() > kMaxFile) return refuse(w, 413, "larger than 20 MB");
    content = *current + r.body;
  } else {
    content = r.body;
  }
  // The folders this write makes go again when it fails: a refused write
  // leaves nothing behind.
  std::string kept = relParent(p.rel);
  while (!kept.empty() && !exists(base::join(vault, kept))) kept = relParent(kept);
  auto failed = [&](int status, const std::string& message) {
    pruneDirs(vault, relParent(p.rel), kept);
    refuse(w, status, message);
  };
  if (auto s = makeDirsIn(vault, relParent(p.rel)); !s) return failed(500, s.error().text());
  live_.mark(p.rel, r.headers.get("x-vault-client"));
  if (!tracked.empty()) {
    // The page sends the note as it reads it, the store's keys included:
    // the document's text is what lies beside them. A write that depends on
    // what was there (a tag, an append) names the version it saw.
    bool conditional = append || !std::string(base::runes::trim(r.headers.get("if-match"))).empty();
    int64_t seen = conditional && version ? *version : 0;
    auto updated = o_.store->Update(tracked, "", stripFrontmatter(content).first, seen);
    if (!updated) {
      auto [status, message] = errStatus(updated.error());
      return failed(status, message);
    }
    auto back = readRegular(p.disk, kMaxFile);
    digest = sha(back ? *back : content);
  } else {
    if (auto s = writeFileIn(vault, p.rel, content); !s) return failed(500, s.error().text());
    digest = sha(content);
  }
  auto e = entryAt(p.disk, shown);
  if (!e) return refuse(w, 500, "the file is gone");
  w.header().set("etag", "\"" + digest + "\"");
  answer(w, 200, toJSON(*e));
}

void VaultRoutes::removePath(ResponseWriter& w, const Request& r, const Resolved& p) {
  if (denied(w, r)) return;
  if (underConfig(p.rel) && !owner(r))
    return refuse(w, 403, "settings and plugins are the owner's");
  const std::string& vault = o_.store->dir();
  live_.mark(p.rel, r.headers.get("x-vault-client"));
  o_.store->removeUnder(p.rel);
  if (auto s = removeIn(vault, p.rel); !s) return refuse(w, 500, s.error().text());
  pruneDirs(vault, relParent(p.rel));
  ok(w);
}

void VaultRoutes::vaultOp(ResponseWriter& w, Request& r, const VaultScope& s, std::string_view op) {
  if (denied(w, r)) return;
  // Every operation's body is read for all three keys, so that one of
  // another type refuses it whichever operation it names.
  auto body = r.body.size() > kOpBody ? nlohmann::json() : api::ParseBody(r.body);
  auto at = readFolded<base::wire::VaultPathAsk>(body, FoldedNull::Refused);
  auto move = readFolded<base::wire::VaultMoveAsk>(body, FoldedNull::Refused);
  if (!at || !move) return refuse(w, 400, "bad body");
  const std::string &path = at->path, &from = move->from, &to = move->to;
  std::string client = r.headers.get("x-vault-client");
  const std::string& vault = o_.store->dir();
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
      if (p->bidi) return refuse(w, 400, kBidiName);
      if (!p->clash.empty()) return refuse(w, 409, "something is there already");
      if (auto st = makeDirsIn(vault, p->rel); !st) return refuse(w, 500, st.error().text());
      live_.mark(p->rel, client);
      return ok(w);
    }
    // The path below the scope's folder (a .obsidian path is the vault's).
    std::string inScope = s.rel.empty() || !p->rel.starts_with(s.rel + "/")
                              ? p->rel
                              : p->rel.substr(s.rel.size() + 1);
    std::string trash = relJoin(s.rel, ".trash/" + inScope);
    if (auto st = makeDirsIn(vault, relParent(trash)); !st)
      return refuse(w, 500, st.error().text());
    live_.mark(p->rel, client);
    // The first free name, claimed by the rename itself.
    for (int n = 0;; n++) {
      std::string target = n == 0 ? trash : trash + " " + std::to_string(n);
      auto moved = renameNoReplace(vault, p->rel, target);
      if (moved) break;
      if (!inTheWay(moved.error()) || n >= kClaimTries) return refuse(w, 500, moved.error().text());
    }
    o_.store->dropUnder(p->rel);
    pruneDirs(vault, relParent(p->rel));
    return ok(w);
  }
  auto a = resolveNonEmpty(from), b = resolveNonEmpty(to);
  if (!a || !b) return refuse(w, 400, "not a path in the vault");
  if ((underConfig(a->rel) || underConfig(b->rel)) && !owner(r))
    return refuse(w, 403, "settings and plugins are the owner's");
  if (exists(b->disk) || !b->clash.empty()) return refuse(w, 409, "something is there already");
  if (b->bidi) return refuse(w, 400, kBidiName);
  if (auto st = makeDirsIn(vault, relParent(b->rel)); !st) return refuse(w, 500, st.error().text());
  live_.mark(a->rel, client);
  live_.mark(b->rel, client);
  if (op == "rename") {
    if (auto st = renameNoReplace(vault, a->rel, b->rel); !st) {
      if (inTheWay(st.error())) return refuse(w, 409, "something is there already");
      return refuse(w, 500, st.error().text());
    }
    o_.store->moved(a->rel, b->rel);
    pruneDirs(vault, relParent(a->rel));
    return ok(w);
  }
  if (b->rel == a->rel || b->rel.starts_with(a->rel + "/"))
    return refuse(w, 400, "a folder cannot be copied into itself");
  auto withheldHere = [this](const std::string& disk, std::string_view rel) {
    return withheld(disk, rel);
  };
  if (auto st = copyAll(vault, a->rel, b->rel, withheldHere); !st) {
    if (inTheWay(st.error()) && !exists(b->disk + "/"))
      return refuse(w, 409, "something is there already");
    if (st.error().is(base::ErrorKind::Secret)) return refuse(w, 403, std::string(files::kSecret));
    return refuse(w, 500, st.error().text());
  }
  ok(w);
}

base::Status VaultRoutes::saveVaultSettings(const VaultSettings& v) const {
  const std::string& vault = o_.store->dir();
  if (auto s = makeDirsIn(vault, ".qv"); !s) return s;
  return writeFileIn(vault, ".qv/settings.json", base::records::write(v).dump(2));
}

void VaultRoutes::serveSettings(ResponseWriter& w, Request& r) {
  if (r.method == "GET") return answer(w, 200, base::records::write(vaultSettings()));
  if (r.method != "PUT" && r.method != "PATCH") return refuse(w, 405, "method not allowed");
  if (denied(w, r)) return;
  VaultSettings v = vaultSettings();
  auto body = r.body.size() > kSettingsBody ? nlohmann::json() : api::ParseBody(r.body);
  auto ask = readFolded<base::wire::VaultSettingsAsk>(body, FoldedNull::Skipped);
  if (!ask) return refuse(w, 400, "bad body");
  if (ask->showBriefs) v.showBriefs = *ask->showBriefs;
  if (auto s = saveVaultSettings(v); !s) return refuse(w, 500, s.error().text());
  answer(w, 200, base::records::write(v));
}

}  // namespace qv::docs
