/*
 * Gathers the events of one or more runs and prints them as a readable list or as JSON.
 * orchHistory checks the limit and settles which runs are meant; for JSON it hands them to
 * orch::HistoryOf, and for text it calls historyEvents to merge, sort and cut the events and
 * historyText to lay them out. historyText takes the clock, the zone and the lookup of objectives
 * as arguments, so it reads no files itself. What it returns has passed through
 * base::runes::printable as a whole.
 */
#include "qv/cli/orch/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"
#include "qv/orch/history.h"
#include "qv/orch/store.h"

namespace qv::cli {

namespace {

constexpr const char* kHistoryUsage =
    "qv orch history [--run r-…] [--all] [--limit N] [--json]\n"
    "  what was handed to whom, and when; whether it went in; who finished and who was told";

// "03-14 09:05:07" in local time.
std::string rowTime(int64_t ms) {
  // The division drops the milliseconds: 1773479107999 shows the same second as 1773479107000.
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m-%d %H:%M:%S", &tm);
  return buf;
}

// Padded on the right to n characters, as people count them.
std::string padRight(std::string s, size_t n) {
  // Bytes would misalign the column: "send ✗" is 8 bytes but 6 characters, so at width 9 it gets
  // three spaces. Text already that wide is returned uncut.
  size_t have = static_cast<size_t>(base::utf8_count(s));
  if (have < n) s.append(n - have, ' ');
  return s;
}

// The result is empty only when both parts are, which historyText relies on to fall back to
// another sender.
std::string side(const std::string& name, const std::string& pane) {
  if (name.empty()) return pane;
  return name + " " + pane;
}

}  // namespace

std::string idleWhat(const orch::Event& e, const orch::NowIn& now) {
  std::string what;
  if (e.StopReason == "error") {
    what = "stopped on an error";
  } else if (e.StopReason == "_limit") {
    what = "stopped at its usage limit";
    // The time is left out when orch::ResetsLine has none to give, so the sentence still reads
    // whole.
    if (std::string until = orch::ResetsLine(e.ResetsAt, now); !until.empty())
      what += " until " + until;
  } else if (e.StopReason == "cancelled") {
    what = "was interrupted at its pane";
  } else {
    // Every other stop reason ends up here, an empty one included.
    what = "ended its turn without qv worker done";
  }
  if (!e.Why.empty()) what += ": " + e.Why;
  return what;
}

std::string historyLabel(const orch::Event& e) {
  if (e.Kind == "delivered") return "told";
  // OK is optional: one that is not set says nothing about failure and gets no mark, only an
  // explicit false does.
  if (e.OK && !*e.OK) return e.Kind + " ✗";
  return e.Kind;
}

std::vector<orch::Event> historyEvents(const std::vector<std::string>& runs, int limit) {
  std::vector<orch::Event> events;
  for (const auto& r : runs) {
    auto got = orch::ReadEvents(r);
    events.insert(events.end(), std::make_move_iterator(got.begin()),
                  std::make_move_iterator(got.end()));
  }
  // Events with equal times keep the order in which their runs were read, so the list does not
  // change from one call to the next.
  std::stable_sort(events.begin(), events.end(),
                   [](const orch::Event& a, const orch::Event& b) { return a.TS < b.TS; });
  // The cut comes after the merge, so the limit counts events over all the runs together: 2 of 4
  // drops the two oldest. Zero or less keeps everything.
  if (limit > 0 && static_cast<size_t>(limit) < events.size())
    events.erase(events.begin(), events.end() - limit);
  return events;
}

std::string historyText(const std::vector<orch::Event>& events,
                        const std::function<std::string(const std::string&)>& objective,
                        const orch::NowIn& now) {
  if (events.empty()) return "  nothing yet\n";
  // Names by pane alone, the later event's winning.
  std::map<std::string, std::string> names;
  // All events are read for names before a row is written, so an early row can show a name that
  // only a later event gives.
  for (const auto& e : events) {
    if (!e.FromName.empty()) names[e.From] = e.FromName;
    if (!e.ToName.empty()) names[e.To] = e.ToName;
  }
  auto nameOf = [&](const std::string& given, const std::string& pane) {
    if (!given.empty()) return given;
    auto it = names.find(pane);
    return it == names.end() ? std::string() : it->second;
  };
  std::string out;
  std::string lastRun;
  bool first = true;
  for (const auto& e : events) {
    // The flag makes the first event print its header even if its run is empty and so equals the
    // initial lastRun.
    if (first || e.Run != lastRun) {
      out += fmt::format("  {}  {}\n", e.Run, objective(e.Run));
      lastRun = e.Run;
      first = false;
    }
    std::string sender = side(nameOf(e.FromName, e.From), e.From);
    if (sender.empty()) sender = e.By;
    std::string recipient = side(nameOf(e.ToName, e.To), e.To);
    std::string what;
    if (e.Kind == "idle") {
      what = idleWhat(e, now);
    } else {
      what = e.Kind == "delivered" ? e.Text : e.Title;
      // Here the reason stands in front of the title, while idleWhat puts it behind.
      if (!e.Why.empty()) what = e.Why + "  " + what;
    }
    out += fmt::format("  {}  {} {} → {}  {}\n", rowTime(e.TS), padRight(historyLabel(e), 9),
                       sender, recipient, what);
  }
  // Names, titles and texts come from agents: nothing of theirs moves the cursor.
  return base::runes::printable(out, true);
}

int orchHistory(const Args& args, bool json) {
  int limit = 50;
  if (auto l = flagValue(args, "--limit")) {
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old value would look like a
    // failure. "50x" fails because end stops at the x, and the upper bound keeps the cast to int
    // exact.
    errno = 0;
    long long n = std::strtoll(l->c_str(), &end, 10);
    if (l->empty() || *end != '\0' || errno != 0 || n < 1 || n > INT32_MAX)
      die(json, nlohmann::json::object(), kHistoryUsage);
    limit = static_cast<int>(n);
  }
  std::vector<std::string> runs;
  if (auto r = flagValue(args, "--run")) {
    runs.push_back(*r);
  } else {
    // A named run comes first, then the run of this pane, then the runs of the last 720 hours,
    // which is 30 days. A pane without a run falls through to those as well.
    const char* pane = std::getenv("TMUX_PANE");
    if (pane && *pane && !hasFlag(args, "--all"))
      if (std::string r = firstRun("", pane); !r.empty()) runs.push_back(r);
    if (runs.empty()) runs = orch::RecentRuns(std::chrono::hours(720));
  }
  if (json) {
    printJSON(orch::toJSON(orch::HistoryOf(runs, limit), true));
    return 0;
  }
  std::map<std::string, std::string> objectives;
  // Headers repeat when runs interleave, so each objective is loaded once and kept. A run that
  // cannot be loaded is kept as empty and is not tried again.
  auto objective = [&](const std::string& run) {
    auto it = objectives.find(run);
    if (it != objectives.end()) return it->second;
    auto r = orch::Load(run);
    return objectives[run] = r ? r->Objective : "";
  };
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string text =
      historyText(historyEvents(runs, limit), objective, orch::NowIn{now, orch::Zone::Local()});
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace qv::cli
