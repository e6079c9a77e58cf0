#include "qv/orch/stops.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "base/fs.h"
#include "base/runes.h"
#include "qv/orch/adopter.h"
#include "qv/orch/text.h"

namespace qv::orch {

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr size_t kWhy = 160;

uint32_t be32(std::string_view s, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

int64_t be64(std::string_view s, size_t at) {
  return static_cast<int64_t>((static_cast<uint64_t>(be32(s, at)) << 32) | be32(s, at + 4));
}

// A TZif file of version 2 or later: its 64-bit section.
std::optional<Zone> parseTZif(std::string_view s) {
  auto counts = [&](size_t at) -> std::optional<std::array<uint32_t, 6>> {
    if (s.size() < at + 44 || s.substr(at, 4) != "TZif") return std::nullopt;
    std::array<uint32_t, 6> c{};
    for (size_t i = 0; i < 6; ++i) c[i] = be32(s, at + 20 + 4 * i);
    return c;
  };
  auto v1 = counts(0);
  if (!v1 || s[4] < '2') return std::nullopt;
  auto [isut1, isstd1, leap1, time1, type1, char1] = *v1;
  const size_t second =
      44 + size_t{time1} * 5 + size_t{type1} * 6 + char1 + size_t{leap1} * 8 + isstd1 + isut1;
  auto v2 = counts(second);
  if (!v2) return std::nullopt;
  auto [isut, isstd, leap, timecnt, typecnt, charcnt] = *v2;
  (void)isut, (void)isstd, (void)leap, (void)charcnt;
  size_t p = second + 44;
  if (typecnt == 0 || s.size() < p + size_t{timecnt} * 9 + size_t{typecnt} * 6) return std::nullopt;
  Zone z;
  for (uint32_t i = 0; i < timecnt; ++i) z.at.push_back(be64(s, p + 8 * i));
  p += size_t{timecnt} * 8;
  for (uint32_t i = 0; i < timecnt; ++i) {
    const auto k = static_cast<unsigned char>(s[p + i]);
    if (k >= typecnt) return std::nullopt;
    z.kind.push_back(k);
  }
  p += timecnt;
  for (uint32_t i = 0; i < typecnt; ++i)
    z.offsets.push_back(static_cast<int32_t>(be32(s, p + 6 * i)));
  return z;
}

bool zoneName(std::string_view n) {
  if (n.empty() || n.size() > 64 || n.front() == '/' || n.find("..") != std::string_view::npos)
    return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '_' || c == '-' || c == '+';
  });
}

struct Civil {
  int y;
  unsigned m, d;
  int hour, minute;
};

Civil civilOf(int64_t ms, const Zone& z) {
  const int64_t s = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  const int64_t local = s + z.offset(s);
  const auto days = sys_days(floor<std::chrono::days>(sys_seconds(seconds(local))));
  const year_month_day ymd(days);
  const int64_t rest = local - sys_seconds(days).time_since_epoch().count();
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), int(rest / 3600),
          int(rest / 60 % 60)};
}

// Unix ms of a wall-clock time in the zone; days past a month's end roll on.
int64_t unixOf(int y, unsigned m, unsigned d, int hour, int minute, const Zone& z) {
  const sys_days first = sys_days(year(y) / month(m) / day(1));
  const int64_t wall = (first.time_since_epoch().count() + int64_t(d) - 1) * 86400 +
                       int64_t(hour) * 3600 + int64_t(minute) * 60;
  int64_t guess = wall - z.offset(wall);
  guess = wall - z.offset(guess);
  return guess * 1000;
}

const std::array<std::string_view, 12> kMonths = {"january",   "february", "march",    "april",
                                                  "may",       "june",     "july",     "august",
                                                  "september", "october",  "november", "december"};

}  // namespace

std::optional<Zone> Zone::Load(std::string_view name) {
  if (!zoneName(name)) return std::nullopt;
  auto text = base::read_file("/usr/share/zoneinfo/" + std::string(name));
  if (!text) return std::nullopt;
  return parseTZif(*text);
}

Zone Zone::Local() {
  auto text = base::read_file("/etc/localtime");
  if (!text) return UTC();
  auto z = parseTZif(*text);
  return z ? *z : UTC();
}

int32_t Zone::offset(int64_t t) const {
  if (offsets.empty()) return 0;
  auto it = std::upper_bound(at.begin(), at.end(), t);
  if (it == at.begin()) return offsets[0];
  return offsets[static_cast<size_t>(kind[static_cast<size_t>(it - at.begin() - 1)])];
}

std::optional<int> monthOf(std::string_view word) {
  if (word.size() < 3) return std::nullopt;
  std::string w(word);
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i].starts_with(w)) return static_cast<int>(i) + 1;
  return std::nullopt;
}

int64_t resetsOf(std::string_view lineView, const NowIn& now) {
  static const RE2 epoch(R"(\|(\d{10})\s*$)");
  static const RE2 wait(R"((?i)\btry again in\s+(.+?)\s*\.?\s*$)");
  static const RE2 at(R"((?i)\b(?:resets?(?: at)?|try again at)\s+(.+?)\s*\.?\s*$)");
  static const RE2 clock(
      R"((?i)^(?:([a-z]{3,9})\.?\s+(\d{1,2}),?\s+(?:at\s+)?)?(\d{1,2})(?::(\d{2}))?\s*([ap]m)\b\s*(?:\(([^)]+)\))?)");
  static const RE2 duration(R"((?i)(\d+)\s*(d|days?|h|hours?|hrs?|m|min|mins|minutes?)\b)");
  const std::string line(lineView);
  std::string digits, group;
  if (RE2::PartialMatch(line, epoch, &digits)) return std::stoll(digits) * 1000;
  if (RE2::PartialMatch(line, wait, &group)) {
    re2::StringPiece in(group);
    std::string count, unit;
    int64_t total = 0;
    while (RE2::FindAndConsume(&in, duration, &count, &unit)) {
      const int64_t n = std::stoll(count.substr(0, 12));
      const char u = static_cast<char>(std::tolower(static_cast<unsigned char>(unit[0])));
      total += n * (u == 'd' ? 86400000 : u == 'h' ? 3600000 : 60000);
    }
    return total > 0 ? now.ms + total : 0;
  }
  if (!RE2::PartialMatch(line, at, &group)) return 0;
  std::string monthWord, dayText, hourText, minuteText, ampm, zoneText;
  if (!RE2::PartialMatch(std::string(base::runes::trim(group)), clock, &monthWord, &dayText,
                         &hourText, &minuteText, &ampm, &zoneText))
    return 0;
  Zone zone = now.zone;
  if (std::string_view zn = base::runes::trim(zoneText); !zn.empty()) {
    auto z = Zone::Load(zn);
    if (!z) return 0;
    zone = *z;
  }
  const int hour = std::stoi(hourText);
  const int minute = minuteText.empty() ? 0 : std::stoi(minuteText);
  if (hour < 1 || hour > 12 || minute >= 60) return 0;
  const bool pm = ampm[0] == 'p' || ampm[0] == 'P';
  const int h24 = hour % 12 + (pm ? 12 : 0);
  const Civil today = civilOf(now.ms, zone);
  if (monthWord.empty()) {
    int64_t t = unixOf(today.y, today.m, today.d, h24, minute, zone);
    if (t <= now.ms) t = unixOf(today.y, today.m, today.d + 1, h24, minute, zone);
    return t;
  }
  auto m = monthOf(monthWord);
  const int d = std::stoi(dayText);
  if (!m || d < 1 || d > 31) return 0;
  int64_t t = unixOf(today.y, unsigned(*m), unsigned(d), h24, minute, zone);
  if (t < now.ms - 86400000) t = unixOf(today.y + 1, unsigned(*m), unsigned(d), h24, minute, zone);
  return t;
}

LimitLine LimitIn(std::string_view text, const NowIn& now) {
  static const RE2 limits[] = {
      RE2(R"((?i)^you(?:'|’)ve hit your\b[^.·]*\blimit\b)"),
      RE2(R"((?i)^(?:claude (?:ai )?)?(?:usage|weekly|daily|session|opus|\d+-hour) limit reached\b)"),
      RE2(R"((?i)^(?:you have )?(?:exhausted|reached) your (?:daily |free )?quota\b)"),
      RE2(R"((?i)^quota exceeded\b)"),
  };
  static const std::vector<std::string_view> bullets = {" ", "\t", ">", "⎿", "■", "●", "⏺",
                                                        "•", "·",  "∙", "*", "-", "│", "|"};
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = base::runes::trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    for (bool more = true; more;) {
      more = false;
      for (auto b : bullets)
        if (line.starts_with(b)) {
          line.remove_prefix(b.size());
          more = true;
        }
    }
    line = base::runes::trim(line);
    const std::string clean(line);
    for (const auto& p : limits)
      if (RE2::PartialMatch(clean, p)) return {clip(clean, kWhy), resetsOf(clean, now), true};
  }
  return {};
}

std::string firstLineOf(std::string_view text) {
  std::string_view t = base::runes::trim(text);
  return std::string(t.substr(0, t.find('\n')));
}

std::string bottomLines(std::string_view text, size_t n) {
  std::vector<std::string_view> kept;
  size_t end = text.size();
  while (kept.size() < n) {
    size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(start, end - start);
    if (!base::runes::trim(line).empty()) kept.push_back(line);
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  std::string out;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += *it;
  }
  return out;
}

Stop JudgeStop(std::string_view state, std::string_view source, std::string_view screen,
               const NowIn& now, const TurnEnd& turn) {
  if (!turn.Error.empty())
    if (auto l = LimitIn(turn.Error, now); l.found) return {"_limit", l.line, l.resetsAt};
  if (base::runes::trim(turn.Answer).empty())
    if (auto l = LimitIn(screen, now); l.found) return {"_limit", l.line, l.resetsAt};
  if (!turn.Error.empty()) return {"error", clip(firstLineOf(turn.Error), kWhy), 0};
  if (state == "error") return {"error", "", 0};
  if (turn.Interrupted || source == "interrupt") return {"cancelled", "", 0};
  return {"end_turn", "", 0};
}

std::string ResetsLine(int64_t resetsAt, const NowIn& now) {
  if (resetsAt <= 0) return "";
  const Civil r = civilOf(resetsAt, now.zone), n = civilOf(now.ms, now.zone);
  if (r.y == n.y && r.m == n.m && r.d == n.d) return fmt::format("{:02}:{:02}", r.hour, r.minute);
  static constexpr std::array<std::string_view, 12> abbr = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{} {} {:02}:{:02}", abbr[r.m - 1], r.d, r.hour, r.minute);
}

Stop Adopter::stopOf(const base::Context& ctx, const std::string& pane, const std::string& state) {
  const TurnEnd turn = o_.Agents ? o_.Agents->LastTurn(pane) : TurnEnd{};
  const std::string source = o_.Panes ? o_.Panes->Source(pane) : "";
  std::string screen;
  if (base::runes::trim(turn.Answer).empty() && o_.Panes)
    if (auto out = o_.Panes->Tmux(ctx.within(5s), {"capture-pane", "-p", "-J", "-t", pane}))
      screen = bottomLines(*out, 15);
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return JudgeStop(state, source, screen, NowIn{ms, Zone::Local()}, turn);
}

}  // namespace qv::orch
