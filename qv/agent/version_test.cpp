// The capabilities /api/version announces for the multiplexer it drives:
// pane history and UI mode only where the driver keeps a view per client,
// restore only where a keeper answers its route.
#include "qv/agent/version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/agent/router.h"
#include "qv/api/http.h"
#include "qv/mux/history.h"
#include "qv/mux/none.h"
#include "qv/orch/store.h"

namespace qv::agent {
namespace {

// A driver with views per client, sized by each client or not.
class Viewing : public mux::None, public mux::Viewer {
 public:
  explicit Viewing(bool independent) : None(""), independent_(independent) {}
  bool IndependentClientSize() const override { return independent_; }
  std::optional<mux::PaneHistory> PaneHistory(const mux::Context&, std::string_view,
                                              std::string_view, int) const override {
    return std::nullopt;
  }
  bool SetUIMode(const mux::Context&, std::string_view, std::string_view, bool) const override {
    return true;
  }

 private:
  bool independent_;
};

TEST(VersionReply, PaneHistoryAndUIModeFollowTheDriversViews) {
  struct Case {
    const char* name;
    std::shared_ptr<mux::Multiplexer> mux;
    bool history, ui;
  } cases[] = {
      {"no multiplexer", nullptr, false, false},
      {"no views", std::make_shared<mux::None>(""), false, false},
      {"views sized by each client", std::make_shared<Viewing>(true), true, true},
      {"views of one size", std::make_shared<Viewing>(false), true, false},
  };
  for (auto& c : cases) {
    VersionOptions o;
    o.Version = "1.2.3";
    o.Mux = c.mux;
    auto j = VersionReply(o);
    EXPECT_EQ(j.contains("paneHistory"), c.history) << c.name;
    EXPECT_EQ(j.contains("uiMode"), c.ui) << c.name;
    EXPECT_EQ(j.value("paneHistory", 0), c.history ? 1 : 0) << c.name;
    EXPECT_EQ(j.value("uiMode", 0), c.ui ? 1 : 0) << c.name;
    EXPECT_EQ(j["version"], "1.2.3");
  }
}

// Clients ask whether a snapshot waits only where the share says a keeper
// answers the restore route.
TEST(VersionReply, RestoreOnlyWithAKeeper) {
  for (bool keeper : {false, true}) {
    VersionOptions o;
    o.Mux = std::make_shared<mux::None>("");
    o.Restore = keeper;
    auto j = VersionReply(o);
    EXPECT_EQ(j.contains("restore"), keeper);
    EXPECT_EQ(j.value("restore", 0), keeper ? 1 : 0);
  }
}

// The encoded answer is kept while its live parts hold, and follows each of
// them as soon as it changes; its bytes are those of the JSON writer.
TEST(VersionAnswer, KeptUntilALivePartChanges) {
  std::string build = "b1", socket = "/tmp/s", slug;
  bool vault = false, hooks = false;
  int days = 7;
  std::string mode = "off";
  VersionOptions o;
  o.Version = "1.2.3";
  o.StartBuild = "b1";
  o.Mux = std::make_shared<mux::None>("");
  o.CurrentBuild = [&] { return build; };
  o.MuxSocket = [&] { return socket; };
  o.Machine = [&] { return std::pair<std::string, std::string>{"box", slug}; };
  o.VaultReady = [&] { return vault; };
  o.Upload = [&] { return nlohmann::json{{"days", days}}; };
  o.Awake = [&] { return nlohmann::ordered_json{{"mode", mode}}; };
  o.Upgrade = [&] { return nlohmann::ordered_json{{"state", "idle"}}; };
  o.HooksAuto = [&] { return hooks; };
  VersionAnswer answer(o);
  auto encoded = [&] {
    api::BufferedWriter w;
    api::writeJSON(w, 200, VersionReply(o));
    return w.body();
  };
  auto first = answer.Body();
  EXPECT_EQ(*first, encoded());
  EXPECT_EQ(answer.Body(), first) << "nothing changed: the same body";

  struct Change {
    const char* name;
    std::function<void()> apply;
    const char* key;
  } changes[] = {
      {"the page's build", [&] { build = "b2"; }, "staleServer"},
      {"the multiplexer socket", [&] { socket = "/tmp/t"; }, "muxSocket"},
      {"the machine's slug", [&] { slug = "box-1"; }, "slug"},
      {"the vault", [&] { vault = true; }, "vaultReady"},
      {"the upload days", [&] { days = 30; }, "upload"},
      {"the awake mode", [&] { mode = "agents"; }, "awake"},
      {"automatic hooks", [&] { hooks = true; }, "hooksAuto"},
  };
  for (auto& c : changes) {
    auto before = answer.Body();
    auto was = nlohmann::json::parse(*before)[c.key];
    c.apply();
    auto now = answer.Body();
    EXPECT_EQ(*now, encoded()) << c.name;
    EXPECT_NE(nlohmann::json::parse(*now)[c.key], was) << c.name;
  }
}

// A part with a stamp is asked for only when its stamp moved, and then it
// shows at once.
TEST(VersionAnswer, StampedPartsAreAskedOnlyWhenTheirStampMoves) {
  uint64_t awakeStamp = 1, upgradeStamp = 7;
  std::string mode = "off", state = "idle";
  int awakeAsked = 0, upgradeAsked = 0;
  VersionOptions o;
  o.Mux = std::make_shared<mux::None>("");
  o.Awake = [&] {
    ++awakeAsked;
    return nlohmann::ordered_json{{"mode", mode}};
  };
  o.AwakeStamp = [&] { return awakeStamp; };
  o.Upgrade = [&] {
    ++upgradeAsked;
    return nlohmann::ordered_json{{"state", state}};
  };
  o.UpgradeStamp = [&] { return upgradeStamp; };
  VersionAnswer answer(o);
  auto reply = [&] { return nlohmann::json::parse(*answer.Body()); };
  auto first = reply();
  EXPECT_EQ(first["awake"]["mode"], "off");
  EXPECT_EQ(first["upgrade"]["state"], "idle");
  EXPECT_EQ(reply(), first);
  EXPECT_EQ(awakeAsked, 1);
  EXPECT_EQ(upgradeAsked, 1);

  // Each row: the new awake mode and upgrade state, empty for no change.
  struct Change {
    const char* name;
    std::string mode, state;
  } changes[] = {
      {"the awake mode", "agents", ""},
      {"the upgrade state", "", "checking"},
      {"both", "working", "done"},
  };
  for (auto& c : changes) {
    if (!c.mode.empty()) mode = c.mode, ++awakeStamp;
    if (!c.state.empty()) state = c.state, ++upgradeStamp;
    int asked = 0;
    for (int ask = 0; ask < 2; ++ask) {
      auto got = reply();
      EXPECT_EQ(got["awake"]["mode"], mode) << c.name << ask;
      EXPECT_EQ(got["upgrade"]["state"], state) << c.name << ask;
      if (ask == 1) {
        EXPECT_EQ(awakeAsked + upgradeAsked, asked) << c.name << ": kept";
      }
      asked = awakeAsked + upgradeAsked;
    }
  }
  // Without stamps every reply asks, as VersionReply does.
  EXPECT_EQ(VersionReply(o)["awake"]["mode"], "working");
}

// With the files' folders given, the page, the upload facts and
// accept-remote are read again only after a change there, and every change
// shows on the very next reply: written in place, made, removed, a folder
// made later, the page's folder replaced by another.
TEST(VersionAnswer, FilesAreReadAgainOnlyAfterTheyChangeAndEveryChangeShows) {
  base::testing::TempDir top;
  const std::string home = top / "home", dist = top / "dist";
  ASSERT_TRUE(base::make_dirs(home, 0700));
  ASSERT_TRUE(base::make_dirs(dist, 0700));
  ASSERT_TRUE(base::make_dirs(home + "/agents", 0700));
  ASSERT_TRUE(base::make_dirs(top / "other", 0700));
  base::testing::ScopedEnv quorvelHome{"QUORVEL_HOME", home};
  ASSERT_TRUE(base::write_file(dist + "/terminal.html", "page one", 0644));
  int reads = 0;
  VersionOptions o;
  o.StartBuild = "start";
  o.Mux = std::make_shared<mux::None>("");
  o.Orch = true;
  o.CurrentBuild = [&] {
    ++reads;
    return CurrentBuildID(dist, "start");
  };
  o.Upload = [&] {
    return nlohmann::json{{"days", base::read_file(home + "/uploads.json").value_or("")}};
  };
  o.Folders = {dist, home};
  VersionAnswer answer(o);
  auto reply = [&] { return nlohmann::json::parse(*answer.Body()); };

  auto first = reply();
  EXPECT_EQ(first["build"], BuildIDFor("page one"));
  EXPECT_EQ(first["acceptRemote"], false) << "no orch folder yet";
  ASSERT_EQ(reads, 1);
  reply();
  // Files in folders below the home, or beside it, are not the reply's.
  ASSERT_TRUE(base::write_file(top / "other/x", "x", 0644));
  ASSERT_TRUE(base::write_file(home + "/agents/1.json", "{}", 0600));
  EXPECT_EQ(reply(), first);
  EXPECT_EQ(reads, 1) << "nothing the reply reads changed: no file read again";

  struct Change {
    const char* name;
    std::function<void()> apply;
    const char* key;
    nlohmann::json want;
  } changes[] = {
      {"the page rewritten in place at the same size",
       [&] {
         std::FILE* f = std::fopen((dist + "/terminal.html").c_str(), "r+");
         std::fputs("page two", f);
         std::fclose(f);
       },
       "build", BuildIDFor("page two")},
      {"the upload days written",
       [&] { base::write_file(home + "/uploads.json", "30", 0600); },
       "upload",
       {{"days", "30"}}},
      {"accept-remote on, its folder made now",
       [&] {
         base::make_dirs(orch::Dir(), 0700);
         base::write_file(orch::Dir() + "/accept-remote", "on\n", 0600);
       },
       "acceptRemote", true},
      {"accept-remote off", [&] { std::remove((orch::Dir() + "/accept-remote").c_str()); },
       "acceptRemote", false},
      {"accept-remote on again in the folder made meanwhile",
       [&] { base::write_file(orch::Dir() + "/accept-remote", "on\n", 0600); }, "acceptRemote",
       true},
      {"the page's folder replaced by another",
       [&] {
         base::make_dirs(top / "next", 0700);
         base::write_file(top / "next/terminal.html", "page three", 0644);
         std::rename(dist.c_str(), (top / "old").c_str());
         std::rename((top / "next").c_str(), dist.c_str());
       },
       "build", BuildIDFor("page three")},
      {"the new folder's page rewritten",
       [&] { base::write_file(dist + "/terminal.html", "page four!", 0644); }, "build",
       BuildIDFor("page four!")},
      {"the page removed", [&] { std::remove((dist + "/terminal.html").c_str()); }, "build",
       "start"},
  };
  for (auto& c : changes) {
    c.apply();
    EXPECT_EQ(reply()[c.key], c.want) << c.name;
    int after = reads;
    EXPECT_EQ(reply()[c.key], c.want) << c.name << ", asked again";
    EXPECT_EQ(reads, after) << c.name << ": kept once read";
  }
}

}  // namespace
}  // namespace qv::agent
