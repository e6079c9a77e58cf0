// Plan limits with the guard's verdicts, and the machine's load.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>

#include "qv/ui/draw.h"
#include "qv/ui/views.h"

namespace qv::ui {

namespace {

// Turns the app's current snapshot into table rows for two screens, one of plan limits and one of
// machine load. Each call to rows reads app.snap afresh and the views keep no state of their own,
// so a guard switched by key shows only once the snapshot says so. Warning colours come from fixed
// steps on the raw percentage, while the text beside them is rounded separately. The classes sit
// in an unnamed namespace, so other code gets them through the two factory functions at the end.
class UsageView : public View {
 public:
  std::string title() const override { return "Usage"; }
  std::string scope() const override { return "plan limits"; }
  std::vector<std::string> header() const override {
    return {"AGENT", "PLAN", "ACCOUNT", "LIMIT", "USED", "GAUGE", "RESETS", "GUARD"};
  }
  std::vector<Hint> hints() const override { return {{"g", "guard on/off"}}; }
  bool takesG() const override { return true; }
  std::vector<Row> rows(App& app) override {
    const Usage& u = app.snap.usage;
    std::map<std::string, std::string> guard;
    // While the guard is off, every agent listed here reads "off", whatever verdict is stored for
    // it. An agent the guard does not list stays out of the map and gets an empty cell.
    for (const auto& g : u.guardAgents) guard[g.agent] = u.guardOn ? g.state : "off";
    int64_t now = nowMs();
    std::vector<Row> out;
    for (const auto& a : u.agents) {
      std::string account = a.accountLabel.value_or("");
      std::string g = guard.count(a.agent) ? guard[a.agent] : "";
      if (a.windows.empty()) {
        // An agent without windows still gets one row: its state text takes the LIMIT column, the
        // figures stay empty and the id is the bare agent name.
        out.push_back({a.agent, {a.agent, a.plan, account, a.state, "", "", "", g}, 245});
        continue;
      }
      for (const auto& w : a.windows) {
        // The unrounded value is compared: 94.9 prints as 95% but stays 214, and 95 itself turns
        // 203.
        int colour = w.usedPercent >= 95 ? 203 : w.usedPercent >= 80 ? 214 : 51;
        out.push_back(
            {a.agent + "/" + w.id,
             {a.agent, a.plan, account, limitName(w), fmt::format("{:.0f}%", w.usedPercent),
              gaugeText(20, w.usedPercent), resets(w.resetsAt, now), g},
             colour});
      }
    }
    return out;
  }
  bool key(App& app, const std::string& k, const Row*) override {
    if (k != "g") return false;
    // The direction comes from the snapshot, not from a flag held by the view.
    if (app.snap.usage.guardOn)
      app.runQuiet("usage guard off", {"usage", "guard", "off"});
    else
      app.runQuiet("usage guard on", {"usage", "guard", "on"});
    return true;
  }
};

class TopView : public View {
 public:
  std::string title() const override { return "Top"; }
  std::string scope() const override { return "last 10 minutes"; }
  std::vector<std::string> header() const override {
    return {"METRIC", "NOW", "AVG", "MAX", "TREND"};
  }
  std::vector<Hint> hints() const override { return {}; }
  std::vector<Row> rows(App& app) override {
    const Metrics& m = app.snap.metrics;
    std::vector<Row> out;
    // Without this return the loop below would call back() on an empty vector and divide by a size
    // of 0.
    if (m.samples.empty()) return out;
    using Fmt = std::function<std::string(double)>;
    Fmt percent = [](double v) { return fmt::format("{:.0f}%", v); };
    Fmt load = [](double v) { return fmt::format("{:.2f}", v); };
    Fmt bytes = [](double v) { return gib(static_cast<int64_t>(v)); };
    Fmt count = [](double v) { return fmt::format("{:.0f}", v); };
    struct Series {
      std::string name;
      std::function<double(const Sample&)> value;
      // Passed to spark as the scale; 100 also lets the row take a warning colour, while 0 keeps
      // it at 51 whatever the value.
      double ceiling;
      Fmt format;
    };
    const double mem = static_cast<double>(m.memTotal), swap = static_cast<double>(m.swapTotal);
    const Series series[] = {
        {"CPU", [](const Sample& s) { return s.cpu; }, 100, percent},
        {fmt::format("Load ({} cores)", m.cpus), [](const Sample& s) { return s.load1; }, 0, load},
        {"Memory of " + gib(m.memTotal),
         [mem](const Sample& s) { return pct(static_cast<double>(s.memUsed), mem); }, 100, percent},
        {"Swap of " + gib(m.swapTotal),
         [swap](const Sample& s) { return pct(static_cast<double>(s.swapUsed), swap); }, 100,
         percent},
        {"qv and its terminals: CPU", [](const Sample& s) { return s.qvCpu; }, 0, percent},
        {"qv and its terminals: memory",
         [](const Sample& s) { return static_cast<double>(s.qvRss); }, 0, bytes},
        {"qv and its terminals: processes",
         [](const Sample& s) { return static_cast<double>(s.qvProcs); }, 0, count},
    };
    for (const auto& se : series) {
      std::vector<double> v;
      v.reserve(m.samples.size());
      for (const auto& s : m.samples) v.push_back(se.value(s));
      double sum = 0, mx = 0;
      for (double x : v) {
        sum += x;
        mx = std::max(mx, x);
      }
      int colour = 51;
      // Only the newest sample sets the colour: 69 samples of 1 and a last one of 91 give 203,
      // with 91% now, 2% on average and 91% at most.
      if (se.ceiling == 100) colour = v.back() >= 90 ? 203 : v.back() >= 75 ? 214 : 51;
      out.push_back({se.name,
                     {se.name, se.format(v.back()), se.format(sum / static_cast<double>(v.size())),
                      se.format(mx), spark(v, 60, se.ceiling)},
                     colour});
    }
    return out;
  }
  bool key(App&, const std::string&, const Row*) override { return false; }
};

}  // namespace

std::shared_ptr<View> makeUsageView() {
  return std::make_shared<UsageView>();
}
std::shared_ptr<View> makeTopView() {
  return std::make_shared<TopView>();
}

}  // namespace qv::ui
