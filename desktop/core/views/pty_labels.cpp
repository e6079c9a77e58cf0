/*
 * Words the state of a machine's terminal slots for three places in the window. The texts keep
 * apart a ghost count that is absent (not counted yet) and one that is 0, and this also decides
 * whether a review is offered. Counts known only roughly are marked as such in each text.
 */
#include "desktop/core/views/pty_labels.h"

#include <fmt/format.h>

#include "base/runes.h"
#include "desktop/records/unicode_case.h"

namespace desktop::core {

namespace {

// The form for sentences; the short label writes "~12" where this gives "about 12".
std::string used_text(const records::Ptys& p) {
  return p.approx ? fmt::format("about {}", p.used) : std::to_string(p.used);
}

}  // namespace

PtysLabel ptys_label(const records::Ptys& p) {
  std::string used = p.approx ? fmt::format("~{}", p.used) : std::to_string(p.used);
  std::string base = fmt::format("PTY {} of {}", used, p.max);
  // The flag is set here too, as the text speaks of ghost shells although none are counted. The
  // count may be read only after this test.
  if (!p.ghosts) return {base + " · ghost shells not counted yet", true};
  if (*p.ghosts == 0) return {base, false};
  return {fmt::format("{} · {} ghost shell{}", base, *p.ghosts, *p.ghosts == 1 ? "" : "s"), true};
}

PtyExhausted pty_exhausted_text(std::string_view machine, const std::optional<records::Ptys>& p) {
  PtyExhausted out;
  out.title = fmt::format("{} is out of terminals", machine);
  if (!p) {
    out.detail =
        "No terminal is free on this computer. New windows can't open until some are freed.";
    out.offer_review = true;
    return out;
  }
  // The count opens the sentence, so "about 63" becomes "About 63"; plain digits stay as they are.
  std::string in_use = fmt::format("{} of {} in use", capitalize_first_char(used_text(*p)), p->max);
  if (p->ghosts && *p->ghosts > 0) {
    out.detail = fmt::format("{}, {} by ghost shells. New windows can't open until some are freed.",
                             in_use, *p->ghosts);
    // Ghosts known to be 0 leave nothing to review, so that branch alone leaves the offer off.
    out.offer_review = true;
  } else if (p->ghosts) {
    out.detail = fmt::format("{}. Close some windows to free them.", in_use);
  } else {
    out.detail = fmt::format("{}. New windows can't open until some are freed.", in_use);
    out.offer_review = true;
  }
  return out;
}

std::string no_ghosts_text(const std::optional<records::Ptys>& p) {
  if (!p) return "No ghost shells.";
  if (p->level == "critical" || p->level == "warn")
    return fmt::format(
        "No ghost shells. Open windows are using {} of {} terminals; closing some frees them.",
        used_text(*p), p->max);
  return fmt::format("No ghost shells. {} of {} terminals in use.",
                     capitalize_first_char(used_text(*p)), p->max);
}

std::string capitalize_first_char(std::string_view s) {
  if (s.empty()) return "";
  std::string_view t = s;
  // Decoding runs on the copy `t`, so `s` still holds the whole text for the two cuts by the
  // character's byte length. The result can differ in length from the input.
  base::runes::Rune r = base::runes::decode(t);
  return records::unicode_upper(s.substr(0, r.len)) + std::string(s.substr(r.len));
}

}  // namespace desktop::core
