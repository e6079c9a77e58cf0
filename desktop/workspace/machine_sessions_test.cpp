// Which sessions' windows the poll asks for, and which kept lists stay:
// machines up or not (the status word, the online flag, a tunnel down),
// this machine on the account, folded machines and sessions, and ticks
// that leave the other machines out.
#include "desktop/workspace/machine_sessions.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

// The name is derived from the slug, so "box" becomes "box-name"; a RemoteTarget in a test needs
// that same pair to match. Empty `state` and `tunnel` leave the online flag to decide.
records::Machine machine(std::string slug, bool online, std::vector<std::string> sessions,
                         std::string state = "", std::string tunnel = "") {
  records::Machine m;
  m.slug = slug;
  m.name = slug + "-name";
  m.online = online;
  m.status.state = std::move(state);
  m.status.tunnel = std::move(tunnel);
  for (auto& s : sessions) m.sessions.push_back({s});
  return m;
}

// Writes the items in order on one line, such as "local/main box(box-name)/main", so a single
// string comparison covers order, slug, name and session. Names are not quoted: "local/my work" is
// one item.
std::string text(const std::vector<SessionItem>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += " ";
    if (const auto* r = std::get_if<RemoteTarget>(&i.target))
      out += r->slug + "(" + r->name + ")/" + i.session;
    else
      out += "local/" + i.session;
  }
  return out;
}

TEST(MachineSessions, TheWorkListByMachineStateFoldsAndTick) {
  std::vector<records::SessionInfo> local = {{"main"}, {"my work"}};
  // Expected up: box and me by the flag alone, word by its "online" state despite a false flag.
  // Expected not up: off by the flag, said-off by its state, down by its tunnel although flag and
  // state say online. No `want` below therefore names those three.
  std::vector<records::Machine> machines = {
      machine("box", true, {"main", "b2"}),           machine("off", false, {"x"}),
      machine("word", false, {"w"}, "online"),        machine("said-off", true, {"y"}, "offline"),
      machine("down", true, {"z"}, "online", "down"), machine("me", true, {"main"}),
  };
  struct Case {
    const char* name;
    bool found;  // this machine's share is found
    std::string slug;
    bool others;
    // Keys are matched whole: "box/main2" leaves box/main listed, and "word/main" removes neither
    // local/main nor box/main.
    std::vector<std::string> folded_machines, folded_sessions;
    const char* want;
  } cases[] = {
      {"odd tick", true, "me", false, {}, {}, "local/main local/my work"},
      {"even tick",
       true,
       "me",
       true,
       {},
       {},
       "local/main local/my work box(box-name)/main box(box-name)/b2 word(word-name)/w"},
      {"no slug here: the account's entry of this machine is another",
       true,
       "",
       true,
       {},
       {},
       "local/main local/my work box(box-name)/main box(box-name)/b2 word(word-name)/w "
       "me(me-name)/main"},
      {"share not found",
       false,
       "me",
       true,
       {},
       {},
       "box(box-name)/main box(box-name)/b2 word(word-name)/w me(me-name)/main"},
      {"this machine folded",
       true,
       "me",
       true,
       {"local"},
       {},
       "box(box-name)/main box(box-name)/b2 word(word-name)/w"},
      {"a machine folded",
       true,
       "me",
       true,
       {"box"},
       {},
       "local/main local/my work word(word-name)/w"},
      {"sessions folded",
       true,
       "me",
       true,
       {},
       {"local/my work", "box/b2", "box/main2"},
       "local/main box(box-name)/main word(word-name)/w"},
      {"a fold key of another machine's session names only it",
       true,
       "me",
       true,
       {},
       {"word/main"},
       "local/main local/my work box(box-name)/main box(box-name)/b2 word(word-name)/w"},
  };
  for (const auto& c : cases) {
    SessionWorkInput in;
    // Null stands for a share not found; the slug "me" then no longer hides the account's entry,
    // hence me(me-name)/main in that case.
    in.local = c.found ? &local : nullptr;
    in.local_slug = c.slug;
    in.machines = &machines;
    in.others = c.others;
    in.folded_machines = &c.folded_machines;
    in.folded_sessions = &c.folded_sessions;
    EXPECT_EQ(text(session_work_list(in)), c.want) << c.name;
  }
  // The session goes in unescaped, slash and all, and a remote key takes the slug "box", not the
  // name "Box".
  EXPECT_EQ(session_fold_key(LocalTarget{}, "a/b"), "local/a/b");
  EXPECT_EQ(session_fold_key(RemoteTarget{"box", "Box"}, "main"), "box/main");
}

TEST(MachineSessions, KeptListsStayWhileTheirSessionIsListedAnywhere) {
  std::vector<records::SessionInfo> local = {{"main"}};
  std::vector<records::Machine> machines = {machine("box", true, {"b"}),
                                            machine("off", false, {"x"})};
  // An item is kept only where its own machine lists the session: "main" exists locally but not on
  // box, so the box item goes. "renamed" has the right slug and session yet the wrong name.
  struct Case {
    SessionItem item;
    bool kept;
  } cases[] = {
      {{LocalTarget{}, "main"}, true},
      {{LocalTarget{}, "gone"}, false},
      {{RemoteTarget{"box", "box-name"}, "b"}, true},
      {{RemoteTarget{"off", "off-name"}, "x"}, true},  // offline, still listed
      {{RemoteTarget{"box", "renamed"}, "b"}, false},
      {{RemoteTarget{"box", "box-name"}, "main"}, false},
      {{RemoteTarget{"lost", "lost-name"}, "b"}, false},
  };
  // The braces make a one-item list, so that text() can name the failing case.
  for (const auto& c : cases)
    EXPECT_EQ(session_still_listed(c.item, local, machines), c.kept) << text({c.item});
}

}  // namespace
}  // namespace desktop::workspace
