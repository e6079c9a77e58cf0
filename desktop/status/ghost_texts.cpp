/*
 * Turns the list of ghost shells and the answers of a clean-up into the groups, labels and
 * sentences the user reads. The list is first grouped by folder and titled relative to the home
 * folder; a chosen row, group or everything then names its ttys. A dry run's answer becomes the
 * confirmation, the real run's answer the result text, and a failed request is sorted by whether
 * it can have reached the other side. Nothing is kept between calls. The texts share a few rules:
 * a negative age counts as zero, an age under a minute reads as one minute, and an empty folder is
 * treated like "/".
 */
#include "desktop/status/ghost_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "base/runes.h"
#include "desktop/core/share/api.h"

namespace desktop::status {

namespace {

// Zero takes the ending too: 0 and 2 give "s", 1 gives nothing.
std::string plural(uint64_t n, std::string_view ending) {
  return n == 1 ? "" : std::string(ending);
}

bool no_folder(std::string_view cwd) {
  return cwd.empty() || cwd == "/";
}

// A path made of slashes alone comes back empty. The result points into the argument and must not
// outlive it.
std::string_view drop_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Unicode white space, as UTF-8 runes.
bool is_space_rune(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

// The text split at runs of white space.
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  while (!s.empty()) {
    // The loops over runes end only if decode reports a length of at least one byte for non-empty
    // input.
    base::runes::Rune r = base::runes::decode(s);
    if (is_space_rune(r.cp)) {
      // The moved-from string has an unspecified value, so the clear below is needed before it is
      // filled again.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(0, r.len));
    }
    s.remove_prefix(r.len);
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string trim_space(std::string_view s) {
  // Leading.
  while (!s.empty()) {
    std::string_view t = s;
    base::runes::Rune r = base::runes::decode(t);
    if (!is_space_rune(r.cp)) break;
    s.remove_prefix(r.len);
  }
  // Trailing: walk forward and remember where the last non-space rune ends.
  size_t end = 0, at = 0;
  // For "ab c" with two trailing spaces, at runs on to 6 while end stays at 4, so the inner space
  // is kept and the last two are cut.
  std::string_view t = s;
  while (!t.empty()) {
    base::runes::Rune r = base::runes::decode(t);
    at += r.len;
    if (!is_space_rune(r.cp)) end = at;
    t.remove_prefix(r.len);
  }
  return std::string(s.substr(0, end));
}

int64_t not_negative(int64_t v) {
  return v < 0 ? 0 : v;
}

}  // namespace

std::vector<FolderGroup> group_ghosts_by_folder(const std::vector<records::Ghost>& ghosts) {
  std::vector<FolderGroup> groups;
  // Holds indices into groups, not pointers, since the vector moves its elements as it grows. The
  // indices are valid only until the sort below.
  std::map<std::string, size_t> at;
  FolderGroup none{"/", {}, true};
  for (const auto& g : ghosts) {
    if (no_folder(g.cwd)) {
      none.shells.push_back(g);
      continue;
    }
    // The size before the push is the index a new group will get. For a known folder emplace
    // changes nothing and returns the old index. The key is the raw cwd, so "/a" and "/a/" form
    // two groups.
    auto [it, fresh] = at.emplace(g.cwd, groups.size());
    if (fresh) groups.push_back(FolderGroup{g.cwd, {}, false});
    groups[it->second].shells.push_back(g);
  }
  // The no-folder group is added after the sort, so its size cannot move it up the list.
  std::stable_sort(groups.begin(), groups.end(), core::ghost_group_order);
  if (!none.shells.empty()) groups.push_back(std::move(none));
  return groups;
}

std::string home_folder_of(const std::vector<records::Ghost>& ghosts) {
  std::map<std::string, size_t> votes;
  for (const auto& g : ghosts) {
    std::vector<std::string_view> pieces;
    std::string_view s = g.cwd;
    for (;;) {
      size_t slash = s.find('/');
      // On the last piece slash is npos and substr takes the whole rest, so the piece is stored
      // before the loop ends. "/home/bo/p" splits into "", "home", "bo" and "p"; the first is the
      // empty text before the leading slash.
      pieces.push_back(s.substr(0, slash));
      if (slash == std::string_view::npos) break;
      s.remove_prefix(slash + 1);
    }
    if (pieces.size() > 2 && (pieces[1] == "home" || pieces[1] == "Users") && !pieces[2].empty())
      ++votes[fmt::format("/{}/{}", pieces[1], pieces[2])];
  }
  // The map is in byte order, so the first of the most votes wins a tie.
  std::string best;
  size_t most = 0;
  for (const auto& [home, n] : votes)
    if (n > most) {
      best = home;
      most = n;
    }
  return best;
}

std::string age_range_text(const std::vector<records::Ghost>& ghosts) {
  if (ghosts.empty()) return "";
  // The empty list has already returned, so the first age replaces this starting value.
  int64_t lo = INT64_MAX, hi = 0;
  for (const auto& g : ghosts) {
    int64_t a = not_negative(g.ageSec);
    lo = std::min(lo, a);
    hi = std::max(hi, a);
  }
  // The youngest shell picks the form. Under a day each end has its own unit, as 120 and 90000
  // seconds give "2m–1d"; from a day on both ends are in days and share one word.
  if (lo < 86400) {
    std::string lo_part = lo >= 3600 ? fmt::format("{}h", lo / 3600)
                                     : fmt::format("{}m", std::max<int64_t>(lo / 60, 1));
    std::string hi_part = hi < 3600    ? fmt::format("{}m", std::max<int64_t>(hi / 60, 1))
                          : hi < 86400 ? fmt::format("{}h", hi / 3600)
                                       : fmt::format("{}d", hi / 86400);
    // Compared as texts, not seconds: 3600 and 7199 both read "1h" and collapse to one value.
    if (lo_part == hi_part) return lo_part;
    return fmt::format("{}\u2013{}", lo_part, hi_part);
  }
  int64_t lo_d = lo / 86400, hi_d = hi / 86400;
  // Here lo is at least 86400, so being below 172800 means exactly one day.
  if (lo_d == hi_d) return fmt::format("{} day{}", lo_d, lo < 172800 ? "" : "s");
  return fmt::format("{}\u2013{} days", lo_d, hi_d);
}

std::string command_label(std::string_view argv) {
  std::string t = trim_space(argv);
  // A leading dash on the command name is the Unix convention for a login shell. A lone "-" has no
  // name behind it and is returned as it stands.
  if (!(t.size() > 1 && t[0] == '-')) return t;
  auto words = split_words(std::string_view(t).substr(1));
  if (words.empty()) return t;
  std::string_view first = words[0];
  size_t slash = first.rfind('/');
  std::string name(slash == std::string_view::npos ? first : first.substr(slash + 1));
  std::string rest;
  for (size_t i = 1; i < words.size(); ++i) {
    // These flags say the same as "(login)", so they are dropped while others stay: "-/usr/bin/zsh
    // -l -i" becomes "zsh (login) -i".
    if (words[i] == "-l" || words[i] == "--login") continue;
    rest += (rest.empty() ? "" : " ") + words[i];
  }
  if (rest.empty()) return fmt::format("{} (login)", name);
  return fmt::format("{} (login) {}", name, rest);
}

std::string group_title(const FolderGroup& g, std::string_view home) {
  // Both sides lose their trailing slashes first, so "/home/ana/" matches "/home/ana". An empty
  // home must not match, hence the check before it.
  if (!g.no_folder && !home.empty() &&
      drop_trailing_slashes(g.folder) == drop_trailing_slashes(home))
    return "~";
  if (g.no_folder) return "No folder (/)";
  return core::last_path_segment(g.folder);
}

std::string group_subtitle(const FolderGroup& g, std::string_view home, size_t n) {
  if (g.no_folder || group_title(g, home) == "~") return "";
  // Without this the last slash of "/a/b/" would be taken as the separator and the parent would
  // come out as "/a/b".
  std::string_view folder = drop_trailing_slashes(g.folder);
  size_t slash = folder.rfind('/');
  std::string parent = slash == std::string_view::npos ? ""
                       : slash == 0                    ? "/"
                                                       : std::string(folder.substr(0, slash));
  std::string_view h = drop_trailing_slashes(home);
  std::string out;
  // The character after the home prefix must be a slash, or the home "/home/an" would shorten
  // "/home/ana/src". With the home "/home/ana" that parent becomes "~/src"; without a known home
  // it stays whole.
  if (h.empty())
    out = parent;
  else if (parent == h)
    out = "~";
  else if (parent.size() > h.size() && parent.starts_with(h) && parent[h.size()] == '/')
    out = "~" + parent.substr(h.size());
  else
    out = parent;
  // Characters, not bytes, for the cut.
  std::vector<std::string_view> chars;
  for (std::string_view t = out; !t.empty();) {
    base::runes::Rune r = base::runes::decode(t);
    chars.push_back(t.substr(0, r.len));
    t.remove_prefix(r.len);
  }
  if (n > 4 && chars.size() > n) {
    // One character of the n goes to the ellipsis, and the tail gets the odd one left over: n = 48
    // gives 23 + 1 + 24. The test above guarantees more than n characters, so head and tail cannot
    // overlap.
    size_t head = (n - 1) / 2, tail = n - 1 - head;
    std::string cut;
    for (size_t i = 0; i < head; ++i) cut += chars[i];
    cut += "\u2026";
    for (size_t i = chars.size() - tail; i < chars.size(); ++i) cut += chars[i];
    return cut;
  }
  return out;
}

std::string row_age_text(int64_t age_sec) {
  int64_t a = not_negative(age_sec);
  if (a > 86399) return fmt::format("{}d", a / 86400);
  if (a > 3599) return fmt::format("{}h", a / 3600);
  return fmt::format("{}m", std::max<int64_t>(a / 60, 1));
}

std::string start_time_text(int64_t started_at_ms) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Floor division, so that a time before 1970 stays in its second.
  int64_t secs = started_at_ms / 1000 - (started_at_ms % 1000 < 0 ? 1 : 0);
  // Years beyond four digits are not dates a row can show.
  constexpr int64_t kLimit = 253'402'300'799;  // 9999-12-31T23:59:59Z
  if (secs > kLimit || secs < -62'135'596'800) return "";
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // The reentrant form fills the caller's tm rather than a shared buffer, so threads do not
  // overwrite each other's result. The month is checked next because it indexes the table.
  if (!localtime_r(&t, &tm)) return "";
  if (tm.tm_mon < 0 || tm.tm_mon > 11) return "";
  return fmt::format("{} {}, {:02}:{:02}", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::optional<std::string> checked_text(int64_t scanned_at, int64_t now_ms) {
  if (scanned_at < 1) return std::nullopt;
  // A scan time ahead of now makes this negative, which falls into the first case and reads "just
  // now".
  int64_t d = now_ms - scanned_at;
  if (d < 60000) return "Checked just now";
  if (d < 3'600'000) return fmt::format("Checked {}m ago", d / 60000);
  if (d < 86'400'000) return fmt::format("Checked {}h ago", d / 3'600'000);
  return fmt::format("Checked {}d ago", d / 86'400'000);
}

std::vector<std::string> target_ttys(const CleanTarget& t,
                                     const std::optional<records::PtysAnswer>& answer) {
  std::vector<std::string> out;
  if (const auto* g = std::get_if<records::Ghost>(&t)) {
    out.push_back(g->tty);
  } else if (const auto* f = std::get_if<FolderGroup>(&t)) {
    for (const auto& s : f->shells) out.push_back(s.tty);
  } else if (answer && answer->ghosts) {
    for (const auto& s : answer->ghosts->ttys) out.push_back(s.tty);
  }
  return out;
}

namespace {

// The unit is the largest that fits, rounded down: 7200 seconds in /home/ana/proj gives "started 2
// hours ago in proj". A shell without a folder gets no "in" part.
std::string started_text(const records::Ghost& g) {
  int64_t a = not_negative(g.ageSec);
  int64_t n;
  std::string_view unit;
  if (a < 3600) {
    n = std::max<int64_t>(a / 60, 1);
    unit = "minute";
  } else if (a < 86400) {
    n = a / 3600;
    unit = "hour";
  } else {
    n = a / 86400;
    unit = "day";
  }
  std::string where = no_folder(g.cwd) ? "" : fmt::format(" in {}", core::last_path_segment(g.cwd));
  return fmt::format("started {} {}{} ago{}", n, unit, plural(n, "s"), where);
}

}  // namespace

std::variant<CleanConfirm, std::string> ghost_cleanup_summary(const CleanTarget& t,
                                                              const records::CleanAnswer& a,
                                                              std::string_view machine) {
  CleanConfirm c;
  uint64_t p = 0, changed = 0;
  for (const auto& o : a.ttys) {
    // Only these outcomes enter the confirmation, so its counts may be smaller than the target the
    // user picked. A state such as "failed" falls through both tests and is not counted.
    if (o.state == "would-clean") {
      c.ttys.push_back(o.tty);
      // A tty listed without pids still counts as one process, so p is never below the number of
      // ttys.
      p += o.pids.empty() ? 1 : o.pids.size();
    } else if (o.state == "not-a-ghost" || o.state == "changed") {
      ++changed;
    }
  }
  // Past this point n and p are at least 1, which the wording and the p - 1 below rely on.
  if (c.ttys.empty()) return std::string(kNothingToClean);
  uint64_t n = c.ttys.size();
  std::string ends = fmt::format("Ends {} process{} and frees {} terminal{}", p, plural(p, "es"), n,
                                 plural(n, "s"));
  if (std::holds_alternative<CleanAll>(t)) {
    c.title = fmt::format("Clean up all {} ghost shell{}?", n, plural(n, "s"));
    c.detail = fmt::format("{} on {}. Windows you can see are not touched.", ends, machine);
    c.button = fmt::format("Clean up all {}", n);
  } else if (const auto* f = std::get_if<FolderGroup>(&t)) {
    c.title = f->no_folder
                  ? fmt::format("Clean up {} ghost shell{} with no folder?", n, plural(n, "s"))
                  : fmt::format("Clean up {} ghost shell{} in {}?", n, plural(n, "s"),
                                core::last_path_segment(f->folder));
    c.detail = ends + ". Windows you can see are not touched.";
    c.button = fmt::format("Clean up {}", n);
  } else {
    // The other two alternatives are ruled out by now, so get cannot throw here.
    const auto& g = std::get<records::Ghost>(t);
    c.title = "Clean up this ghost shell?";
    std::string command = command_label(g.argv);
    c.detail = p < 2 ? fmt::format("Ends {} on {}, {}.", command, g.tty, started_text(g))
                     : fmt::format("Ends {} processes on {} ({} and {} more), {}.", p, g.tty,
                                   command, p - 1, started_text(g));
    c.button = "Clean up";
  }
  if (changed > 0)
    c.detail +=
        fmt::format("\n\n{} changed since the list was read and will be left alone.", changed);
  return c;
}

CleanResult clean_result_text(const records::CleanAnswer& a) {
  uint64_t cleaned = 0, left = 0, changed = 0, gone = 0;
  for (const auto& o : a.ttys) {
    if (o.state == "cleaned") ++cleaned;
    if (o.state == "left") ++left;
    if (o.state == "changed") ++changed;
    if (o.state == "not-a-ghost") ++gone;
  }
  CleanResult r;
  // Shells still running take precedence over the freed count. The total is cleaned plus left: 2
  // cleaned, 1 left and 1 changed read "2 of 3", and the changed one goes into the detail.
  if (left > 0)
    r.text = fmt::format("Cleaned up {} of {}. {} {} still running.", cleaned, cleaned + left, left,
                         left == 1 ? "is" : "are");
  else if (a.freed > 0)
    r.text =
        fmt::format("Cleaned up {} · {} terminal{} freed", cleaned, a.freed, plural(a.freed, "s"));
  else
    r.text = fmt::format("Cleaned up {}", cleaned);
  std::vector<std::string> lines;
  if (changed > 0)
    lines.push_back(fmt::format("{} changed since the list was read and {} left alone.", changed,
                                changed == 1 ? "was" : "were"));
  if (gone > 0)
    lines.push_back(fmt::format("{} {} no longer a ghost shell.", gone, gone == 1 ? "is" : "are"));
  if (!lines.empty()) {
    std::string d;
    for (size_t i = 0; i < lines.size(); ++i) d += (i ? " " : "") + lines[i];
    r.detail = std::move(d);
  }
  return r;
}

// Names the shells that clean_result_text counts as still running, in the answer's order.
std::vector<std::string> stuck_ttys_of(const records::CleanAnswer& a) {
  std::vector<std::string> out;
  for (const auto& o : a.ttys)
    if (o.state == "left") out.push_back(o.tty);
  return out;
}

CleanErrorKind clean_error_kind(const base::Error& e) {
  // A status error that wraps a cause is not bare and goes on to the walk below, which looks at
  // the whole chain because the deciding kind may sit under an outer wrapper.
  if (!e.cause() && core::http_status_of(e)) return CleanErrorKind::BareStatus;
  // The client's kinds (http_client.h): a request never built or never
  // connected; one that broke off or timed out after connecting went out.
  for (const base::Error* x = &e; x; x = x->cause())
    if (x->is(base::ErrorKind::Invalid) || x->is(base::ErrorKind::Unreachable))
      return CleanErrorKind::NotReached;
  return CleanErrorKind::Other;
}

}  // namespace desktop::status
