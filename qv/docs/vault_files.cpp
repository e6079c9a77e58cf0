// The vault file API's entry and its reading routes: the description with a
// read token, the snapshot, folder listings, stat and file reads, all within
// the request's scope and never outside the vault or in its .qv folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/unicode/nfc.h"
#include "base/utf8_text.h"
#include "base/wire/error.h"
#include "base/wire/vault.h"
#include "qv/api/sub_routes.h"
#include "qv/docs/catalog.h"
#include "qv/docs/coded_runs.h"
#include "qv/docs/service.h"
#include "qv/docs/vault.h"
#include "qv/docs/vault_net.h"
#include "qv/docs/vault_routes.h"
#include "qv/files/files.h"
#include "qv/home/home.h"

namespace qv::docs {

namespace {

using api::Request;
using api::ResponseWriter;
using ojson = nlohmann::ordered_json;

constexpr size_t kSettingsBytes = 65'536;

void answer(ResponseWriter& w, int status, const ojson& value) {
  api::writeOrderedJSON(w, status, value, {"cache-control", "no-store"});
}

void refuse(ResponseWriter& w, int status, std::string_view message) {
  api::writeError(w, status, message, {"cache-control", "no-store"});
}

std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  while (true) {
    size_t slash = s.find('/', from);
    out.push_back(s.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return out;
}

bool isDirNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> real(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// An entry of the folder whose name is another spelling of `name` (the
// same in NFC, other bytes); empty when there is none or no way to tell.
std::string otherSpelling(const std::string& dir, const std::string& name) {
  auto want = base::unicode::nfc(name);
  if (!want) return "";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return "";
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == name || n == "." || n == "..") continue;
    if (auto other = base::unicode::nfc(n); other && *other == *want) {
      found = n;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

bool VaultRoutes::withheld(const std::string& disk, std::string_view rel) const {
  struct stat st {};
  if (::lstat(disk.c_str(), &st) != 0) return false;
  return withheld(disk, rel, st);
}

bool VaultRoutes::withheld(const std::string& disk, std::string_view rel,
                           const struct stat& st) const {
  return withheldFile(o_, disk, rel, st);
}

bool withheldFile(const ServiceOptions& o, const std::string& disk, std::string_view rel,
                  const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  std::string userHome = o.UserHome;
  if (userHome.empty())
    if (const char* h = std::getenv("HOME"); h && *h) userHome = h;
  return files::Withheld(disk, rel, st, o.AllowSecrets && o.AllowSecrets(),
                         o.QvHome.empty() ? home::Dir() : o.QvHome, userHome);
}

std::string VaultRoutes::settingsFile() const {
  return base::join(base::join(o_.store->dir(), ".qv"), "settings.json");
}

VaultSettings VaultRoutes::vaultSettings() const {
  auto bytes = readRegular(settingsFile(), kSettingsBytes);
  if (!bytes) return {};
  return base::records::read<VaultSettings>(nlohmann::json::parse(*bytes, nullptr, false))
      .value_or(VaultSettings{});
}

std::optional<VaultScope> VaultRoutes::scopeOf(const Request& r) const {
  std::string value = trimSlashes(r.query.get("scope"));
  const std::string& vault = o_.store->dir();
  if (value.empty()) return VaultScope{vault, ""};
  auto segs = split(value);
  if (segs.size() > 2) return std::nullopt;
  std::string root = vault;
  for (auto& s : segs) {
    if (s.empty() || s.starts_with('.') || s == "critic" || s.find('\\') != std::string::npos ||
        hasControl(s))
      return std::nullopt;
    root = base::join(root, s);
  }
  if (!isDirNoFollow(root)) return std::nullopt;
  // A folder on the way that is a link would lead out of the vault.
  if (segs.size() == 2 && !isDirNoFollow(base::join(vault, segs[0]))) return std::nullopt;
  return VaultScope{root, value};
}

namespace {

// The file route's path as sent, decoded here: an escape that does not
// decode is refused rather than read as written.
std::optional<std::string> filePath(const Request& r, std::string matched) {
  std::string_view escaped = r.escaped_path;
  constexpr std::string_view kFile = base::wire::stem_of(base::wire::routes::vault_file);
  if (!escaped.starts_with(kFile)) return matched;
  return api::PathUnescape(escaped.substr(kFile.size()));
}

bool within(std::string_view rel, std::string_view folder) {
  return folder.empty() || rel == folder ||
         (rel.size() > folder.size() && rel.starts_with(folder) && rel[folder.size()] == '/');
}

}  // namespace

bool VaultRoutes::tokenReads(const Request& r) {
  auto folder = live_.readTokenFolder(r.query.get("t"));
  if (!folder) return false;
  if (folder->empty()) return true;
  // The scope's root and the path resolved from it lie in the token's
  // folder: the vault's own .obsidian folder, a sibling, a link out are not.
  auto scope = scopeOf(r);
  if (!scope || !within(scope->rel, *folder)) return false;
  auto path = filePath(r, "");
  if (!path) return false;
  auto resolved = resolve(*scope, *path);
  return resolved && within(resolved->rel, *folder);
}

std::optional<Resolved> VaultRoutes::resolve(const VaultScope& s, std::string_view pathIn) const {
  std::string path(pathIn);
  std::replace(path.begin(), path.end(), '\\', '/');
  path = trimSlashes(path);
  if (path.empty()) return Resolved{s.root, s.rel};
  auto segs = split(path);
  for (auto& seg : segs)
    if (seg.empty() || seg == "." || seg == ".." || hasControl(seg)) return std::nullopt;
  if (segs[0] == ".qv") return std::nullopt;
  std::string base = segs[0] == ".obsidian" ? o_.store->dir() : s.root;
  // Each segment as it lies on disk: a name shown escaped (not UTF-8) is
  // taken back; a segment not there yet must be UTF-8, and may not be
  // another spelling of a name its folder holds.
  std::string fresh, clash;
  bool bidi = false;
  std::string at = base;
  for (auto& seg : segs) {
    struct stat st {};
    if (fresh.empty() && ::lstat(base::join(at, seg).c_str(), &st) != 0) {
      if (auto raw = unshown(seg); raw && ::lstat(base::join(at, *raw).c_str(), &st) == 0)
        seg = *raw;
      else
        fresh = seg;
      if (!fresh.empty()) clash = otherSpelling(at, seg);
    }
    if (!fresh.empty() && !base::utf8_is_valid(seg)) return std::nullopt;
    if (!fresh.empty()) bidi = bidi || hasBidiControl(seg);
    at = base::join(at, seg);
  }
  path.clear();
  for (auto& seg : segs) path = path.empty() ? seg : path + "/" + seg;
  std::string rel = segs[0] == ".obsidian" || s.rel.empty() ? path : s.rel + "/" + path;
  std::string disk = base::join(base, path);
  // The nearest existing ancestor, links resolved, must lie in the base.
  at = disk;
  while (at != base) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) break;
    std::string up = base::dirname(at);
    if (up == at) break;
    at = up;
  }
  auto realAt = real(at);
  auto realBase = real(base);
  if (!realAt || !realBase) return std::nullopt;
  if (*realAt != *realBase && !realAt->starts_with(*realBase + "/")) return std::nullopt;
  return Resolved{disk, rel, fresh, clash, bidi};
}

void VaultRoutes::serveVault(ResponseWriter& w, Request& r) {
  if (!o_.store->vault()) {
    answer(w, 404,
           base::records::write(base::wire::ErrorAnswer{
               .error = "the documents are not in a vault yet (qv doc migrate)",
               .reason = "not-migrated"}));
    return;
  }
  auto scope = scopeOf(r);
  if (!scope) {
    answer(w, 404,
           base::records::write(base::wire::ErrorAnswer{
               .error = "not a session or window folder of the vault", .reason = "no-scope"}));
    return;
  }
  namespace routes = base::wire::routes;
  using S = const VaultScope&;
  using P = const api::PathParams&;
  using Route = void (*)(VaultRoutes&, ResponseWriter&, Request&, S, P);
  auto op = [](VaultRoutes& d, ResponseWriter& w, Request& r, S s, P) {
    d.vaultOp(w, r, s, std::string_view(r.path).substr(r.path.rfind('/') + 1));
  };
  static const api::SubRoutes<Route> kRoutes{
      {routes::vault.method, routes::vault.path,
       [](VaultRoutes& d, ResponseWriter& w, Request&, S s, P) { d.describe(w, s); }},
      {"", routes::vault_settings.path,
       [](VaultRoutes& d, ResponseWriter& w, Request& r, S, P) { d.serveSettings(w, r); }},
      {routes::vault_snapshot.method, routes::vault_snapshot.path,
       [](VaultRoutes& d, ResponseWriter& w, Request& r, S s, P) { d.snapshot(w, r, s); }},
      {routes::vault_search.method, routes::vault_search.path,
       [](VaultRoutes& d, ResponseWriter& w, Request& r, S s, P) { d.search(w, r, s); }},
      {routes::vault_tags.method, routes::vault_tags.path,
       [](VaultRoutes& d, ResponseWriter& w, Request&, S s, P) { d.tags(w, s); }},
      {routes::vault_backlinks.method, routes::vault_backlinks.path,
       [](VaultRoutes& d, ResponseWriter& w, Request& r, S s, P) { d.backlinks(w, r, s); }},
      {routes::vault_dir.method, routes::vault_dir.path,
       [](VaultRoutes& d, ResponseWriter& w, Request& r, S s, P) { d.listDir(w, r, s); }},
      {routes::vault_stat.method, routes::vault_stat.path,
       [](VaultRoutes& d, ResponseWriter& w, Request& r, S s, P) { d.stat(w, r, s); }},
      // Every method, so that one the file takes not is its own refusal.
      {"", routes::vault_file.path,
       [](VaultRoutes& d, ResponseWriter& w, Request& r, S s, P p) {
         auto decoded = filePath(r, p.get("path"));
         if (!decoded)
           refuse(w, 400, "bad path");
         else
           d.file(w, r, s, *decoded);
       }},
      {routes::vault_mkdir.method, routes::vault_mkdir.path, op},
      {routes::vault_rename.method, routes::vault_rename.path, op},
      {routes::vault_copy.method, routes::vault_copy.path, op},
      {routes::vault_trash.method, routes::vault_trash.path, op},
      {routes::vault_http.method, routes::vault_http.path,
       [](VaultRoutes& d, ResponseWriter& w, Request& r, S, P) { d.fetch_.proxyHTTP(w, r); }},
      {"", routes::vault_plugins.path,
       [](VaultRoutes& d, ResponseWriter& w, Request& r, S, P) { d.fetch_.servePlugins(w, r); }},
      {routes::vault_stream.method, routes::vault_stream.path,
       [](VaultRoutes& d, ResponseWriter& w, Request& r, S s, P) { d.live_.vaultStream(w, r, s); }},
  };
  bool writes = r.method != "GET" && r.method != "HEAD";
  // A miss is "no such route" whatever the method.
  if (auto found = kRoutes.Find(r))
    (*found.handler)(*this, w, r, *scope, found.params);
  else
    refuse(w, 404, api::kNoSuchRoute);
  if (writes) live_.poke();
}

void VaultRoutes::describe(ResponseWriter& w, const VaultScope& s) {
  base::wire::VaultDescription out{
      .name = s.rel.empty() ? (o_.Name ? o_.Name() : std::string()) : relLast(s.rel),
      .scope = s.rel,
      .layout = o_.store->layout(),
      .readToken = live_.readToken(s.rel),
      .maxNote = kMaxNoteBytes,
      .maxFile = kMaxFile,
      .settings = vaultSettings()};
  if (s.rel.empty()) out.dirs = o_.store->dirsCopy();
  answer(w, 200, base::records::write(out));
}

namespace {

// An entry encoded after a comma, in a string of its own size: kept for as
// long as its file.
std::string afterComma(const ojson& entry) {
  const std::string json = api::EncodeJSON(entry, true);
  std::string out;
  out.reserve(json.size() + 1);
  out += ',';
  out += json;
  return out;
}

}  // namespace

VaultRoutes::SnapEntry& VaultRoutes::snapEntry(
    const std::shared_ptr<const CatalogFile>& f, bool allowed,
    std::unordered_map<const CatalogFile*, SnapEntry>& kept) const {
  auto& e = kept[f.get()];
  const bool linked = S_ISREG(f->st.st_mode) && f->st.st_nlink > 1;
  if (e.file == f && e.allowed == allowed && !linked) return e;
  const bool held = f->hashed && withheld(base::join(o_.store->dir(), f->disk()), f->disk(), f->st);
  e = SnapEntry{.file = f, .allowed = allowed, .withheld = held};
  return e;
}

namespace {

// A file's entry as the snapshot writes it without its text, after a comma:
// with its digest unless it is withheld.
std::string snapJSON(const CatalogFile& f, bool withheld) {
  Entry out = f.entry;
  if (f.hashed && !withheld) out.sha256 = f.sha256.hex();
  return afterComma(toJSON(out));
}

// A text the snapshot may inline: a note's bytes, not withheld, within the
// limit for one.
bool inlinable(const CatalogFile& f, bool held) {
  return !held && f.hashed && f.text && static_cast<size_t>(f.entry.size) <= kSnapText;
}

// The entry with the text read now, encoded after a comma; empty when the
// file is no text after all. Texts are read for each answer, never kept:
// kept, they would hold the whole vault.
std::string withText(Entry e, const std::string& disk, size_t& inlined) {
  auto bytes = readRegular(disk, kSnapText);
  if (!bytes || !Check(*bytes)) return "";
  inlined += bytes->size();
  e.sha256 = sha(*bytes);
  e.text = std::move(*bytes);
  return "," + api::EncodeJSON(toJSON(e), true);
}

}  // namespace

// The snapshot's record by hand, its members each once:
// {"scope":…,"entries":[…],"at":…}, each entry encoded after a comma.
class SnapBody {
 public:
  explicit SnapBody(std::string_view scope) {
    body_.append("{\"scope\":" + api::EncodeJSON(ojson(scope), true) + ",\"entries\":");
  }
  // Room for `n` bytes (a page of texts: one string, as large as the last
  // page, not a piece per entry).
  void copyInto(size_t n) { body_.reserve(n); }
  size_t size() const { return body_.size(); }
  // (copied: made for this answer alone)
  void add(std::string_view json) { body_.append(opened(json)); }
  api::Body finish(int64_t at) {
    body_.append(end(!first_, at));
    return std::move(body_);
  }
  // What was written so far, before any entry.
  std::string head() const { return body_.str(); }
  // The record's end: after the entries when there were any.
  static std::string end(bool entries, int64_t at) {
    return std::string(entries ? "]" : "null") + ",\"at\":" + std::to_string(at) + "}";
  }

 private:
  // The entry's bytes to add: the first opens the list, without its comma.
  std::string_view opened(std::string_view json) {
    if (!first_) return json;
    first_ = false;
    body_.append(std::string_view("["));
    return json.substr(1);
  }

  api::Body body_;
  bool first_ = true;
};

std::vector<std::shared_ptr<const CodedRun>> VaultRoutes::snapRuns(const CatalogView& view,
                                                                   bool allowed) const {
  // A chunk of the catalog's files that stands is the same files: their
  // entries are those it had. A chunk with a file of other names is judged
  // again each time.
  std::vector<std::shared_ptr<const CodedRun>> out;
  std::unordered_map<const void*, std::shared_ptr<const SnapRun>> now;
  for (const auto& chunk : view.files.chunks()) {
    std::shared_ptr<const SnapRun> run;
    if (auto it = snapRuns_.find(chunk.get());
        it != snapRuns_.end() && it->second->allowed == allowed) {
      run = it->second;
      now.emplace(chunk.get(), run);
    } else {
      std::string json;
      bool linked = false;
      for (const auto& f : *chunk) {
        // (each entry after a comma but the run's first)
        const std::string e = snapJSON(*f, snapEntry(f, allowed, snapEntries_).withheld);
        json += std::string_view(e).substr(json.empty() ? 1 : 0);
        linked |= S_ISREG(f->st.st_mode) && f->st.st_nlink > 1;
      }
      run = std::make_shared<SnapRun>(
          SnapRun{.chunk = chunk,
                  .allowed = allowed,
                  .json = json.empty() ? nullptr : std::make_shared<const CodedRun>(json)});
      if (!linked) now.emplace(chunk.get(), run);
    }
    if (run->json) out.push_back(run->json);
  }
  snapRuns_ = std::move(now);
  return out;
}

void VaultRoutes::forgetSnapEntries(const CatalogView& view) const {
  // The entries are kept where they are (a page of texts makes and frees
  // no entry of the files it passes over); those of files the catalog no
  // longer holds go once they are many.
  if (snapEntries_.size() > view.files.size() + view.files.size() / 8 + 64)
    std::erase_if(snapEntries_, [&](const auto& kv) {
      return view.byDisk.find(kv.second.file->disk()) != kv.first;
    });
}

void VaultRoutes::snapshot(ResponseWriter& w, const Request& r, const VaultScope& s) const {
  // With texts, an answer is a page: the entries after this path on (all of
  // them when none is named), each note with its text, up to the first text
  // that would pass the page's budget; the next page is asked after the
  // last entry this one carries, and an answer with no entries is the end.
  // So every text comes once and in order, and no entry comes twice.
  bool wantText = r.query.get("text") == "1";
  std::string after = r.query.get("after");
  // The catalog's last look: digests are those it took when it last read
  // each file, and only inlined texts are read now.
  auto view = o_.store->catalog()->now();
  const std::string& vault = o_.store->dir();
  const bool allowed = o_.AllowSecrets && o_.AllowSecrets();
  SnapBody body(s.rel);
  size_t inlined = 0;
  if (s.rel.empty()) {
    // The whole vault, in the catalog's order: each entry as it was encoded
    // while its file stays the same, the inlined texts read now.
    std::lock_guard lock(snapMu_);
    if (!wantText) {
      // The entries' runs as they are kept: coded for a client that takes it.
      auto runs = snapRuns(*view, allowed);
      CodedAnswer coded;
      coded.add(body.head());
      for (size_t i = 0; i < runs.size(); ++i) {
        coded.add(i == 0 ? "[" : ",");
        coded.add(runs[i]);
      }
      coded.add(SnapBody::end(!runs.empty(), live_.nowMs()));
      forgetSnapEntries(*view);
      std::move(coded).write(w, r);
      return;
    }
    // A page of texts: entry by entry, after the last page's.
    body.copyInto(snapTextBytes_ + 4096);
    bool full = false;
    for (auto& f : view->files) {
      if (full || f->entry.path <= after) continue;
      SnapEntry& e = snapEntry(f, allowed, snapEntries_);
      if (inlinable(*f, e.withheld)) {
        if (inlined + static_cast<size_t>(f->entry.size) > kSnapTotal) {
          full = true;
          continue;
        }
        if (std::string t = withText(f->entry, base::join(vault, f->disk()), inlined); !t.empty()) {
          body.add(std::string_view(t));
          continue;
        }
      }
      body.add(std::string_view(snapJSON(*f, e.withheld)));
    }
    snapTextBytes_ = body.size();
    forgetSnapEntries(*view);
    api::writeEncodedJSON(w, 200, body.finish(live_.nowMs()), {"cache-control", "no-store"});
    return;
  }
  std::string prefix = s.rel + "/";
  struct Scoped {
    Entry entry;
    const CatalogFile* file;
    bool held;
  };
  std::vector<Scoped> entries;
  for (auto& f : view->files) {
    std::string_view path = f->entry.path;
    bool config = path == ".obsidian" || path.starts_with(".obsidian/");
    if (path.starts_with(prefix)) {
      path.remove_prefix(prefix.size());
      // the scope's own .obsidian folder is not the vault's
      if (path == ".obsidian" || path.starts_with(".obsidian/")) continue;
    } else if (!config) {
      continue;
    }
    Entry e = f->entry;
    e.path = std::string(path);
    bool held = f->hashed && withheld(base::join(vault, f->disk()), f->disk(), f->st);
    if (f->hashed && !held) e.sha256 = f->sha256.hex();
    entries.push_back({std::move(e), f.get(), held});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Scoped& a, const Scoped& b) { return a.entry.path < b.entry.path; });
  for (auto& e : entries) {
    if (wantText && e.entry.path <= after) continue;
    if (wantText && inlinable(*e.file, e.held)) {
      if (inlined + static_cast<size_t>(e.entry.size) > kSnapTotal) break;
      if (std::string t = withText(e.entry, base::join(vault, e.file->disk()), inlined);
          !t.empty()) {
        body.add(std::string_view(t));
        continue;
      }
    }
    body.add(std::string_view("," + api::EncodeJSON(toJSON(e.entry), true)));
  }
  api::writeEncodedJSON(w, 200, body.finish(live_.nowMs()), {"cache-control", "no-store"});
}

void VaultRoutes::listDir(ResponseWriter& w, const Request& r, const VaultScope& s) const {
  std::string base = trimSlashes(r.query.get("path"));
  auto p = resolve(s, base);
  if (!p) return refuse(w, 400, "not a path in the vault");
  DIR* d = ::opendir(p->disk.c_str());
  if (!d) return refuse(w, 404, "no such folder");
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  base::wire::VaultDirList list;
  for (auto& n : names) {
    if (base.empty() && n == ".qv") continue;
    struct stat st {};
    if (::lstat(base::join(p->disk, n).c_str(), &st) != 0) continue;
    std::string listed = base.empty() ? shownName(n) : base + "/" + shownName(n);
    if (S_ISDIR(st.st_mode))
      list.folders.push_back(listed);
    else if (S_ISREG(st.st_mode))
      list.files.push_back(listed);
  }
  if (base.empty() && !s.rel.empty() && isDirNoFollow(base::join(o_.store->dir(), ".obsidian")))
    list.folders.push_back(".obsidian");
  answer(w, 200, base::records::write(list));
}

void VaultRoutes::stat(ResponseWriter& w, const Request& r, const VaultScope& s) const {
  std::string asked = r.query.get("path");
  auto p = resolve(s, asked);
  if (!p) return refuse(w, 400, "not a path in the vault");
  auto e = entryAt(p->disk, trimSlashes(asked));
  if (!e) return answer(w, 200, ojson(nullptr));
  answer(w, 200, toJSON(*e));
}

void VaultRoutes::file(ResponseWriter& w, Request& r, const VaultScope& s,
                       std::string_view pathIn) {
  namespace routes = base::wire::routes;
  const std::string& m = r.method;
  if (m != routes::vault_file.method && m != routes::vault_file_put.method &&
      m != routes::vault_file_post.method && m != routes::vault_file_remove.method)
    return refuse(w, 405, "method not allowed");
  std::string path = trimSlashes(pathIn);
  auto p = path.empty() ? std::nullopt : resolve(s, path);
  if (!p) return refuse(w, 400, "not a path in the vault");
  if (m == routes::vault_file.method) return readFile(w, r, *p);
  if (m == routes::vault_file_remove.method) return removePath(w, r, *p);
  writeVaultFile(w, r, *p, path);
}

void VaultRoutes::readFile(ResponseWriter& w, const Request& r, const Resolved& p) const {
  struct stat st {};
  if (::lstat(p.disk.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return refuse(w, 404, "no such file");
  if (withheld(p.disk, p.rel)) return refuse(w, 403, std::string(files::kSecret));
  if (static_cast<uint64_t>(st.st_size) > kMaxFile) return refuse(w, 413, "larger than 20 MB");
  auto bytes = readRegular(p.disk, kMaxFile);
  if (!bytes) {
    if (bytes.error().is(base::ErrorKind::TooLarge)) return refuse(w, 413, "larger than 20 MB");
    return refuse(w, 404, "no such file");
  }
  std::string tag = "\"" + sha(*bytes) + "\"";
  if (r.headers.get("if-none-match") == tag) {
    w.WriteHeader(304);
    return;
  }
  auto& h = w.header();
  h.set("etag", tag);
  h.set("content-security-policy", "sandbox");
  h.set("x-content-type-options", "nosniff");
  h.set("referrer-policy", "no-referrer");
  h.set("cache-control",
        p.rel.starts_with(".obsidian/plugins/") ? "private, max-age=86400" : "private, no-cache");
  h.set("content-type", mimeOf(p.rel));
  w.WriteHeader(200);
  w.Write(*bytes);
}

std::optional<std::string> VaultRoutes::VaultNote(const std::string& scopeIn,
                                                  const std::string& ref) {
  std::string path = o_.store->vaultFile(ref);
  if (path.empty()) return std::nullopt;
  std::string scope = trimSlashes(scopeIn);
  if (scope.empty()) return path;
  if (path.starts_with(scope + "/")) return path.substr(scope.size() + 1);
  return std::nullopt;
}

}  // namespace qv::docs
