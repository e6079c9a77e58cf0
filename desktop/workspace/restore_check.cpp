/*
 * Asks several machines at once which sessions they hold, then cuts saved tabs down to the panes
 * that still have one. restore_check_task starts one detached coroutine per machine; these report
 * into a shared, mutex-guarded Race, which the task polls until all have ended or the limit
 * passes. Its result feeds plain synchronous functions that rename, list and prune saved panes.
 * follow_saved_sessions has to run before ended_saved_sessions and the pruning, since those match
 * by name and would take a renamed session for an ended one. A machine that gave no answer is
 * absent from live_sessions, so its panes pass through unchanged.
 */
#include "desktop/workspace/restore_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/share/restore_calls.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/workspace/tab_kind.h"

namespace desktop::workspace {

namespace {

constexpr const char* kCheckLog = "quorvel_terminal::workspace::restore_check";

// Held by shared_ptr in the waiting task and in each check, so a check that outlives the task
// still has somewhere to report. The other fields are read and written with mu held.
struct Race {
  std::mutex mu;
  std::vector<RestoreCheck> answered;
  // Counts failures as well as answers, so a machine that refuses quickly does not make the task
  // wait for the limit.
  size_t ended = 0;
  bool closed = false;  // the limit passed: later answers are dropped
};

// Takes its arguments by value: the coroutine is detached and can still run after
// restore_check_task has returned, when references into `wanted` would dangle.
boost::asio::awaitable<void> one_check(std::shared_ptr<Race> race, terminal::Connector connector,
                                       SavedTarget target) {
  std::optional<RestoreCheck> got;
  // Formatted before target is moved into the fetch, because the warnings below still need it.
  std::string machine = fmt_tab_target(target);
  try {
    auto op = fetch_pending_restore(std::move(connector), std::move(target));
    auto r = co_await std::move(op);
    if (r)
      got = std::move(*r);
    else
      base::log::warn(kCheckLog, "restore check: {}: {}", machine, r.error().text());
  } catch (const std::exception& e) {
    // A fault of one machine's check leaves the others alone.
    base::log::warn(kCheckLog, "restore check: {}: {}", machine, e.what());
  }
  // Reached after an answer, an error result or a std::exception alike. The lock comes after the
  // last co_await, so it is not held across a suspension.
  std::lock_guard lock(race->mu);
  ++race->ended;
  if (got && !race->closed) race->answered.push_back(std::move(*got));
}

// Merges a layout into `out`: a known machine gains the name, a new one is appended, so machines
// keep the order in which they first appear and the set absorbs repeated names.
void add_leaves(const SavedNode& node, SessionsByMachine& out) {
  if (const auto* leaf = std::get_if<SavedLeaf>(&node.v)) {
    for (auto& m : out)
      if (m.target == leaf->target) {
        m.names.insert(leaf->session);
        return;
      }
    out.push_back({leaf->target, {leaf->session}});
    return;
  }
  for (const auto& kid : std::get<SavedSplit>(node.v).kids) add_leaves(kid, out);
}

}  // namespace

// Only the connector and the session list can turn the result into an error. Once the list is
// read, the early returns hand back a success whose pending part is still empty.
boost::asio::awaitable<base::Result<RestoreCheck>> fetch_pending_restore(
    terminal::Connector connector, SavedTarget target) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  RestoreCheck out{std::move(target), {}, {}};
  auto sessions_op = core::get_sessions(*c);
  auto sessions = co_await std::move(sessions_op);
  if (!sessions) co_return std::unexpected(sessions.error());
  for (const auto& s : *sessions) out.session_names.insert(s.name);
  out.sessions = std::move(*sessions);
  auto version_op = core::get_version(*c);
  auto version = co_await std::move(version_op);
  if (!version) co_return out;
  // Asked once: a failure counts as nothing waiting.
  auto ask = core::ask_pending_restore(*c, *version, std::chrono::milliseconds(0));
  auto pending = co_await std::move(ask);
  if (!pending) co_return out;
  out.pending = std::move(*pending);
  // Sessions waiting in the snapshot count as present, so their panes are not pruned: a list of
  // "main" and a snapshot of "main" and "gone" give {gone, main}.
  if (out.pending.pending)
    for (const auto& name : out.pending.pending->sessions) out.session_names.insert(name);
  co_return out;
}

boost::asio::awaitable<RestoreCheckResult> restore_check_task(
    SessionsByMachine wanted, std::function<terminal::Connector(const SavedTarget&)> connector_for,
    std::chrono::milliseconds limit) {
  RestoreCheckResult result;
  result.asked = wanted;
  if (wanted.empty()) co_return result;
  auto race = std::make_shared<Race>();
  auto executor = co_await boost::asio::this_coro::executor;
  for (const auto& m : wanted) {
    auto check = one_check(race, connector_for(m.target), m.target);
    // The handler has nothing to pass on, as answers travel through race.
    boost::asio::co_spawn(executor, std::move(check), [](std::exception_ptr) {});
  }
  // One deadline serves all machines, since their checks run side by side.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      // This inner scope frees mu before the pause below, so that checks can report while the task
      // sleeps.
      std::lock_guard lock(race->mu);
      if (race->ended == wanted.size()) break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Pauses for 10 ms at most, and less near the end: with 4 ms left it sleeps 4 ms.
    auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10),
                                                              deadline - now);
    auto pause = core::sleep_for(step);
    co_await std::move(pause);
  }
  std::lock_guard lock(race->mu);
  // Closing and taking the answers under one lock leaves no gap: a check has either added its
  // answer before the move or finds closed set.
  race->closed = true;
  result.answered = std::move(race->answered);
  for (const auto& m : wanted) {
    auto it = std::find_if(result.answered.begin(), result.answered.end(),
                           [&](const RestoreCheck& a) { return a.target == m.target; });
    // A check that failed early lands here too, not just one that ran out of time.
    if (it == result.answered.end())
      base::log::info(kCheckLog, "restore check: {} kept its tabs: no answer within {} ms",
                      fmt_tab_target(m.target), limit.count());
    else
      base::log::info(kCheckLog, "restore check: {}: {} sessions, {}", fmt_tab_target(m.target),
                      it->session_names.size(),
                      it->pending.pending     ? "snapshot " + it->pending.pending->id + " waits"
                      : it->pending.restoring ? "restoring"
                                              : "nothing waits");
  }
  co_return result;
}

SessionsByMachine sessions_of_saved(const SavedTabs& saved) {
  SessionsByMachine out;
  for (const auto& tab : saved.tabs)
    if (const auto* term = std::get_if<SavedTermTab>(&tab)) add_leaves(term->root, out);
  return out;
}

SessionsByMachine live_sessions(const RestoreCheckResult& result) {
  SessionsByMachine out;
  for (const auto& a : result.answered) out.push_back({a.target, a.session_names});
  return out;
}

namespace {

// Visits leaves depth first in the order of the kids, and hands them over mutable so that f can
// rewrite them.
template <class F>
void each_leaf(SavedNode& node, const F& f) {
  if (auto* leaf = std::get_if<SavedLeaf>(&node.v)) {
    f(*leaf);
    return;
  }
  for (auto& kid : std::get<SavedSplit>(node.v).kids) each_leaf(kid, f);
}

template <class F>
void each_saved_leaf(SavedTabs& saved, const F& f) {
  for (auto& tab : saved.tabs)
    if (auto* term = std::get_if<SavedTermTab>(&tab)) each_leaf(term->root, f);
}

}  // namespace

void follow_saved_sessions(SavedTabs& saved, const RestoreCheckResult& result) {
  each_saved_leaf(saved, [&](SavedLeaf& leaf) {
    for (const auto& a : result.answered) {
      if (a.target != leaf.target) continue;
      const records::SessionInfo* now = find_session(a.sessions, leaf.identity);
      if (now && now->name != leaf.session) {
        base::log::info(kCheckLog, "restore check: {}: session {} is now {}",
                        fmt_tab_target(leaf.target), leaf.session, now->name);
        leaf.session = now->name;
      }
    }
  });
}

std::vector<std::string> ended_saved_sessions(const SavedTabs& saved,
                                              const SessionsByMachine& live) {
  std::vector<std::string> out;
  // The walk needs a mutable SavedTabs, so it runs over a copy.
  SavedTabs copy = saved;
  each_saved_leaf(copy, [&](SavedLeaf& leaf) {
    for (const auto& m : live) {
      if (m.target != leaf.target || m.names.count(leaf.session)) continue;
      std::string name = leaf.session;
      // Prefixed before the duplicate test, so a local "work" and a remote "work" stay two
      // entries.
      if (const auto* remote = std::get_if<RemoteTarget>(&leaf.target))
        name = fmt::format("{}{}{}", remote->name, records::kTitleArrow, name);
      if (std::ranges::find(out, name) == out.end()) out.push_back(std::move(name));
    }
  });
  return out;
}

std::optional<std::string> ended_sessions_note(const std::vector<std::string>& ended) {
  if (ended.empty()) return std::nullopt;
  std::string names;
  for (size_t i = 0; i < ended.size(); ++i) {
    // Three names a, b, c become "a, b and c": the last one gets " and ", the ones between a
    // comma.
    if (i > 0) names += i + 1 == ended.size() ? " and " : ", ";
    names += ended[i];
  }
  return ended.size() == 1
             ? fmt::format("The session {} has ended; its pane was not reopened", names)
             : fmt::format("The sessions {} have ended; their panes were not reopened", names);
}

std::optional<SavedNode> prune_saved_layout(const SavedNode& node, const SessionsByMachine& live) {
  if (const auto* leaf = std::get_if<SavedLeaf>(&node.v)) {
    for (const auto& m : live)
      if (m.target == leaf->target)
        return m.names.count(leaf->session) ? std::optional<SavedNode>(node) : std::nullopt;
    return node;  // a machine that did not answer keeps its panes
  }
  const auto& split = std::get<SavedSplit>(node.v);
  SavedSplit kept{split.row, {}, {}};
  for (size_t i = 0; i < split.kids.size(); ++i) {
    auto kid = prune_saved_layout(split.kids[i], live);
    if (!kid) continue;
    kept.kids.push_back(std::move(*kid));
    // Saved sizes can be fewer than the kids; a missing one counts as 0, which keeps both vectors
    // the same length.
    kept.sizes.push_back(i < split.sizes.size() ? split.sizes[i] : 0.0f);
  }
  if (kept.kids.empty()) return std::nullopt;
  if (kept.kids.size() == 1) return std::move(kept.kids.front());
  // Kids 0.2 and 0.3 left of {0.2, 0.3, 0.5} sum to 0.5 and become 0.4 and 0.6. A sum that is
  // zero, negative, infinite or NaN gives equal shares instead.
  if (kept.kids.size() != split.kids.size()) {
    float sum = 0;
    for (float s : kept.sizes) sum += s;
    for (float& s : kept.sizes)
      s = std::isfinite(sum) && sum > 0 ? s / sum : 1.0f / static_cast<float>(kept.sizes.size());
  }
  return SavedNode{std::move(kept)};
}

SavedTabs prune_saved_tabs(SavedTabs saved, const SessionsByMachine& live) {
  SavedTabs out;
  std::optional<uint64_t> followed;
  for (size_t i = 0; i < saved.tabs.size(); ++i) {
    auto& tab = saved.tabs[i];
    if (auto* term = std::get_if<SavedTermTab>(&tab)) {
      auto root = prune_saved_layout(term->root, live);
      if (!root) continue;
      term->root = std::move(*root);
    }
    // The size before the push is the index this tab is about to get.
    if (saved.active == i) followed = out.tabs.size();
    out.tabs.push_back(std::move(tab));
  }
  // Returns with active unset, and keeps the size() - 1 below from wrapping around at zero.
  if (out.tabs.empty()) return out;
  out.active =
      followed ? *followed : std::min<uint64_t>(saved.active.value_or(0), out.tabs.size() - 1);
  return out;
}

// Takes the result by value so that the snapshots can be moved out of it.
std::vector<std::pair<SavedTarget, records::PendingInfo>> waiting_snapshots(
    RestoreCheckResult result) {
  std::vector<std::pair<SavedTarget, records::PendingInfo>> out;
  for (auto& a : result.answered)
    if (a.pending.pending) out.emplace_back(a.target, std::move(*a.pending.pending));
  return out;
}

}  // namespace desktop::workspace
