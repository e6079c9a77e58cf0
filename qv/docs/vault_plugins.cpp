// Obsidian community plugins for the owner's vault page: the catalog with
// its download figures (cached for an hour), the installed plugins, installs
// from a repository's GitHub releases and removals.
#include <dirent.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/url.h"
#include "base/wire/vault.h"
#include "qv/docs/folded_body.h"
#include "qv/docs/service.h"
#include "qv/docs/vault.h"
#include "qv/docs/vault_fetch.h"
#include "qv/docs/vault_net.h"
#include "qv/docs/vault_routes.h"

namespace qv::docs {

namespace {

using api::Request;
using api::ResponseWriter;
using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Largest bodies accepted, in bytes: 16 MiB for each of the two catalog files, 1 MiB for a release
// listing, 64 KiB for a manifest (downloaded or on disk) and 20 MiB for main.js or styles.css.
constexpr size_t kCatalogBytes = 16'777'216;
constexpr size_t kReleasesBytes = 1'048'576;
constexpr size_t kManifestBytes = 65'536;
constexpr size_t kFileBytes = 20'971'520;
constexpr size_t kInstallBody = 4'096;
// In milliseconds, as wallMs() counts: 3'600'000 / 1000 / 60 = 60 minutes.
constexpr int64_t kCatalogLife = 3'600'000;

void refuse(ResponseWriter& w, int status, std::string_view message) {
  api::writeError(w, status, message, {"cache-control", "no-store"});
}

using PluginManifest = base::wire::VaultPluginManifest;

// A release asset of GitHub's answer.
struct Asset {
  std::string name, url;
};

}  // namespace
}  // namespace qv::docs

// The specialization has to stand at namespace scope and before the first read<Asset>, which is
// why the anonymous namespace is closed above and opened again below.
template <>
struct base::records::Decl<qv::docs::Asset> {
  using R = qv::docs::Asset;
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::name), defaulted("browser_download_url", &R::url)};
};

namespace qv::docs {
namespace {

// The catalog lists a plugin without its figures, which come apart.
constexpr auto kListed =
    std::tuple{base::records::defaulted("id", &CatalogEntry::id),
               base::records::defaulted("name", &CatalogEntry::name),
               base::records::defaulted("author", &CatalogEntry::author),
               base::records::defaulted("description", &CatalogEntry::description),
               base::records::defaulted("repo", &CatalogEntry::repo)};
// Read into a separate CatalogEntry, of which catalogOf copies just these two fields, so the id,
// name and repo taken from the list are not overwritten by defaults.
constexpr auto kFigures =
    std::tuple{base::records::defaulted("downloads", &CatalogEntry::downloads),
               base::records::defaulted("updated", &CatalogEntry::updated)};

ojson toJSON(const PluginManifest& m) {
  return base::records::write(m);
}

// Parsing is told not to throw, so malformed bytes become a discarded JSON value and are left for
// the record reader to turn down. Callers still check the id and version, since a manifest that
// reads may have them empty.
std::optional<PluginManifest> parseManifest(std::string_view bytes) {
  auto m = base::records::read<PluginManifest>(nlohmann::json::parse(bytes, nullptr, false));
  if (!m) return std::nullopt;
  return std::move(*m);
}

// The id becomes a directory name under .obsidian/plugins, so it is held to 1 to 100 characters,
// without a slash and without a leading dot; ".." and "a/b" both fail.
bool validID(std::string_view id) {
  static const RE2 re("^[a-z0-9][a-z0-9._-]{0,99}$");
  return RE2::FullMatch(id, re);
}

// The repository is put unescaped into API and download addresses, so it must be two nonempty
// parts around a single slash; a space, "?" or third part fails.
bool validRepo(std::string_view repo) {
  static const RE2 re("^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$");
  return RE2::FullMatch(repo, re);
}

// Wall time rather than the steady Clock, because the catalog's time is also sent to the page as
// `at`, where a steady clock's reading would mean nothing.
int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The downloads of this file: public addresses, GitHub's hosts only.
struct PluginClient {
  FetchRules rules;
  std::chrono::seconds perRequest;  // each request, its redirects included

  PluginClient(std::function<bool(const std::string&)> allow, std::chrono::seconds limit,
               const PluginSites& sites)
      : perRequest(limit) {
    rules.allow = std::move(allow);
    // The sites are captured by copy, so the rule does not depend on the constructor's argument
    // staying alive. It judges redirect targets; the first address of a request is built by the
    // callers from the same sites.
    rules.redirectOK = [sites](const std::string& url) -> base::Status {
      auto parts = base::parse_url(url);
      std::string host = parts ? parts->host : "";
      if (!githubHost(host, sites)) return base::fail("redirect off GitHub: " + host);
      return {};
    };
  }

  // fetchLimited: the body and status, "larger than N MB" over the limit.
  base::Result<std::pair<std::string, int>> get(const std::string& url, size_t limit) const {
    // A copy per request keeps get() const and gives each download its own size limit and a full
    // new time allowance; an install of several files may therefore take several times perRequest.
    FetchRules r = rules;
    r.maxBody = limit;
    r.deadline = Clock::now() + perRequest;
    auto res = fetchGuarded(Hop{"GET", url, {{"User-Agent", "quorvel-qv (vault plugins)"}}, ""}, r);
    if (!res) {
      // The shift turns bytes into whole MiB for the message: 20'971'520 >> 20 is 20. Other errors
      // pass through as they are, and an HTTP error status is no error here, so callers compare it
      // with 200 themselves.
      if (res.error().is(base::ErrorKind::TooLarge))
        return base::fail("larger than " + std::to_string(limit >> 20) + " MB");
      return base::fail(res.error());
    }
    return std::pair{std::move(res->body), res->status};
  }
};

std::string trimEnd(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

namespace {

// The lock is held through both downloads, so requests that arrive meanwhile wait and then find
// the fresh list instead of downloading it again. A failure of the list returns before the cache
// is touched, and the next call tries anew.
base::Result<std::pair<std::vector<CatalogEntry>, int64_t>> catalogOf(
    CatalogCache& cache, const PluginSites& sites, std::function<bool(const std::string&)> allow) {
  std::lock_guard lock(cache.mu);
  int64_t now = wallMs();
  // With cache.at = 1'000'000, a call at 4'599'999 is answered from the cache (age 3'599'999) and
  // one at 4'600'000 downloads again.
  if (cache.entries && now - cache.at < kCatalogLife) return std::pair{*cache.entries, cache.at};
  PluginClient client(std::move(allow), std::chrono::seconds(60), sites);
  std::string base = trimEnd(sites.Raw) + "/" + sites.CatalogRepo + "/HEAD/";
  auto list = client.get(base + "community-plugins.json", kCatalogBytes);
  if (!list) return base::fail("the plugin catalog: " + list.error().text());
  if (list->second != 200)
    return base::fail("the plugin catalog: HTTP " + std::to_string(list->second));
  auto j = nlohmann::json::parse(list->first, nullptr, false);
  // Text that is not JSON ends here too, since the discarded value it parses to is not an array.
  if (!j.is_array()) return base::fail(std::string("the plugin catalog: not a list of plugins"));
  std::vector<CatalogEntry> entries;
  for (auto& e : j) {
    if (!e.is_object()) return base::fail(std::string("the plugin catalog: not a list of plugins"));
    // The result is dereferenced unchecked: the element is known to be an object, and every field
    // in kListed has a default. Keep both true when adding fields.
    entries.push_back(*base::records::read_fields<CatalogEntry>(e, kListed));
  }
  // The figures are optional. If they can't be had, the entries keep their default figures and are
  // cached for the hour all the same.
  if (auto stats = client.get(base + "community-plugin-stats.json", kCatalogBytes);
      stats && stats->second == 200) {
    auto s = nlohmann::json::parse(stats->first, nullptr, false);
    if (s.is_object())
      for (auto& e : entries) {
        auto it = s.find(e.id);
        if (it == s.end() || !it->is_object()) continue;
        auto figures = *base::records::read_fields<CatalogEntry>(*it, kFigures);
        e.downloads = figures.downloads;
        e.updated = figures.updated;
      }
  }
  // The cache gets a copy and the caller the moved original. The time is the one taken before the
  // downloads, so the hour runs from their start.
  cache.entries = entries;
  cache.at = now;
  return std::pair{std::move(entries), now};
}

// Gives the address prefixes to try, each ending in "/", in order of preference. A failed or
// unreadable listing is not an error: the latest-release address is added regardless, so the
// result is never empty.
std::vector<std::string> releaseBases(const PluginClient& client, const PluginSites& sites,
                                      const std::string& repo) {
  std::vector<std::string> stable, pre;
  auto list =
      client.get(trimEnd(sites.API) + "/repos/" + repo + "/releases?per_page=10", kReleasesBytes);
  if (list && list->second == 200) {
    auto j = nlohmann::json::parse(list->first, nullptr, false);
    if (j.is_array())
      for (auto& rel : j) {
        if (!rel.is_object()) continue;
        // Only a true flag counts: another type must not end the listing.
        auto flag = [&rel](const char* key) {
          auto f = rel.find(key);
          return f != rel.end() && *f == true;
        };
        if (flag("draft")) continue;
        bool prerelease = flag("prerelease");
        auto assets = rel.find("assets");
        if (assets == rel.end() || !assets->is_array()) continue;
        for (auto& one : *assets) {
          auto a = base::records::read<Asset>(one);
          if (!a || a->name != "manifest.json") continue;
          std::string url = std::move(a->url);
          // Cutting 13 characters removes "manifest.json" but leaves the slash before it:
          // ".../1.2.0/manifest.json" becomes ".../1.2.0/", ready for another file name.
          if (!url.ends_with("/manifest.json")) continue;
          (prerelease ? pre : stable).push_back(url.substr(0, url.size() - 13));
        }
      }
  }
  // installPlugin takes the first prefix that fits, so this order makes a prerelease count only
  // when no listed stable release does.
  stable.insert(stable.end(), pre.begin(), pre.end());
  stable.push_back(trimEnd(sites.Web) + "/" + repo + "/releases/latest/download/");
  return stable;
}

// Finds the release first, then downloads everything, and only then writes to the vault, so a
// failed main.js download leaves an installed version as it was.
base::Result<PluginManifest> installPlugin(const std::string& vault, const PluginSites& sites,
                                           std::function<bool(const std::string&)> allow,
                                           const std::string& id, const std::string& repo) {
  if (!validID(id) || !validRepo(repo))
    return base::fail(std::string("not a plugin id and repository"));
  PluginClient client(std::move(allow), std::chrono::seconds(90), sites);
  std::optional<PluginManifest> manifest;
  std::string manifestBytes, base;
  for (auto& b : releaseBases(client, sites, repo)) {
    auto got = client.get(b + "manifest.json", kManifestBytes);
    if (!got || got->second != 200) continue;
    auto m = parseManifest(got->first);
    // A repository may hold another plugin's manifest; only one with the very id asked for is
    // accepted, as that id names the directory. An unfit candidate is passed over, not reported.
    if (!m || m->id != id || m->version.empty()) continue;
    manifest = m;
    // The bytes are kept as downloaded, so the file written has also the fields PluginManifest
    // doesn't know.
    manifestBytes = std::move(got->first);
    // main.js and styles.css are fetched from this same prefix, so the files of two releases are
    // not mixed.
    base = b;
    break;
  }
  if (!manifest)
    return base::fail(repo + ": no release whose manifest.json is plugin \"" + id + "\"'s");
  auto main = client.get(base + "main.js", kFileBytes);
  if (!main) return base::fail(repo + ": main.js: " + main.error().text());
  if (main->second != 200)
    return base::fail(repo + ": main.js: HTTP " + std::to_string(main->second));
  auto styles = client.get(base + "styles.css", kFileBytes);
  bool hasStyles = styles && styles->second == 200;
  // Written inside the vault only: no link on the way is followed.
  std::string dir = ".obsidian/plugins/" + id;
  if (auto s = makeDirsIn(vault, dir); !s) return base::fail(s.error());
  if (auto s = writeFileIn(vault, dir + "/main.js", main->first); !s) return base::fail(s.error());
  // A plugin without a style sheet is normal. On an update the sheet of the former version has to
  // go, or it would stay beside the new main.js.
  if (hasStyles) {
    if (auto s = writeFileIn(vault, dir + "/styles.css", styles->first); !s)
      return base::fail(s.error());
  } else if (auto s = unlinkIn(vault, dir + "/styles.css"); !s) {
    return base::fail(s.error());
  }
  // Written last because installed() lists a plugin by its manifest: a first install that stops
  // earlier is not shown as installed.
  if (auto s = writeFileIn(vault, dir + "/manifest.json", manifestBytes); !s)
    return base::fail(s.error());
  return *manifest;
}

ojson installed(const std::string& vault) {
  ojson out = ojson::object();
  std::string dir = base::join(vault, ".obsidian/plugins");
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  // readdir gives names in no set order; sorting keeps the answer the same between calls.
  std::sort(names.begin(), names.end());
  for (auto& n : names) {
    auto bytes = readRegular(base::join(base::join(dir, n), "manifest.json"), kManifestBytes);
    if (!bytes) continue;
    auto m = parseManifest(*bytes);
    // Keyed by the manifest's id, not the directory's name; if two directories carry the same id,
    // the later name's manifest is the one kept.
    if (m && !m->id.empty()) out[m->id] = toJSON(*m);
  }
  return out;
}

}  // namespace

// GET needs only the owner's page, while POST and DELETE must also pass denied(), which answers
// 403 itself. The installed plugins are read from disk on each GET, even when the catalog comes
// from the cache.
void VaultFetch::servePlugins(ResponseWriter& w, Request& r) {
  if (!ownerPage(w, r)) return;
  auto allow = [this](const std::string& ip) { return addressAllowed(ip); };
  const std::string& vault = o_.store->dir();
  if (r.method == "GET") {
    auto cat = catalogOf(catalog_, o_.Plugins, allow);
    if (!cat) return refuse(w, 502, cat.error().text());
    base::wire::VaultPlugins out{
        .plugins = std::move(cat->first), .installed = installed(vault), .at = cat->second};
    return api::writeOrderedJSON(w, 200, base::records::write(out), {"cache-control", "no-store"});
  }
  if (r.method == "POST") {
    if (denied(w, r)) return;
    auto body = r.body.size() > kInstallBody ? nlohmann::json() : api::ParseBody(r.body);
    auto ask = readFolded<base::wire::VaultPluginInstall>(body, FoldedNull::Counts);
    if (!ask) return refuse(w, 400, "bad body");
    auto m = installPlugin(vault, o_.Plugins, allow, std::string(base::runes::trim(ask->id)),
                           std::string(base::runes::trim(ask->repo)));
    if (!m) return refuse(w, 502, m.error().text());
    return api::writeOrderedJSON(
        w, 200, base::records::write(base::wire::VaultPluginInstalled{.manifest = std::move(*m)}),
        {"cache-control", "no-store"});
  }
  if (r.method == "DELETE") {
    if (denied(w, r)) return;
    std::string id = r.query.get("id");
    // Checked before the id joins the path, so that removal can only name a single entry directly
    // under .obsidian/plugins.
    if (!validID(id)) return refuse(w, 400, "not a plugin id");
    if (auto s = removeIn(vault, ".obsidian/plugins/" + id); !s)
      return refuse(w, 500, s.error().text());
    return api::writeOk(w, {"cache-control", "no-store"});
  }
  refuse(w, 405, "method not allowed");
}

}  // namespace qv::docs
