/*
 * Turns the captured output and exit code of a qv plugin run into an install state or an error
 * text, and words either one for display. Output is first cut into trimmed lines;
 * parse_plugin_status reads the state from them, and the other functions choose a sentence from
 * that state. After an install or uninstall, the caller passes in the status read afterwards, and
 * that decides whether the change worked. Nothing is kept between calls.
 */
#include "desktop/settings/skills_texts.h"

#include <fmt/format.h>

#include "base/utf8_text.h"

namespace desktop::settings {

namespace {

// These phrases are dropped into the middle of sentences by join_with_and, both for parts still
// missing after an install and for parts still there after an uninstall.
constexpr std::string_view kPluginFiles = "the plugin files in ~/.quorvel/plugins";
constexpr std::string_view kCodexSkills = "the Codex skills";
constexpr std::string_view kClaudePlugin = "the Claude Code plugin";

// Bytes pass through utf8_valid before the split, so the later steps work on its text and not on
// the raw output. Blank lines are kept as empty strings, and callers skip them. Trimming also
// takes off the "\r" of a "\r\n" ending.
std::vector<std::string> lines_of(std::string_view bytes) {
  std::string text = base::utf8_valid(bytes);
  std::vector<std::string> out;
  size_t at = 0;
  // With <=, the piece after the last newline counts too: "a\n" gives "a" and "", and empty input
  // gives one empty line. The loop ends because the last piece sets at to size + 1.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.emplace_back(base::trim_space(std::string_view(text).substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

// Gives nothing when every line is blank, which lets qv_failure_text fall through to its next
// source.
std::optional<std::string> first_line(std::string_view bytes) {
  for (auto& l : lines_of(bytes))
    if (!l.empty()) return l;
  return std::nullopt;
}

// Claude NotFound counts as not installed here, so a computer without Claude Code can still reach
// "Not installed." and a complete removal.
bool none_installed(const SkillsInstallState& s) {
  return !s.plugin_files && !s.codex_skills && s.claude != SkillsInstallState::Claude::Installed;
}

}  // namespace

std::string join_with_and(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  if (words.size() == 1) return words[0];
  std::string out;
  // Stops one short of the end, because the last word is joined with " and " below: for a, b, c
  // the loop builds "a, b". The early returns guarantee at least two words here.
  for (size_t i = 0; i + 1 < words.size(); ++i) out += (i ? ", " : "") + words[i];
  return out + " and " + words.back();
}

// Claude NotFound is not listed, since the plugin can't be missing from a program that isn't
// there. With both other parts present the list is then empty, so callers handle that state before
// they build a sentence from it.
std::vector<std::string> missing_plugin_parts(const SkillsInstallState& s) {
  std::vector<std::string> out;
  if (!s.plugin_files) out.emplace_back(kPluginFiles);
  if (!s.codex_skills) out.emplace_back(kCodexSkills);
  if (s.claude == SkillsInstallState::Claude::NotInstalled) out.emplace_back(kClaudePlugin);
  return out;
}

std::string plugin_status_text(const SkillsInstallState& s) {
  using C = SkillsInstallState::Claude;
  // The order matters: both complete states and the empty one are taken first, so what reaches the
  // last line lacks at least one listed part and "missing" is never followed by nothing.
  if (s.plugin_files && s.codex_skills && s.claude == C::Installed)
    return "Installed for Claude Code and Codex.";
  if (s.plugin_files && s.codex_skills && s.claude == C::NotFound)
    return "Installed for Codex. Claude Code was not found on this computer, so it has not been "
           "given the plugin.";
  if (none_installed(s)) return "Not installed.";
  return fmt::format("Partly installed: missing {}.", join_with_and(missing_plugin_parts(s)));
}

std::string qv_failure_text(std::string_view out, std::string_view err,
                            std::optional<int> exit_code) {
  if (auto l = first_line(err)) return *l;
  if (auto l = first_line(out)) return *l;
  // The number is used only when both streams are blank; a run that ended without an exit code
  // gets the sentence without one.
  if (exit_code) return fmt::format("qv stopped with {} and said nothing", *exit_code);
  return "qv stopped and said nothing";
}

namespace {

// A qv that knows no plugin verb says so and stops with 1.
bool answered_without_status(std::string_view out, std::optional<int> exit_code) {
  // An absent exit code compares unequal to 1, so a run that never reported one is not taken for
  // an older qv.
  return exit_code == 1 && !base::is_blank(base::utf8_valid(out));
}

}  // namespace

// Reads "key: value" lines in any order and skips lines without a colon or with an unknown key. A
// repeated key overwrites the earlier value.
PluginStatus parse_plugin_status(std::string_view out, std::string_view err,
                                 std::optional<int> exit_code, std::string_view qv_version) {
  // Claude starts as NotFound and stays so unless a "Claude Code" line appears; a line saying
  // anything but "true" makes it NotInstalled.
  SkillsInstallState s;
  // These record that a line was seen, not what it said: "plugin files: false" is still an answer.
  bool files = false, skills = false;
  for (const auto& line : lines_of(out)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view key = base::trim_space(std::string_view(line).substr(0, colon));
    bool yes = base::trim_space(std::string_view(line).substr(colon + 1)) == "true";
    if (key == "Claude Code") {
      s.claude =
          yes ? SkillsInstallState::Claude::Installed : SkillsInstallState::Claude::NotInstalled;
    } else if (key == "plugin files") {
      s.plugin_files = yes;
      files = true;
    } else if (key == "Codex skills") {
      s.codex_skills = yes;
      skills = true;
    }
  }
  // Both lines are required, while the Claude line is optional. Once they are found, neither the
  // exit code nor the error output is looked at.
  if (files && skills) return s;
  // Checked before the general failure text, so that usage help printed with exit code 1 turns
  // into advice to update and isn't quoted as an error.
  if (answered_without_status(out, exit_code))
    return fmt::format("qv {} has no orchestration skills: update qv",
                       qv_version.empty() ? std::string_view("here") : qv_version);
  return qv_failure_text(out, err, exit_code);
}

// Judges the change by the status read afterwards, not by a zero exit code alone. The exit code is
// tested first, so a failed run is reported as such even if the state looks right.
PluginChange plugin_change_result(bool uninstall, std::string_view out, std::string_view err,
                                  std::optional<int> exit_code, const PluginStatus& after) {
  using C = SkillsInstallState::Claude;
  // An absent exit code also compares unequal to 0 and so counts as a failure.
  if (exit_code != 0) return {qv_failure_text(out, err, exit_code), false};
  const auto* s = std::get_if<SkillsInstallState>(&after);
  if (!s)
    return {
        fmt::format("qv finished, but asking it again failed: {}", std::get<std::string>(after)),
        false};
  // The non-blank error lines become one line joined by spaces. They are shown only when the state
  // disagrees with the request; a success leaves them out.
  std::string said;
  for (const auto& l : lines_of(err))
    if (!l.empty()) said += (said.empty() ? "" : " ") + l;
  auto failed = [&](std::string text) {
    return PluginChange{said.empty() ? text : fmt::format("{} qv said: {}", text, said), false};
  };
  if (!uninstall) {
    if (s->plugin_files && s->codex_skills && s->claude == C::Installed)
      return {
          "Installed. New Claude Code sessions have /quorvel:orchestrate; Codex has "
          "quorvel-orchestrate.",
          true};
    // Counts as success, because nothing more could be installed while Claude Code is absent.
    if (s->plugin_files && s->codex_skills && s->claude == C::NotFound)
      return {
          "Installed for Codex. Claude Code was not found on this computer: install it, then "
          "Install again.",
          true};
    return failed(fmt::format("qv finished, but still missing: {}.",
                              join_with_and(missing_plugin_parts(*s))));
  }
  if (none_installed(*s)) return {"Removed from Claude Code and Codex.", true};
  // Lists what is present, the reverse of missing_plugin_parts. It can't be empty, as
  // none_installed has just been ruled out.
  std::vector<std::string> there;
  if (s->plugin_files) there.emplace_back(kPluginFiles);
  if (s->codex_skills) there.emplace_back(kCodexSkills);
  if (s->claude == C::Installed) there.emplace_back(kClaudePlugin);
  return failed(fmt::format("qv finished, but still there: {}.", join_with_and(there)));
}

SkillsCheck read_plugin_status(std::string_view out, std::string_view err,
                               std::optional<int> exit_code, std::string_view qv_version) {
  PluginStatus st = parse_plugin_status(out, err, exit_code, qv_version);
  if (auto* s = std::get_if<SkillsInstallState>(&st)) return {SkillsCheck::Kind::Status, *s, {}};
  // Repeats the test parse_plugin_status used, with the same arguments, so the kind agrees with
  // the text: Unsupported goes with the update advice, Failed with the failure text.
  return {answered_without_status(out, exit_code) ? SkillsCheck::Kind::Unsupported
                                                  : SkillsCheck::Kind::Failed,
          {},
          std::get<std::string>(std::move(st))};
}

// Folds a check back into the two-way form that plugin_change_result takes; the difference between
// Unsupported and Failed is lost.
PluginStatus plugin_status_of(const SkillsCheck& c) {
  if (c.kind == SkillsCheck::Kind::Status) return c.status;
  return c.text;
}

std::string skills_check_debug(const SkillsCheck& c) {
  using C = SkillsInstallState::Claude;
  switch (c.kind) {
    case SkillsCheck::Kind::Status:
      // Doubled braces print as single ones in fmt. Claude is written as "none", "true" or
      // "false", so NotFound stays distinct from NotInstalled.
      return fmt::format("Status {{ files: {}, codex: {}, claude: {} }}", c.status.plugin_files,
                         c.status.codex_skills,
                         c.status.claude == C::NotFound    ? "none"
                         : c.status.claude == C::Installed ? "true"
                                                           : "false");
    case SkillsCheck::Kind::Unsupported:
      return fmt::format("Unsupported(\"{}\")", c.text);
    case SkillsCheck::Kind::Failed:
      break;
  }
  return fmt::format("Failed(\"{}\")", c.text);
}

}  // namespace desktop::settings
