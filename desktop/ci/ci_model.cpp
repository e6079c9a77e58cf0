/*
 * Turns CI board records into the ordering, labels, chips and links a view can show, and into poll
 * delays. Selection starts in ci_job_order, whose indices feed both first_ci_workflow and
 * ci_run_summaries; the latter builds chips for a run, measures them with ci_summary_width and
 * stops when the line is full. Other functions look up a group by pane, root and remote, or word
 * its state and owners. Timestamps are parsed into epoch seconds with overflow checks, while ages
 * and durations are formatted from plain second counts. Nothing is kept between calls, so results
 * depend on the arguments alone.
 */
#include "desktop/ci/ci_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "desktop/core/views/view_utils.h"

namespace desktop::ci {

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so the three-byte ellipsis
// counts as one. Widths built on this are in characters, not bytes.
size_t chars(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// Failed is deliberately outside this set: ci_job_chips folds settled jobs into counts, and a
// failed job has to keep its own chip although it has finished.
bool settled(CiState s) {
  return s == CiState::Passed || s == CiState::Neutral || s == CiState::Unknown;
}

}  // namespace

// Returns indices into board.workflows, leaving out workflows without a run, so callers may
// dereference run for any index they get. Unfinished runs come first, then failed ones, then other
// completed ones; within a rank the greater createdAt wins, then the greater id.
std::vector<size_t> ci_job_order(const records::CiBoard& board) {
  std::vector<size_t> order;
  for (size_t i = 0; i < board.workflows.size(); ++i)
    if (board.workflows[i].run) order.push_back(i);
  auto rank = [&](size_t i) {
    const auto& run = *board.workflows[i].run;
    if (run.status != "completed") return 0;
    return core::ci_state(run.status, run.conclusion) == CiState::Failed ? 1 : 2;
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    const auto& x = *board.workflows[a].run;
    const auto& y = *board.workflows[b].run;
    if (x.createdAt != y.createdAt) return x.createdAt > y.createdAt;
    return x.id > y.id;
  });
  return order;
}

// The pointers refer into the group passed in, so they last only as long as it does and its
// workflows are not changed.
std::optional<std::pair<const records::CiWorkflow*, const records::CiRun*>> first_ci_workflow(
    const records::CiGroup& group) {
  auto order = ci_job_order(group.board);
  if (order.empty()) return std::nullopt;
  const auto& wf = group.board.workflows[order.front()];
  return std::make_pair(&wf, &*wf.run);
}

// One unfinished run on a readable GitHub board is enough for the 10 second pace. A null board,
// another state or another provider gets 60.
std::chrono::seconds ci_poll_interval(const records::CiBoard* board) {
  if (board && board->state == "ok" && board->provider == "github")
    for (const auto& wf : board->workflows)
      if (wf.run && wf.run->status != "completed") return std::chrono::seconds(10);
  return std::chrono::seconds(60);
}

// An empty result means the board was read and there is nothing to explain. An unrecognised state
// falls through to the same text as an unread one.
std::string ci_group_text(std::string_view state, std::string_view provider,
                          std::string_view detail) {
  if (state == "ok") return provider == "github" ? "" : "Not read";
  if (state == "error") return detail.empty() ? "Not read" : std::string(detail);
  if (state == "no-gh") return "gh is not installed on this machine";
  if (state == "no-auth") return "gh is not signed in";
  if (state == "not-github") return "Not a GitHub repository";
  if (state == "remote") return "On another machine";
  if (state == "archived") return "Archived on GitHub";
  if (state == "limited") return "GitHub rate limit, waiting";
  if (state == "loading") return "Loading\u2026";
  return "Not read";
}

// Keeps the order of first appearance and drops empty and repeated names: owners a, b, a give "a,
// b".
std::string ci_owner_names(const records::CiGroup& group) {
  std::vector<std::string> names;
  for (const auto& o : group.owners)
    if (!o.name.empty() && std::find(names.begin(), names.end(), o.name) == names.end())
      names.push_back(o.name);
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string ci_group_title(const records::CiGroup& group) {
  if (!group.project.empty()) return group.project;
  if (!group.machine.empty()) return group.machine;
  return ci_owner_names(group);
}

std::string ci_owner_lines(const records::CiGroup& group) {
  std::string out;
  for (const auto& o : group.owners) {
    if (!out.empty()) out += '\n';
    if (o.how == "remote")
      out += fmt::format("{}: {}", o.name, "on another machine");
    else if (o.how == "below")
      out += fmt::format("{}: {}", o.name, "one level below its folder");
    else if (o.how == "cwd")
      out += fmt::format("{}: {}", o.name, "works in it");
    else
      out += o.name;
  }
  return out;
}

// With a remote given, only an upstream group with that same remote matches; without one, only a
// group that is not upstream does. A group counts as upstream only if both upstreamOf and remote
// are set. The index is valid until the vector changes.
std::optional<size_t> find_ci_group(const std::vector<records::CiGroup>& groups,
                                    std::string_view pane, std::string_view root,
                                    const std::optional<std::string>& remote) {
  for (size_t i = 0; i < groups.size(); ++i) {
    const auto& g = groups[i];
    if (g.pane != pane || g.board.root != root) continue;
    bool upstream = !g.upstreamOf.empty() && !g.remote.empty();
    if (remote ? upstream && g.remote == *remote : !upstream) return i;
  }
  return std::nullopt;
}

// True when the list holds something beyond the pane's own repository: an upstream group, one the
// pane does not own through "cwd", or one with a different root. An empty root skips the last
// test, and an empty pane makes any group foreign.
bool board_has_foreign_groups(const records::CiBoards& boards, std::string_view pane,
                              std::string_view root) {
  if (!boards.skipped.empty()) return !boards.groups.empty();
  if (boards.groups.empty()) return false;
  if (pane.empty()) return true;
  for (const auto& g : boards.groups) {
    if (!g.upstreamOf.empty()) return true;
    bool own = std::any_of(g.owners.begin(), g.owners.end(), [&](const records::CiOwner& o) {
      return o.pane == pane && o.how == "cwd";
    });
    if (!own) return true;
    if (!root.empty() && g.board.root != root) return true;
  }
  return false;
}

std::vector<CiJobChip> ci_job_chips(const records::CiWorkflow& workflow) {
  std::vector<CiJobChip> out;
  if (!workflow.run || !workflow.run->jobs || workflow.run->jobs->empty()) return out;
  const auto& jobs = *workflow.run->jobs;
  auto chip = [](const records::CiJob& j) {
    core::CiJobRow row = core::ci_job_row(j);
    return CiJobChip{row.id, row.name, row.progress, row.state};
  };
  size_t done = 0;
  for (const auto& j : jobs) done += settled(core::ci_state(j.status, j.conclusion));
  // Up to three settled jobs are still shown by name, in job order. Beyond that they collapse:
  // five passed, one neutral and one failed give the failed job's chip, then "5" and "1".
  if (done <= 3) {
    for (const auto& j : jobs) out.push_back(chip(j));
    return out;
  }
  for (const auto& j : jobs)
    if (!settled(core::ci_state(j.status, j.conclusion))) out.push_back(chip(j));
  for (CiState s : {CiState::Passed, CiState::Neutral, CiState::Unknown}) {
    size_t n = static_cast<size_t>(std::count_if(jobs.begin(), jobs.end(), [&](const auto& j) {
      return core::ci_state(j.status, j.conclusion) == s;
    }));
    // A count chip stands for several jobs, so it carries no id and no step.
    if (n > 0) out.push_back(CiJobChip{std::nullopt, std::to_string(n), std::nullopt, s});
  }
  return out;
}

// The constants are room around the texts. Label "build #12" takes 9 + 4, a chip "lint" with step
// "2/5" takes 4 + 3 + 1 + 3, 24 in total.
size_t ci_summary_width(const CiRunSummary& summary) {
  size_t w = chars(summary.label) + 4;
  for (const auto& c : summary.chips) {
    w += chars(c.label) + 3;
    if (c.step) w += 1 + chars(*c.step);
  }
  return w;
}

CiSummaryLine ci_run_summaries(const records::CiBoard& board, size_t width) {
  CiSummaryLine line;
  auto order = ci_job_order(board);
  size_t used = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const auto& wf = board.workflows[order[k]];
    CiRunSummary s{fmt::format("{} #{}", wf.name, wf.run->number), ci_job_chips(wf), order[k]};
    size_t w = ci_summary_width(s);
    // Four columns are held back while further runs follow, leaving room to show that some were
    // left out. With width 40 and widths 20, 18 and 10, the second needs 20 + 18 + 4 = 42, so two
    // are left out; were it the last, 38 would fit.
    size_t reserve = k + 1 < order.size() ? 4 : 0;
    // The first run is kept even when it is wider than the line, so a board with runs never yields
    // an empty summary.
    if (k > 0 && used + w + reserve > width) {
      line.left_out = order.size() - k;
      break;
    }
    used += w;
    line.summaries.push_back(std::move(s));
  }
  return line;
}

// Prefers the job's address over the run's; the result can be an empty string when neither has
// one. No value at all means a self-hosted job on a board that is not upstream.
std::optional<std::string> ci_job_link(const records::CiWorkflow& workflow,
                                       const records::CiJob& job, bool upstream_board) {
  std::string url = !job.url.empty() ? job.url : (workflow.run ? workflow.run->url : "");
  const std::string& kind = job.runner.kind;
  // The job's own runner kind decides first. The workflow's runner list counts only if it names
  // self-hosted alone, and never overrides a job marked "hosted".
  bool self_hosted =
      kind != "hosted" && (kind == "self-hosted" ||
                           (workflow.runners.size() == 1 && workflow.runners[0] == "self-hosted"));
  if (!upstream_board && self_hosted) return std::nullopt;
  return url;
}

bool is_web_address(std::string_view url) {
  // Folds only ASCII capitals of the address, so the prefix passed in must be lower case.
  auto lower_prefix = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != p[i]) return false;
    }
    return true;
  };
  return lower_prefix("https://") || lower_prefix("http://");
}

namespace {

// A decimal integer with an optional sign, all of the text; none when it
// does not fit.
std::optional<int64_t> read_int(std::string_view s) {
  // std::from_chars accepts a minus but not a plus, so the plus is removed beforehand.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end pointer check refuses trailing text such as "12x".
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept, so n separators give n + 1 pieces and callers can check the count. The
// views point into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (true) {
    size_t k = s.find(sep, at);
    out.push_back(s.substr(at, k == std::string_view::npos ? std::string_view::npos : k - at));
    if (k == std::string_view::npos) break;
    at = k + 1;
  }
  return out;
}

// On false, acc holds the wrapped sum and must be discarded.
bool add(int64_t& acc, int64_t v) {
  return !__builtin_add_overflow(acc, v, &acc);
}

bool mul_add(int64_t& acc, int64_t v, int64_t by) {
  int64_t p = 0;
  return !__builtin_mul_overflow(v, by, &p) && add(acc, p);
}

// Days from 1970-01-01 in the proleptic Gregorian calendar; none on overflow.
std::optional<int64_t> days_from_civil(int64_t y, int64_t m, int64_t d) {
  // A year this far out cannot give seconds that fit anyway.
  if (y < -1'000'000'000'000LL || y > 1'000'000'000'000LL) return std::nullopt;
  // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted by 399 to round down and keep
  // yoe within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (m + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// Accepts only the form with T and a final Z. Fractions are cut, not rounded:
// "1970-01-02T00:01:05.9Z" gives 86400 + 60 + 5 = 86465.
std::optional<int64_t> parse_utc_seconds(std::string_view text) {
  if (!text.ends_with('Z') || text.starts_with('-')) return std::nullopt;
  text.remove_suffix(1);
  size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto date = split(text.substr(0, t), '-');
  std::string_view time = text.substr(t + 1);
  if (size_t dot = time.find('.'); dot != std::string_view::npos) time = time.substr(0, dot);
  auto hms = split(time, ':');
  if (date.size() != 3 || hms.size() != 3) return std::nullopt;
  auto y = read_int(date[0]), mo = read_int(date[1]), d = read_int(date[2]);
  auto h = read_int(hms[0]), mi = read_int(hms[1]), s = read_int(hms[2]);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31) return std::nullopt;
  auto days = days_from_civil(*y, *mo, *d);
  if (!days) return std::nullopt;
  int64_t out = 0;
  if (!mul_add(out, *days, 86400) || !mul_add(out, *h, 3600) || !mul_add(out, *mi, 60) ||
      !add(out, *s))
    return std::nullopt;
  return out;
}

// Units round down, so 7199 seconds is "1h ago". Negative ages, as from clocks that disagree, read
// "just now".
std::string ci_age_text(int64_t s) {
  if (s < 60) return "just now";
  if (s < 3600) return fmt::format("{}m ago", s / 60);
  if (s < 86400) return fmt::format("{}h ago", s / 3600);
  return fmt::format("{}d ago", s / 86400);
}

// Shows at most two units: 125 gives "2m 5s", and 3725 gives "1h 2m" with the seconds dropped.
std::string ci_duration_text(int64_t s) {
  if (s < 0) s = 0;
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
  return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
}

}  // namespace desktop::ci
