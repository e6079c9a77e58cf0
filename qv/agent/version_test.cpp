// The capabilities /api/version announces for the multiplexer it drives:
// pane history and UI mode only where the driver keeps a view per client,
// restore only where a keeper answers its route.
#include "qv/agent/version.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::agent
