/*
 * Turns the chosen mode and the panes' states into one yes or no for the keeper, and lets a client
 * read or change the mode over HTTP. The constructor, a mode change and the watch loop all end in
 * applyLocked, which reads the states and tells the keeper while mu_ is held. Info and Stamp
 * question the keeper without that lock, as it may be slow to answer.
 */
#include "qv/awake/control.h"

#include "base/record.h"
#include "base/wire/awake.h"
#include "qv/api/wire_routes.h"
#include "qv/awake/modes.h"

namespace qv::awake {

namespace {

std::string modeList() {
  std::string s;
  for (auto m : kModes) s += (s.empty() ? "" : ", ") + std::string(m);
  return s;
}

}  // namespace

bool Wanted(const std::string& mode, const std::map<std::string, PaneState>& states) {
  for (const auto& [_, p] : states) {
    // A state without a known agent never counts, even "working".
    if (p.Agent.empty()) continue;
    if (p.State == "working" && (mode == "working" || mode == "agents")) return true;
    // A waiting agent holds in mode "agents" and not in "working"; other modes, "off" among them,
    // reach the final false.
    if (p.State == "waiting" && mode == "agents") return true;
  }
  return false;
}

AwakeControl::AwakeControl(std::string home, States states, std::shared_ptr<Keeper> keeper)
    : home_(std::move(home)), states_(std::move(states)), keeper_(std::move(keeper)) {
  mode_ = Load(home_);
  Apply();
}

std::string AwakeControl::Mode() {
  std::lock_guard l(mu_);
  return mode_;
}

base::Status AwakeControl::SetMode(const std::string& mode) {
  // Written before the lock is taken, so a slow disk does not block Mode or Apply.
  if (auto r = Save(home_, mode); !r) return r;
  std::lock_guard l(mu_);
  // Setting the same mode again decides anew but leaves the stamp alone.
  if (mode_ != mode) ++stamp_;
  mode_ = mode;
  applyLocked();
  return {};
}

void AwakeControl::Apply() {
  std::lock_guard l(mu_);
  applyLocked();
}

void AwakeControl::applyLocked() {
  if (!keeper_) return;
  bool want = false;
  // states_ runs under mu_, so it must not call back into this control: the mutex is not
  // recursive.
  if (!ended_ && mode_ != "off" && states_) want = Wanted(mode_, states_());
  keeper_->Want(want);
}

void AwakeControl::Watch(std::stop_token stop, const std::shared_ptr<stream::Queue>& changes) {
  {
    // Closing the queue wakes Next at once. If stop was already asked, the callback runs right
    // here.
    std::stop_callback wake(stop, [&] { changes->close(); });
    while (!stop.stop_requested()) {
      if (changes->Next(std::chrono::hours(1))) {
        Apply();
        continue;
      }
      // Next also comes back empty after a quiet hour; only a closed queue ends the loop.
      if (changes->Closed()) break;
    }
  }
  if (!stop.stop_requested()) return;
  std::lock_guard l(mu_);
  // Set under the lock, so a later Apply or SetMode finds it and asks for no hold.
  ended_ = true;
  applyLocked();
}

nlohmann::ordered_json AwakeControl::Info() {
  base::wire::AwakeInfo info{.mode = Mode()};
  for (auto m : kModes) info.modes.emplace_back(m);
  info.holding = keeper_ ? keeper_->Holding() : false;
  info.can = keeper_ ? keeper_->Possible() : false;
  return base::records::write(info);
}

uint64_t AwakeControl::Stamp() {
  // Asked outside the control's lock: the keeper may try a hold. Both only
  // grow, so their sum moves when either does.
  uint64_t kept = keeper_ ? keeper_->Stamp() : 0;
  std::lock_guard l(mu_);
  return stamp_ + kept;
}

bool AwakeControl::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  auto answer = [&](int status, const nlohmann::ordered_json& j) {
    if (status == 200) w.header().set("cache-control", "no-store");
    api::writeOrderedJSON(w, status, j);
  };
  const api::ServeHow how{
      .miss = api::PlainMiss,
      .body =
          [](const api::Request& r) {
            // A body that is too long becomes null, which yields no valid mode and so a 400.
            return r.body.size() <= kMaxBody ? api::ParseBody(r.body) : nlohmann::json();
          },
  };
  return api::Serve(
      w, r, how,
      api::on(routes::awake, [&](api::ResponseWriter&, api::Request&) { answer(200, Info()); }),
      api::on_loose(routes::awake_set,
                    [&](api::ResponseWriter& w, api::Request&, const base::wire::AwakeAsk& ask) {
                      const std::string& mode = ask.mode;
                      if (!IsMode(mode)) {
                        api::writeError(w, 400, "mode must be one of " + modeList());
                        return;
                      }
                      // "off" is exempt, so a saved mode can be cleared on such a machine.
                      if (keeper_ && mode != "off" && !keeper_->Possible()) {
                        api::writeError(w, 409, "this machine has no way to stay awake");
                        return;
                      }
                      if (auto s = SetMode(mode); !s) {
                        api::writeError(w, 500, s.error().text());
                        return;
                      }
                      answer(200, Info());
                    }));
}

}  // namespace qv::awake
