#include "qv/agent/admin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/fs.h"
#include "base/random.h"
#include "base/record.h"
#include "base/spawn.h"
#include "base/wire/hooks.h"
#include "qv/agent/router.h"
#include "qv/api/wire_routes.h"
#include "qv/home/home.h"
#include "qv/hooks/prefs.h"
#include "qv/upgrade/channel.h"
#include "qv/upgrade/version.h"

namespace qv::agent {
namespace {

using base::wire::HookResult;
using base::wire::HooksState;

struct UpgradeRefusal {
  std::string error, why, detail;
};

struct UpgradeMore {
  std::string current;
  std::optional<std::string> channel;
  bool already = false;
};

struct UpgradeWait {
  std::string error;
  int64_t retryAfter = 0;
};

}  // namespace
}  // namespace qv::agent

template <>
struct base::records::Decl<qv::agent::UpgradeRefusal> {
  using R = qv::agent::UpgradeRefusal;
  static constexpr auto fields =
      base::wire::upgrade_refusal_fields<base::wire::UpgradeRefusalNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::agent::UpgradeMore> {
  using R = qv::agent::UpgradeMore;
  static constexpr auto fields =
      base::wire::upgrade_answer_share_fields<base::wire::UpgradeAnswerShareNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::agent::UpgradeWait> {
  using R = qv::agent::UpgradeWait;
  static constexpr auto fields =
      base::wire::upgrade_wait_fields<base::wire::UpgradeWaitNamesOf<R>>();
};

namespace qv::agent {

using namespace std::chrono_literals;

namespace {

constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kGap = 30 * 1000;
constexpr int64_t kStale = 45 * 1000;
constexpr size_t kStartsPerHour = 5;

std::string selfExe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string upgradeID() {
  return base::random_hex(8);
}

base::Status startUpgrade(const std::string& id) {
  std::string self = selfExe();
  if (self.empty()) return base::fail("the executable's path cannot be had");
  if (auto r = base::make_dirs(home::Dir(), 0700); !r) return r;
  std::string log = upgrade::LogPath();
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::sys_error(errno, "opening " + log));
  base::SpawnOptions o;
  o.argv = {self, "__upgrade", "--id", id};
  o.stdout_fd = fd;
  o.stderr_fd = fd;
  if (const char* h = std::getenv("HOME"); h && *h) o.cwd = h;
  // A session of its own: the share ends its groups as it goes, and the job
  // must outlive the share it replaces. Nothing waits for it here: it
  // writes its own end into upgrade.json, and the stall check follows its pid.
  o.new_session = true;
  auto child = base::spawn(o);
  ::close(fd);
  if (!child) return base::fail(child.error());
  // Reaped by init once this share is gone; until then, a zombie the stall
  // check counts as gone.
  return {};
}

bool installedIsRunning(const std::string& self) {
  if (self.empty()) return false;
  std::string installed = base::join(base::dirname(self), "qv");
  if (!base::exists(installed)) installed = self;
  struct stat a {
  }, b{};
  return ::stat(installed.c_str(), &a) == 0 && ::stat("/proc/self/exe", &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Admin::hooksAuto() {
  std::lock_guard lock(autoMu_);
  auto t = std::chrono::steady_clock::now();
  if (!auto_ || t - autoAt_ >= 30s) {
    auto_ = hooks::AutoOn(env());
    autoAt_ = t;
  }
  return *auto_;
}

const nlohmann::ordered_json& Admin::entryLocked() {
  auto t = std::chrono::steady_clock::now();
  if (!entry_ || t - entryAt_ >= 1s) {
    auto entry = upgrade::ToJSON(VersionInfo());
    if (entry_ != entry) ++entryStamp_;
    entry_ = std::move(entry);
    entryAt_ = t;
  }
  return *entry_;
}

nlohmann::ordered_json Admin::versionEntry() {
  std::lock_guard lock(autoMu_);
  return entryLocked();
}

uint64_t Admin::versionStamp() {
  std::lock_guard lock(autoMu_);
  entryLocked();
  return entryStamp_;
}

Admin::Admin(AdminOptions o) : o_(std::move(o)) {}

int64_t Admin::now() const {
  return o_.Now ? o_.Now() : upgrade::NowMs();
}

hooks::Env Admin::env() const {
  return o_.HooksEnv ? o_.HooksEnv() : hooks::DefaultEnv();
}

upgrade::Status Admin::status() {
  upgrade::Status s = upgrade::Read();
  // A job this share started and that has ended is reaped here (waitpid
  // touches only our own children).
  if (int code = 0; s.pid > 0) (void)base::try_wait_child(s.pid, &code);
  if (!s.Running()) return s;
  bool dead = s.pid > 0 ? (o_.Alive && !o_.Alive(s.pid)) : now() - s.updatedAt > kStale;
  if (!dead) return s;
  s.state = "failed";
  s.finishedAt = now();
  s.reason = "The upgrade stopped before it finished.";
  // Rolled back only when the old release is still the installed one, not
  // merely the one this share runs.
  s.rolledBack =
      upgrade::Same(o_.Version, s.from) && (!o_.InstalledIsRunning || o_.InstalledIsRunning());
  s.version = o_.Version;
  (void)upgrade::Write(s);
  return upgrade::Read();
}

nlohmann::ordered_json Admin::statusBody(const upgrade::Status& s, bool already) const {
  upgrade::Status shown = s;
  shown.starts.clear();
  if (shown.state.empty()) shown.state = "idle";
  // The channel running now, where the state holds one, else after it.
  UpgradeMore more{.current = o_.Version, .already = already};
  std::string channel = upgrade::Channel(o_.Version);
  if (shown.channel.empty())
    more.channel = std::move(channel);
  else
    shown.channel = std::move(channel);
  nlohmann::ordered_json j = upgrade::ToJSON(shown);
  base::records::write_into(j, more);
  return j;
}

upgrade::Info Admin::VersionInfo() {
  upgrade::Info i;
  upgrade::Machine m = o_.Machine ? o_.Machine() : upgrade::Machine{.Version = o_.Version};
  i.check = upgrade::Eligible(m);
  i.pinned = m.Pin;
  i.latest = o_.Latest ? o_.Latest->Get() : "";
  std::string target = i.latest;
  if (!m.Pin.empty()) target = m.Pin.starts_with('v') ? m.Pin : "v" + m.Pin;
  i.available = upgrade::Newer(target, o_.Version);
  if (!target.empty() && target != i.latest) i.latest = target;
  i.running = status().Running();
  i.channel = upgrade::Channel(o_.Version);
  return i;
}

nlohmann::ordered_json Admin::hooksBody(const std::vector<nlohmann::ordered_json>* results) const {
  hooks::Env e = env();
  HooksState state;
  for (const auto& [id, info] : hooks::Sets(e)) state.hookSets[id] = base::records::write(info);
  auto prefs = hooks::ReadPrefs(e);
  state.auto_ = prefs.Auto.value_or(true);
  state.autoOn = hooks::AutoOn(e);
  if (results) {
    bool restart = false;
    for (const auto& r : *results)
      restart = restart || base::records::read<HookResult>(r).value_or(HookResult{}).changed;
    state.results = *results;
    state.restartNeeded = restart;
  }
  return base::records::write(state);
}

namespace {

namespace routes = base::wire::routes;

}  // namespace

bool AdminPath(std::string_view p) {
  return api::Takes(p, routes::upgrade, routes::hooks, routes::hooks_install, routes::hooks_auto);
}

bool Admin::Blocks(const api::Request& r) const {
  return AdminPath(r.path);
}

bool Admin::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  const api::ServeHow how{
      .admit =
          [this](api::ResponseWriter& w, const api::Request& r) {
            if (o_.IsOwner && !o_.IsOwner(r)) {
              api::writeError(w, 403, "only the machine's owner can do this");
              return false;
            }
            if (r.method == "POST" && !sameOrigin(r)) {
              api::writeError(w, 403, "cross-origin request refused");
              return false;
            }
            return true;
          },
      .miss =
          [](api::ResponseWriter& w, const api::RouteLookup& miss) {
            w.header().set("allow", "GET, POST");
            api::text(w, 405, miss.message());
          },
      .refuse =
          [](api::ResponseWriter& w, const api::Request&) {
            api::writeError(w, 400, "send {\"auto\": true} or {\"auto\": false}");
          },
  };
  auto plain = [this](void (Admin::*f)(api::ResponseWriter&, api::Request&)) {
    return [this, f](api::ResponseWriter& w, api::Request& r) { (this->*f)(w, r); };
  };
  return api::Serve(
      w, r, how, api::on(routes::upgrade, plain(&Admin::upgradeState)),
      api::on(routes::upgrade_start, plain(&Admin::startUpgrade)),
      api::on(routes::hooks, plain(&Admin::hooksState)),
      api::on_loose(routes::hooks_install,
                    [this](api::ResponseWriter& w, api::Request&,
                           const base::wire::HooksInstallAsk& ask) { installHooks(w, ask); }),
      api::on(routes::hooks_auto,
              [this](api::ResponseWriter& w, api::Request& r, const base::wire::HooksAutoAsk& ask) {
                setHooksAuto(w, r, ask);
              }));
}

void Admin::upgradeState(api::ResponseWriter& w, api::Request&) {
  api::writeOrderedJSON(w, 200, statusBody(status()), {"cache-control", "no-store"});
}

void Admin::hooksState(api::ResponseWriter& w, api::Request&) {
  api::writeOrderedJSON(w, 200, hooksBody(nullptr), {"cache-control", "no-store"});
}

void Admin::setHooksAuto(api::ResponseWriter& w, api::Request& r,
                         const base::wire::HooksAutoAsk& ask) {
  if (!ask.on) {
    api::writeError(w, 400, "send {\"auto\": true} or {\"auto\": false}");
  } else if (auto s = hooks::SetAuto(*ask.on, env()); !s) {
    api::writeError(w, 500, s.error().text());
  } else {
    hooksState(w, r);
  }
}

void Admin::startUpgrade(api::ResponseWriter& w, api::Request&) {
  std::lock_guard lock(mu_);
  upgrade::Status s = status();
  if (s.Running()) {
    auto j = statusBody(s, /*already=*/true);
    api::writeOrderedJSON(w, 202, j, {"cache-control", "no-store"});
    return;
  }
  upgrade::Machine m = o_.Machine ? o_.Machine() : upgrade::Machine{.Version = o_.Version};
  if (upgrade::Check c = upgrade::Eligible(m); !c.can) {
    api::writeOrderedJSON(w, 409, base::records::write(UpgradeRefusal{c.why, c.why, c.detail}));
    return;
  }
  int64_t t = now();
  std::vector<int64_t> kept;
  for (int64_t at : s.starts)
    if (t - at < kHour) kept.push_back(at);
  int64_t wait = 0;
  if (!kept.empty()) {
    wait = std::max<int64_t>(0, kGap - (t - kept.back()));
    if (kept.size() > kStartsPerHour) wait = std::max(wait, kHour - (t - kept.front()));
  }
  if (wait > 0) {
    int64_t n = wait / 1000 + 1;
    std::string after = std::to_string(n);
    api::writeOrderedJSON(
        w, 429, base::records::write(UpgradeWait{"too many upgrades; try again later", n}),
        {"retry-after", after});
    return;
  }
  upgrade::Status fresh;
  fresh.id = upgradeID();
  fresh.state = "checking";
  fresh.from = o_.Version;
  fresh.startedAt = t;
  fresh.starts = kept;
  fresh.starts.push_back(t);
  if (auto wrote = upgrade::Write(fresh); !wrote) {
    api::writeError(w, 500, wrote.error().text());
    return;
  }
  auto started = o_.Start ? o_.Start(fresh.id) : base::Status(base::fail("no way to start it"));
  if (!started) {
    fresh.state = "failed";
    fresh.reason = "Could not start the upgrade: " + started.error().text();
    fresh.finishedAt = now();
    fresh.rolledBack = true;
    fresh.version = o_.Version;
    (void)upgrade::Write(fresh);
    api::writeOrderedJSON(w, 500, statusBody(upgrade::Read()), {"cache-control", "no-store"});
    return;
  }
  api::writeOrderedJSON(w, 202, statusBody(upgrade::Read()), {"cache-control", "no-store"});
}

void Admin::installHooks(api::ResponseWriter& w, const base::wire::HooksInstallAsk& ask) {
  hooks::Env e = env();
  std::vector<std::string> wanted;
  for (std::string name : ask.agents) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    wanted.push_back(std::move(name));
  }
  std::vector<nlohmann::ordered_json> results;
  bool matched = false, anyOk = false;
  for (const hooks::Agent& a : hooks::Agents()) {
    if (!a.Hookable()) continue;
    bool install;
    if (wanted.empty()) {
      if (a.Found(e))
        install = true;
      else if (a.Info)
        install = a.Info(e).state != "none";
      else
        install = false;
    } else {
      install = std::find(wanted.begin(), wanted.end(), a.ID) != wanted.end();
    }
    if (!install) continue;
    matched = true;
    auto [res, err] = a.Install(e);
    HookResult done{.id = a.ID,
                    .name = a.Name,
                    .file = res.File,
                    .changed = res.Changed,
                    .backup = res.Backup,
                    .note = res.Note};
    if (!err)
      done.error = err.error().text();
    else
      anyOk = true;
    results.push_back(base::records::write(done));
  }
  if (!wanted.empty() && !matched) {
    api::writeError(w, 400, "no agent qv can hook by that name");
    return;
  }
  if (anyOk) (void)hooks::RecordConsent(e);
  if (o_.HooksChanged) o_.HooksChanged();
  api::writeOrderedJSON(w, 200, hooksBody(&results), {"cache-control", "no-store"});
}

}  // namespace qv::agent
