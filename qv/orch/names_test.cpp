#include "qv/orch/names.h"

#include <gtest/gtest.h>

namespace qv::orch {
namespace {

TEST(CheckName, CleansOrRefuses) {
  struct Case {
    std::string in, clean, reason, msg;
  } cases[] = {
      {"  Lint Fixer!! ", "lint-fixer", "", ""},
      {"a--b", "a--b", "", ""},
      {"x.y z", "x-y-z", "", ""},
      {"-edge-", "edge", "", ""},
      {"", "", "bad-name", "a name needs a letter or a digit (letters, digits and dashes)"},
      {"--!!..", "", "bad-name", "a name needs a letter or a digit (letters, digits and dashes)"},
      {"éàü", "", "bad-name", "a name needs a letter or a digit (letters, digits and dashes)"},
      {"caf\xc3\xa9 au lait", "caf-au-lait", "", ""},
      {std::string(24, 'a'), std::string(24, 'a'), "", ""},
      {std::string(25, 'b'), "", "bad-name",
       "\"" + std::string(25, 'b') + "\" is 25 characters; a name is at most 24"},
  };
  for (const auto& c : cases) {
    auto got = CheckName(c.in);
    if (c.reason.empty()) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Msg;
      EXPECT_EQ(*got, c.clean);
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Status, 400);
      EXPECT_EQ(got.error().Reason, c.reason);
      EXPECT_EQ(got.error().Msg, c.msg);
    }
  }
}

TEST(NameHolder, LocalPanesAndLiveRemoteWorkers) {
  PaneTable t;
  t["%1"] = Pane{.ID = "%1", .Role = "coordinator", .Name = "lead"};
  t["%2"] = Pane{.ID = "%2", .Role = "worker", .Name = "Helper"};
  t["%3"] = Pane{.ID = "%3", .Role = "worker", .Name = "tester"};
  orch::Run r;
  r.ID = "r-00000001";
  r.Workers.push_back(Worker{.ID = "%9", .Name = "ghost"});  // pane gone: holds nothing
  r.Workers.push_back(Worker{.ID = "box/%4", .Name = "far", .Machine = "box"});
  r.Workers.push_back(Worker{.ID = "box/%5", .Name = "gone", .Machine = "box"});
  std::vector<orch::Run> runs{r};
  auto alive = [](const Worker& w) { return w.ID != "box/%5"; };
  struct Case {
    std::string who, name, holder;
  } cases[] = {
      {"%3", "helper", "%2"}, {"%3", "HELPER", "%2"}, {"%2", "helper", ""},
      {"%3", "lead", ""},     {"%3", "ghost", ""},    {"%3", "far", "box/%4"},
      {"box/%4", "far", ""},  {"%3", "gone", ""},     {"%3", "free", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nameHolder(t, runs, c.who, c.name, alive), c.holder) << c.who << " " << c.name;
  auto e = taken("helper", "%2");
  EXPECT_EQ(e.Status, 409);
  EXPECT_EQ(e.Reason, "name-taken");
  EXPECT_EQ(e.Msg,
            "%2 is already called \"helper\"; two workers with one name answer to neither, so "
            "pick another");
}

}  // namespace
}  // namespace qv::orch
