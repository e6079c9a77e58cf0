/*
 * Turns records and errors about a worker's worktree into the sentences and line classes a page
 * shows. Each function works from its arguments alone and does no I/O, so nothing here has to be
 * called in a set order. Answers that can't be read fall back to default wording instead of
 * failing. split_lines returns views into the caller's text, so that text has to outlive them;
 * classify_diff_line then takes one such line at a time.
 */
#include "desktop/changes/diff_model.h"

#include <fmt/format.h>

#include "base/wire/orch.h"
#include "desktop/core/share/api.h"

namespace desktop::changes {

// Sending and delivering are the two waiting stages. A typed or failed question is settled, and an
// empty optional means none was put, so all three give false.
bool ask_in_flight(const std::optional<AskState>& state) {
  return state && (std::holds_alternative<AskSending>(*state) ||
                   std::holds_alternative<AskDelivering>(*state));
}

std::optional<records::Tree> find_tree_entry(const std::vector<records::Tree>& trees,
                                             const std::string& wanted, const std::string& pane) {
  for (const auto& t : trees) {
    // List order decides when no id is wanted: an entry with an empty id matches whatever its pane
    // is, so it wins over a later entry whose pane is the right one.
    bool match = wanted.empty() ? (t.id.empty() || t.pane == pane) : t.id == wanted;
    if (match) return t;
  }
  return std::nullopt;
}

std::string load_error_text(const base::Error& error) {
  if (core::http_status_of(error) == 404)
    return "This worker has no worktree of its own, or its machine's qv is older than 0.3.83.";
  return "Could not read its changes: " + error.text();
}

std::string ask_error_text(const base::Error& error) {
  // The share's own 404 about a worktree arrives as its text, never as a
  // status error.
  if (core::http_status_of(error) == 404)
    return "This qv does not ask yet: qv upgrade on that machine.";
  return error.text();
}

MergeNotice pick_notice(const records::Json& answer, bool fan) {
  std::string into = "the checkout";
  int64_t commits = 0;
  size_t closed = 0;
  auto read = base::records::read<base::wire::OrchPickAnswer>(answer);
  // Each level is read separately, so a bad part costs only its own words. An answer of [1,2]
  // leaves all three defaults and gives "Merged into the checkout (0 commits)."
  if (read && read->result) {
    const base::wire::OrchPick& result = *read->result;
    if (result.merge) {
      // A count beyond the signed range, like a value of another type,
      // reads as none.
      auto merge = base::records::read<base::wire::OrchMerge>(*result.merge);
      // An empty name keeps "the checkout", because the sentence would otherwise have a gap; the
      // commit count is still taken.
      if (merge && !merge->into.empty()) into = merge->into;
      if (merge) commits = merge->commits;
    }
    if (result.closed) closed = result.closed->size();
  }
  std::string text =
      fmt::format("Merged into {} ({} commit{}).", into, commits, commits == 1 ? "" : "s");
  // Outside a fan the closed list is ignored even when the answer has one, and a fan that closed
  // nobody gets no second sentence.
  if (fan && closed > 0)
    text += fmt::format(" The other {} closed and their worktrees removed.", closed);
  return MergeNotice{false, std::move(text)};
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      // Text after the last line feed is a line too. When the text ends in a line feed, at equals
      // the size and the loop stops, so "a\nb\n" gives two lines and no empty third.
      out.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, end - at);
    // Only a CR directly before a line feed is dropped. In "a\r\nb\r" the first line becomes "a",
    // while the last keeps its CR because it leaves through the branch above.
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

DiffLineClass classify_diff_line(std::string_view line) {
  // The three-sign prefixes have to be tested before the single signs below, or "+++ b/x" would
  // count as an added line. The space in "index " keeps a line such as "indexed" out of the
  // headers.
  if (line.starts_with("diff --git") || line.starts_with("index ") || line.starts_with("+++") ||
      line.starts_with("---"))
    return DiffLineClass::FileHeader;
  if (line.starts_with("@@")) return DiffLineClass::HunkHeader;
  if (line.starts_with("+")) return DiffLineClass::Added;
  if (line.starts_with("-")) return DiffLineClass::Removed;
  return DiffLineClass::Context;
}

std::string ask_hint(const std::string& reader_pane, const std::string& agent) {
  if (!reader_pane.empty())
    return fmt::format(
        "An agent is already reading this worktree ({}). A question goes into that window; no new "
        "one opens.",
        reader_pane);
  std::string who;
  // Names are compared exactly, case included. An empty agent gets the same text as "claude", and
  // any other spelling falls to the last branch, which warns that the agent can write.
  if (agent == "codex")
    who = "Codex, in a read-only sandbox";
  else if (agent == "claude" || agent.empty())
    who = "Claude Code, in plan mode: it reads and does not write";
  else
    who = fmt::format(
        "{}, run as it is: qv knows no read-only mode for it, so it can change the worktree",
        agent);
  return fmt::format(
      "Opens {}. It runs in a window of its own in this worktree, and nothing is typed into the "
      "worker.",
      who);
}

std::string ask_status_text(const AskState& state) {
  auto agent_of = [](const records::Asked& a) { return a.agent.empty() ? "an agent" : a.agent; };
  auto window_of = [](const records::Asked& a) {
    return fmt::format("{} \u203a window {}", a.session, a.window);
  };
  if (std::holds_alternative<AskSending>(state)) return "Asking\u2026";
  if (const auto* d = std::get_if<AskDelivering>(&state)) {
    if (d->asked.reused) return "Typing it into the window already reading this worktree\u2026";
    return fmt::format("Opening {} in a window of its own, then typing the question\u2026",
                       agent_of(d->asked));
  }
  if (const auto* t = std::get_if<AskTyped>(&state)) {
    // The two flags are independent and make four outcomes. open_reader is tested first because
    // those texts speak of a window being shown, not of a question typed.
    if (t->open_reader && t->asked.reused)
      return fmt::format("This is the window reading this worktree: {}.", window_of(t->asked));
    if (t->open_reader)
      return fmt::format("Its reader had closed, so a new one was opened: {}.",
                         window_of(t->asked));
    if (t->asked.reused)
      return fmt::format(
          "Typed into the window already reading this worktree: {}. No new window was opened.",
          window_of(t->asked));
    return fmt::format("Asked {} in a new window, {}. The worker was not interrupted.",
                       agent_of(t->asked), window_of(t->asked));
  }
  // Only AskFailed is left here. A new alternative in AskState needs its own branch above, or
  // std::get throws std::bad_variant_access.
  return std::get<AskFailed>(state).text;
}

std::string pick_label(bool merging, bool fan) {
  // A running merge hides the fan wording, so both kinds of pick show the same label meanwhile.
  if (merging) return "Merging\u2026";
  return fan ? "Use this one" : "Merge";
}

std::string pick_tooltip(bool fan) {
  if (fan)
    return "Merge this worker's branch into the coordinator's checkout, close the others in the "
           "fan and remove their worktrees. What it has not committed is committed first.";
  return "Merge this worker's branch into the coordinator's checkout. What it has not committed is "
         "committed first.";
}

std::string member_stat_line(const records::FanMember& member) {
  std::string stat = member.stat.empty() ? "no changes" : member.stat;
  return member.dirty ? stat + " \u00b7 not committed" : stat;
}

}  // namespace desktop::changes
