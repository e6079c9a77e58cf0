/*
 * Answers two HTTP feeds whose content comes from elsewhere. A settings request passes the checks
 * handed to api::Serve and then goes through forwardControl, which makes one call and relays the
 * reply's status and body, keeping nothing between requests. A request for the release notes goes
 * through ChangelogCache::get, whose list and fetch time are shared by its callers under one
 * mutex, and is answered together with the version given at construction.
 */
#include "qv/agent/feeds.h"

#include "base/record.h"
#include "base/utf8_text.h"
#include "base/wire/settings.h"
#include "base/wire/whatsnew.h"
#include "qv/account/control.h"
#include "qv/agent/router.h"
#include "qv/api/wire_routes.h"

namespace qv::agent {

using namespace std::chrono_literals;

namespace {

// Bounds both the body of a PUT and the reply relayed from the control plane. Both comparisons are
// strict, so exactly 65536 bytes still pass.
constexpr size_t kSettingsLimit = 64 << 10;
// The control plane's route the settings are kept under.
constexpr std::string_view kControlSettings = "/api/settings";
constexpr std::string_view kSendTerminal = "send {\"terminal\": {...}}";

}  // namespace

void forwardControl(api::ResponseWriter& w, const ControlCall& given, const std::string& method,
                    const std::string& path, size_t limit, const std::string* body) {
  // An empty std::function tests false, so an unset call falls back to the account's own.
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
  // Trimming serves only the JSON check; the size test and the relayed body use the reply as it
  // came. An empty reply is not JSON, so it becomes a 502 whatever its status was.
  std::string_view trimmed = base::trim_space(r->body);
  if (r->body.size() > limit || !nlohmann::json::accept(trimmed)) {
    api::writeError(w, 502, "the control plane did not answer", {"cache-control", "no-store"});
    return;
  }
  // The control plane's own headers are not copied; only its status and body are passed on, so a
  // 409 with a JSON body arrives as a 409.
  w.header().set("content-type", "application/json;charset=utf-8");
  w.header().set("cache-control", "no-store");
  w.WriteHeader(r->status);
  w.Write(r->body);
}

bool SettingsProxy::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      .admit = api::OwnerAdmits(
          IsOwner, [](api::ResponseWriter& w) { api::writeError(w, 403, "read-only"); }),
      .miss = api::PlainMiss,
      .before_ask =
          [](api::ResponseWriter& w, const api::Request& r) {
            // Returning false means the answer has already been written. The origin is tested
            // before the size, so an oversized cross-origin request gets 403, not 413.
            if (!sameOrigin(r)) {
              api::writeError(w, 403, "cross-origin request refused");
              return false;
            }
            if (r.body.size() > kSettingsLimit) {
              api::writeError(w, 413, "request too large");
              return false;
            }
            return true;
          },
      .refuse = [](api::ResponseWriter& w,
                   const api::Request&) { api::writeError(w, 400, kSendTerminal); },
  };
  return api::Serve(
      w, r, how,
      api::on(routes::settings,
              [this](api::ResponseWriter& w, api::Request&) {
                forwardControl(w, Call, "GET", std::string(kControlSettings), kSettingsLimit,
                               nullptr);
              }),
      api::on(routes::settings_put, [this](api::ResponseWriter& w, api::Request& r,
                                           const base::wire::AccountSettingsPut& body) {
        // The parsed body only decides whether there is a terminal value. What is forwarded is the
        // raw request body, so keys next to it reach the control plane unchanged.
        if (body.terminal.is_null())
          api::writeError(w, 400, kSendTerminal);
        else
          forwardControl(w, Call, "PUT", std::string(kControlSettings), kSettingsLimit, &r.body);
      }));
}

ChangelogCache::ChangelogCache(std::string version, Fetch fetch,
                               std::function<Clock::time_point()> now)
    : version_(std::move(version)), fetch_(std::move(fetch)), now_(std::move(now)) {
  // Copies the member, because the parameter of the same value has already been moved from.
  if (!fetch_)
    fetch_ = [v = version_](const base::Context& ctx) { return upgrade::FetchChangelog(ctx, v); };
  if (!now_) now_ = [] { return Clock::now(); };
}

// The lock is held during the fetch, so callers arriving meanwhile wait and then find the new list
// instead of fetching it again.
base::Result<std::vector<upgrade::Release>> ChangelogCache::get(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  // An empty list counts as cached too, since only the optional tells whether a fetch has
  // succeeded. At exactly ten minutes the list is stale.
  if (releases_ && now_() - at_ < 10min) return *releases_;
  auto r = fetch_(ctx.within(8s));
  if (!r) {
    // A failure leaves the fetch time alone, so the old list is returned now and the next call
    // tries again.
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
  // Moving is fine here because get returned a copy; the cached list stays whole.
  api::writeOrderedJSON(w, 200, base::records::write(base::wire::WhatsNew{version_, std::move(*r)}),
                        {"cache-control", "no-store"});
}

}  // namespace qv::agent
