/*
 * Turns captured screen text, a pane title or a job file into small facts about an agent.
 * readScreen looks up which forms the agent draws, finds the input box, then tests each kept line
 * against the patterns for those forms. The title and file helpers stand apart from that scan,
 * except that a busy title also counts as work for agents with a prompt box. The only state kept
 * between calls is the pattern set and a locale, both built on first use.
 */
#include "qv/watch/screen.h"

#include <locale.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <wctype.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "base/runes.h"
#include "qv/watch/prompts.h"

namespace qv::watch {

namespace runes = base::runes;

namespace {

struct BusyPatterns {
  // The capital letter and the ellipsis within 61 characters set a progress line apart from a
  // plain bullet: "✻ Thinking… (5s)" matches, "* item" does not.
  RE2 spinner{R"(^ ?[·✢✳✶✻✽*] [A-Z][^…]{0,60}…(\s|$))"};
  RE2 interrupt{R"((?i)^\s*(\S.*· )?esc to interrupt( ·|$))"};
  RE2 stopHooks{R"((?i)running stop hooks)"};
  RE2 interrupted{R"(^\s*⎿\s+Interrupted( ·| by user|\s*$))"};
  RE2 timedInterrupt{R"((?i)\((\d+[hms]\s*)+•\s*esc to interrupt\))"};
  RE2 cancelHint{R"(\(esc to cancel, [^)]*\))"};
  RE2 timedCancel{R"(\((?:\d+[hms]\s*)+[^()]*·\s*esc to cancel\))"};
  RE2 blockBar{R"(^\s*[⬝■]{4,}\s+esc\b)"};
  RE2 brailleRule{R"(^─{2,} [\x{2801}-\x{28FF}] \S.* ─{3,}$)"};
  RE2 rule{R"(^─{20,}$)"};
};

const BusyPatterns& busy() {
  static const BusyPatterns p;
  return p;
}

bool match(const RE2& re, std::string_view s) {
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

// ASCII is decided by hand, with 0x20 folding case ('A' 0x41 becomes 'a' 0x61). If the locale
// can't be loaded, every other character counts as not alphanumeric.
bool alnum(char32_t cp) {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  return loc && iswalnum_l(static_cast<wint_t>(cp), loc);
}

}  // namespace

bool busyTitle(std::string_view title) {
  return title.starts_with("◐") || title.starts_with("◑");
}

std::string titleText(std::string_view title) {
  std::string_view t = runes::trim(title);
  // A mark, a space and one more character make three, the least that leaves a name. "✳ name"
  // loses its mark, while "a b" stays whole because 'a' is alphanumeric.
  if (runes::count(t) >= 3) {
    auto first = runes::decode(t);
    auto second = runes::decode(t.substr(first.len));
    if (!alnum(first.cp) && runes::is_space(second.cp))
      t = runes::trim(t.substr(first.len + second.len));
  }
  return std::string(t);
}

ScreenSigns readScreen(std::string_view screen, std::string_view title, std::string_view agent) {
  auto all = screenLines(screen);
  std::vector<std::string> lines(all.size() > 15 ? all.end() - 15 : all.begin(), all.end());
  const BusyPatterns& re = busy();
  namespace agents = base::agents;
  const unsigned forms = agents::formsOf(agent);
  const bool claudeLike = forms & agents::kPromptBox;
  // With no box found, only the last three lines count as footer: 15 lines give start 12.
  size_t start = lines.size() > 3 ? lines.size() - 3 : 0;
  ScreenSigns s;
  // There is no break, so the lowest box on the screen wins and overwrites both start and
  // interrupted. Writing i + 2 on the left avoids unsigned wraparound on short screens.
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (match(re.rule, runes::trim(lines[i])) && lines[i + 1].starts_with("❯") &&
        match(re.rule, runes::trim(lines[i + 2]))) {
      s.boxSeen = claudeLike;
      start = i + 3;
      // What stands last above the box: the mark of an interrupted turn, or
      // anything else (a later turn's output, which the mark is above).
      size_t above = i;
      while (above > 0 && runes::trim(lines[above - 1]).empty()) --above;
      s.interrupted = claudeLike && above > 0 && match(re.interrupted, lines[above - 1]);
    }
  }
  bool isBusy = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (claudeLike) {
      if (match(re.spinner, l)) {
        isBusy = true;
        if (match(re.stopHooks, l)) s.stopHooks = true;
      }
      // The interrupt hint counts only from start on, so the same words quoted in output above the
      // box don't read as work.
      if (i >= start && match(re.interrupt, l)) isBusy = true;
    }
    if ((forms & agents::kTimedInterrupt) && match(re.timedInterrupt, l)) isBusy = true;
    if ((forms & agents::kCancelHint) && match(re.cancelHint, l)) isBusy = true;
    if ((forms & agents::kTimedCancel) && match(re.timedCancel, l)) isBusy = true;
    if ((forms & agents::kBlockBar) && match(re.blockBar, l)) isBusy = true;
    if ((forms & agents::kBrailleRule) && match(re.brailleRule, runes::trim_right(l)))
      isBusy = true;
  }
  if (claudeLike && busyTitle(title)) isBusy = true;
  s.busy = isBusy || s.stopHooks;
  return s;
}

std::string readBgName(const std::string& path, const std::string& sessionID) {
  struct stat st {};
  // Checking the type before reading keeps directories and pipes from being opened.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4 * 1024 * 1024)
    return {};
  auto text = base::read_file(path);
  // The size is tested again because the file may have grown since stat.
  if (!text || text->size() > 4 * 1024 * 1024) return {};
  // With exceptions off, bad JSON yields a discarded value, which is_object() rejects.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return {};
  auto sid = j.find("sessionId");
  auto name = j.find("name");
  if (sid == j.end() || !sid->is_string() || sid->get<std::string>() != sessionID) return {};
  if (name == j.end() || !name->is_string()) return {};
  return std::string(runes::trim(name->get<std::string>()));
}

}  // namespace qv::watch
