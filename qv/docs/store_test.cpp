/*
 * Checks the document store against real temporary folders: adding, updating, listing, deleting
 * and sweeping, and the helpers for records, file names and file access. FlatStore supplies a
 * store whose time moves only when a test moves it, so ordering and ages can be set exactly. Tests
 * then look from two sides, through the store's results and through the .md and .json files in its
 * folder. Some write or change files behind the store's back to see what it accepts as a document.
 */
#include "qv/docs/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "base/clock.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"

namespace qv::docs {
namespace {

namespace fs = std::filesystem;

// A flat store on a temporary folder with a clock the test moves.
struct FlatStore {
  base::testing::TempDir tmp;
  std::string dir = tmp / "docs";
  // Shared with the lambda given to the store, so both see the same time and the value lives as
  // long as either needs it.
  std::shared_ptr<std::atomic<int64_t>> clock =
      std::make_shared<std::atomic<int64_t>>(1'741'097'100'000);
  // Declared last because its initializer uses dir and clock. It is also destroyed first, while
  // the temporary folder still exists.
  Store store{dir, [c = clock] { return c->load(); }};

  Meta add(std::string text, std::string title = "", std::string folder = "") {
    NewDoc d;
    d.content = std::move(text);
    d.title = std::move(title);
    d.folder = std::move(folder);
    d.source = "web";
    auto a = store.add(false, d);
    EXPECT_TRUE(a) << (a ? "" : a.error().text());
    // Moves on only after the add, so documents added in a row lie a second apart and their order
    // in a listing is settled by time.
    clock->fetch_add(1000);
    // EXPECT_TRUE does not end the test, so a failed add gives back an empty Meta and the caller
    // runs on with an empty ID.
    return a ? a->meta : Meta{};
  }
  // A missing file reads as "", the same as an empty one, so a comparison with "" cannot show that
  // a file exists.
  std::string file(const std::string& name) const {
    return base::read_file(dir + "/" + name).value_or("");
  }
};

TEST(Store, AddWritesTextAndOwnerOnlyRecord) {
  FlatStore s;
  NewDoc d;
  d.content = "# Plan\n\nsteps\n";
  d.name = "notes/plan.md";
  d.session = "Main Session";
  d.agent = "claude";
  d.source = "cli";
  // Zero is a real window number, not an absent one: the record must still hold it, as the check
  // of rec["window"] shows.
  d.window = 0;
  d.origin = "/tmp/x/../plan.md";
  auto a = s.store.add(true, d);
  ASSERT_TRUE(a) << a.error().text();
  const Meta& m = a->meta;
  EXPECT_TRUE(isID(m.ID));
  EXPECT_EQ(m.Title, "Plan");
  EXPECT_EQ(m.Version, 1);
  // "# Plan" is 6 bytes, the two line ends make 8, "steps" 13 and the last line end 14.
  EXPECT_EQ(m.Size, 14);
  EXPECT_EQ(m.Name, "plan.md");
  // The origin is kept in its normal form: "x/.." cancels out of "/tmp/x/../plan.md".
  EXPECT_EQ(m.Origin, "/tmp/plan.md");
  EXPECT_EQ(m.SHA256, Hash(d.content));
  EXPECT_EQ(m.Path, "Plan");
  EXPECT_EQ(s.file(m.ID + ".md"), d.content);
  struct stat st {};
  ASSERT_EQ(::stat((s.dir + "/" + m.ID + ".json").c_str(), &st), 0);
  // st_mode also carries the file type, so the mask leaves just the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(s.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto rec = nlohmann::json::parse(s.file(m.ID + ".json"));
  // The path is handed out in Meta but not stored in the record.
  EXPECT_FALSE(rec.contains("path"));
  EXPECT_EQ(rec["window"], 0);
  EXPECT_EQ(rec["source"], "cli");
  EXPECT_TRUE(m.FileName.starts_with("main-session-claude-")) << m.FileName;
  EXPECT_TRUE(m.FileName.ends_with("-plan.md")) << m.FileName;
}

// A record kept packed gives back the record as it was read from its
// file, field for field: every field a record file holds set (empty and
// missing ones too, long texts, other scripts, numbers at their ends), and
// one of nothing but defaults.
TEST(Store, APackedRecordIsTheRecordItWasMadeOf) {
  Meta all;
  all.ID = "0123456789abcdef01234567";
  all.Title = "A title \xC3\xA9t\xC3\xA9 " + std::string(300, 't');
  all.Session = "main";
  all.Window = 0;
  all.WindowName = "editor";
  all.Pane = -1;
  all.PaneID = "%12";
  all.Agent = "claude";
  all.AgentSession = "s-1";
  all.AgentCwd = "/home/u/project";
  all.Source = "cli";
  all.Name = "plan.md";
  all.CreatedAt = INT64_MIN;
  all.UpdatedAt = INT64_MAX;
  all.Version = 7;
  all.Size = 123456;
  all.FileName = "main-claude-plan.md";
  all.Folder = "work/q1";
  all.Path = "work/q1/plan.md";
  all.VaultFolder = "work";
  all.Origin = "outbox";
  all.SHA256 = std::string(64, 'a');
  all.noteHash = std::string(64, 'b');
  Meta bare;
  // An absent window, against the 0 in `all`: the two must stay distinct through JSON and packing.
  bare.Window.reset();
  for (const Meta& m : {all, bare}) {
    // (a record as read from its file: the stored fields only)
    auto j = toJSON(m);
    j["noteSha256"] = m.noteHash;
    // Goes through text and back, as a record on disk does, so the escapes and the extreme
    // integers are covered too.
    auto read = metaFromJSON(nlohmann::json::parse(j.dump()));
    ASSERT_TRUE(read);
    PackedMeta packed(*read);
    // Compared with what was read, not with m, so a change made by the JSON step is not blamed on
    // the packing.
    EXPECT_EQ(packed.meta(), *read);
    EXPECT_EQ(packed.id(), read->ID);
  }
  // (every field of this one is a stored one)
  EXPECT_EQ(PackedMeta(all).meta(), all);
  // The fields most records leave empty are written only when set.
  const auto full = toJSON(all), none = toJSON(bare);
  for (const char* k :
       {"session", "windowName", "paneId", "agent", "agentSession", "agentCwd", "origin"}) {
    EXPECT_TRUE(full.contains(k)) << k;
    EXPECT_FALSE(none.contains(k)) << k;
  }
  EXPECT_EQ(full["agentCwd"], "/home/u/project");
  Meta cleared = all;
  cleared.Agent = "";
  EXPECT_FALSE(toJSON(cleared).contains("agent"));
  EXPECT_EQ(PackedMeta(cleared).meta(), cleared);
  EXPECT_NE(cleared, all);
}

TEST(Store, FileNameJoinsTheSlugs) {
  Meta m;
  m.Session = "Main Session";
  m.Agent = "Claude";
  m.Title = "Plan: next steps!";
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
  tm.tm_year = 125;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  // -1 lets mktime work out daylight saving itself. The time is built as local time and the name
  // is expected to show the same hour, so the test does not depend on the machine's zone.
  tm.tm_isdst = -1;
  m.CreatedAt = static_cast<int64_t>(std::mktime(&tm)) * 1000;
  EXPECT_EQ(FileName(m), "main-session-claude-2025-03-04-1405-plan-next-steps.md");
  m.Session = m.Agent = m.Title = "";
  // Empty parts leave no stray hyphens; the date and time alone make the name.
  EXPECT_EQ(FileName(m), "2025-03-04-1405.md");
}

TEST(Store, ListNewestFirstAndSameMillisecondByID) {
  FlatStore s;
  Meta a = s.add("a");
  Meta b = s.add("b");
  s.clock->fetch_sub(1000);  // c in b's millisecond
  Meta c = s.add("c");
  auto list = s.store.List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].ID, a.ID);
  // IDs are not known beforehand, so the expected order comes from max and min: within one
  // millisecond the greater ID is first.
  EXPECT_EQ(list[0].ID, std::max(b.ID, c.ID));
  EXPECT_EQ(list[1].ID, std::min(b.ID, c.ID));
}

TEST(Store, UpdateChecksTheVersion) {
  FlatStore s;
  Meta m = s.add("one", "T");
  // The last argument is the version the caller has seen. An empty title keeps the old one, here
  // "T".
  auto u = s.store.Update(m.ID, "", "two", 1);
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->Version, 2);
  EXPECT_EQ(u->Title, "T");
  EXPECT_GT(u->UpdatedAt, 0);
  Meta current;
  // The document is at version 2 by now, so 1 is stale: nothing is written, and `current` receives
  // the record that stands.
  auto stale = s.store.Update(m.ID, "New", "three", 1, &current);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().is(kChanged));
  EXPECT_EQ(current.Version, 2);
  EXPECT_EQ(s.file(m.ID + ".md"), "two");
  // Version 0 skips the check, so this goes through and takes the document from 2 to 3.
  auto any = s.store.Update(m.ID, "New", "three", 0);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->Version, 3);
  EXPECT_EQ(any->Title, "New");
  // Text of nothing but spaces is refused even without a version check.
  EXPECT_FALSE(s.store.Update(m.ID, "", "  ", 0));
  EXPECT_TRUE(s.store.Update("0123456789abcdef01234567", "", "x", 0).error().is(kNoDoc));
}

TEST(Store, UpdatePutsTheTextBackWhenTheRecordCannotBeWritten) {
  FlatStore s;
  Meta m = s.add("before");
  // An immutable record can be read but not replaced.
  std::string rec = s.dir + "/" + m.ID + ".json";
  auto chattr = [&](const char* flag) {
    return base::run({.argv = {"chattr", flag, rec}, .timeout = std::chrono::seconds(5)});
  };
  auto set = chattr("+i");
  // Ends the test here where the flag cannot be set, since the record would then be written
  // normally. `set` is tested before its exit code is read.
  if (!set || set->exit_code != 0) GTEST_SKIP() << "no chattr +i on this file system";
  auto u = s.store.Update(m.ID, "", "after", 1);
  // Cleared before any assertion can leave the test, or the immutable file would stay behind and
  // block removal of the temporary folder.
  chattr("-i");
  ASSERT_FALSE(u);
  EXPECT_EQ(s.file(m.ID + ".md"), "before");
  // Version 1 is still accepted, so the failed update did not use up a version.
  auto again = s.store.Update(m.ID, "", "after", 1);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->Version, 2);
}

TEST(Store, DedupeByOriginAndText) {
  FlatStore s;
  NewDoc d;
  d.content = "same";
  d.origin = "/w/plan.md";
  auto first = s.store.add(true, d);
  ASSERT_TRUE(first);
  // The stored text is now "edited", yet adding "same" again must still match: duplicates are
  // found by the text as it was added.
  ASSERT_TRUE(s.store.Update(first->meta.ID, "", "edited", 0));
  auto again = s.store.add(true, d);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->duplicate);
  EXPECT_EQ(again->meta.ID, first->meta.ID);
  d.content = "other";
  auto other = s.store.add(true, d);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->duplicate);
  d.content = "same";
  // The same origin and text again, but with the first argument false no duplicate is looked for.
  auto off = s.store.add(false, d);
  EXPECT_FALSE(off->duplicate);
}

TEST(Store, CriticTakesNoFolderInside) {
  FlatStore s;
  EXPECT_EQ(s.add("gate", "", "critic").Folder, "critic");
  NewDoc d;
  d.content = "x";
  d.folder = "critic/deep";
  auto a = s.store.add(false, d);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is(kCritic));
  d.folder = "a/../b";
  EXPECT_TRUE(s.store.add(false, d).error().is(kNotFolder));
  // Only "gate" is listed: the two refused adds left no record.
  EXPECT_EQ(s.store.List().size(), 1u);
}

TEST(Store, BadRecordsAreNoDocuments) {
  FlatStore s;
  Meta good = s.add("good");
  auto put = [&](const std::string& name, const std::string& body) {
    ASSERT_TRUE(base::write_file(s.dir + "/" + name, body, 0600));
  };
  // The right length and all hex digits, but upper case is not accepted in an ID.
  std::string upper = "ABCDEF0123456789ABCDEF01";
  put(upper + ".json", R"({"id":")" + upper + R"("})");
  // The ID inside the record differs from the one in the file's name, so it is no document even
  // though its text exists.
  std::string other = "aaaaaaaaaaaaaaaaaaaaaaaa";
  put(other + ".json", R"({"id":"bbbbbbbbbbbbbbbbbbbbbbbb"})");
  put(other + ".md", "x");
  std::string big = "cccccccccccccccccccccccc";
  put(big + ".json", R"({"id":")" + big + R"(","title":")" + std::string(70000, 'x') + "\"}");
  std::string old = "dddddddddddddddddddddddd";
  // A damaged but usable record is mended on reading: version 0 becomes 1, the folder with ".."
  // becomes empty, and the path is then the bare title "T".
  put(old + ".json", R"({"id":")" + old + R"(","version":0,"folder":"a/../b","title":"T"})");
  put(old + ".md", "old");
  auto list = s.store.List();
  // These are `good` and `old`. A listing needs no text file, so the other three are missing
  // because of their records, not for want of an .md.
  ASSERT_EQ(list.size(), 2u);
  for (auto& id : {upper, other, big}) EXPECT_TRUE(s.store.Get(id).error().is(kNoDoc)) << id;
  auto o = s.store.Get(old);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->meta.Version, 1);
  EXPECT_EQ(o->meta.Folder, "");
  EXPECT_EQ(o->meta.Path, "T");
  EXPECT_FALSE(o->meta.FileName.empty());
  EXPECT_TRUE(s.store.Get(good.ID));
}

TEST(Store, SweepRemovesOnlyOldTemporaries) {
  FlatStore s;
  s.add("first");
  auto stale = [&](const std::string& name, int minutes) {
    std::string p = s.dir + "/" + name;
    ASSERT_TRUE(base::write_file(p, "x", 0600));
    auto t = fs::file_time_type::clock::now() - std::chrono::minutes(minutes);
    // Backdates the file, since its age is judged by its modification time.
    fs::last_write_time(p, t);
  };
  // The store's clock is the test's; the files' times are the real clock's.
  s.clock->store(base::now_ms());
  // Only the store's own names go: ".tmp-" and ten digits.
  struct {
    const char* name;
    int minutes;
    // Ages of 59 and 61 minutes lie on either side of the limit. The last two names are old enough
    // to go but do not fit the pattern, so they stay.
    bool stays;
  } cases[] = {
      {".tmp-1111111111", 59, true},
      {".tmp-2222222222", 61, false},
      {".tmp-222", 61, true},
      {".tmp-notes.md", 120, true},
  };
  for (auto& c : cases) stale(c.name, c.minutes);
  s.add("second");
  // The sweep runs on the store's own thread; without this wait the checks below could look before
  // it has run.
  s.store.flush();
  for (auto& c : cases) EXPECT_EQ(fs::exists(s.dir + "/" + c.name), c.stays) << c.name;
}

TEST(Store, WriteFileRefusesALinkAndLeavesNoTemporary) {
  base::testing::TempDir t;
  std::string target = t / "target", link = t / "link";
  ASSERT_TRUE(base::write_file(target, "keep", 0600));
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto s = writeFile(link, "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "link is a link");
  // The write neither followed the link nor touched the file behind it.
  EXPECT_EQ(base::read_file(target).value(), "keep");
  ASSERT_TRUE(writeFile(t / "plain", "new"));
  int entries = 0;
  for (auto& e : fs::directory_iterator(t.path())) {
    ++entries;
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-"));
  }
  // The target, the link and the plain file; a leftover from either write would make more.
  EXPECT_EQ(entries, 3);
}

TEST(Store, ReadRegularRefusals) {
  base::testing::TempDir t;
  ASSERT_TRUE(base::write_file(t / "f", "12345", 0600));
  ASSERT_EQ(::symlink((t / "f").c_str(), (t / "l").c_str()), 0);
  ASSERT_EQ(::mkdir((t / "d").c_str(), 0700), 0);
  // The limit is inclusive: five bytes pass with a limit of 5 and fail with 4.
  EXPECT_EQ(readRegular(t / "f", 5).value(), "12345");
  EXPECT_EQ(readRegular(t / "f", 4).error().text(), "larger than 1 MB");
  // The link points to a regular file and is still refused, so the name itself is examined, not
  // what it leads to.
  EXPECT_EQ(readRegular(t / "l", 10).error().text(), "l is not a regular file");
  EXPECT_EQ(readRegular(t / "d", 10).error().text(), "d is not a regular file");
  EXPECT_FALSE(readRegular(t / "missing", 10));
}

TEST(Store, DeleteAndMissingText) {
  FlatStore s;
  Meta m = s.add("x");
  ::unlink((s.dir + "/" + m.ID + ".md").c_str());
  // Reading a document needs both its files, while listing and deleting need only the record.
  EXPECT_TRUE(s.store.Get(m.ID).error().is(kNoDoc));
  EXPECT_EQ(s.store.List().size(), 1u);  // a document while its record exists
  ASSERT_TRUE(s.store.Delete(m.ID));
  EXPECT_TRUE(s.store.List().empty());
  EXPECT_TRUE(s.store.Delete(m.ID).error().is(kNoDoc));
}

TEST(Store, FlatFolderThatIsALinkIsRefused) {
  base::testing::TempDir t;
  ASSERT_EQ(::mkdir((t / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((t / "real").c_str(), (t / "docs").c_str()), 0);
  // Building the store reports nothing; the refusal first shows in the result of add.
  Store s(t / "docs");
  NewDoc d;
  d.content = "x";
  auto a = s.add(false, d);
  ASSERT_FALSE(a);
  // The slash binds tighter than the plus, so the full path is formed first and the message is
  // appended to it.
  EXPECT_EQ(a.error().text(), t / "docs" + " is not a directory");
}

}  // namespace
}  // namespace qv::docs
