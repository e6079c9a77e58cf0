#include "qv/agent/feeds.h"

#include "base/record.h"
#include "base/utf8_text.h"
#include "base/wire/settings.h"
#include "base/wire/whatsnew.h"
#include "qv/account/control.h"
#include "qv/agent/router.h"

namespace qv::agent {

using namespace std::chrono_literals;

namespace {

constexpr size_t kSettingsLimit = 64 << 10;

}  // namespace

void forwardControl(api::ResponseWriter& w, const ControlCall& given, const std::string& method,
                    const std::string& path, size_t limit, const std::string* body) {
  ControlCall call =
      given ? given
            : ControlCall([](const base::Context& ctx, const std::string& m, const std::string& p,
                             const std::string* b) { return account::CallJSON(ctx, m, p, b); });
  auto r = call(base::Context::WithTimeout(15s), method, path, body);
  if (!r) {
    if (r.error().is(base::ErrorKind::SignedOut))
      api::writeError(w, 404, "not signed in", {"cache-control", "no-store"});
    else
      api::writeError(w, 502, "the control plane did not answer", {"cache-control", "no-store"});
    return;
  }
  std::string_view trimmed = base::trim_space(r->body);
  if (r->body.size() > limit || !nlohmann::json::accept(trimmed)) {
    api::writeError(w, 502, "the control plane did not answer", {"cache-control", "no-store"});
    return;
  }
  w.header().set("content-type", "application/json;charset=utf-8");
  w.header().set("cache-control", "no-store");
  w.WriteHeader(r->status);
  w.Write(r->body);
}

bool SettingsProxy::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  if (r.path != "/api/settings") return false;
  if (IsOwner && !IsOwner(r)) {
    api::writeError(w, 403, "read-only");
    return true;
  }
  if (r.method == "GET") {
    forwardControl(w, Call, "GET", "/api/settings", kSettingsLimit, nullptr);
  } else if (r.method == "PUT") {
    if (!sameOrigin(r)) {
      api::writeError(w, 403, "cross-origin request refused");
    } else if (r.body.size() > kSettingsLimit) {
      api::writeError(w, 413, "request too large");
    } else {
      auto body = base::records::read<base::wire::AccountSettingsPut>(api::ParseBody(r.body));
      if (!body || body->terminal.is_null())
        api::writeError(w, 400, "send {\"terminal\": {...}}");
      else
        forwardControl(w, Call, "PUT", "/api/settings", kSettingsLimit, &r.body);
    }
  } else {
    api::writeError(w, 405, "method not allowed");
  }
  return true;
}

ChangelogCache::ChangelogCache(std::string version, Fetch fetch,
                               std::function<Clock::time_point()> now)
    : version_(std::move(version)), fetch_(std::move(fetch)), now_(std::move(now)) {
  if (!fetch_)
    fetch_ = [v = version_](const base::Context& ctx) { return upgrade::FetchChangelog(ctx, v); };
  if (!now_) now_ = [] { return Clock::now(); };
}

base::Result<std::vector<upgrade::Release>> ChangelogCache::get(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (releases_ && now_() - at_ < 10min) return *releases_;
  auto r = fetch_(ctx.within(8s));
  if (!r) {
    if (releases_) return *releases_;
    return base::fail(r.error());
  }
  releases_ = std::move(*r);
  at_ = now_();
  return *releases_;
}

void ChangelogCache::serveWhatsNew(api::ResponseWriter& w, api::Request&) {
  auto r = get(base::Background());
  if (!r) {
    api::writeOrderedJSON(w, 502,
                          base::records::write(base::wire::WhatsNewRefusal{
                              "could not read the changelog: " + r.error().text(), version_}));
    return;
  }
  api::writeOrderedJSON(w, 200, base::records::write(base::wire::WhatsNew{version_, std::move(*r)}),
                        {"cache-control", "no-store"});
}

}  // namespace qv::agent
