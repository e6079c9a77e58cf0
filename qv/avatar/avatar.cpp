#include "qv/avatar/avatar.h"

#include <sys/stat.h>

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/url.h"
#include "base/utf8_text.h"
#include "base/wire/avatar.h"
#include "qv/api/wire_routes.h"
#include "qv/home/home.h"
#include "qv/mux/forge.h"

namespace qv::avatar {

using namespace std::chrono_literals;

namespace {

constexpr size_t kMaxPicture = 1 << 20;
constexpr size_t kMaxGitLab = 256 << 10;

bool hostUnder(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// The address a redirect names, made absolute against the one it came from.
std::string resolveLocation(const std::string& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  if (!location.starts_with("/") || location.starts_with("//")) return "";
  size_t scheme = from.find("://");
  if (scheme == std::string::npos) return "";
  size_t path = from.find('/', scheme + 3);
  return from.substr(0, path) + location;
}

}  // namespace

struct Service::Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  base::Result<std::string> result = base::fail(std::string(kNoPicture));
};

std::string pictureType(std::string_view b) {
  if (b.size() >= 4 && b.starts_with("\x89PNG")) return "image/png";
  if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (b.starts_with("GIF8")) return "image/gif";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  return "";
}

std::optional<Key> parseKey(std::string_view forge) {
  std::string v = base::ascii_lower(forge);
  size_t colon = v.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string kind = v.substr(0, colon), rest = v.substr(colon + 1);
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  Key k{kind, rest.substr(0, slash), rest.substr(slash + 1)};
  if ((k.kind != "github" && k.kind != "gitlab") || k.host.empty() || k.path.empty())
    return std::nullopt;
  auto f = mux::ParseForge("https://" + k.host + "/" + k.path + "/x");
  if (!f || f->Kind != k.kind || f->Key() != v) return std::nullopt;
  return k;
}

AllowedFn allowed(std::string_view kind, std::string_view host, std::string_view base) {
  std::string name(host.substr(0, host.find(':')));
  auto b = base::parse_url(base);
  return [kind = std::string(kind), name, b](std::string_view url) {
    auto u = base::parse_url(url);
    if (!u) return false;
    if (b && u->scheme == b->scheme && u->host == b->host && u->port == b->port) return true;
    if (u->scheme != "https") return false;
    std::string h = base::ascii_lower(u->host);
    return hostUnder(h, name) || hostUnder(h, kGravatar) ||
           (kind == "github" && h.size() > kGitHubContent.size() && hostUnder(h, kGitHubContent) &&
            h != kGitHubContent);
  };
}

void Service::init() {
  std::call_once(once_, [this] {
    if (Dir.empty()) Dir = base::join(home::Dir(), "avatars");
    if (!Seen) Seen = [](std::string_view key) { return mux::ForgeSeen(key); };
    if (!Base) Base = [](std::string_view host) { return "https://" + std::string(host); };
    if (!Client) Client = [](const base::http::Request& r) { return base::http::fetch(r); };
    if (!Now) Now = [] { return Clock::now(); };
  });
}

std::string Service::file(const std::string& key) const {
  return base::join(Dir, base::hex_encode(base::sha256(key).substr(0, 16)) + ".img");
}

bool Service::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      .miss =
          [](api::ResponseWriter& w, const api::RouteLookup& miss) {
            w.header().set("allow", miss.allow);
            api::text(w, 405, "method not allowed\n");
          },
  };
  auto serve = [this](api::ResponseWriter& w, api::Request& r) {
    init();
    if (IsOwner && !IsOwner(r)) {
      api::text(w, 403, "read-only\n");
      return;
    }
    auto k = parseKey(r.query.get("forge"));
    if (!k || !Seen(k->text())) {
      w.header().set("cache-control", "no-store");
      api::text(w, 404, "not found\n");
      return;
    }
    auto bytes = picture(r, *k);
    if (!bytes) {
      w.header().set("cache-control", "private, max-age=600");
      api::text(w, 404, "not found\n");
      return;
    }
    w.header().set("content-type", pictureType(*bytes));
    w.header().set("cache-control", "private, max-age=86400");
    w.header().set("x-content-type-options", "nosniff");
    w.WriteHeader(200);
    w.Write(*bytes);
  };
  return api::Serve(w, r, how, api::on(routes::avatar, serve), api::on(routes::avatar_head, serve));
}

base::Result<std::string> Service::picture(const api::Request& r, const Key& k) {
  init();
  std::string key = k.text(), path = file(key);
  std::optional<std::string> cached;
  struct stat st;
  if (auto b = base::read_file(path); b && !pictureType(*b).empty()) cached = *b;
  if (cached && ::stat(path.c_str(), &st) == 0) {
    auto age = Now() - Clock::from_time_t(st.st_mtim.tv_sec);
    if (age < std::chrono::seconds(604800)) return *cached;
  }
  std::shared_ptr<Call> call;
  bool lead = false;
  {
    std::lock_guard lock(mu_);
    if (auto m = misses_.find(key); m != misses_.end() && Now() - m->second < 1h) {
      if (cached) return *cached;
      return base::fail(std::string(kNoPicture));
    }
    if (auto f = flight_.find(key); f != flight_.end()) {
      call = f->second;
    } else {
      call = std::make_shared<Call>();
      flight_[key] = call;
      lead = true;
    }
  }
  if (lead) {
    // The download outlives the request that started it, by 20 s at most.
    auto got = fetch(base::Context::WithTimeout(20s), k);
    {
      std::lock_guard lock(mu_);
      flight_.erase(key);
      if (!got) {
        if (misses_.size() > 1024) misses_.clear();
        misses_[key] = Now();
      }
    }
    {
      std::lock_guard lock(call->mu);
      call->result = got;
      call->done = true;
    }
    call->cv.notify_all();
    if (got) {
      // Failures here only cost the cache.
      if (base::make_dirs(Dir, 0700)) (void)base::write_file_atomic(path, *got, 0600);
    }
  } else {
    std::unique_lock lock(call->mu);
    while (!call->done) {
      if (r.done && r.done->fired()) return base::fail("the request ended");
      call->cv.wait_for(lock, 100ms);
    }
  }
  std::lock_guard lock(call->mu);
  if (call->result) return *call->result;
  if (cached) return *cached;
  return base::fail(call->result.error());
}

base::Result<base::http::Response> Service::get(const base::Context& ctx, const std::string& first,
                                                size_t maxBody, const AllowedFn& ok) {
  std::string url = first;
  for (int made = 0;;) {
    base::http::Request q;
    q.url = url;
    q.headers = {{"user-agent", "quorvel-terminal"}, {"accept", "image/*, application/json"}};
    q.timeout = ctx.limit(15s);
    q.max_body = maxBody + 1;
    // Every hop is checked here, never followed by the client on its own.
    q.follow_redirects = false;
    auto resp = Client(q);
    made++;
    if (!resp) return resp;
    bool redirect = resp->status == 301 || resp->status == 302 || resp->status == 303 ||
                    resp->status == 307 || resp->status == 308;
    if (!redirect || made >= 3) return resp;
    std::string next = resolveLocation(url, resp->header("location"));
    if (next.empty() || !ok(next) || ctx.done()) return resp;
    url = next;
  }
}

base::Result<std::string> Service::image(const base::Context& ctx, const std::string& url,
                                         const AllowedFn& ok) {
  if (!base::parse_url(url) || !ok(url)) return base::fail(std::string(kNoPicture));
  auto resp = get(ctx, url, kMaxPicture, ok);
  if (!resp) return base::fail(std::string(kNoPicture));
  if (resp->status != 200) return base::fail("HTTP " + std::to_string(resp->status));
  if (resp->body.size() > kMaxPicture || pictureType(resp->body).empty())
    return base::fail(std::string(kNoPicture));
  return resp->body;
}

base::Result<std::string> Service::gitlabAvatar(const base::Context& ctx, const std::string& url,
                                                bool list, const AllowedFn& ok) {
  auto resp = get(ctx, url, kMaxGitLab, ok);
  if (!resp) return base::fail(resp.error());
  if (resp->status != 200) return base::fail("HTTP " + std::to_string(resp->status));
  auto j =
      nlohmann::json::parse(std::string_view(resp->body).substr(0, kMaxGitLab), nullptr, false);
  if (list) {
    if (!j.is_array()) return base::fail("not a list");
    if (j.empty()) return std::string();
    j = j[0];
  }
  if (!j.is_object()) return base::fail("not an object");
  auto it = j.find("avatar_url");
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

base::Result<std::string> Service::fetch(const base::Context& ctx, const Key& k) {
  std::string base = Base(k.host);
  AllowedFn ok = allowed(k.kind, k.host, base);
  if (k.kind == "github")
    return image(ctx, base + "/" + base::path_escape(k.path) + ".png?size=64", ok);
  std::string group = base + "/api/v4/groups/" + base::path_escape(k.path) + "?with_projects=false";
  auto found = gitlabAvatar(ctx, group, false, ok);
  if (!found || found->empty()) {
    std::string user =
        base + "/api/v4/users?username=" + base::query_escape(k.path.substr(0, k.path.find('/')));
    found = gitlabAvatar(ctx, user, true, ok);
    if (!found) return found;
  }
  if (found->empty()) return base::fail(std::string(kNoPicture));
  return image(ctx, *found, ok);
}

}  // namespace qv::avatar
