/*
 * Turns a run's recorded events into what a history list shows: which rows and in what order, who
 * handed to whom, the time, the wording, and what a click on a row does. The functions keep no
 * state between calls and work from their arguments, apart from the process's time zone and locale
 * used for dates. The map built by party_names is meant to be passed on to party_text, which falls
 * back to it where an event carries no name of its own. history_empty_state takes the number of
 * rows left after narrowing, so run_history_events comes before it.
 */
#include "desktop/graph/history_model.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/runes.h"

namespace desktop::graph {

namespace {

// The result is a view into the argument, so it must not outlive that text. The npos test has to
// come first: substr would throw on a blank text.
std::string_view trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

// Empty when the time cannot be expressed as a calendar date, so callers need a fallback text.
std::optional<std::tm> local_tm(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

// The day of the year alone would match the same date in another year.
bool same_day(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

// strftime returns 0 when the result does not fit the buffer and leaves its contents unspecified;
// building the string from n then gives an empty text.
std::string strftime_text(const char* format, const std::tm& tm) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// First `n` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so "é" takes two bytes. A stray continuation
    // byte counts as one character, which keeps the loop moving on malformed text.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off at the end of the text must not push i past it.
    i += std::min(len, s.size() - i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" counts once.
size_t char_count(std::string_view s) {
  size_t count = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

// Walks the entries backwards, so the last one recorded comes first. The pointers refer into
// `entries`, which must stay alive and unchanged while they are used. No focus keeps every event;
// an empty focus keeps none, as it would otherwise match events whose sender or receiver is blank.
std::vector<const OrchEvent*> run_history_events(const std::vector<OrchEvent>& entries,
                                                 const std::optional<std::string>& focus) {
  std::vector<const OrchEvent*> out;
  if (focus && focus->empty()) return out;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (!focus || it->from == *focus || it->to == *focus) out.push_back(&*it);
  return out;
}

// Labels a run with the first non-blank line of its objective, or with its id when there is no
// such line.
std::string run_label(const std::map<std::string, std::string>& objectives,
                      const std::string& run) {
  auto it = objectives.find(run);
  if (it == objectives.end()) return run;
  std::string_view text = it->second;
  size_t pos = 0;
  // pos may equal the size after a final newline; substr then gives an empty line and the loop
  // ends.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line =
        trim(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (!line.empty()) {
      if (char_count(line) <= 80) return std::string(line);
      // A line of 81 characters becomes 79 plus the ellipsis, 80 in all. Blanks at the cut are
      // dropped so that the ellipsis follows a word.
      std::string cut = first_chars(line, 79);
      while (!cut.empty() && (cut.back() == ' ' || cut.back() == '\t')) cut.pop_back();
      return cut + "\u2026";
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return run;
}

// Gives the text to show in place of rows, or nullopt when there are rows to list.
std::optional<ListText> history_empty_state(const core::HistoryState& state, bool has_runs,
                                            size_t listed, const std::optional<HistoryShare>& share,
                                            const std::string& focus_label) {
  // With no share information yet, the share is not taken to be old.
  bool old = share && !share->records_history;
  auto old_text = [&] {
    std::string version = share->version.empty() ? "an old one" : share->version;
    if (share->this_machine)
      return fmt::format(
          "This machine's qv agent ({}) does not record a run's history; qv upgrade, then restart "
          "qv",
          version);
    return fmt::format(
        "That machine's qv agent ({}) does not record a run's history; qv upgrade there, then "
        "restart qv",
        version);
  };
  return std::visit(
      [&](const auto& s) -> std::optional<ListText> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, core::HistoryNotLoaded>) {
          return ListText{"Reading the history\u2026"};
        } else if constexpr (std::is_same_v<S, core::HistoryFailed>) {
          return ListText{fmt::format("Could not read the history: {}", s.text), Tone::Danger};
        } else if constexpr (std::is_same_v<S, core::HistoryNotServed>) {
          return ListText{
              "That machine's qv does not give its runs' history: its orchestration is off, or it "
              "is older than this tab (`qv upgrade` there)."};
        } else if constexpr (std::is_same_v<S, core::HistoryNoVerb>) {
          if (old) return ListText{old_text(), Tone::Danger};
          return ListText{fmt::format("The qv this app reads with ({}) has no qv orch history. "
                                      "`qv upgrade` brings it, and with it this tab.",
                                      s.version),
                          Tone::Danger};
        } else {
          // The order matters: having no run explains an empty list before the share's age does,
          // and the age is considered only when no entries came back.
          if (s.entries.empty()) {
            if (!has_runs)
              return ListText{
                  "No qv run here. When a coordinator (qv orch start) hands work to its workers, "
                  "each handoff shows here.",
                  Tone::Secondary, true};
            if (old) return ListText{old_text(), Tone::Danger, true};
            return ListText{"Nothing has been handed over in this run yet.", Tone::Secondary, true};
          }
          if (listed == 0)
            return ListText{fmt::format("Nothing went to or from {}.", focus_label),
                            Tone::Secondary, true};
          return std::nullopt;
        }
      },
      state);
}

// Names on the events themselves overwrite, so the latest entry wins after a rename. Sender and
// recipient details only fill gaps, and only without a machine, since another machine may use the
// same pane id.
Names party_names(const std::vector<OrchEvent>& entries) {
  Names names;
  for (const auto& e : entries) {
    if (!e.fromName.empty()) names[e.from] = e.fromName;
    if (!e.toName.empty()) names[e.to] = e.toName;
    for (const auto* side : {&e.sender, &e.recipient}) {
      if (!*side) continue;
      const auto& s = **side;
      if (!s.name.empty() && !s.pane.empty() && s.machine.empty())
        names.try_emplace(s.pane, s.name);
    }
  }
  return names;
}

std::string lookup_name(const std::string& key, const Names& map) {
  auto it = map.find(key);
  return it == map.end() ? key : it->second;
}

// An explicit name wins, then the map under the whole key, then the bare id. A machine prefix in
// the key replaces the `machine` argument: "box/%3" with no names known and box labelled "Laptop"
// gives "%3 · Laptop".
std::string party_label(const std::string& key, const std::string& name, const std::string& machine,
                        const Names& names, const Names& machine_labels) {
  std::optional<std::string> n;
  if (!name.empty())
    n = name;
  else if (auto it = names.find(key); it != names.end())
    n = it->second;
  std::string m = machine, k = key;
  if (size_t slash = key.find('/'); slash != std::string::npos) {
    m = key.substr(0, slash);
    k = key.substr(slash + 1);
  }
  std::string text = n ? *n : k;
  if (!m.empty()) return fmt::format("{} \u00b7 {}", text, lookup_name(m, machine_labels));
  return text;
}

// Tries the most specific source for each side first and ends at "qv" for a sender nobody
// recorded. With no receiver, the sender stands alone without an arrow.
std::string party_text(const OrchEvent& e, const Names& names, const Names& machine_labels) {
  std::string from;
  if (e.sender && (!e.sender->name.empty() || !e.sender->pane.empty()))
    from = party_label(e.sender->pane, e.sender->name, e.sender->machine, names, machine_labels);
  else if (e.sender)
    from = lookup_name(e.sender->machine, machine_labels);
  else if (!e.from.empty() || !e.fromName.empty())
    from = party_label(e.from, e.fromName, "", names, machine_labels);
  else if (e.by == "app")
    from = "app";
  else if (!e.by.empty())
    from = lookup_name(e.by, machine_labels);
  else
    from = "qv";
  std::string to;
  if (!e.to.empty() || !e.toName.empty()) {
    // Once either key names its machine by prefix, the event's own machine is not added to the
    // receiver.
    bool slashed = e.to.find('/') != std::string::npos || e.from.find('/') != std::string::npos;
    to = party_label(e.to, e.toName, slashed ? "" : e.machine, names, machine_labels);
  } else if (e.recipient && (!e.recipient->name.empty() || !e.recipient->pane.empty())) {
    to = party_label(e.recipient->pane, e.recipient->name, e.recipient->machine, names,
                     machine_labels);
  } else if (e.recipient) {
    to = lookup_name(e.recipient->machine, machine_labels);
  }
  return to.empty() ? from : fmt::format("{} \u2192 {}", from, to);
}

// A delivered line can only unfold, whatever files the event names. Otherwise a document takes
// precedence over a kept copy, and the copy's location travels along with it; a direct file path
// is preferred to a name within the run.
RowAction row_action(const OrchEvent& e) {
  RowAction a;
  if (e.kind == "delivered") {
    a.kind = e.text.empty() ? RowAction::Kind::NoAction : RowAction::Kind::ToggleLine;
    return a;
  }
  DocLocation loc;
  if (!e.file.empty())
    loc = {DocLocation::Kind::File, e.file, "", ""};
  else if (!e.sent.empty())
    loc = {DocLocation::Kind::RunSent, "", e.run, e.sent};
  if (!e.doc.empty()) {
    a.kind = RowAction::Kind::OpenDoc;
    a.doc = e.doc;
    a.sha256 = e.sha256;
    a.location = loc;
  } else if (loc.kind != DocLocation::Kind::Nowhere) {
    a.kind = RowAction::Kind::OpenCopy;
    a.location = loc;
  }
  return a;
}

std::optional<std::string> row_tooltip(const RowAction& a, bool expanded) {
  switch (a.kind) {
    case RowAction::Kind::OpenDoc:
      return "Open it in Documents";
    case RowAction::Kind::OpenCopy:
      return "Open the copy qv kept, read only";
    case RowAction::Kind::ToggleLine:
      return expanded ? "Hide the line" : "The line typed, in full";
    case RowAction::Kind::NoAction:
      return std::nullopt;
  }
  return std::nullopt;
}

// Wording and tone are decided separately: a failed "done" reads "done ✗" in the danger tone,
// while a failed delivery still reads "told", in that same tone.
KindWord kind_word(const OrchEvent& e) {
  bool failed = e.ok == false;
  std::string text = e.kind == "delivered" ? "told" : failed ? e.kind + " \u2717" : e.kind;
  KindTone tone = failed             ? KindTone::Danger
                  : e.kind == "done" ? KindTone::Success
                                     : KindTone::Secondary;
  return {text, tone};
}

std::string time_text(int64_t ts_ms, std::time_t now) {
  std::time_t t = static_cast<std::time_t>(ts_ms / 1000);
  auto tm = local_tm(t), today = local_tm(now);
  // The sign is tested on the milliseconds because the division rounds toward zero: -500 would
  // otherwise pass as second 0.
  if (!tm || !today || ts_ms < 0) return "";
  return strftime_text(same_day(*tm, *today) ? "%H:%M:%S" : "%m-%d %H:%M", *tm);
}

// Delivered events show the typed line and other kinds their title; an idle event is explained by
// its stop reason, with a general sentence for reasons not listed here.
std::string line_text(const OrchEvent& e, std::time_t now) {
  if (e.kind == "delivered") return e.text;
  if (e.kind != "idle") return e.title;
  if (e.stopReason == "error") return "stopped on an error";
  if (e.stopReason == "cancelled") return "was interrupted at its pane";
  if (e.stopReason == "_limit") {
    // Without a positive reset time there is no hour to promise. A reset today reads "until
    // 14:05", one on another day "until Mar 9 14:05".
    if (e.resetsAt <= 0) return "stopped at its usage limit";
    auto tm = local_tm(static_cast<std::time_t>(e.resetsAt / 1000));
    auto today = local_tm(now);
    if (!tm || !today) return "stopped at its usage limit";
    std::string when = same_day(*tm, *today)
                           ? strftime_text("%H:%M", *tm)
                           : fmt::format("{} {} {}", strftime_text("%b", *tm), tm->tm_mday,
                                         strftime_text("%H:%M", *tm));
    return fmt::format("stopped at its usage limit until {}", when);
  }
  return "ended its turn without qv worker done";
}

}  // namespace desktop::graph
