#include <gtest/gtest.h>

#include "qv/orch/adopter.h"
#include "qv/orch/host_fixture.h"

namespace qv::orch {
namespace {

using nlohmann::json;

TEST(TellBoth, OutcomesByPane) {
  struct Case {
    int status;
    json answer;
    std::string outcome;
  } cases[] = {
      {200, {{"delivered", true}}, "ok"},
      {409, {{"error", "refused"}, {"reason", "busy-input"}}, "busy-input"},
      {200, {{"delivered", "unknown"}, {"error", "enter failed"}}, "ok"},
      {500, {{"error", "typing failed"}, {"reason", ""}}, "typing failed"},
      {502, json::object(), "502"},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakeHost>();
    std::vector<std::string> typed;
    std::mutex mu;
    host->answer = [&](const std::string& pane, const std::string& text) {
      std::lock_guard lock(mu);
      typed.push_back(pane + ":" + text);
      return std::make_pair(c.status, c.answer);
    };
    Adopter a(FakeHost::Options(host));
    auto told = a.frame().tellBoth(base::Background(), "%1", "one", "", "two");
    EXPECT_EQ(told, (std::map<std::string, std::string>{{"%1", c.outcome}})) << c.answer;
    EXPECT_EQ(typed, std::vector<std::string>{"%1:one"});
    told = a.frame().tellBoth(base::Background(), "%1", "one", "%2", "two");
    EXPECT_EQ(told.size(), 2u);
  }
  Adopter none{AdoptOptions{}};
  EXPECT_TRUE(none.frame().tellBoth(base::Background(), "%1", "x", "%2", "y").empty());
}

TEST(RemoteCall, Answers) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool transport;
    int wantStatus;
    std::string reason, msg;
  } cases[] = {
      {"ok", 200, R"({"pane":"%3"})", false, 200, "", ""},
      {"transport", 0, "", true, 502, "unreachable", "could not reach box: refused"},
      {"old share", 404, R"({"error":"not found"})", false, 501, "too-old",
       "box's qv does not take workers from other machines yet: qv upgrade there"},
      {"no such pane", 404, R"({"error":"no such pane"})", false, 404, "remote",
       "box: no such pane"},
      {"not accepting", 403, R"({"error":"no","reason":"not-accepting"})", false, 403,
       "not-accepting",
       "box does not take workers from other machines. On it: qv orch accept-remote on"},
      {"bare status", 500, "oops", false, 500, "remote", "box: HTTP 500"},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakeHost>();
    host->self = "here";
    host->remote = [&](const std::string&, const std::string&, const std::string&,
                       const std::optional<json>&) {
      return std::make_tuple(c.status, c.body,
                             c.transport ? base::Error("refused") : base::Error());
    };
    Adopter a(FakeHost::Options(host, true));
    auto got = a.frame().remoteCall(base::Background(), "box", "GET", "/x", std::nullopt);
    if (c.wantStatus == 200) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ((*got)["pane"], "%3");
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Status, c.wantStatus) << c.name;
    EXPECT_EQ(got.error().Reason, c.reason) << c.name;
    EXPECT_EQ(got.error().Msg, c.msg) << c.name;
  }
  Adopter alone{AdoptOptions{}};
  auto off = alone.frame().remoteCall(base::Background(), "box", "GET", "/x", std::nullopt);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().Status, 501);
  EXPECT_EQ(off.error().Reason, "no-account");
}

TEST(MachineLabel, NameAndSlug) {
  AdoptOptions o;
  EXPECT_EQ(machineLabel(o, "box"), "box");
  auto host = std::make_shared<FakeHost>();
  host->names = {{"box", "Work Box"}, {"same", "same"}};
  o.Elsewhere = host;
  EXPECT_EQ(machineLabel(o, "box"), "Work Box (box)");
  EXPECT_EQ(machineLabel(o, "same"), "same");
  EXPECT_EQ(machineLabel(o, ""), "");
}

}  // namespace
}  // namespace qv::orch
