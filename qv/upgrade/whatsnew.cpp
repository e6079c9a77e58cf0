/*
 * Lays out release notes for a terminal or a pipe. renderWhatsNew writes a header, then one block
 * per release in the order given: a heading with the version tag and local date, then the title,
 * notes or changes drawn by the Markdown renderer behind a vertical bar. Titles and changes are
 * escaped first so that they show literally, while notes are passed on as Markdown. Without
 * colour, this code adds no escape sequences of its own.
 */
#include "qv/upgrade/whatsnew.h"

#include <fmt/format.h>

#include <cstring>
#include <ctime>

#include "base/runes.h"
#include "qv/termmd/termmd.h"
#include "qv/upgrade/version.h"

namespace qv::upgrade {

namespace {

constexpr const char* kBold = "\033[1m";
constexpr const char* kDim = "\033[2m";
constexpr const char* kCyan = "\033[36m";
constexpr const char* kReverse = "\033[7m";
constexpr const char* kReset = "\033[0m";
constexpr size_t kShown = 8;

}  // namespace

std::string escapeMD(std::string_view text) {
  std::string out;
  for (char c : text) {
    // An opening bracket escaped is enough to stop a link, so "]" needs no backslash.
    if (c == '\\' || c == '*' || c == '_' || c == '`' || c == '[') out += '\\';
    out += c;
  }
  return out;
}

namespace {

// The notes are Markdown, drawn by the terminal renderer under the bar.
std::string renderMarkdown(std::string_view markdown, int width, bool colour,
                           std::string_view indent) {
  return termmd::Render(markdown, {.Width = width, .Color = colour, .Indent = std::string(indent)});
}

}  // namespace

std::string localDate(std::string_view rfc3339) {
  std::string s(rfc3339);
  // strptime fills in only the fields it reads, so the rest must start at zero.
  std::tm tm{};
  const char* rest = ::strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!rest) return {};
  // Fractions of a second, then Z or an offset.
  if (*rest == '.') {
    ++rest;
    while (*rest >= '0' && *rest <= '9') ++rest;
  }
  long offset = 0;
  if (*rest == 'Z' || *rest == 'z') {
    ++rest;
  } else if ((*rest == '+' || *rest == '-') && std::strlen(rest) == 6 && rest[3] == ':') {
    int h = 0, m = 0;
    if (std::sscanf(rest + 1, "%2d:%2d", &h, &m) != 2) return {};
    // The offset is subtracted from the time further down: 23:30 at -02:00 has an offset of -7200
    // seconds and becomes 01:30 UTC on the next day.
    offset = (h * 60 + m) * 60 * (*rest == '-' ? -1 : 1);
    rest += 6;
  } else {
    return {};
  }
  // Anything after the zone makes the whole text unreadable.
  if (*rest) return {};
  // timegm reads the fields as UTC whatever the local zone is; mktime would apply the local offset
  // as well.
  time_t t = ::timegm(&tm) - offset;
  std::tm local{};
  if (!::localtime_r(&t, &local)) return {};
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::string renderWhatsNew(const std::vector<Release>& releases, std::string_view oldVersion,
                           std::string_view newVersion, int width, bool colour) {
  if (releases.empty()) return {};
  auto paint = [&](const char* style, const std::string& s) {
    return colour ? style + s + kReset : s;
  };
  std::string bar = colour ? std::string(kDim) + kCyan + "│" + kReset : "│";
  std::string indent = "  " + bar + " ";
  std::string out = "\n  " + paint(kBold, "What's new since " + Bare(oldVersion)) + "\n";
  std::string count =
      releases.size() == 1 ? "1 release" : fmt::format("{} releases", releases.size());
  out += "  " + paint(kDim, count + " · all at " + kDownloadPage) + "\n";
  for (size_t i = 0; i < releases.size(); ++i) {
    // Reached only when there are more than eight releases. Ten give eight blocks and "… and 2
    // earlier".
    if (i == kShown) {
      out += "\n  " +
             paint(kDim, fmt::format("… and {} earlier, at {}", releases.size() - kShown,
                                     kDownloadPage)) +
             "\n";
      break;
    }
    const Release& r = releases[i];
    std::string version = base::runes::printable(r.version);
    out += "\n";
    std::string tag =
        colour ? std::string(kCyan) + kReverse + " " + version + " " + kReset : "[" + version + "]";
    std::string heading = "  " + tag;
    if (Same(r.version, newVersion)) heading += "  " + paint(kCyan, "you're on this one");
    if (std::string date = localDate(r.date); !date.empty()) {
      // The date is plain ASCII, so its byte count is its width. With width 80 and a heading 29
      // columns wide, the gap is 80 - 29 - 10 = 41. A narrow terminal still gets two spaces, and
      // the line then runs past the edge.
      int gap = std::max(2, width - termmd::Width(heading) - static_cast<int>(date.size()));
      heading += std::string(static_cast<size_t>(gap), ' ') + paint(kDim, date);
    }
    out += heading + "\n";
    if (!r.title.empty())
      out += renderMarkdown("**" + escapeMD(r.title) + "**", width, colour, indent);
    // Notes take the place of the change list, which then shrinks to a count. The changes are
    // listed only when there are no notes.
    if (!r.notes.empty()) {
      out += "  " + bar + "\n";
      out += renderMarkdown(r.notes, width, colour, indent);
      if (!r.changes.empty()) {
        out += "  " + bar + "\n";
        out += indent +
               paint(kDim, fmt::format("{} {} in this release", r.changes.size(),
                                       r.changes.size() == 1 ? "change" : "changes")) +
               "\n";
      }
    } else if (!r.changes.empty()) {
      std::string list;
      // The dash stays outside the escaping so that it still makes a list item.
      for (const std::string& c : r.changes) list += "- " + escapeMD(c) + "\n";
      out += renderMarkdown(list, width, colour, indent);
    }
  }
  out += "\n";
  return out;
}

}  // namespace qv::upgrade
