/*
 * Turns agent records into the words, orders and keys that the sidebar shows: group headings,
 * subagent and team rows, session summaries, question hints, adoption notes and vault paths. The
 * functions keep no state between calls and work on what the caller passes in, the current time
 * included, so the same input gives the same text. The larger ones build on the smaller:
 * session_activity takes its headline from headline_of, and adoption_note_text its reasons from
 * refusal_reason_text. The states and codes are plain strings compared exactly, so a new one takes
 * the fallback branch of each function that reads it.
 */
#include "desktop/sidebar/agent_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "base/utf8_text.h"

namespace desktop::sidebar {

// These words are part of the keys that fold_group_key makes, so changing one makes folds saved
// under the old key unfindable.
std::string_view group_word(GroupKind kind) {
  switch (kind) {
    case GroupKind::Workers:
      return "workers";
    case GroupKind::Teammates:
      return "mates";
    case GroupKind::Subagents:
      return "subs";
  }
  // Reached only by a value outside the enumerators. With no default above, a compiler can warn
  // when a new kind lacks a case.
  return "workers";
}

// The finished part of a group folds on its own, hence the suffix: the subagents of %1 in session
// main on box give "box/main/%1/subs" and "box/main/%1/subs-done". This machine goes by "local"
// until its slug is known, and by the slug from then on.
std::string fold_group_key(const MachineTarget& m, const std::optional<std::string>& this_slug,
                           std::string_view session, std::string_view id, GroupKind kind,
                           bool done) {
  std::string_view machine =
      m.local ? (this_slug ? std::string_view(*this_slug) : "local") : std::string_view(m.slug);
  return fmt::format("{}/{}/{}/{}{}", machine, session, id, group_word(kind), done ? "-done" : "");
}

// The fallback is for a group with no entry yet. A stored false counts as an answer and is not
// overridden.
bool group_expanded(const std::unordered_map<std::string, bool>& folds, const std::string& key,
                    bool fallback) {
  auto it = folds.find(key);
  return it == folds.end() ? fallback : it->second;
}

// Zero counts are left out: 2 working, 0 waiting and 1 done read "2 working, 1 done" after the
// title. When all are zero the total stands in, so the heading never ends in a bare separator.
std::string group_summary(std::string_view title,
                          const std::vector<std::pair<size_t, std::string_view>>& counts,
                          size_t total) {
  std::string parts;
  for (const auto& [n, label] : counts) {
    if (n == 0) continue;
    if (!parts.empty()) parts += ", ";
    parts += fmt::format("{} {}", n, label);
  }
  if (parts.empty()) parts = std::to_string(total);
  return fmt::format("{} \u00b7 {}", title, parts);
}

// Whatever is not "done" counts as active and keeps its order. The done ones go latest end first.
// One without an end time is placed by its start, and equal ends are settled by the later start.
std::pair<std::vector<records::SubagentItem>, std::vector<records::SubagentItem>> split_subagents(
    const std::vector<records::SubagentItem>& items) {
  std::vector<records::SubagentItem> active, done;
  for (const auto& i : items) (i.state == "done" ? done : active).push_back(i);
  std::stable_sort(done.begin(), done.end(), [](const auto& a, const auto& b) {
    int64_t ea = a.endedAt.value_or(a.startedAt), eb = b.endedAt.value_or(b.startedAt);
    if (ea != eb) return ea > eb;
    return a.startedAt > b.startedAt;
  });
  return {std::move(active), std::move(done)};
}

// Times are in milliseconds. An item still going is measured up to now_ms, and a start later than
// the end shows as 0:00, not as a negative time. 65,000 ms gives "1:05" and 3,725,000 ms gives
// "1:02:05". Without a start time there is no text.
std::string subagent_elapsed_text(const records::SubagentItem& item, int64_t now_ms) {
  if (item.startedAt < 1) return "";
  int64_t end = item.endedAt.value_or(now_ms);
  int64_t d = std::max<int64_t>(end - item.startedAt, 0);
  if (d >= 3'600'000)
    return fmt::format("{}:{:02}:{:02}", d / 3'600'000, (d / 60'000) % 60, (d / 1000) % 60);
  return fmt::format("{}:{:02}", d / 60'000, (d / 1000) % 60);
}

std::string subagent_type_text(const records::SubagentItem& item) {
  return item.type.empty() ? std::string("subagent") : item.type;
}

std::string subagent_label(const records::SubagentItem& item) {
  std::string type = subagent_type_text(item);
  if (item.description.empty()) return type;
  return fmt::format("{}: {}", type, item.description);
}

std::string subagent_tooltip(const records::SubagentItem& item) {
  return fmt::format("{}\nIn the agent's own process: opens its window", subagent_label(item));
}

// The padding shrinks by one g for each level of depth but is never more than s. With g = 14 and
// nested, s is 24: depth 0 would give 56 and is cut to 24, depth 3 gives 14, depth 4 and deeper 0.
// Capping depth at 4 before the subtraction keeps the unsigned difference from wrapping round.
float subagent_row_padding(float g, unsigned depth, bool nested) {
  float s = nested ? 2 * g - 4 : g - 2;
  float step = g * float(4 - std::min(depth, 4u));
  return std::max(0.f, std::min(step, s));
}

bool any_subagent_running(const std::vector<records::AgentPane>& agents) {
  for (const auto& a : agents)
    if (a.subagents)
      for (const auto& i : a.subagents->items)
        if (i.state == "running") return true;
  return false;
}

// Collects pointers so that the records are not copied just to be filtered. The role is checked
// here too, which spares that work for an agent that leads no team.
std::vector<TeamMember> team_members_of_lead(const records::AgentPane& lead,
                                             const std::vector<records::AgentPane>& agents) {
  if (!lead.team || lead.team->role != "lead") return {};
  std::vector<const records::AgentPane*> all;
  all.reserve(agents.size());
  for (const auto& a : agents) all.push_back(&a);
  return team_members_of_lead(lead, all);
}

// Panes come first, by session, window and pane, then the roster names that no pane has taken.
// Pane ids are compared without a machine, so agents has to be the list of the lead's own machine.
// The members are copies and may outlive it.
std::vector<TeamMember> team_members_of_lead(const records::AgentPane& lead,
                                             const std::vector<const records::AgentPane*>& agents) {
  std::vector<TeamMember> out;
  if (!lead.team || lead.team->role != "lead") return out;
  std::vector<const records::AgentPane*> live;
  for (const auto* a : agents)
    if (a->id != lead.id && a->team && a->team->role == "teammate" && a->team->leadPane == lead.id)
      live.push_back(a);
  std::stable_sort(live.begin(), live.end(), [](const auto* a, const auto* b) {
    return std::tuple(std::string_view(a->session), a->window, a->pane) <
           std::tuple(std::string_view(b->session), b->window, b->pane);
  });
  // Views into the agents' own strings, good for as long as this call runs.
  std::vector<std::string_view> known;
  for (const auto* a : live) {
    known.push_back(a->team->member);
    out.emplace_back(*a);
  }
  if (lead.teammates)
    for (const auto& t : *lead.teammates)
      if (std::ranges::find(known, std::string_view(t.name)) == known.end())
        out.emplace_back(RosterMember{lead.id, t.name, t.state});
  return out;
}

// A pane has ended by its team's word or by its own state; a roster entry has only the state.
bool team_member_ended(const TeamMember& m) {
  if (const auto* a = std::get_if<records::AgentPane>(&m))
    return (a->team && a->team->ended) || a->state == "done";
  return std::get<RosterMember>(m).state == "done";
}

std::string team_member_label(const TeamMember& m) {
  if (const auto* a = std::get_if<records::AgentPane>(&m))
    return a->team && !a->team->member.empty() ? a->team->member : a->agent;
  return std::get<RosterMember>(m).name;
}

std::string team_member_state(const TeamMember& m) {
  if (const auto* a = std::get_if<records::AgentPane>(&m)) return a->state;
  return std::get<RosterMember>(m).state;
}

// A pane that waits on a prompt or has left the team does not pulse, even while its state still
// says working.
bool team_member_pulses(const TeamMember& m) {
  std::string state = team_member_state(m);
  if (state != "working" && state != "running") return false;
  if (const auto* a = std::get_if<records::AgentPane>(&m))
    return !a->prompt && !(a->team && a->team->ended);
  return true;
}

// Keyed by session name alone, so the agents should be one machine's, or sessions of the same name
// would be added together. An agent's icon is that of its first pane. The most frequent comes
// first and equal counts go by name, so the order does not depend on the list's.
std::unordered_map<std::string, std::vector<AgentTally>> tally_by_key(
    const std::vector<records::AgentPane>& agents) {
  std::unordered_map<std::string, std::vector<AgentTally>> out;
  for (const auto& a : agents) {
    auto& list = out[a.session];
    auto it = std::ranges::find_if(list, [&](const AgentTally& t) { return t.agent == a.agent; });
    if (it != list.end())
      ++it->count;
    else
      list.push_back({a.agent, a.icon, 1});
  }
  for (auto& [_, list] : out)
    std::stable_sort(list.begin(), list.end(), [](const AgentTally& x, const AgentTally& y) {
      if (x.count != y.count) return x.count > y.count;
      return x.agent < y.agent;
    });
  return out;
}

// The first text that is not blank after trimming wins: a title of spaces with the question "Run
// it?" gives "Run it?". The cut at 80 goes through utf8_prefix so that it does not split a
// character.
std::string question_text(const records::Prompt& prompt) {
  for (const std::string* t : {&prompt.title, &prompt.question, &prompt.tool, &prompt.kind}) {
    std::string_view s = base::trim_space(*t);
    if (!s.empty()) return std::string(s.substr(0, base::utf8_prefix(s, 80)));
  }
  return "a question";
}

// A prompt without any text still gets an entry, since question_text always returns something.
// When two panes of one window ask, the later in the list is kept.
QuestionMap open_questions(const std::vector<records::AgentPane>& agents) {
  QuestionMap out;
  for (const auto& a : agents)
    if (a.prompt) out[{a.session, a.window}] = question_text(*a.prompt);
  return out;
}

std::string session_question_text(size_t windows) {
  if (windows == 1) return "A window waits for your answer";
  return fmt::format("{} windows wait for your answer", windows);
}

namespace {

// One code point from s at i (U+FFFD for a byte that begins none).
char32_t code_point_at(std::string_view s, size_t i, size_t len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  // A stray byte becomes U+FFFD, which letter_or_digit turns down, so headline_of steps over it.
  // The longer forms read len bytes from i, so len has to fit within s.
  if (len == 1) return b(0) < 0x80 ? b(0) : 0xfffd;
  // Each lead byte loses its length bits and each following byte gives six: C3 A9 is 3 shifted by
  // 6, plus 29 hex, which is U+00E9.
  if (len == 2) return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
  if (len == 3) return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
  return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
}

// Letters and digits of any script, told apart from the symbol, space and
// punctuation blocks that lead agents' titles (stars, spinners, emoji).
bool letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Of this range only the two ordinal signs and the micro sign count as letters.
  if (c < 0xc0) return c == 0xaa || c == 0xb5 || c == 0xba;
  if (c == 0xd7 || c == 0xf7) return false;
  if (c >= 0x2000 && c <= 0x2bff) return false;  // punctuation, arrows, shapes, dingbats
  if (c >= 0x3000 && c <= 0x303f) return false;  // CJK punctuation
  if (c >= 0xe000 && c <= 0xf8ff) return false;  // private use
  if (c >= 0xfe00 && c <= 0xfe0f) return false;  // variation selectors
  if (c >= 0xfff0 && c <= 0xffff) return false;
  if (c >= 0x1f000 && c <= 0x1faff) return false;  // emoji and pictographs
  // Whatever is not listed above passes as a letter, so scripts need no table here, but a further
  // block of symbols has to be added by hand.
  return true;
}

}  // namespace

// Drops what comes before the first letter or digit and leaves the rest alone: a star, a space and
// "Fix it" give "Fix it", while "(draft)" gives "draft)". A title of symbols only comes out empty.
std::string headline_of(std::string_view title) {
  size_t i = 0;
  while (i < title.size()) {
    size_t len = base::utf8_char_len(title, i);
    if (letter_or_digit(code_point_at(title, i, len))) break;
    i += len;
  }
  return std::string(base::trim_space(title.substr(i)));
}

SessionActivity session_activity(const std::vector<records::AgentPane>* agents,
                                 std::string_view session) {
  SessionActivity out;
  if (!agents) return out;
  const records::AgentPane* asking = nullptr;
  const records::AgentPane* oldest = nullptr;
  // The start of the turn where there is one, otherwise since. The smallest mark is the oldest,
  // and on a tie the earlier in the list stays.
  auto start_mark = [](const records::AgentPane& a) {
    return a.turn ? a.turn->startedAt : a.since;
  };
  for (const auto& a : *agents) {
    if (a.session != session || a.agent.empty()) continue;
    if (a.state == "working") {
      ++out.working;
      if (!oldest || start_mark(a) < start_mark(*oldest)) oldest = &a;
    }
    // Not an else: a working agent with an open prompt counts both as working and as asking.
    if (a.state == "waiting" || a.prompt) {
      ++out.asking;
      if (!asking) asking = &a;
    }
    if (a.subagents) out.subagents += a.subagents->running;
  }
  if (!out.any()) return out;
  // The first agent that asks gives the headline, before the one that has worked longest. With
  // only subagents running there is neither, and the headline stays unset.
  const records::AgentPane* head = asking ? asking : oldest;
  if (head) {
    std::string h = headline_of(head->title);
    if (!h.empty()) out.headline = std::move(h);
  }
  return out;
}

std::vector<std::string> session_activity_parts(const SessionActivity& a) {
  std::vector<std::string> out;
  if (a.asking) out.push_back(fmt::format("{} asking", a.asking));
  if (a.working) out.push_back(fmt::format("{} working", a.working));
  if (a.subagents)
    out.push_back(fmt::format("{} subagent{}", a.subagents, a.subagents == 1 ? "" : "s"));
  return out;
}

// The brief is shown only once its state is "answered" and it is not blank. Newlines go between
// the parts, so with nothing to say the text is empty.
std::string agent_tooltip_text(std::string_view role, std::string_view brief,
                               std::string_view brief_state, std::string_view extra) {
  std::vector<std::string> lines;
  if (!role.empty()) lines.push_back(fmt::format("Role: {}", role));
  std::string_view b = base::trim_space(brief);
  if (brief_state == "answered" && !b.empty()) lines.push_back(fmt::format("Brief:\n{}", b));
  if (!extra.empty()) lines.emplace_back(extra);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

// No value means there is no refusal to report: nothing is known for the key, it was told, or it
// will be at the end of its turn. A code without a phrase here is returned as it is, so it still
// shows.
std::optional<std::string> refusal_reason_text(
    const std::optional<std::map<std::string, std::string>>& told, const std::string& key) {
  if (!told) return std::nullopt;
  auto it = told->find(key);
  if (it == told->end() || it->second == "ok" || it->second == "at turn end") return std::nullopt;
  const std::string& code = it->second;
  if (code == "sending") return "another message was going in";
  if (code == "busy-input") return "something is typed in its box";
  if (code == "no-input") return "its input box is not showing";
  if (code == "prompt-pending") return "it is asking a question";
  if (code == "unsupported-agent") return "qv cannot type into that agent";
  return code;
}

std::string adoption_note_text(const std::optional<std::map<std::string, std::string>>& told,
                               const std::string& coordinator_key,
                               const std::string& coordinator_name, const std::string& worker_key,
                               const std::string& worker_name) {
  std::string out = fmt::format("{} is now a worker of {}, with its conversation so far.",
                                worker_name, coordinator_name);
  std::vector<std::string> problems;
  // Pointers, so the strings are not copied into the list. The coordinator's trouble is named
  // before the worker's.
  for (const auto& [key, name] :
       {std::pair{&coordinator_key, &coordinator_name}, std::pair{&worker_key, &worker_name}})
    if (auto why = refusal_reason_text(told, *key))
      problems.push_back(fmt::format("{} ({})", *name, *why));
  bool waiting = false;
  if (told) {
    auto it = told->find(worker_key);
    waiting = it != told->end() && it->second == "at turn end";
  }
  // With no record of who was told, the note ends after its first sentence and claims neither
  // success nor failure.
  bool empty = !told || told->empty();
  if (waiting || !problems.empty() || empty) {
    if (!problems.empty()) {
      std::string joined;
      for (size_t i = 0; i < problems.size(); ++i) joined += (i ? ", " : "") + problems[i];
      out += fmt::format(" Not told: {}. {} gives it work with qv worker send {} \"\u2026\".",
                         joined, coordinator_name, worker_key);
    }
    if (waiting) out += " It is working, so it is told once its turn ends.";
    return out;
  }
  return out + " Both were told.";
}

namespace {

// The path's parts after "." and ".." are resolved by the text alone.
std::vector<std::string> lexical_parts(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p.lexically_normal()) {
    std::string s = part.generic_string();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!out.empty() && out.back() != "/" && out.back() != "..")
        out.pop_back();
      else if (out.empty() || out.back() == "..")
        out.push_back(s);
      continue;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

// No value means the session or window has no directory in dirs; an empty string means the path is
// the root itself or outside it. The outer key is a directory below the root, "" for the top. With
// main mapped to "m1" there, and window 2 to "w2" under "m1", the result is "m1/w2".
std::optional<std::string> session_vault_path(std::string_view root, const VaultDirs& dirs,
                                              std::string_view session,
                                              std::optional<std::string_view> window) {
  auto top = dirs.find("");
  if (top == dirs.end()) return std::nullopt;
  auto s = top->second.find(std::string(session));
  if (s == top->second.end()) return std::nullopt;
  // Joining an absolute name replaces the root altogether, and a name may hold "..", so the result
  // is compared with the root below.
  std::filesystem::path path = std::filesystem::path(std::string(root)) / s->second;
  if (window) {
    auto under = dirs.find(s->second);
    if (under == dirs.end()) return std::nullopt;
    auto win = under->second.find(std::string(*window));
    if (win == under->second.end()) return std::nullopt;
    path /= win->second;
  }
  auto root_parts = lexical_parts(std::filesystem::path(std::string(root)));
  auto parts = lexical_parts(path);
  // Under the root by whole components, never by a text prefix.
  if (parts.size() < root_parts.size() ||
      !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
    return std::string();
  std::string out;
  for (size_t i = root_parts.size(); i < parts.size(); ++i) {
    // Can be left over when the root is itself relative and starts with "..": the root ".." and
    // the name "../x" match on the first part and still climb higher.
    if (parts[i] == "..") return std::string();
    if (!out.empty()) out += "/";
    out += parts[i];
  }
  return out;
}

}  // namespace desktop::sidebar
