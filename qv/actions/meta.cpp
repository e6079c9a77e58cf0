// Metadata of a checkout's other remotes (the upstream of a fork): default
// branch, archived, canonical name and active workflows, fetched once per
// repository in the background and shared by every board of the record.
#include "base/utf8_text.h"
#include "qv/actions/access_state.h"

namespace qv::actions {

namespace {

constexpr auto kFresh = std::chrono::minutes(10);
constexpr auto kFreshAfterError = std::chrono::seconds(30);
constexpr auto kFetchLimit = std::chrono::seconds(30);

std::string metaKey(const Repo& r) {
  std::string k = r.host == kPublicHost ? r.Slug() : r.host + "/" + r.Slug();
  return base::ascii_lower(k);
}

struct Fetched {
  std::string branch;
  bool archived = false;
  Repo repo;
  std::vector<Workflow> workflows;
};

}  // namespace

std::shared_ptr<Actions::Signal> Actions::startMeta(const Where& w) {
  std::lock_guard lock(s_->mu);
  Meta& m = s_->metas[metaKey(*w.repo)];
  if (m.reading) return m.reading;
  if (m.at) {
    auto age = Clock::now() - *m.at;
    if ((!m.err && age < kFresh) || (m.err && age < kFreshAfterError)) return nullptr;
  }
  if (s_->limitedUntil(w.repo->host)) return nullptr;
  auto signal = std::make_shared<Signal>();
  m.reading = signal;
  std::string key = metaKey(*w.repo);
  s_->spawn([this, w, key, signal] {
    base::Context ctx = base::Context::WithTimeout(kFetchLimit);
    ctx.cancelled = s_->closing;
    Fetched f;
    std::optional<Err> err;
    auto repo = api(ctx, "repos/" + w.repo->Slug(), w);
    if (repo.err) {
      err = repo.err;
    } else if (repo.value->value("default_branch", "").empty()) {
      err = Err{Err::Other, -1, {}, "GitHub gave " + w.repo->Slug() + " no default branch"};
    } else {
      f.branch = repo.value->value("default_branch", "");
      f.archived = repo.value->value("archived", false);
      f.repo = *w.repo;
      std::string full = repo.value->value("full_name", "");
      size_t slash = full.find('/');
      if (slash != std::string::npos && slash > 0 && slash + 1 < full.size() &&
          validName(full.substr(0, slash)) && validName(full.substr(slash + 1))) {
        f.repo.owner = full.substr(0, slash);
        f.repo.name = full.substr(slash + 1);
      }
      auto wfs =
          api(ctx, "repos/" + w.repo->Slug() + "/actions/workflows", w, {"-F", "per_page=100"});
      if (wfs.err) {
        err = wfs.err;
      } else if (wfs.value->is_object() && wfs.value->contains("workflows")) {
        f.workflows = apiWorkflows((*wfs.value)["workflows"]);
      }
    }
    std::lock_guard lock(s_->mu);
    Meta& m = s_->metas[key];
    m.reading = nullptr;
    signal->close();
    if (err && err->rateLimited()) {
      s_->backOff(w.repo->host, std::chrono::seconds(0), std::nullopt);
    } else {
      m.at = Clock::now();
      m.err = err;
      if (!err) {
        m.branch = f.branch;
        m.archived = f.archived;
        m.repo = f.repo;
        m.workflows = f.workflows;
      }
    }
  });
  return signal;
}

Where Actions::upWhere(const base::Context& ctx, std::shared_ptr<const std::atomic<bool>> stop,
                       const Where& checkout, const Remote& other) {
  Where w;
  w.State = "ok";
  w.Root = checkout.Root;
  w.gh = checkout.gh;
  w.repo = other.repo;
  w.remote = other.Name;
  w.upstreamOf = checkout.Root;
  Auth a = authed(ctx, w.gh, other.repo.host);
  if (!a.ok) {
    w.State = "no-auth";
    w.Detail = a.detail;
    return w;
  }
  if (auto signal = startMeta(w)) {
    std::unique_lock lock(signal->mu);
    while (!signal->closed && !ctx.done() && !(stop && stop->load())) {
      signal->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  std::lock_guard lock(s_->mu);
  auto it = s_->metas.find(metaKey(other.repo));
  if (it == s_->metas.end() || !it->second.at) {
    w.State = s_->limitedUntil(other.repo.host) ? "limited" : "loading";
    return w;
  }
  const Meta& m = it->second;
  if (m.err) {
    w.State = "error";
    w.Detail = errLine(*m.err);
    return w;
  }
  w.repo = m.repo;
  w.Branch = m.branch;
  w.wfs = m.workflows;
  if (m.archived) w.State = "archived";
  return w;
}

}  // namespace qv::actions
