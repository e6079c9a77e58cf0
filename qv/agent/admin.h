// The share's admin routes: the state and start of a self-upgrade
// (/api/upgrade), the agents' report-back hooks (/api/hooks,
// /api/hooks/install, /api/hooks/auto), and the upgrade entry of the
// version reply. The upgrade itself is the detached `qv __upgrade` job; this
// only starts it, reports it, and marks a job that died as failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "qv/api/http.h"
#include "qv/hooks/hooks.h"
#include "qv/upgrade/eligible.h"
#include "qv/upgrade/latest.h"
#include "qv/upgrade/status.h"

namespace base::wire {
struct HooksInstallAsk;
struct HooksAutoAsk;
}  // namespace base::wire

namespace qv::api {
template <class Handler>
class SubRoutes;
}  // namespace qv::api

namespace qv::agent {

struct AdminOptions {
  std::string Version;
  std::function<upgrade::Machine()> Machine;
  std::shared_ptr<upgrade::Latest> Latest;  // may be absent
  std::function<base::Status(const std::string& id)> Start;
  std::function<bool(int pid)> Alive;
  std::function<hooks::Env()> HooksEnv;  // hooks::DefaultEnv when unset
  std::function<void()> HooksChanged;
  std::function<bool(const api::Request&)> IsOwner;  // absent in the share
  std::function<int64_t()> Now;                      // Unix ms; the system clock when unset
  // Whether the installed executable is still the one running (an ended
  // upgrade that left it so was rolled back); absent: judged by version.
  std::function<bool()> InstalledIsRunning;
};

// The paths the admin routes take.
bool AdminPath(std::string_view path);

class Admin : public api::Routes {
 public:
  explicit Admin(AdminOptions o);
  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  // Asked for the requests of `AdminPath`.
  bool Blocks(const api::Request& r) const override;

  upgrade::Info VersionInfo();
  // upgrade.json after the stall check.
  upgrade::Status status();
  // `already`: a run was under way when another was asked for.
  nlohmann::ordered_json statusBody(const upgrade::Status& s, bool already = false) const;
  nlohmann::ordered_json hooksBody(const std::vector<nlohmann::ordered_json>* results) const;
  // hooks::AutoOn, read at most every 30 s (the version reply asks it).
  bool hooksAuto();
  // The version reply's `upgrade` entry: VersionInfo, worked out at most
  // once a second, since the reply answers on the server's event loop.
  nlohmann::ordered_json versionEntry();
  // Moves whenever versionEntry answers otherwise (worked out as it is).
  uint64_t versionStamp();

 private:
  void upgradeState(api::ResponseWriter& w, api::Request& r);
  void startUpgrade(api::ResponseWriter& w, api::Request& r);
  void hooksState(api::ResponseWriter& w, api::Request& r);
  void installHooks(api::ResponseWriter& w, const base::wire::HooksInstallAsk& ask);
  void setHooksAuto(api::ResponseWriter& w, api::Request& r, const base::wire::HooksAutoAsk& ask);
  int64_t now() const;
  hooks::Env env() const;

  AdminOptions o_;
  std::mutex mu_;
  std::mutex autoMu_;
  std::optional<bool> auto_;
  std::chrono::steady_clock::time_point autoAt_{};
  std::optional<nlohmann::ordered_json> entry_;
  std::chrono::steady_clock::time_point entryAt_{};
  uint64_t entryStamp_ = 0;
  const nlohmann::ordered_json& entryLocked();  // autoMu_ held
};

// Starts `<self> __upgrade --id <id>` in a session of its own (it must
// outlive this share), output into <home>/upgrade.log.
base::Status startUpgrade(const std::string& id);

// Whether the installed qv ("qv" beside `self`, else `self`) is the file
// this process runs.
bool installedIsRunning(const std::string& self);

// The 8 random bytes of an upgrade's id as 16 lower-case hex digits.
std::string upgradeID();

}  // namespace qv::agent
