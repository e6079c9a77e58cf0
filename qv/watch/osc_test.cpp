#include "qv/watch/osc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "base/encoding.h"

namespace qv::watch {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kESC = "\x1b";
const std::string kBEL = "\x07";
const std::string kST = "\x1b\\";

std::string osc(const std::string& body, const std::string& end = kBEL) {
  return kESC + "]" + body + end;
}

// Bells, notifications and "state/id" of reports, across all chunks.
struct Seen {
  bool bell = false;
  std::vector<std::string> notes;
  std::vector<std::string> reports;
  bool operator==(const Seen&) const = default;
};

Seen scanAll(const std::vector<std::string>& chunks) {
  OscScanner s;
  Seen seen;
  for (const auto& c : chunks) {
    auto r = s.scan(c);
    seen.bell = seen.bell || r.bell;
    for (auto& n : r.notifications) seen.notes.push_back(n);
    for (auto& rep : r.reports) seen.reports.push_back(rep.report.State + "/" + rep.id);
  }
  return seen;
}

TEST(OscScanner, ChunksOfPaneOutput) {
  struct {
    std::string name;
    std::vector<std::string> chunks;
    Seen want;
  } cases[] = {
      {"bell in plain output", {"done" + kBEL}, {true, {}, {}}},
      {"bell ending an OSC is none", {osc("0;window title")}, {false, {}, {}}},
      {"OSC 9", {osc("9;Build finished")}, {false, {"Build finished"}, {}}},
      {"OSC 9;4 progress", {osc("9;4;3;50")}, {false, {}, {}}},
      {"OSC 777 with ST", {osc("777;notify;Title;Body", kST)}, {false, {"Title;Body"}, {}}},
      {"OSC 777 empty text", {osc("777;notify;")}, {false, {""}, {}}},
      {"OSC 777 too short", {osc("777;notify")}, {false, {}, {}}},
      {"status report", {osc("7501;state=working:progress=40")}, {false, {}, {"working/"}}},
      {"report with id", {osc("7501;state=done:id=job/7", kST)}, {false, {}, {"done/job/7"}}},
      {"report split in its payload",
       {"out" + kESC + "]7501;state=wor", "king:progress=40" + kBEL},
       {false, {}, {"working/"}}},
      {"split between ESC and ]", {"x" + kESC, "]7501;state=idle" + kBEL}, {false, {}, {"idle/"}}},
      {"split inside the string terminator",
       {osc("7501;state=error", kESC), "\\"},
       {false, {}, {"error/"}}},
      {"CSI is not an OSC", {kESC + "[31mred" + kESC + "[0m"}, {false, {}, {}}},
      {"ESC then another byte returns to ground", {kESC + "X" + kBEL}, {true, {}, {}}},
      {"ESC in an OSC abandons it",
       {kESC + "]7501;state=done" + kESC + "X" + kBEL},
       {true, {}, {}}},
      {"ESC ESC in an OSC starts over",
       {kESC + "]7501;state=done" + kESC + kESC + "]7501;state=idle" + kBEL},
       {false, {}, {"idle/"}}},
      {"several in order",
       {osc("9;one") + "text" + kBEL + osc("7501;state=working") + osc("9;two") +
        osc("7501;state=done")},
       {true, {"one", "two"}, {"working/", "done/"}}},
      {"a rejected payload is no report", {osc("7501;state=paused")}, {false, {}, {}}},
      {"a notification is no report", {osc("9;7501;state=done")}, {false, {"7501;state=done"}, {}}},
  };
  for (const auto& c : cases) {
    Seen got = scanAll(c.chunks);
    EXPECT_EQ(got.bell, c.want.bell) << c.name;
    EXPECT_EQ(got.notes, c.want.notes) << c.name;
    EXPECT_EQ(got.reports, c.want.reports) << c.name;
  }
}

TEST(OscScanner, AnySplitReadsLikeTheWhole) {
  const std::string stream =
      "a" + kBEL + osc("9;note", kST) + kESC + "[1m" +
      osc("7501;state=blocked:kind=auth:title=" + base::base64_encode("Sign in")) + "tail" +
      osc("777;notify;x;y");
  Seen whole = scanAll({stream});
  ASSERT_EQ(whole.reports.size(), 1u);
  ASSERT_EQ(whole.notes.size(), 2u);
  for (size_t i = 0; i <= stream.size(); ++i) {
    for (size_t j = i; j <= stream.size(); j += 7) {
      EXPECT_EQ(scanAll({stream.substr(0, i), stream.substr(i, j - i), stream.substr(j)}), whole)
          << i << "," << j;
    }
  }
}

TEST(OscScanner, BodyLimit) {
  auto payload = [](size_t size) {
    std::string p = "state=done:";
    p.resize(size, 'a');  // entries without "=" are passed over
    return p;
  };
  // The payload limit (4087) falls inside the body limit (4096).
  EXPECT_THAT(scanAll({osc("7501;" + payload(4087))}).reports, ElementsAre("done/"));
  EXPECT_THAT(scanAll({osc("7501;" + payload(4088))}).reports, IsEmpty());
  // A body that outgrew 4096 bytes never reports, whatever its start.
  EXPECT_THAT(scanAll({osc("7501;" + payload(4092))}).reports, IsEmpty());
  EXPECT_THAT(scanAll({osc("7501;state=done:" + std::string(1 << 20, 'x'))}).reports, IsEmpty());
  // An over-long notification still counts, with the first 4096 bytes of its body.
  auto notes = scanAll({osc("9;" + std::string(10000, 'n'))}).notes;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].size(), 4094u);
  // The next sequence is read normally.
  EXPECT_THAT(scanAll({osc("7501;" + payload(5000)), osc("7501;state=idle")}).reports,
              ElementsAre("idle/"));
}

TEST(OscScanner, ArbitraryBytesNeverStopTheReading) {
  std::mt19937 rng(7);
  std::string junk(1 << 20, '\0');
  const char pick[] = {'\x1b', ']', '\x07', '\\', '7', '5', '0', '1', ';', 'x', '\xe2', '\xff'};
  for (auto& c : junk) c = pick[rng() % sizeof pick];
  OscScanner s;
  for (size_t i = 0; i < junk.size(); i += 4093) s.scan(std::string_view(junk).substr(i, 4093));
  // A BEL ends whatever was open; what follows is read.
  auto r = s.scan(kBEL + osc("7501;state=working:progress=5"));
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0].report.Progress, 5);
}

struct StatusCase {
  StatusCase(std::string p, std::optional<Report> w, std::string i = "")
      : payload(std::move(p)), want(std::move(w)), id(std::move(i)) {}
  std::string payload;
  std::optional<Report> want;
  std::string id;
};

Report rep(std::string state) {
  Report r;
  r.State = std::move(state);
  return r;
}

Report with(Report r, auto field, auto value) {
  r.*field = value;
  return r;
}

TEST(ParseStatus, Payloads) {
  const std::string title = base::base64_encode("Deploy ✓");
  const StatusCase cases[] = {
      {"state=working", rep("working")},
      {"state=clear", rep("clear")},
      {"state=paused", std::nullopt},
      {"progress=5", std::nullopt},
      {"?", std::nullopt},
      {"", std::nullopt},
      {" state = idle : junk ", rep("idle")},
      {"state=working:progress=100", with(rep("working"), &Report::Progress, 100)},
      {"state=working:progress=007", with(rep("working"), &Report::Progress, 7)},
      {"state=blocked:progress=0", with(rep("blocked"), &Report::Progress, 0)},
      {"state=working:progress=101", rep("working")},
      {"state=working:progress=4x", rep("working")},
      {"state=working:progress=", rep("working")},
      {"state=idle:progress=50", rep("idle")},
      {"state=blocked:kind=auth", with(rep("blocked"), &Report::Kind, "auth")},
      {"state=working:kind=auth", rep("working")},
      {"state=blocked:kind=other", rep("blocked")},
      {"state=done:app=my-tool_1.2+x", with(rep("done"), &Report::App, "my-tool_1.2+x")},
      {"state=done:app=a/b", rep("done")},  // well formed, but no app name
      {"state=done:app=" + std::string(32, 'a'),
       with(rep("done"), &Report::App, std::string(32, 'a'))},
      {"state=done:app=" + std::string(33, 'a'), std::nullopt},
      {"state=done:" + std::string(16, 'k') + "=v", rep("done")},
      {"state=done:" + std::string(17, 'k') + "=v", std::nullopt},
      {"state=done:id=a//b", std::nullopt},
      {"state=done:id=", std::nullopt},
      {"state=done:id=run.1/worker-2", rep("done"), "run.1/worker-2"},
      // The last well-formed entry counts; ill-formed ones are passed over.
      {"state=working:state=done", rep("done")},
      {"state=done:state=wor king", rep("done")},
      {"state=done:state=bad!", rep("done")},
      {"state=done:title=" + title, with(rep("done"), &Report::Title, "Deploy ✓")},
      {"state=done:title=" + title.substr(0, title.find('=')),
       with(rep("done"), &Report::Title, "Deploy ✓")},
      {"state=done:title=", rep("done")},
      {"state=done:title=" + base::base64_encode("two\nlines"), std::nullopt},
      {"state=done:title=!!!!", rep("done")},  // ill formed: passed over
      {"state=done:title=" + base::base64_encode(std::string(192, 't')),
       with(rep("done"), &Report::Title, std::string(192, 't'))},
      {"state=done:title=" + base::base64_encode(std::string(193, 't')), std::nullopt},
      {"state=done:msg=" + base::base64_encode(std::string(2048, 'm')),
       with(rep("done"), &Report::Msg, std::string(2048, 'm'))},
      {"state=done:msg=" + base::base64_encode(std::string(2049, 'm')), std::nullopt},
      {"state=done:msg=" + std::string(2733, 'A'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseStatus(c.payload);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.payload.substr(0, 80);
    if (!got) continue;
    EXPECT_EQ(got->report, *c.want) << c.payload.substr(0, 80);
    EXPECT_EQ(got->id, c.id) << c.payload.substr(0, 80);
  }
}

TEST(ParseStatus, Ids) {
  struct {
    std::string id;
    bool ok;
  } cases[] = {
      {"a", true},
      {"a/b/c/d/e/f/g/h", true},
      {"a/b/c/d/e/f/g/h/i", false},
      {std::string(32, 'x'), true},
      {std::string(33, 'x'), false},
      {std::string(32, 'x') + "/" + std::string(32, 'x') + "/" + std::string(32, 'x') + "/" +
           std::string(29, 'x'),
       true},  // 128 bytes
      {std::string(32, 'x') + "/" + std::string(32, 'x') + "/" + std::string(32, 'x') + "/" +
           std::string(30, 'x'),
       false},  // 129 bytes
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a,b", false},
      {"A_z.0+9-", true},
  };
  for (const auto& c : cases) EXPECT_EQ(validID(c.id), c.ok) << c.id;
}

TEST(ParseStatus, DecodeText) {
  struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"aGk=", "hi"},
      {"aGk", "hi"},  // unpadded
      {"aGk==", std::nullopt},
      {"aG=k", std::nullopt},
      {"====", std::nullopt},
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},
      {"", ""},
      {"a", std::nullopt},
      {"aGk-", std::nullopt},  // the URL alphabet is not taken
      {base::base64_encode("tab\there"), std::nullopt},
      {base::base64_encode(std::string("nul\0", 4)), std::nullopt},
      {base::base64_encode("del\x7f"), std::nullopt},
      {base::base64_encode("c1 \xc2\x85"), std::nullopt},
      {base::base64_encode("bad \xff"), std::nullopt},
      {base::base64_encode("cut \xe2\x9c"), std::nullopt},
      {base::base64_encode("wide 中文 ✓"), "wide 中文 ✓"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeText(c.in), c.out) << c.in;
  // Never a trailing NUL from the padding.
  EXPECT_EQ(decodeText("YQ==")->size(), 1u);
}

TEST(Report, JsonAndChanges) {
  Report r = rep("blocked");
  r.At = 1700000000000;
  EXPECT_EQ(nlohmann::json(r).dump(), R"({"at":1700000000000,"state":"blocked"})");
  r.Kind = "question";
  r.Progress = 0;
  r.App = "ci";
  r.Title = "T";
  r.Msg = "M";
  EXPECT_EQ(
      nlohmann::json(r).dump(),
      R"({"app":"ci","at":1700000000000,"kind":"question","msg":"M","progress":0,"state":"blocked","title":"T"})");

  Report later = r;
  later.At += 5;
  EXPECT_FALSE(reportChanged(r, later));
  for (auto change : std::vector<std::function<void(Report&)>>{
           [](Report& x) { x.State = "working"; }, [](Report& x) { x.Kind = "auth"; },
           [](Report& x) { x.Progress.reset(); }, [](Report& x) { x.App = "cd"; },
           [](Report& x) { x.Title = "U"; }, [](Report& x) { x.Msg = "N"; }}) {
    Report c = r;
    change(c);
    EXPECT_TRUE(reportChanged(r, c));
  }
  EXPECT_EQ(reportPaneState("blocked"), "waiting");
  for (std::string s : {"idle", "working", "done", "error"}) EXPECT_EQ(reportPaneState(s), s);
}

}  // namespace
}  // namespace qv::watch
