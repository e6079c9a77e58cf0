#include "qv/orch/briefs.h"

#include <atomic>
#include <memory>
#include <set>

#include "base/runes.h"
#include "qv/orch/adopter.h"
#include "qv/orch/ids.h"
#include "qv/orch/owned_tasks.h"

namespace qv::orch {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kNothing = " Nothing to do now.";
constexpr auto kBriefLook = 30s;

}  // namespace

bool atRest(const std::string& state) {
  return state == "done" || state == "idle";
}

bool Briefs::Pass(const base::Context& ctx) {
  const AdoptOptions& o = a_.o_;
  if (!o.Panes || !o.Agents) return false;
  // An adoption marks its worker as asked for a brief before it tells it
  // that it was adopted: the two happen under this lock, so the request for
  // a brief never reaches the agent before the news it is about.
  std::lock_guard lock(a_.mu_);
  auto out = a_.frame().tmux(
      ctx, {"list-panes", "-a", "-F",
            "#{pane_id}\t#{@qv-brief-state}\t#{@qv-brief-sent}\t#{@qv-in-run}\t#{@qv-"
            "tell-later}"});
  if (!out) return true;
  bool waiting = false;
  std::set<std::string> seen;
  size_t start = 0;
  const std::string& s = *out;
  while (start < s.size() && !ctx.done()) {
    size_t nl = s.find('\n', start);
    std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? s.size() : nl + 1;
    std::vector<std::string> f;
    size_t from = 0;
    while (f.size() < 4) {
      size_t tab = line.find('\t', from);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    if (f.size() < 4) continue;
    f.push_back(line.substr(from));
    if (!IsPane(f[0]) || !seen.insert(f[0]).second) continue;
    bool ask = f[1] == "asked" && f[2].empty();
    std::string tell(base::runes::trim(f[4]));
    if (!ask && tell.empty()) continue;
    waiting = true;
    if (!atRest(o.Panes->State(f[0]).first)) continue;
    std::string msg;
    if (!tell.empty()) {
      msg = tell;
      if (msg.ends_with(kNothing)) msg.resize(msg.size() - kNothing.size());
    }
    if (ask) {
      if (!msg.empty()) msg += ' ';
      msg +=
          "[qv] Not a new task. Before you go on, leave what you have done so far and what you "
          "are doing now, in five lines or fewer.";
      if (!f[3].empty()) msg += " Your team's work goes in it too.";
      msg +=
          " Run: qv worker brief --summary \"<the five lines>\". Then carry on with what you were "
          "doing.";
    }
    auto [status, answer] = o.Agents->Deliver(ctx, f[0], msg);
    if (status != 200) continue;
    if (!tell.empty()) a_.frame().clear(ctx, f[0], {"@qv-tell-later"});
    if (ask) (void)a_.frame().set(ctx, f[0], {"@qv-brief-sent", std::to_string(NowSeconds())});
  }
  // A pass cut short leaves the rest for the next.
  return waiting || start < s.size();
}

void Briefs::Run(std::stop_token stop) {
  bool waiting = true;  // the first pass finds what an earlier share left
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Nothing waits: the next pass comes when a brief or a message is
      // asked for here, or with the slow look for what comes another way.
      if (!waiting && !wake_.wait_for(lock, stop, kBriefLook, [this] { return asked_; }) &&
          stop.stop_requested())
        return;
      asked_ = false;
    }
    if (!Pause(stop, 3s)) return;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::stop_callback cb(stop, [cancelled] { cancelled->store(true); });
    base::Context ctx{base::Context::Clock::now() + 60s, cancelled};
    waiting = Pass(ctx);
  }
}

void Briefs::Asked(const std::vector<std::string>& pairs) {
  bool asked = false;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    asked = asked || pairs[i] == "@qv-tell-later" ||
            (pairs[i] == "@qv-brief-state" && pairs[i + 1] == "asked");
  if (!asked) return;
  {
    std::lock_guard lock(mu_);
    asked_ = true;
  }
  wake_.notify_all();
}

}  // namespace qv::orch
