// The capabilities /api/version announces for the multiplexer it drives:
// pane history and UI mode only where the driver keeps a view per client,
// restore only where a keeper answers its route.
#include "qv/agent/version.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qv/api/http.h"
#include "qv/mux/history.h"
#include "qv/mux/none.h"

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

}  // namespace
}  // namespace qv::agent
