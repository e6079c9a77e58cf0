// What every operation and route of the service shares: the answer and
// error forms, typing into panes, reading and writing pane options, the pane
// table, and calls to the shares of other machines.
#include "qv/orch/frame.h"

#include <mutex>
#include <thread>

#include "base/runes.h"
#include "base/wire/error.h"
#include "qv/orch/adopter.h"
#include "qv/orch/briefs.h"
#include "qv/orch/ids.h"
#include "qv/orch/wire.h"

namespace qv::orch {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

ojson AdoptResult::reply() const {
  ojson j = base::records::write(base::wire::OkAnswer{});
  base::records::write_into(j, *this);
  return j;
}

AdoptError tooDeep() {
  return {409, "too-deep",
          "too deep: within a team workers go at most 2 levels below its coordinator, and the "
          "whole chain of agents handing work down is at most 4 long"};
}

void writeJSON(api::ResponseWriter& w, int status, const ojson& value) {
  api::writeOrderedJSON(w, status, value, {"cache-control", "no-store"});
}

void writeRefusal(api::ResponseWriter& w, const AdoptError& e) {
  writeJSON(w, e.Status, base::records::write(base::wire::OrchRefusal{e.Msg, e.Reason}));
}

void writeFail(api::ResponseWriter& w, int status, const std::string& error,
               const std::string& reason) {
  writeJSON(w, status, base::records::write(base::wire::ErrorAnswer{error, reason}));
}

void writeAdopt(api::ResponseWriter& w, const Outcome<AdoptResult>& res) {
  if (!res) return writeRefusal(w, res.error());
  writeJSON(w, 200, res->reply());
}

std::string machineLabel(const AdoptOptions& o, const std::string& slug) {
  if (!o.Elsewhere || slug.empty()) return slug;
  std::string name = o.Elsewhere->MachineName(slug);
  if (name.empty() || name == slug) return slug;
  return name + " (" + slug + ")";
}

bool askedByParent(const api::Request& r, const Pane& row) {
  std::string from = r.headers.get("X-Qv-From");
  // Without a machine named, only this machine's own request (its token
  // check passed) counts as the parent's.
  if (from.empty()) return api::ByToken(r);
  return row.Parent.starts_with(from + "/");
}

base::Result<Pane> Frame::remotePane(const base::Context& ctx, const std::string& id) {
  auto t = panes(ctx);
  if (!t) return base::fail(t.error());
  auto it = t->find(id);
  if (it == t->end()) return base::fail(base::ErrorKind::NotFound, "no pane " + id);
  if (it->second.Role != "worker" || !IsRemoteWorker(it->second.Parent))
    return base::fail(id + " is not a worker for another machine");
  return it->second;
}

base::Result<std::string> Frame::tmux(const base::Context& ctx,
                                      const std::vector<std::string>& words) {
  if (!o_.Panes) return base::fail("no tmux");
  return o_.Panes->Tmux(ctx, words);
}

std::string Frame::tmuxOpt(const base::Context& ctx, const std::string& pane,
                           const std::string& option) {
  auto out = tmux(ctx, {"show-options", "-pqv", "-t", pane, option});
  return out ? std::string(base::runes::trim(*out)) : std::string();
}

base::Result<PaneTable> Frame::panes(const base::Context& ctx) {
  auto out = tmux(ctx, {"list-panes", "-a", "-F", std::string(kPaneFormat)});
  if (!out) return base::fail(out.error());
  return parsePanes(*out);
}

Outcome<PaneTable> Frame::panesOrRefuse(const base::Context& ctx) {
  auto t = panes(ctx);
  if (!t) return refuse(502, "tmux", "tmux: " + t.error().text());
  return std::move(*t);
}

base::Status Frame::set(const base::Context& ctx, const std::string& pane,
                        const std::vector<std::string>& pairs) {
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    auto r = tmux(ctx, {"set-option", "-p", "-t", pane, pairs[i], pairs[i + 1]});
    if (!r) return base::fail("set " + pairs[i] + " on " + pane + ": " + r.error().text());
  }
  briefs_.Asked(pairs);
  return {};
}

void Frame::clear(const base::Context& ctx, const std::string& pane,
                  const std::vector<std::string>& options) {
  for (const auto& opt : options) (void)tmux(ctx, {"set-option", "-pu", "-t", pane, opt});
}

std::map<std::string, std::string> Frame::tellBoth(const base::Context& ctx, const std::string& a,
                                                   const std::string& textA, const std::string& b,
                                                   const std::string& textB) {
  std::map<std::string, std::string> told;
  if (!o_.Agents) return told;
  std::mutex mu;
  auto one = [&](const std::string& pane, const std::string& text) {
    auto [status, answer] = o_.Agents->Deliver(ctx.within(45s), pane, text);
    std::string how;
    if (status == 200) {
      how = "ok";
    } else if (const auto& reason = base::records::text_at(answer, "reason"); !reason.empty()) {
      how = reason;
    } else if (const auto& error = base::records::text_at(answer, "error"); !error.empty()) {
      how = error;
    } else {
      how = std::to_string(status);
    }
    std::lock_guard lock(mu);
    told[pane] = how;
  };
  {
    std::vector<std::jthread> tasks;
    if (!a.empty()) tasks.emplace_back([&] { one(a, textA); });
    if (!b.empty()) tasks.emplace_back([&] { one(b, textB); });
  }  // both joined here
  return told;
}

Outcome<nlohmann::json> Frame::remoteCall(const base::Context& ctx, const std::string& machine,
                                          const std::string& method, const std::string& path,
                                          const std::optional<nlohmann::json>& body) {
  std::string self = o_.Elsewhere ? o_.Elsewhere->Self() : "";
  if (self.empty())
    return refuse(501, "no-account",
                  "this machine is not on an account, so it cannot reach other machines (qv "
                  "login)");
  auto [status, raw, err] = o_.Elsewhere->Remote(ctx, machine, method, path, body);
  if (!err.message().empty() || err.cause())
    return refuse(502, "unreachable", "could not reach " + machine + ": " + err.text());
  nlohmann::json answer = nlohmann::json::parse(raw, nullptr, false);
  if (status == 200) return answer.is_discarded() ? nlohmann::json() : answer;
  const std::string &error = base::records::text_at(answer, "error"),
                    &reason = base::records::text_at(answer, "reason");
  // An older qv answers a worker route with its catch-all 404 ("not found"),
  // no reason; a current one's 404 for a missing pane gives no reason either
  // (the read route) but names the pane. Only the answer's text tells the two
  // apart, so it is read here, where the peer's answer comes in.
  if (status == 404 && reason.empty() && error.find("pane") == std::string::npos)
    return refuse(
        501, "too-old",
        machine + "'s qv does not take workers from other machines yet: qv upgrade there");
  if (reason == "not-accepting")
    return refuse(403, "not-accepting",
                  machine +
                      " does not take workers from other machines. On it: qv orch "
                      "accept-remote on");
  return refuse(status, reason.empty() ? "remote" : reason,
                machine + ": " + (error.empty() ? "HTTP " + std::to_string(status) : error));
}

}  // namespace qv::orch
