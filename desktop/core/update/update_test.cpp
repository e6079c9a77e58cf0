// The download site's reads and the self-update against the download-site
// fake, on a temporary app folder: release notes and qv's newest version, a
// signed release installed and its leftovers gone at the next start, every
// refusal leaving the installation as it was (a bad checksum, a missing
// line, a bad signature, an archive reaching outside its folder), a swap
// failing midway put back, and the pieces around it (the app folder of a
// development build, the clean-up, the update tools, the detached start).
#include "desktop/core/update/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "desktop/core/net/testing.h"
#include "desktop/core/update/release_notes.h"
#include "desktop/core/update/self_update.h"
#include "tests/fakes/download_site.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using base::testing::TempDir;
using qvtest::ArchiveEntry;
using testing::QueueThread;
using testing::run_task;

TEST(ReleaseNotes, TheNewestQvAndTheDesktopsFeeds) {
  qvtest::FakeDownloadSite site;
  QueueThread ui;
  auto latest = [&] {
    return run_task(ui, [s = site.address()] { return fetch_latest_version(s); });
  };
  // One content of the version file and what must come of it. White space around a version is
  // dropped, a leading "v" is kept, and "1.2" or a "-beta" suffix is refused.
  struct Case {
    std::optional<std::string> file;  // none: not on the site
    const char* want;                 // the version, or "!" and the error
  } versions[] = {
      {"v1.2.3\n", "v1.2.3"},         {" 1.2.3-rc.4\r\n", "1.2.3-rc.4"},
      {"1.2", "!not a version: 1.2"}, {"1.2.3-beta.1", "!not a version: 1.2.3-beta.1"},
      {"", "!not a version: "},       {std::nullopt, "!HTTP 404"},
  };
  for (auto& c : versions) {
    if (c.file) {
      site.put("/latest/version.txt", *c.file);
    } else {
      // The cases before this one have put a file at the same path, so its absence has to be
      // scripted as a 404.
      site.http().script("GET", "/latest/version.txt", {qvtest::Answer::empty(404)});
    }
    auto got = latest();
    // Value and error are folded into one string; the "!" keeps an error from passing for a
    // version with the same text.
    EXPECT_EQ(got ? *got : "!" + got.error().text(), c.want);
  }

  // The second release has no "changes" and must still be counted, hence the size of 2 below.
  site.put("/changelog/desktop.json",
           R"({"releases":[{"version":"0.3.0","changes":["a"]},{"version":"0.2.0"}]})");
  site.put("/changelog/desktop-rc.json", R"({"releases":[{"version":"0.4.0-rc.1"}]})");
  auto notes = [&](bool rc) {
    return run_task(ui, [rc, s = site.address()] { return fetch_release_notes(rc, s); });
  };
  auto stable = notes(false);
  ASSERT_TRUE(stable) << stable.error().text();
  ASSERT_EQ(stable->size(), 2u);
  EXPECT_EQ((*stable)[0].version, "0.3.0");
  EXPECT_EQ((*stable)[0].changes, std::vector<std::string>{"a"});
  auto rc = notes(true);
  ASSERT_TRUE(rc);
  ASSERT_EQ(rc->size(), 1u);
  EXPECT_EQ((*rc)[0].version, "0.4.0-rc.1");
  // JSON without "releases" is an empty list, while a body that is not JSON is an error.
  site.put("/changelog/desktop.json", R"({"name":"feed"})");
  EXPECT_TRUE(notes(false).value().empty());
  site.put("/changelog/desktop.json", "<html>");
  EXPECT_TRUE(notes(false).error().text().starts_with("error decoding response body"));
  site.http().script("GET", "/changelog/desktop-rc.json", {qvtest::Answer::empty(404)});
  EXPECT_EQ(notes(true).error().text(), "HTTP 404");
}

// What a folder holds, entry by entry: kind, bytes or link, mode.
std::map<std::string, std::string> snapshot(const std::string& root, const std::string& rel = "") {
  // The keys are paths relative to root, such as "lib/libold.so", so that two snapshots compare
  // with a plain ==.
  std::map<std::string, std::string> out;
  // With an error code the iterator does not throw: a folder that cannot be opened adds no
  // entries.
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(rel.empty() ? root : root + "/" + rel, ec)) {
    std::string name = e.path().filename();
    std::string child = rel.empty() ? name : rel + "/" + name;
    // This matches at the top level alone, where child is the bare name. What an update leaves in
    // its own folder is thus no change to the installation; tests that care about it look there
    // themselves.
    if (child == kUpdateFolder) continue;
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The mode comes from lstat, so a link is recorded by its target text and never followed, even
    // when it points to a folder.
    if (S_ISLNK(st.st_mode)) {
      out[child] = "link " + std::filesystem::read_symlink(e.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[child] = "folder";
      out.merge(snapshot(root, child));
    } else {
      // The permission bits are printed in decimal: 0755 shows as 493 and 0644 as 420.
      out[child] = "file " + std::to_string(st.st_mode & 0777) + " " +
                   base::read_file(e.path()).value_or("?");
    }
  }
  return out;
}

// An installation in a temporary folder, a fake download site and a thread to run tasks on. A test
// publishes a release, calls update() and compares snapshots of the app folder from before and
// after.
class SelfUpdate : public ::testing::Test {
 protected:
  // The release replaces the two programs but has neither lib/libold.so nor notes.txt, so these
  // two show that an update leaves alone what it does not bring.
  SelfUpdate() {
    put("quorvel-terminal", "old program", 0755);
    put("qv", "old qv", 0755);
    put("lib/libold.so", "old library", 0644);
    put("notes.txt", "the user's", 0644);
  }
  void put(const std::string& rel, const std::string& bytes, mode_t mode) {
    std::string path = app + "/" + rel;
    // A failed ASSERT leaves this function but not the test that called it; the failure is still
    // recorded.
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0755));
    ASSERT_TRUE(base::write_file(path, bytes, mode));
  }
  // The release of 0.3.0: its programs, a library, a document, and a file
  // beside the release folder that nothing uses.
  std::vector<ArchiveEntry> release_entries() const {
    return {
        {"quorvel-terminal/", ArchiveEntry::Folder, "", "", 0755},
        {"quorvel-terminal/quorvel-terminal", ArchiveEntry::File, "new program", "", 0755},
        {"quorvel-terminal/qv", ArchiveEntry::File, "new qv", "", 0755},
        {"quorvel-terminal/lib/libnew.so", ArchiveEntry::File, "new library", "", 0644},
        {"quorvel-terminal/lib/current.so", ArchiveEntry::Link, "libnew.so"},
        {"quorvel-terminal/share/doc/README", ArchiveEntry::File, "read me", "", 0644},
        {"elsewhere.txt", ArchiveEntry::File, "not used"},
    };
  }
  // Writes the archive and hands it to the site. The caller's `r` carries the flaws wanted, such
  // as a wrong digest; version, asset and archive are filled in here, and a version already set is
  // kept.
  void publish(const std::vector<ArchiveEntry>& entries, qvtest::FakeDownloadSite::Release r = {}) {
    std::string archive = root / "release.tar.gz";
    qvtest::write_archive(archive, entries);
    r.version = r.version.empty() ? "v0.3.0" : r.version;
    r.asset = release_asset_name("0.3.0");
    r.archive = archive;
    site.publish(r);
  }
  // Runs one whole update and waits for its progress channel to close. Without a key the site's
  // own is used, so that the signature verifies; `words` receives the progress words in order.
  base::Result<std::string> update(std::string version = "v0.3.0",
                                   std::optional<std::string> key = std::nullopt,
                                   std::vector<std::string>* words = nullptr) {
    auto [sender, receiver] = status_channel();
    // Set when the channel closes, which happens once the sender is gone. Waiting for it before
    // `seen` is read means that no word is still on its way, and it also shows that the update
    // lets go of its sender.
    std::promise<void> closed;
    std::vector<std::string> seen;
    receiver.listen(
        ui, [&](std::string line) { seen.push_back(std::move(line)); },
        [&] { closed.set_value(); });
    UpdateSource source{site.address(), key.value_or(site.release_key())};
    // The sender is moved into the task, so this function keeps none that would hold the channel
    // open. The lambda is mutable because it moves the sender on once more.
    auto got = run_task(ui, [app = app, version, source, s = std::move(sender)]() mutable {
      std::optional<StatusSender> progress;
      progress.emplace(std::move(s));
      return self_update(app, version, std::move(progress), source);
    });
    EXPECT_EQ(closed.get_future().wait_for(10s), std::future_status::ready)
        << "the progress was not closed";
    if (words) *words = seen;
    return got;
  }
  size_t archive_requests() {
    size_t n = 0;
    // The comparison adds 1 for a request of an archive and 0 for others, such as SHA256SUMS and
    // its signature.
    for (auto& r : site.http().requests()) n += r.path.ends_with(".tar.gz");
    return n;
  }

  // Members are built in the order they stand in: app takes its path from root, so root must come
  // first. They go in reverse, so the folder is removed after the thread and the site have ended.
  TempDir root;
  std::string app = root / "app";
  qvtest::FakeDownloadSite site;
  QueueThread ui;
};

TEST_F(SelfUpdate, ASignedReleaseInstallsAndItsLeftoversGoAtTheNextStart) {
  // Leftovers of an earlier update must not stand in the way: the junk has to be gone afterwards,
  // and the stale qv.old has to give way to the program replaced this time.
  put(".quorvel-update/junk", "from an earlier try", 0644);
  put("qv.old", "from an earlier update", 0755);
  publish(release_entries());
  std::vector<std::string> words;
  auto got = update("v0.3.0", std::nullopt, &words);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, app + "/quorvel-terminal");
  EXPECT_EQ(words, (std::vector<std::string>{"downloading", "checking", "installing"}));
  auto after = snapshot(app);
  // The complete folder, so a file too many fails as surely as one missing. qv.old holds "old qv"
  // and not the earlier leftover, lib/libold.so stays beside the new library, and elsewhere.txt
  // from the archive is absent.
  std::map<std::string, std::string> want = {
      {"quorvel-terminal", "file 493 new program"},
      {"quorvel-terminal.old", "file 493 old program"},
      {"qv", "file 493 new qv"},
      {"qv.old", "file 493 old qv"},
      {"lib", "folder"},
      {"lib/libold.so", "file 420 old library"},
      {"lib/libnew.so", "file 420 new library"},
      {"lib/current.so", "link libnew.so"},
      {"share", "folder"},
      {"share/doc", "folder"},
      {"share/doc/README", "file 420 read me"},
      {"notes.txt", "file 420 the user's"},
  };
  EXPECT_EQ(after, want);
  // The snapshot skips the update folder, so it needs a look of its own.
  EXPECT_FALSE(base::exists(app + "/.quorvel-update/junk"));
  // The release's address holds the version as given, its asset the bare one.
  auto sent = site.http().requests();
  // The order matters as well: the digests and their signature are fetched before the archive.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, "/apps/desktop/v0.3.0/SHA256SUMS");
  EXPECT_EQ(sent[1].path, "/apps/desktop/v0.3.0/SHA256SUMS.sig");
  EXPECT_EQ(sent[2].path, "/apps/desktop/v0.3.0/quorvel-terminal-0.3.0-linux-x64.tar.gz");

  // The next start.
  clean_update_leftovers_in(app);
  // The same expectation without the two moved-aside files: the clean-up may take nothing else.
  for (auto& name : {"quorvel-terminal.old", "qv.old"}) want.erase(name);
  EXPECT_EQ(snapshot(app), want);
  EXPECT_FALSE(base::exists(app + "/.quorvel-update"));
}

TEST_F(SelfUpdate, EveryRefusalLeavesTheInstallationAsItWas) {
  using Release = qvtest::FakeDownloadSite::Release;
  // Adds entries to an otherwise good release, so that the added ones are the reason for the
  // refusal.
  auto evil = [&](std::vector<ArchiveEntry> more) {
    auto entries = release_entries();
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
  // A release or request that must be refused, and how. Only the start of the error is compared,
  // as some messages go on after it.
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    Release release;
    std::string version;
    std::optional<std::string> key;
    const char* error;  // the start of the error's text
    // How many archives are asked for: 0 when the version, the signature or the checksum list
    // already stops the update, 1 when the fault shows in the archive itself.
    size_t archive_asked;
  } cases[] = {
      {"wrong digest",
       release_entries(),
       {.wrong_digest = true},
       "v0.3.0",
       {},
       "the download does not match its checksum",
       1},
      {"no line",
       release_entries(),
       {.without_line = true},
       "v0.3.0",
       {},
       "quorvel-terminal-0.3.0-linux-x64.tar.gz is not in the release's SHA256SUMS",
       0},
      {"forged signature",
       release_entries(),
       {.forged = true},
       "v0.3.0",
       {},
       "the release's SHA256SUMS is not signed by the release key: the signature does not verify",
       0},
      {"no signature",
       release_entries(),
       {.unsigned_ = true},
       "v0.3.0",
       {},
       "the release's SHA256SUMS is not signed by the release key: HTTP 404",
       0},
      {"another key",
       release_entries(),
       {},
       "v0.3.0",
       built_in_release_key(),
       "the release's SHA256SUMS is not signed by the release key: the signature does not verify",
       0},
      {"no key",
       release_entries(),
       {},
       "v0.3.0",
       "",
       "the release's SHA256SUMS is not signed by the release key: the release key is not an "
       "Ed25519 public key",
       0},
      {"not a version", release_entries(), {}, "0.3", {}, "not a version: 0.3", 0},
      {"a path from the root",
       evil({{"/tmp/quorvel-evil", ArchiveEntry::File, "x"}}),
       {},
       "v0.3.0",
       {},
       "cannot unpack the release: the archive holds /tmp/quorvel-evil, which would land outside "
       "its folder",
       1},
      {"a path upwards",
       evil({{"quorvel-terminal/../../../evil", ArchiveEntry::File, "x"}}),
       {},
       "v0.3.0",
       {},
       "cannot unpack the release: the archive holds quorvel-terminal/../../../evil, which would "
       "land outside",
       1},
      {"a link to the root",
       evil({{"quorvel-terminal/etc", ArchiveEntry::Link, "/etc"}}),
       {},
       "v0.3.0",
       {},
       "cannot unpack the release: the archive links quorvel-terminal/etc to /etc, outside its "
       "folder",
       1},
      {"a link upwards",
       evil({{"quorvel-terminal/up", ArchiveEntry::Link, "../../.."}}),
       {},
       "v0.3.0",
       {},
       "cannot unpack the release: the archive links quorvel-terminal/up to ../../.., outside its "
       "folder",
       1},
      {"through a link",
       evil({{"quorvel-terminal/here", ArchiveEntry::Link, "."},
             {"quorvel-terminal/here/x", ArchiveEntry::File, "x"}}),
       {},
       "v0.3.0",
       {},
       "cannot unpack the release: the archive puts quorvel-terminal/here/x inside a link or a "
       "file",
       1},
      {"a hard link upwards",
       evil({{"quorvel-terminal/h", ArchiveEntry::HardLink, "../x"}}),
       {},
       "v0.3.0",
       {},
       "cannot unpack the release: the archive links quorvel-terminal/h to ../x, outside its "
       "folder",
       1},
      {"no qv",
       {{"quorvel-terminal/quorvel-terminal", ArchiveEntry::File, "new", "", 0755}},
       {},
       "v0.3.0",
       {},
       "qv is missing from the release",
       1},
  };
  // Taken once for all the cases: since each must leave the folder as it was, the next one starts
  // from the same state.
  const auto before = snapshot(app);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The requests pile up over the cases; without this the count below would include archives
    // asked for earlier.
    site.http().clear_requests();
    publish(c.entries, c.release);
    auto got = update(c.version, c.key);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().starts_with(c.error)) << got.error().text();
    EXPECT_EQ(snapshot(app), before);
    EXPECT_EQ(archive_requests(), c.archive_asked);
    EXPECT_FALSE(base::exists("/tmp/quorvel-evil"));
    // Where the upward path would end: from .quorvel-update/quorvel-terminal the three ".." lead
    // to .quorvel-update, to app and to root, which gives root/evil.
    EXPECT_FALSE(base::exists(root / "evil"));
  }
}

TEST_F(SelfUpdate, ASwapFailingMidwayPutsBackWhatItMoved) {
  // A release laid out as an update unpacks it, with a name that cannot take
  // ".old" (the file system's longest) where the installation has it too.
  std::string release = root / "release";
  // 255 bytes is the longest name Linux file systems commonly take. With ".old" it would be 259,
  // so the move aside has to fail.
  std::string longest(255, 'z');
  // Five files that cover the kinds of placement: some replace a file of the installation, one is
  // new in the existing lib folder, and one needs folders that do not exist yet.
  for (auto& [rel, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"a-first", "new a"},
                                                        {"lib/libnew.so", "new library"},
                                                        {"qv", "new qv"},
                                                        {"quorvel-terminal", "new program"},
                                                        {"share/doc/README", "read me"}}) {
    ASSERT_TRUE(base::make_dirs(base::dirname(release + "/" + rel), 0755));
    ASSERT_TRUE(base::write_file(release + "/" + rel, bytes, 0755));
  }
  // Mode 0644 against the release's 0755, so a snapshot also shows whether the old mode came back.
  put("a-first", "old a", 0644);
  const auto before = snapshot(app);
  // Failing at each placement in turn.
  for (size_t fail_at = 0; fail_at < 5; ++fail_at) {
    SCOPED_TRACE(fail_at);
    size_t placed = 0;
    auto got = install_release(release, app,
                               [&](const std::string& from, const std::string& to) -> base::Status {
                                 // Counts the calls: with fail_at 2, two files are placed and the
                                 // third call fails. The half file it leaves has to be removed by
                                 // the undoing, although that placement never succeeded.
                                 if (placed++ == fail_at) {
                                   // Half a file gets there before the disk gives out.
                                   (void)base::write_file(to, "half", 0644);
                                   return base::fail("No space left on device");
                                 }
                                 auto bytes = base::read_file(from);
                                 if (!bytes) return base::fail(bytes.error());
                                 return base::write_file(to, *bytes, 0755);
                               });
    ASSERT_FALSE(got);
    // Which file fails depends on the order in which the release is walked, so the message is
    // checked at its start and its end, without the name.
    EXPECT_TRUE(got.error().text().starts_with("cannot write " + app + "/")) << got.error().text();
    EXPECT_TRUE(got.error().text().ends_with(": No space left on device"));
    EXPECT_EQ(snapshot(app), before);
  }
  // A file the installation has that cannot be moved aside.
  ASSERT_TRUE(base::write_file(release + "/" + longest, "new", 0644));
  put(longest, "old", 0644);
  // A new snapshot, since the file just put there is not in the first one.
  const auto with_longest = snapshot(app);
  // This time with the default placement. The failure comes from the move aside and not from the
  // placement, which gives the other message.
  auto got = install_release(release, app);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("cannot move " + app + "/" + longest + " aside"))
      << got.error().text();
  EXPECT_EQ(snapshot(app), with_longest);
}

TEST(UpdateHousekeeping, TheAppFolderOfADevelopmentBuild) {
  // A program path and the folder it must give. A "!" alone stands for the refusal of a
  // development build, and a "!" with text for that error.
  struct Case {
    const char* exe;
    bool development;
    const char* want;
  } cases[] = {
      {"/opt/quorvel/quorvel-terminal", false, "/opt/quorvel"},
      {"/quorvel-terminal", false, "/"},
      {"/home/u/src/target/release/quorvel-terminal", false, "!"},
      {"C:\\src\\target\\release\\quorvel-terminal.exe", false, "!"},
      {"/opt/quorvel/quorvel-terminal", true, "!"},
      {"quorvel-terminal", false, "!no directory"},
  };
  for (auto& c : cases) {
    auto got = app_folder_of(c.exe, c.development);
    std::string want = std::string(c.want) == "!" ? std::string("!") + kDevelopmentBuild : c.want;
    EXPECT_EQ(got ? *got : "!" + got.error().text(), want) << c.exe;
  }
  // This build is one: it never cleans the folder it runs from.
  ASSERT_TRUE(is_development_build());
  auto folder = app_folder();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), kDevelopmentBuild);
  // A name that the clean-up would take if it ran in this folder. The process id keeps test
  // programs running at the same time from sharing the file.
  std::string beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                       ("desktop-core-test-" + std::to_string(::getpid()) + ".old");
  ASSERT_TRUE(base::write_file(beside, "kept", 0644));
  clean_update_leftovers();
  EXPECT_TRUE(base::exists(beside));
  ::unlink(beside.c_str());
}

TEST(UpdateHousekeeping, TheCleanUpAtStart) {
  TempDir app;
  // The suffix is matched by case, so b.OLD stays, and a name that is nothing but ".old" goes. A
  // folder named folder.old stays with its content, because the suffix counts for files and links
  // alone.
  for (auto& f : {"a.old", "b.OLD", ".old", "keep.txt", "sub/c.old", "sub/d", "folder.old/e",
                  ".quorvel-update/x"}) {
    ASSERT_TRUE(base::make_dirs(base::dirname(app / f), 0755));
    ASSERT_TRUE(base::write_file(app / f, "x", 0644));
  }
  // The link has to go while its target keep.txt stays.
  ASSERT_EQ(::symlink("keep.txt", (app / "link.old").c_str()), 0);
  // While an update holds the folder nothing goes.
  {
    // A flock belongs to the opened descriptor and not to the process, so a second open of the
    // same folder is refused even from this thread.
    auto held = try_lock_app_folder(app.path());
    ASSERT_TRUE(held);
    EXPECT_FALSE(try_lock_app_folder(app.path()));
    clean_update_leftovers_in(app.path());
    EXPECT_TRUE(base::exists(app / "a.old"));
  }
  // The lock was released at the end of the block above, so the same call now does its work.
  clean_update_leftovers_in(app.path());
  std::map<std::string, bool> want = {
      {"a.old", false},           {"b.OLD", true},    {".old", false},      {"keep.txt", true},
      {"sub/c.old", false},       {"sub/d", true},    {"folder.old", true}, {"folder.old/e", true},
      {".quorvel-update", false}, {"link.old", false}};
  for (auto& [name, kept] : want) EXPECT_EQ(base::exists(app / name), kept) << name;
}

TEST(UpdateHousekeeping, ToolsProgressAndTheDetachedStart) {
  QueueThread ui;
  // A tool and its outcome. Output is kept as it is on success, line ends included, while the
  // error text is trimmed on failure. The byte 0xFF (octal 377) is not valid UTF-8 and arrives as
  // the replacement character EF BF BD.
  struct Case {
    std::string program;
    std::vector<std::string> args;
    const char* want;  // "out|err", or "!" and the error's start
  } cases[] = {
      {"sh", {"-c", "echo hi; echo there >&2"}, "hi\n|there\n"},
      {"sh", {"-c", "printf 'it broke\\n' >&2; exit 1"}, "!sh failed: it broke"},
      {"/bin/sh", {"-c", "printf '\\377' >&2; exit 3"}, "!/bin/sh failed: \xEF\xBF\xBD"},
      {"/no/such/tool", {}, "!exec /no/such/tool"},
  };
  for (auto& c : cases) {
    auto got = run_task(ui, [c] { return run_tool(c.program, c.args); });
    std::string have = got ? got->out + "|" + got->err : "!" + got.error().text();
    EXPECT_TRUE(have.starts_with(c.want)) << have;
  }

  // Progress with nobody listening any more, or no channel at all.
  {
    // The receiver is destroyed before the first word is sent, and the second call has no sender
    // at all; both must simply return.
    auto [sender, receiver] = status_channel();
    std::optional<StatusSender> progress;
    progress.emplace(std::move(sender));
    { auto gone = std::move(receiver); }
    report_progress(progress, "downloading");
    report_progress(std::nullopt, "checking");
  }

  // The error of the exec in the detached process has to reach this caller, with the system's own
  // text.
  EXPECT_TRUE(start_detached("/no/such/program").error().text().find("No such file") !=
              std::string::npos);
  TempDir dir;
  std::string marker = dir / "started";
  std::string script = dir / "prog";
  // The script writes the number of its arguments into the marker file, which shows that it ran
  // and what it was given.
  ASSERT_TRUE(base::write_file(script, "#!/bin/sh\necho \"$#\" > " + marker + "\n", 0755));
  // This returns without waiting for the script to run, so the marker may not exist yet and has to
  // be polled for.
  ASSERT_TRUE(start_detached(script));
  // The shell makes the file before it writes the line: the line is whole
  // once it ends.
  EXPECT_TRUE(base::testing::eventually(
      [&] { return base::read_file(marker).value_or("").ends_with('\n'); }, 5s));
  // No arguments were passed, so "$#" is 0.
  EXPECT_EQ(base::read_file(marker).value_or(""), "0\n");
}

}  // namespace
}  // namespace desktop::core
