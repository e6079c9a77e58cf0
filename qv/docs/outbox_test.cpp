/*
 * Runs outbox passes over a temporary folder and reads the outcome from the store, the log and the
 * names left in the folder and in rejected/. Files are given a modification time in the past,
 * because a pass leaves whatever changed less than a second ago for later. The fixture's tests
 * call TakeOutbox by hand, so each pass happens exactly where the test puts it. The OutboxTask
 * tests run the RunOutbox loop on a thread of its own instead and poll the store until the
 * document shows up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/docs/service.h"

namespace qv::docs {
namespace {

namespace fs = std::filesystem;

struct Outbox : ::testing::Test {
  base::testing::TempDir tmp;
  std::string box = tmp / "outbox";
  std::shared_ptr<Store> store = std::make_shared<Store>(tmp / "docs");
  std::vector<std::string> log;
  std::vector<std::string> announced;
  ServiceOptions options() {
    ServiceOptions o;
    o.store = store;
    o.Outbox = box;
    // Both callbacks hold `this`, so a service made from these options must not outlive the
    // fixture.
    o.Logf = [this](const std::string& line) { log.push_back(line); };
    o.Added = [this](const Meta& m) { announced.push_back(m.ID); };
    o.QvHome = tmp / "home";
    return o;
  }
  // Declared last: options() reads `store`, `box` and `tmp`, and members are initialized in the
  // order they are declared.
  Service service{options()};

  // TakeOutbox does not make the folder it reads; of the two ways to run a pass, only RunOutbox
  // does.
  void SetUp() override { ASSERT_TRUE(base::make_dirs(box, 0700)); }

  // A file dropped `age` ago.
  void drop(const std::string& name, const std::string& text,
            std::chrono::milliseconds age = std::chrono::seconds(5)) {
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(base::write_file(box + "/" + name, text, 0600));
    fs::last_write_time(box + "/" + name, fs::file_time_type::clock::now() - age);
  }
  // Sorted names without directories, so rejected/ does not show in the listing of the outbox. A
  // folder that does not exist lists as empty, since the error goes to `ec` instead of being
  // thrown.
  std::vector<std::string> in(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec))
      if (!e.is_directory()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Outbox, DroppedFilesAsATable) {
  using namespace std::chrono_literals;
  // The two large texts sit on either side of the limit: 1'048'576 bytes are kept, one byte more
  // is rejected by the file's size before it is read.
  struct Case {
    std::string name, text;
    std::chrono::milliseconds age;
    std::string fate;  // "kept", "waits", or the reason it was rejected
  } cases[] = {
      {"a-young.md", "fresh", 300ms, "waits"},
      {"b-settled.MD", "# Settled\n", 5s, "kept"},
      {"c-exact.txt", std::string(1'048'576, 'x'), 5s, "kept"},
      {"d-empty.md", "", 5s, "empty"},
      {"e-blank.md", " \n\t", 5s, "empty"},
      {"f-nul.md", std::string("a\0b", 3), 5s, "not UTF-8 text"},
      {"g-doc.pdf", "%PDF", 5s, "not a .md or .txt file"},
      {"h-big.md", std::string(1'048'577, 'x'), 5s, "larger than 1 MB"},
  };
  for (auto& c : cases) {
    drop(c.name, c.text, c.age);
    // Every file gets a sidecar, rejected ones too, so the loop below can tell that a sidecar
    // shares its text's fate.
    ASSERT_TRUE(base::write_file(box + "/" + c.name + ".json", R"({"title":"T"})", 0600));
  }
  // Only b-settled.MD and c-exact.txt count; rejected and waiting files do not add to the number
  // taken.
  EXPECT_EQ(service.TakeOutbox(base::Background()), 2);
  auto left = in(box), rejected = in(box + "/rejected");
  for (auto& c : cases) {
    bool there = std::count(left.begin(), left.end(), c.name) == 1;
    bool sideThere = std::count(left.begin(), left.end(), c.name + ".json") == 1;
    bool out = std::count(rejected.begin(), rejected.end(), c.name) == 1;
    bool sideOut = std::count(rejected.begin(), rejected.end(), c.name + ".json") == 1;
    if (c.fate == "waits") {
      EXPECT_TRUE(there && sideThere) << c.name;
    } else if (c.fate == "kept") {
      EXPECT_FALSE(there || sideThere || out) << c.name;
    } else {
      EXPECT_TRUE(out && sideOut && !there && !sideThere) << c.name;
      bool logged = false;
      for (auto& l : log)
        logged |= l == "  qv doc: " + c.name + " moved to " + box + "/rejected: " + c.fate;
      EXPECT_TRUE(logged) << c.name;
    }
  }
  auto docs = store->List();
  ASSERT_EQ(docs.size(), 2u);
  for (auto& m : docs) {
    EXPECT_EQ(m.Source, "outbox");
    EXPECT_EQ(m.Title, "T");
  }
  EXPECT_EQ(announced.size(), 2u);
  // Once it has settled, the young one is taken.
  fs::last_write_time(box + "/a-young.md", fs::file_time_type::clock::now() - 2s);
  // Two seconds of age are past the one-second wait, and the sidecar that stayed behind goes with
  // its text.
  EXPECT_EQ(service.TakeOutbox(base::Background()), 1);
  EXPECT_TRUE(in(box).empty());
}

// A file that is a second name of the share's token file is never made a
// document, which every client could then read: it is rejected as no route
// would hand it out.
TEST_F(Outbox, ASecondNameOfTheTokenFileIsRejected) {
  ASSERT_TRUE(base::make_dirs(tmp / "home", 0700));
  const std::string token = tmp / "home/agent.json";
  ASSERT_TRUE(base::write_file(token, R"({"token":"outbox-secret"})", 0600));
  // A hard link is a regular file with an acceptable name and size, so it passes the earlier
  // checks and is stopped only by withheldFile after the read.
  ASSERT_EQ(::link(token.c_str(), (box + "/notes.md").c_str()), 0);
  // Both names share one modification time; without this the entry would count as still being
  // written and wait.
  fs::last_write_time(box + "/notes.md",
                      fs::file_time_type::clock::now() - std::chrono::seconds(5));
  drop("plain.md", "# Plain\n");
  EXPECT_EQ(service.TakeOutbox(base::Background()), 1);
  auto docs = store->List();
  ASSERT_EQ(docs.size(), 1u);
  // There is no sidecar, so the title is the text's heading and not the name "plain".
  EXPECT_EQ(docs[0].Title, "Plain");
  EXPECT_EQ(in(box + "/rejected"), std::vector<std::string>{"notes.md"});
  bool logged = false;
  for (auto& l : log)
    logged |= l == "  qv doc: notes.md moved to " + box + "/rejected: may hold a secret";
  EXPECT_TRUE(logged);
}

// A faulty sidecar never costs the text. One that does not parse, or is over 16'384 bytes, reads
// as an empty one and the title falls back to "doc"; otherwise only the bad field is dropped, as
// "Claude" is for its capital letter.
TEST_F(Outbox, SidecarsLoseOnlyWhatIsWrong) {
  struct Case {
    std::string sidecar;
    std::string title, folder, agent;
  } cases[] = {
      {"not json", "doc", "", ""},
      {"{\"title\":\"" + std::string(20'000, 'a') + "\"}", "doc", "", ""},
      {R"({"title":"Named","folder":"a/../b","agent":"Claude"})", "Named", "", ""},
      {R"({"title":"Named","folder":"ok/f","agent":"codex","paneId":"%1"})", "Named", "ok/f",
       "codex"},
      // A folder with a bidirectional control is one no client may write.
      {R"({"title":"Named","folder":"a\u202eb"})", "Named", "", ""},
  };
  for (auto& c : cases) {
    drop("doc.md", "x");
    ASSERT_TRUE(base::write_file(box + "/doc.md.json", c.sidecar, 0600));
    ASSERT_EQ(service.TakeOutbox(base::Background()), 1) << c.sidecar.substr(0, 40);
    auto m = store->List().front();
    EXPECT_EQ(m.Title, c.title) << c.sidecar.substr(0, 40);
    EXPECT_EQ(m.Folder, c.folder) << c.sidecar.substr(0, 40);
    EXPECT_EQ(m.Agent, c.agent) << c.sidecar.substr(0, 40);
    EXPECT_EQ(m.Name, "doc.md");
    // Deleting the document keeps front() of the next round's list on that round's own case.
    ASSERT_TRUE(store->Delete(m.ID));
  }
  EXPECT_TRUE(in(box).empty());
}

TEST_F(Outbox, WhatStaysAndWhatIsKeptTwice) {
  ASSERT_TRUE(base::write_file(box + "/alone.md.json", "{}", 0600));
  ASSERT_TRUE(base::write_file(box + "/.writing", "x", 0600));
  drop("critic.md", "decision");
  // The store refuses this folder with an error that is not about the text itself, so the file
  // waits with its sidecar instead of being rejected.
  ASSERT_TRUE(base::write_file(box + "/critic.md.json", R"({"folder":"critic/deep"})", 0600));
  EXPECT_EQ(service.TakeOutbox(base::Background()), 0);
  EXPECT_EQ(service.TakeOutbox(base::Background()), 0);
  EXPECT_EQ(in(box),
            (std::vector<std::string>{".writing", "alone.md.json", "critic.md", "critic.md.json"}));
  // One line for each of the two passes: a waiting file is tried, and logged, again every time.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            "  qv doc: could not keep critic.md: critic has no folders inside it: a decision goes "
            "in critic itself");
  ::unlink((box + "/critic.md").c_str());
  drop("same.md", "same");
  service.TakeOutbox(base::Background());
  drop("same.md", "same");
  service.TakeOutbox(base::Background());
  EXPECT_EQ(store->List().size(), 2u);  // no deduplication
}

TEST_F(Outbox, RejectedNamesNeverReplaceEarlierOnes) {
  for (int i = 0; i < 3; ++i) {
    // Round 0 takes note.pdf, round 1 "note (2).pdf" and round 2 "note (3).pdf". The sidecar
    // follows its text's number, which is why "note (3).pdf.json" holds "2".
    drop("note.pdf", "take " + std::to_string(i));
    ASSERT_TRUE(base::write_file(box + "/note.pdf.json", std::to_string(i), 0600));
    service.TakeOutbox(base::Background());
  }
  std::string r = box + "/rejected/";
  EXPECT_EQ(in(r), (std::vector<std::string>{"note (2).pdf", "note (2).pdf.json", "note (3).pdf",
                                             "note (3).pdf.json", "note.pdf", "note.pdf.json"}));
  EXPECT_EQ(base::read_file(r + "note.pdf").value(), "take 0");
  EXPECT_EQ(base::read_file(r + "note (3).pdf.json").value(), "2");
}

TEST_F(Outbox, AKeptFileThatCannotBeRemovedIsNotKeptAgain) {
  auto o = options();
  // The removal fails after the document is stored. The pass then moves the file to rejected/, so
  // the second pass finds nothing to keep.
  o.RemoveFile = [](const std::string&) { return EACCES; };
  Service stubborn(o);
  drop("keep.md", "once");
  EXPECT_EQ(stubborn.TakeOutbox(base::Background()), 1);
  EXPECT_EQ(stubborn.TakeOutbox(base::Background()), 0);
  EXPECT_EQ(store->List().size(), 1u);
  EXPECT_EQ(in(box + "/rejected"), std::vector<std::string>{"keep.md"});
}

TEST(OutboxOff, NoFolderNoPass) {
  base::testing::TempDir tmp;
  ServiceOptions o;
  o.store = std::make_shared<Store>(tmp / "docs");
  Service s(o);
  std::stop_source stop;
  // Called on the test's own thread with no stop requested: it returns only because an empty
  // Outbox ends it at once.
  s.RunOutbox(stop.get_token(), std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(tmp / "outbox"));
}

// The options of a service whose outbox, made, is under `tmp`; its log is
// dropped.
ServiceOptions taskOptions(const base::testing::TempDir& tmp) {
  ServiceOptions o;
  o.store = std::make_shared<Store>(tmp / "docs");
  o.Outbox = tmp / "outbox";
  o.Logf = [](const std::string&) {};
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(base::make_dirs(o.Outbox, 0700));
  return o;
}

TEST(OutboxTask, FirstPassAtOnceAndStopsWhenAsked) {
  base::testing::TempDir tmp;
  ServiceOptions o = taskOptions(tmp);
  Service s(o);
  ASSERT_TRUE(base::write_file(o.Outbox + "/a.md", "x", 0600));
  fs::last_write_time(o.Outbox + "/a.md",
                      fs::file_time_type::clock::now() - std::chrono::seconds(5));
  // With an hour between passes, only the first one can take a.md in time. The thread is declared
  // after the service, so it is stopped and joined before the service goes, even on an early
  // return.
  std::jthread task([&s](std::stop_token stop) { s.RunOutbox(stop, std::chrono::hours(1)); });
  EXPECT_TRUE(base::testing::eventually([&] { return o.store->List().size() == 1; }));
  task.request_stop();
  task.join();  // an hour-long wait ends at the stop
}

// A watched outbox is looked at when a text is moved in, not at the next
// pass; a text still young at that look (it may be being written) is taken
// at the pace after it, not at the rest's.
TEST(OutboxTask, ATextMovedInIsTakenAtItsNotice) {
  for (bool young : {false, true}) {
    base::testing::TempDir tmp;
    ServiceOptions o = taskOptions(tmp);
    Service s(o);
    auto drop = [&](const std::string& name, bool fresh) {
      // A pass skips names that start with a dot, so the text is written unseen and appears whole
      // at the rename, which keeps its modification time.
      const std::string hidden = o.Outbox + "/." + name;
      ASSERT_TRUE(base::write_file(hidden, "text of " + name, 0600));
      if (!fresh)
        fs::last_write_time(hidden, fs::file_time_type::clock::now() - std::chrono::seconds(5));
      ASSERT_EQ(::rename(hidden.c_str(), (o.Outbox + "/" + name).c_str()), 0);
    };
    drop("a.md", false);
    // At an hour's pace only a notice can bring the old text in. The young one is under a second
    // old when noticed, so passes 200 ms apart go on until it has aged enough.
    const auto pace = young ? std::chrono::milliseconds(200) : std::chrono::hours(1);
    std::jthread task([&s, pace](std::stop_token stop) { s.RunOutbox(stop, pace); });
    // The first pass has taken the first text: the next comes by a notice.
    ASSERT_TRUE(base::testing::eventually([&] { return o.store->List().size() == 1; }));
    drop("b.md", young);
    EXPECT_TRUE(base::testing::eventually([&] { return o.store->List().size() == 2; }))
        << (young ? "young" : "old");
  }
}

}  // namespace
}  // namespace qv::docs
