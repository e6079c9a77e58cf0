/*
 * Reads the newest version of a channel and the release notes from the download site. Requests go
 * through get, which puts Base in front of the path and applies the context's limits; an error
 * status still comes back as a response, so callers check it themselves. Between then picks from a
 * fetched changelog the releases that lie between two versions.
 */
#include "qv/upgrade/site.h"

#include <cstdlib>

#include "base/record.h"
#include "base/utf8_text.h"
#include "qv/upgrade/channel.h"
#include "qv/upgrade/version.h"

namespace qv::upgrade {

using namespace std::chrono_literals;

namespace {

constexpr size_t kVersionCap = 64;
constexpr size_t kChangelogCap = 4 << 20;

}  // namespace

std::string Base() {
  std::string b;
  // A variable that is set but empty counts as unset, and so does one made only of slashes, which
  // the loop below strips to nothing.
  if (const char* e = std::getenv("QV_BASE_URL"); e && *e) b = e;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b.empty() ? kDefaultBase : b;
}

std::string BaseHost() {
  std::string b = Base();
  if (b.starts_with("https://")) b.erase(0, 8);
  return b;
}

std::string statusLine(int status) {
  static const std::pair<int, const char*> kPhrases[] = {
      {200, "OK"},          {301, "Moved Permanently"},   {302, "Found"},
      {400, "Bad Request"}, {401, "Unauthorized"},        {403, "Forbidden"},
      {404, "Not Found"},   {429, "Too Many Requests"},   {500, "Internal Server Error"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  // A code outside the table gives just its number: 404 becomes "404 Not Found", 418 stays "418".
  for (auto [code, phrase] : kPhrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status);
}

base::Result<base::http::Response> get(const base::Context& ctx, const std::string& path,
                                       size_t maxBody, std::chrono::milliseconds own) {
  if (ctx.done()) return base::fail("cancelled");
  base::http::Request q;
  q.url = Base() + "/" + path;
  q.timeout = ctx.limit(own);
  q.max_body = maxBody;
  q.cancelled = ctx.cancelled;
  return base::http::fetch(q);
}

base::Result<std::string> FetchLatest(const base::Context& ctx, std::string_view os,
                                      std::string_view channel) {
  std::string folder = channel == "rc" ? "rc" : "latest";
  std::vector<std::string> files;
  // The Windows file is only preferred: if it cannot be read or holds no version, version.txt is
  // tried next, and the error returned is that of the last file.
  if (os == "windows") files.push_back(folder + "/windows-version.txt");
  files.push_back(folder + "/version.txt");
  base::Error last("no version file");
  for (const std::string& file : files) {
    // A file longer than a version is still read from its start.
    auto r = get(ctx, file, 64 << 10, 30s);
    if (!r) {
      last = r.error();
      continue;
    }
    // The cut comes before the trim, so a long page is judged by its first 64 bytes. A 200 whose
    // text is no full version counts as a failure.
    std::string body = r->body.substr(0, std::min(r->body.size(), kVersionCap));
    std::string text(base::trim_space(body));
    if (r->status == 200 && parseFull(text).valid) return text;
    last = base::Error(file + " answered " + statusLine(r->status));
  }
  return base::fail(last);
}

std::vector<Release> decodeChangelog(const nlohmann::json& j) {
  std::vector<Release> out;
  auto it = j.find("releases");
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    // An entry that does not read as a Release is dropped and the rest are kept.
    if (auto r = base::records::read<Release>(e)) out.push_back(std::move(*r));
  }
  return out;
}

base::Result<std::vector<Release>> FetchChangelog(const base::Context& ctx,
                                                  std::string_view version) {
  auto r = get(ctx, ChangelogPath(version), kChangelogCap, 30s);
  if (!r) return base::fail(r.error());
  if (r->status != 200) return base::fail("changelog answered " + statusLine(r->status));
  // The false turns off exceptions, so text that does not parse comes back as a discarded value.
  auto j = nlohmann::json::parse(r->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::fail("the changelog is not JSON");
  return decodeChangelog(j);
}

std::vector<Release> Between(const std::vector<Release>& releases, std::string_view from,
                             std::string_view to) {
  std::vector<Release> out;
  if (!parseFull(from).valid || !parseFull(to).valid) return out;
  for (const Release& r : releases) {
    // from is left out and to is kept: between 0.4.0 and 0.5.0, a list of 0.5.1, 0.5.0, 0.4.1 and
    // 0.4.0 yields 0.5.0 and 0.4.1, in the list's order.
    if (!Newer(r.version, from) || Newer(r.version, to)) continue;
    if (r.changes.empty() && r.title.empty() && r.notes.empty()) continue;
    out.push_back(r);
  }
  return out;
}

}  // namespace qv::upgrade
