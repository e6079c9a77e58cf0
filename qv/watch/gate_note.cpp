// The gate record's JSON form and the settled gate's Markdown note.
#include <ctime>
#include <string_view>

#include "base/runes.h"
#include "qv/watch/gates.h"
#include "qv/watch/record_fields.h"

namespace qv::watch {

namespace runes = base::runes;

// False when any field fails the strict reading. `GateBook::load` then gives up the whole file,
// not just that gate.
bool fromJSON(const nlohmann::json& j, Gate& g) {
  return base::records::read_into(j, g, base::records::kStrict, "gate").has_value();
}

// The offset is looked up for the moment asked about and not for now, so a gate from winter keeps
// winter time when its note is written in summer. The value is in seconds east of UTC.
Zone Zone::Local() {
  return Zone{[](int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<int>(tm.tm_gmtoff);
  }};
}

// The same offset for every moment, which makes notes independent of the machine's zone.
Zone Zone::Fixed(int seconds) {
  return Zone{[seconds](int64_t) { return seconds; }};
}

// Counts characters, not bytes, and the ellipsis counts towards the limit: "abcdefg" with limit 5
// becomes "abcd…". `limit` must be at least 1, as `limit - 1` is unsigned.
std::string cutChars(std::string_view text, size_t limit) {
  if (runes::count(text) <= limit) return std::string(text);
  std::string out(runes::prefix(text, limit - 1));
  out += "…";
  return out;
}

namespace {

// `tm` already holds the shifted wall clock time. The offset is kept beside it because `tm` itself
// would claim UTC.
struct LocalTime {
  std::tm tm{};
  int offset = 0;
};

LocalTime inZone(int64_t unixMs, const Zone& zone) {
  // Rounds down for times before 1970 too, where plain division would round towards zero: -1 ms
  // gives -((1 + 999) / 1000) = -1 s, and -1000 ms also gives -1 s.
  int64_t secs = unixMs >= 0 ? unixMs / 1000 : -((-unixMs + 999) / 1000);
  LocalTime out;
  out.offset = zone.offset ? zone.offset(secs) : 0;
  // Adding the offset first and then reading the result as UTC gives local time for any `Zone`,
  // without touching the process's time zone.
  std::time_t t = static_cast<std::time_t>(secs + out.offset);
  gmtime_r(&t, &out.tm);
  return out;
}

// `strftime` returns 0 when the text does not fit, and the string is then empty. Taking the length
// from `n` avoids reading an unset buffer.
std::string format(const char* fmt, const std::tm& tm) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

// "2026-03-03 090507"
std::string fileStamp(int64_t unixMs, const Zone& zone) {
  return format("%Y-%m-%d %H%M%S", inZone(unixMs, zone).tm);
}

// "2026-03-03 09:05:07 +0100"
std::string tableTime(int64_t unixMs, const Zone& zone) {
  LocalTime lt = inZone(unixMs, zone);
  int off = lt.offset;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // Keeps the hours at 23 or less, so sign and four digits fit `zoneText`. For -12600 s the sign
  // is "-", 12600 / 3600 = 3 and 1800 / 60 = 30, giving "-0330".
  off %= 24 * 3600;
  char zoneText[16];
  std::snprintf(zoneText, sizeof zoneText, "%c%02d%02d", sign, off / 3600, off % 3600 / 60);
  return format("%Y-%m-%d %H:%M:%S", lt.tm) + " " + zoneText;
}

// A title of nothing but blanks counts as none.
std::string name(const Gate& g) {
  std::string n(runes::trim(g.title));
  return n.empty() ? "Decision" : n;
}

// The title as one component of a file name: path separators become "-",
// control characters (NUL among them) go, invalid bytes read as U+FFFD, and
// the whole keeps within the file systems' 255 bytes with the stamp and ".md".
std::string safeName(std::string_view title) {
  std::string out;
  std::string clean = runes::printable(title);
  for (char c : clean) {
    // A newline would split the file name, so it is dropped without a space in its place.
    if (c == '\n') continue;
    out += c == '/' || c == '\\' ? '-' : c;
  }
  std::string trimmed(runes::trim(out));
  // The stamp takes 17 bytes, the space 1 and ".md" 3, so the full name comes to at most 221.
  constexpr size_t kMaxBytes = 200;
  if (trimmed.size() > kMaxBytes) {
    size_t cut = 0;
    // Advances by whole characters so that none is cut in half. With three-byte characters it
    // stops at 198, since the next would end at 201.
    while (cut < trimmed.size()) {
      size_t len = runes::decode(std::string_view(trimmed).substr(cut)).len;
      if (len == 0 || cut + len > kMaxBytes) break;
      cut += len;
    }
    trimmed.resize(cut);
    // The cut can leave a blank at the end that was inside the title before.
    trimmed = std::string(runes::trim(trimmed));
  }
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "Decision";
  return trimmed;
}

// A bare "|" would end the table cell early, so "a|b" is written as "a\|b".
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else
      out += c;
  }
  return out;
}

void row(std::string& out, std::string_view label, std::string_view value) {
  out += "| ";
  out += label;
  out += " | ";
  out += cell(value);
  out += " |\n";
}

}  // namespace

// Leaves out what is not known; only the pane id is always given. A full example: "session work,
// window 2 api, pane 1 (%5) · claude".
std::string where(const Gate& g) {
  std::vector<std::string> parts;
  if (!g.session.empty()) parts.push_back("session " + g.session);
  if (g.window) {
    std::string w = "window " + std::to_string(*g.window);
    if (!g.windowName.empty()) w += " " + g.windowName;
    parts.push_back(std::move(w));
  } else if (!g.windowName.empty()) {
    parts.push_back("window " + g.windowName);
  }
  std::string p = "pane";
  if (g.paneIndex) p += " " + std::to_string(*g.paneIndex);
  p += " (" + g.pane + ")";
  parts.push_back(std::move(p));
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  if (!g.agent.empty()) out += " · " + g.agent;
  return out;
}

// Returns the file name and the Markdown text. The heading keeps the title as it is, while the
// file name takes the version made fit by `safeName`.
std::pair<std::string, std::string> Note(const Gate& g, const Zone& zone) {
  const std::string title = name(g);
  std::string file = fileStamp(g.createdAt, zone) + " " + safeName(title) + ".md";

  std::string md = "# " + title + "\n\n" + std::string(runes::trim(g.question)) + "\n\n";
  md += "| | |\n|---|---|\n";
  row(md, "Asked", tableTime(g.createdAt, zone));
  row(md, "Where", where(g));
  if (g.status == "answered") {
    row(md, "Answered", tableTime(g.answeredAt, zone));
    if (!g.told.empty()) row(md, "The agent", g.told);
  }
  if (g.status == "cancelled")
    row(md, "Cancelled",
        g.cancelReason == "replaced"
            ? "replaced by a newer question from the same pane before anyone "
              "answered"
            : "taken back before anyone answered");
  row(md, "Gate", "`" + g.id + "`");
  if (g.options && !g.options->empty()) {
    md += "\n## Options\n\n";
    for (size_t i = 0; i < g.options->size(); ++i) {
      const std::string n = std::to_string(i + 1);
      // `choice` counts from 0 and the printed list from 1, so choice 1 marks the line "2.".
      if (g.choice && static_cast<size_t>(*g.choice) == i)
        md += n + ". **" + (*g.options)[i] + "** (chosen)\n";
      else
        md += n + ". " + (*g.options)[i] + "\n";
    }
    if (g.allowText) md += "\nA written answer was allowed too.\n";
  }
  md += "\n## Answer\n\n";
  md += g.status == "answered" ? g.answer : std::string("None.");
  md += "\n";
  return {file, md};
}

}  // namespace qv::watch
