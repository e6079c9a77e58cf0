/*
 * Puts the outcome of saving or opening a project file into sentences. A saved project becomes a
 * list of lines; an opened one gives a single note on new conversations and a line with a badge
 * for each member. The functions read the records and change nothing, and the wording for a member
 * follows from the text in its `conversation` field. Sizes and paths go through the same helpers
 * throughout.
 */
#include "desktop/core/views/project_summary.h"

#include <fmt/format.h>

#include "desktop/core/views/small_texts.h"

namespace desktop::core {

std::string project_size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (bytes < 1048576) return fmt::format("{:.0f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::vector<std::string> project_file_summary(const records::ProjectSaved& saved) {
  std::vector<std::string> lines;
  lines.push_back(home_relative_path(saved.file) + " \u2014 " + project_size_text(saved.bytes) +
                  ", " + std::to_string(saved.members.size()) + " agents");
  // With conversations saved, each reference gets a line of its own; otherwise one sentence gives
  // the number found, and nothing is said when that is 0.
  if (saved.conversations) {
    size_t included = 0;
    for (auto& r : saved.refs) included += r.included;
    lines.push_back("With " + std::to_string(included) + " of " +
                    std::to_string(saved.refs.size()) + " conversations:");
    for (auto& r : saved.refs) {
      // Being included is tested first, so `found` only explains why a conversation was left out.
      if (r.included) {
        lines.push_back(r.name + ": included (" + project_size_text(r.bytes) + ")");
      } else if (r.found) {
        lines.push_back(r.name + ": not included");
      } else {
        lines.push_back(r.name + ": not on this machine, so not in the file");
      }
    }
  } else {
    size_t found = 0;
    for (auto& r : saved.refs) found += r.found;
    if (found == 1) {
      lines.push_back(
          "1 conversation is referred to, not in it: it goes on on a machine that has it.");
    } else if (found > 1) {
      lines.push_back(
          std::to_string(found) +
          " conversations are referred to, not in it: they go on on a machine that has them.");
    }
  }
  if (saved.archived)
    lines.push_back("The run " + saved.run + " is archived. Opening this file brings it back.");
  return lines;
}

std::optional<std::string> new_conversations_note(const records::ProjectOpened& opened) {
  size_t count = 0;
  // A member that started anew without a conversation id had none of its own to miss, so it isn't
  // counted.
  for (auto& m : opened.members) count += m.conversation == "new" && !m.conv.empty();
  if (count == 0) return std::nullopt;
  std::string first =
      count == 1 ? "1 of them started a new conversation: its own is"
                 : std::to_string(count) + " of them started new conversations: their own are";
  return first +
         " not on this machine. Opened from a file saved with conversations (on the machine that "
         "has them), they go "
         "on with them instead.";
}

namespace {

// The first 8 bytes of a longer id when they end on a character boundary.
std::string short_conv(const std::string& conv) {
  // The size test makes reading byte 8 valid. If that byte continues a character, a cut would
  // split it, so the id stays whole: seven ASCII letters followed by "é" make 9 bytes and are
  // returned uncut.
  if (conv.size() > 8 && (static_cast<unsigned char>(conv[8]) & 0xC0) != 0x80)
    return conv.substr(0, 8);
  return conv;
}

// Adds the account's name to a reason that names a machine. If the lookup turns "box" into "Ana's
// box", then "it runs on box, not here" becomes "it runs on Ana's box (box), not here". Other
// reasons come back unchanged.
std::string skipped_reason(const std::string& why, const MachineNameLookup& machine_name) {
  constexpr std::string_view prefix = "it runs on ";
  if (why.size() <= 10 || !why.starts_with(prefix)) return why;
  std::string_view after = std::string_view(why).substr(prefix.size());
  // The machine's word ends at the first space or comma, or with the text; what follows is kept as
  // it was.
  size_t end = after.find_first_of(" ,");
  if (end == std::string_view::npos) end = after.size();
  std::string word(after.substr(0, end));
  std::string rest(after.substr(end));
  // An empty lookup is allowed and counts as no match; calling an empty std::function would throw.
  std::optional<std::string> name = machine_name ? machine_name(word) : std::nullopt;
  if (!name || name->empty() || *name == word) return why;
  return fmt::format("it runs on {} ({}){}", *name, word, rest);
}

}  // namespace

// The texts compared here must match those in the record exactly. One not listed falls through to
// the last line, which shows it as it came with the "?" badge.
OpenedLine opened_member_line(const records::OpenedMember& m,
                              const MachineNameLookup& machine_name) {
  std::string place = m.session + ":" + m.window;
  if (m.conversation == "new")
    return {fmt::format("in {}: {}, so it was given what qv kept of its part ({})", place, m.why,
                        home_relative_path(m.context)),
            "NEW CONVERSATION", OpenedKind::NewConversation};
  if (m.conversation == "open")
    return {fmt::format("open already in {}: left as it is", m.pane), "OPEN ALREADY",
            OpenedKind::OpenAlready};
  if (m.conversation == "resumed")
    return {fmt::format("went on with its conversation ({}) in {}", short_conv(m.conv), place),
            "RESUMED", OpenedKind::Resumed};
  if (m.conversation == "skipped")
    return {"not opened: " + skipped_reason(m.why, machine_name), "NOT OPENED",
            OpenedKind::NotOpened};
  return {m.conversation + ": " + m.why, "?", OpenedKind::Other};
}

}  // namespace desktop::core
