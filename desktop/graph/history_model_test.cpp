// The run history's texts: every state and its old-share variants, party
// labels, row actions and tooltips, kind words and line texts, the focus.
#include "desktop/graph/history_model.h"

#include <gtest/gtest.h>

namespace desktop::graph {
namespace {

OrchEvent ev(std::string kind) {
  OrchEvent e;
  e.kind = std::move(kind);
  return e;
}

TEST(HistoryModel, StateTexts) {
  using core::HistoryFailed;
  using core::HistoryLoaded;
  using core::HistoryNotLoaded;
  using core::HistoryNotServed;
  using core::HistoryNoVerb;
  HistoryShare old_here{"0.1.0", false, true}, old_there{"", false, false},
      fresh{"1.0", true, false};
  HistoryLoaded empty, one;
  one.entries.push_back(ev("done"));
  struct Case {
    const char* name;
    core::HistoryState state;
    bool runs;
    size_t listed;
    std::optional<HistoryShare> share;
    std::string want;  // "" for rows
  };
  const Case cases[] = {
      {"not loaded", HistoryNotLoaded{}, true, 0, old_here, "Reading the history\u2026"},
      {"failed", HistoryFailed{"boom", 500}, true, 0, old_here, "Could not read the history: boom"},
      {"not served, even from an old share", HistoryNotServed{}, true, 0, old_there,
       "That machine's qv does not give its runs' history: its orchestration is off, or it is "
       "older than this tab (`qv upgrade` there)."},
      {"no verb", HistoryNoVerb{""}, true, 0, fresh,
       "The qv this app reads with () has no qv orch history. `qv upgrade` brings it, and with it "
       "this tab."},
      {"no verb, and this share records nothing", HistoryNoVerb{"0.1"}, true, 0, old_here,
       "This machine's qv agent (0.1.0) does not record a run's history; qv upgrade, then restart "
       "qv"},
      {"no runs", empty, false, 0, old_here,
       "No qv run here. When a coordinator (qv orch start) hands work to its workers, each "
       "handoff shows here."},
      {"runs, nothing yet, old share elsewhere", empty, true, 0, old_there,
       "That machine's qv agent (an old one) does not record a run's history; qv upgrade there, "
       "then restart qv"},
      {"runs, nothing yet", empty, true, 0, fresh, "Nothing has been handed over in this run yet."},
      {"focus with nothing", one, true, 0, old_here, "Nothing went to or from W."},
      {"rows", one, true, 1, old_here, ""},
  };
  for (const auto& c : cases) {
    auto got = history_empty_state(c.state, c.runs, c.listed, c.share, "W");
    EXPECT_EQ(got ? got->text : "", c.want) << c.name;
  }
}

TEST(HistoryModel, Parties) {
  std::vector<OrchEvent> entries(3);
  entries[0].to = "%2";
  entries[0].toName = "first";
  entries[1].to = "%2";
  entries[1].toName = "later";
  entries[2].sender = records::OrchSide{"lead", "%1", ""};
  Names names = party_names(entries);
  Names machines{{"box", "Box"}};
  OrchEvent e = ev("delivered");
  e.to = "%2";
  e.from = "%1";
  EXPECT_EQ(party_text(e, names, machines), "lead \u2192 later");
  OrchEvent far = ev("x");
  far.from = "box/%4";
  EXPECT_EQ(party_text(far, names, machines), "%4 \u00b7 Box");
  far.from = "nobody/%4";
  EXPECT_EQ(party_text(far, names, machines), "%4 \u00b7 nobody");
  OrchEvent by = ev("x");
  EXPECT_EQ(party_text(by, names, machines), "qv");
  by.by = "app";
  EXPECT_EQ(party_text(by, names, machines), "app");
  by.by = "box";
  EXPECT_EQ(party_text(by, names, machines), "Box");
  OrchEvent m = ev("x");
  m.from = "%1";
  m.to = "%9";
  m.machine = "box";
  EXPECT_EQ(party_text(m, names, machines), "lead \u2192 %9 \u00b7 Box");
  OrchEvent only_machine = ev("x");
  only_machine.sender = records::OrchSide{"", "", "box"};
  EXPECT_EQ(party_text(only_machine, names, machines), "Box");
}

TEST(HistoryModel, RowsAndWords) {
  std::time_t now = std::time(nullptr);
  OrchEvent told = ev("delivered");
  EXPECT_EQ(row_action(told).kind, RowAction::Kind::NoAction);
  told.text = "do the thing";
  EXPECT_EQ(row_action(told).kind, RowAction::Kind::ToggleLine);
  EXPECT_EQ(row_tooltip(row_action(told), false), "The line typed, in full");
  EXPECT_EQ(row_tooltip(row_action(told), true), "Hide the line");
  EXPECT_EQ(line_text(told, now), "do the thing");
  told.ok = false;
  EXPECT_EQ(kind_word(told).text, "told");
  EXPECT_EQ(kind_word(told).tone, KindTone::Danger);

  OrchEvent doc = ev("doc");
  doc.doc = "d1";
  doc.sha256 = "ab";
  doc.file = "/f.md";
  doc.title = "Plan";
  EXPECT_EQ(row_action(doc),
            (RowAction{
                RowAction::Kind::OpenDoc, "d1", "ab", {DocLocation::Kind::File, "/f.md", "", ""}}));
  EXPECT_EQ(line_text(doc, now), "Plan");
  OrchEvent copy = ev("kept");
  copy.run = "r-1";
  copy.sent = "s1";
  EXPECT_EQ(row_action(copy),
            (RowAction{
                RowAction::Kind::OpenCopy, "", "", {DocLocation::Kind::RunSent, "", "r-1", "s1"}}));
  EXPECT_EQ(row_tooltip(row_action(copy), false), "Open the copy qv kept, read only");
  EXPECT_EQ(row_action(ev("start")).kind, RowAction::Kind::NoAction);

  OrchEvent done = ev("done");
  EXPECT_EQ(kind_word(done).tone, KindTone::Success);
  done.ok = false;
  EXPECT_EQ(kind_word(done).text, "done \u2717");

  OrchEvent idle = ev("idle");
  struct {
    const char* reason;
    std::string want;
  } idles[] = {{"error", "stopped on an error"},
               {"cancelled", "was interrupted at its pane"},
               {"", "ended its turn without qv worker done"},
               {"other", "ended its turn without qv worker done"},
               {"_limit", "stopped at its usage limit"}};
  for (const auto& c : idles) {
    idle.stopReason = c.reason;
    EXPECT_EQ(line_text(idle, now), c.want) << c.reason;
  }
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 0;
  std::time_t late = std::mktime(&tm);
  idle.resetsAt = int64_t(late) * 1000;
  EXPECT_EQ(line_text(idle, now), "stopped at its usage limit until 23:59");
  tm.tm_mday += 3;
  std::time_t later = std::mktime(&tm);
  std::tm l{};
  localtime_r(&later, &l);
  char mon[8];
  std::strftime(mon, sizeof mon, "%b", &l);
  idle.resetsAt = int64_t(later) * 1000;
  EXPECT_EQ(line_text(idle, now), std::string("stopped at its usage limit until ") + mon + " " +
                                      std::to_string(l.tm_mday) + " 23:59");
  EXPECT_EQ(time_text(int64_t(late) * 1000, now), "23:59:00");
  EXPECT_EQ(time_text(-5, now), "");
}

TEST(HistoryModel, FocusAndRunLabels) {
  std::vector<OrchEvent> entries(3);
  entries[0].id = "a";
  entries[0].from = "%1";
  entries[1].id = "b";
  entries[1].to = "%2";
  entries[2].id = "c";
  entries[2].from = "%2";
  auto ids = [](const std::vector<const OrchEvent*>& l) {
    std::string s;
    for (auto* e : l) s += e->id;
    return s;
  };
  EXPECT_EQ(ids(run_history_events(entries, std::nullopt)), "cba");
  EXPECT_EQ(ids(run_history_events(entries, std::string("%2"))), "cb");
  EXPECT_EQ(ids(run_history_events(entries, std::string(""))), "");
  std::map<std::string, std::string> obj{{"r-1", "\n  \n  Ship the login fix  \nmore"},
                                         {"r-2", std::string(85, 'x')},
                                         {"r-3", "  \n "}};
  EXPECT_EQ(run_label(obj, "r-1"), "Ship the login fix");
  EXPECT_EQ(run_label(obj, "r-2"), std::string(79, 'x') + "\u2026");
  EXPECT_EQ(run_label(obj, "r-3"), "r-3");
  EXPECT_EQ(run_label(obj, "r-9"), "r-9");
}

}  // namespace
}  // namespace desktop::graph
