// Fixture tables of the orchestration answers (a worker's changes, asks,
// adoptions, the history), of the share's update run and the nudge file, and
// of the project answers read from a parsed value.
#include <gtest/gtest.h>

#include "base/wire/testing.h"
#include "desktop/records/orch_history.h"
#include "desktop/records/project.h"
#include "desktop/records/replies.h"
#include "desktop/records/testing.h"

namespace desktop::records {
namespace {

using testing::failures;
using testing::parse_as_value;

TEST(OrchRecords, WorkerChangesAsksAndAdoptions) {
  EXPECT_EQ(
      failures<WorkerChanges>({
          {R"({"id":"%3"})",
           R"({"id":"%3","name":"","diff":"","done":false,"truncated":false,"members":[]})"},
          {R"(["%3"])", R"({"id":"%3","name":"","members":[]})"},
          {"[]",
           "!invalid length 0, expected struct WorkerChanges with 15 elements at line 1 column 2"},
          {R"({"id":"%3","run":"r-1","baseKind":"commit","snapshot":5})", R"({"id":"%3"})"},
          {R"({"id":"%3","members":null})",
           "!invalid type: null, expected a sequence at line 1 column 25"},
          {R"({"id":"%3","members":[{"id":"%4","branch":"b"},{"name":"w"}]})",
           "!missing field `id` at line 1 column 59"},
          {R"(["%3","w","b","base","/p","/r","M a","diff",true,"s","fan",[["%4","w2","claude",false,"","1 file",true]],true,"t","abc"])",
           R"({"id":"%3","name":"w","fan":"fan","truncated":true,"tree":"t","baseLine":"abc",)"
           R"("members":[{"id":"%4","name":"w2","agent":"claude","done":false,"stat":"1 file","dirty":true}]})"},
      }),
      "");
  EXPECT_EQ(failures<Asked>({
                {"{}", R"({"tree":"","window":0,"reused":false,"stage":""})"},
                {"[]", R"({"tree":"","window":0,"reused":false})"},
                {R"({"window":-3})", R"({"window":-3})"},
                {R"({"window":1.5})",
                 "!invalid type: floating point `1.5`, expected i64 at line 1 column 13"},
                {R"({"window":9223372036854775808})",
                 "!invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
            }),
            "");
  EXPECT_EQ(
      failures<Adopted>({
          {"{}", R"({"run":"","told":null,"members":[],"since":0})"},
          {R"({"told":null})", R"({"told":null})"},
          {R"({"told":{}})", R"({"told":{}})"},
          {R"({"ok":true,"parent":"%1","child":"%2","team":"x","key":"k","was":"",)"
           R"("run":"r-1","told":{"%1":"ok","%2":"busy","%2":"at turn end"},"since":-4})",
           R"({"run":"r-1","told":{"%1":"ok","%2":"at turn end"},"since":-4})"},
          {R"({"told":{"%1":5}})",
           "!invalid type: integer `5`, expected a string at line 1 column 15"},
          {R"({"told":{"%1":null}})", "!invalid type: null, expected a string at line 1 column 18"},
          {R"({"told":[]})", "!invalid type: sequence, expected a map at line 1 column 8"},
          {R"({"members":null})", "!invalid type: null, expected a sequence at line 1 column 15"},
          {R"({"members":["%4",5]})",
           "!invalid type: integer `5`, expected a string at line 1 column 18"},
      }),
      "");
}

TEST(OrchRecords, UpgradeAndNudge) {
  EXPECT_EQ(
      failures<UpgradeStatus>({
          {R"({"state":"idle","current":"0.4.0"})",
           R"({"state":"idle","current":"0.4.0","id":"","rolledBack":false,"hooksUpdated":[],"retryAfter":0})"},
          {R"({"error":"too many","retryAfter":42})",
           R"({"error":"too many","retryAfter":42,"state":""})"},
          {R"({"error":"no","why":"managed","detail":"d"})",
           R"({"error":"no","why":"managed","detail":"d","state":""})"},
          {R"(["i","done","1","2","2","2","",false,true,false,["claude"],"","","",0])",
           R"({"id":"i","state":"done","alreadyLatest":true,"hooksUpdated":["claude"]})"},
          {R"(["i","done","1","2","2","2","",false,true,false,[],"","","",0,1])",
           "!trailing characters at line 1 column 63"},
          {"[]", R"({"id":"","retryAfter":0})"},
          {R"({"log":["a"],"startedAt":5,"channel":"x","pid":3})", R"({"state":""})"},
          {R"({"retryAfter":-1})",
           "!invalid value: integer `-1`, expected u64 at line 1 column 16"},
          {R"({"hooksUpdated":[1]})",
           "!invalid type: integer `1`, expected a string at line 1 column 18"},
      }),
      "");
  EXPECT_EQ(failures<Nudge>({
                {"{}", R"({"minVersion":"","disable":[],"message":""})"},
                {R"({"disable":"0.3.0"})",
                 "!invalid type: string \"0.3.0\", expected a sequence at line 1 column 18"},
            }),
            "");
}

// Each key lands in the member of its name: the refusal's three texts and
// the state's in the object form, every member in the array form.
TEST(OrchRecords, UpgradeMembersByName) {
  testing::expect_decoded<UpgradeStatus>({
      {R"({"error":"error-text","why":"why-text","detail":"detail-text","retryAfter":7})",
       [](const UpgradeStatus& r) {
         EXPECT_EQ(r.error, "error-text");
         EXPECT_EQ(r.why, "why-text");
         EXPECT_EQ(r.detail, "detail-text");
         EXPECT_EQ(r.retryAfter, 7u);
       }},
      {R"(["id-text","state-text","from-text","to-text","current-text","version-text",)"
       R"("reason-text",true,false,true,["hooksUpdated-text"],"error-text","why-text",)"
       R"("detail-text",7])",
       [](const UpgradeStatus& r) {
         EXPECT_EQ(r.id, "id-text");
         EXPECT_EQ(r.state, "state-text");
         EXPECT_EQ(r.from, "from-text");
         EXPECT_EQ(r.to, "to-text");
         EXPECT_EQ(r.current, "current-text");
         EXPECT_EQ(r.version, "version-text");
         EXPECT_EQ(r.reason, "reason-text");
         EXPECT_TRUE(r.rolledBack);
         EXPECT_FALSE(r.alreadyLatest);
         EXPECT_TRUE(r.already);
         EXPECT_EQ(r.hooksUpdated, std::vector<std::string>{"hooksUpdated-text"});
         EXPECT_EQ(r.error, "error-text");
         EXPECT_EQ(r.why, "why-text");
         EXPECT_EQ(r.detail, "detail-text");
         EXPECT_EQ(r.retryAfter, 7u);
       }},
  });
}

// The upgrade's fields in the order its array form holds them, taken from
// the state, the answer, the refusal and the wait.
TEST(OrchRecords, UpgradeFieldsInTheirArrayOrder) {
  std::string text;
  for_each_field(Decl<UpgradeStatus>::fields, [&](const auto& f) {
    text += (text.empty() ? "" : " ") + base::wire::field_text(f);
  });
  EXPECT_EQ(text,
            "id* state from* to* current version* reason* rolledBack* alreadyLatest* already* "
            "hooksUpdated* error why detail retryAfter");
}

TEST(OrchRecords, HistoryDropsWhatDoesNotRead) {
  auto h = parse_orch_history(
      R"({"events":[{"id":"a","ts":1,"owed":1,"gen":2,"parent":"x","kind":"done"},{"id":"b","ts":"late"},)"
      R"(7,"s",null,{"id":"c","ok":null,"sender":{"name":"w"},"recipient":null},[1,"d",5],{"up":["x",1]},)"
      R"({"id":"e","ok":"yes"},{"bytes":-1},{"v":1.5},{"sender":5},[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28]],)"
      R"("runs":{"r2":{"objective":"b"},"r1":{"objective":"a","x":1},"r3":{},"r4":7,"r5":{"objective":3}}})");
  ASSERT_TRUE(h) << h.error().text();
  std::vector<std::string> ids;
  for (auto& e : h->events) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(h->events[0].kind, "done");
  EXPECT_FALSE(h->events[1].ok.has_value());
  ASSERT_TRUE(h->events[1].sender);
  EXPECT_EQ(h->events[1].sender->name, "w");
  EXPECT_EQ(h->events[1].sender->pane, "");
  EXPECT_FALSE(h->events[1].recipient);
  EXPECT_EQ(h->events[2].ts, 5);
  EXPECT_EQ(h->runs, (std::map<std::string, std::string>{{"r1", "a"}, {"r2", "b"}}));

  auto empty = parse_orch_history(R"({"events":[],"runs":null})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->events.empty());
  EXPECT_TRUE(empty->runs.empty());
  EXPECT_EQ(parse_orch_history("{}").error().text(), "missing field `events` at line 1 column 2");
  EXPECT_EQ(parse_orch_history(R"({"events":null})").error().text(),
            "invalid type: null, expected a sequence at line 1 column 14");
  EXPECT_EQ(parse_orch_history(R"({"events":[],"events":[]})").error().text(),
            "duplicate field `events` at line 1 column 21");
  EXPECT_TRUE(parse_orch_history(R"({"events":[],"runs":["x"]})"));

  EXPECT_EQ(
      failures<OrchEvent>(
          {
              {"{}",
               R"({"v":0,"id":"","ts":0,"up":[],"bytes":0,"ok":null,"since":0,"resetsAt":0,"sender":null,"recipient":null})"},
              {R"({"sender":["n","%1","m","x"]})",
               "!invalid length 4, expected fewer elements in array"},
              {R"({"sender":5})", "!invalid type: integer `5`, expected struct Side"},
              {R"("e")", "!invalid type: string \"e\", expected struct OrchEvent"},
              {R"({"id":"a","id":"b"})", R"({"id":"b"})"},
          },
          &parse_as_value<OrchEvent>),
      "");
  EXPECT_EQ(run_objective("r", Json::parse(R"({"objective":"ship it","x":[1]})")),
            (std::pair<std::string, std::string>{"r", "ship it"}));
  EXPECT_FALSE(run_objective("r", Json::parse(R"({"objective":3})")));
  EXPECT_FALSE(run_objective("r", Json("objective")));
}

TEST(OrchRecords, MergeHistoryEvents) {
  auto ev = [](std::string id, int64_t ts, std::string kind = "") {
    OrchEvent e;
    e.id = std::move(id);
    e.ts = ts;
    e.kind = std::move(kind);
    return e;
  };
  auto shape = [](const std::vector<OrchEvent>& list) {
    std::string s;
    for (const auto& e : list)
      s += (s.empty() ? "" : " ") + e.id + "@" + std::to_string(e.ts) + e.kind;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<OrchEvent>> lists;
    std::string want;
  } cases[] = {
      {"nothing", {}, ""},
      {"an id taken by an earlier time drops the later one",
       {{ev("x", 20)}, {ev("x", 10), ev("", 20)}},
       "x@10 @20"},
      {"equal times keep list order",
       {{ev("a", 5, "first")}, {ev("b", 5, "second")}},
       "a@5first b@5second"},
      {"empty ids are never merged away", {{ev("", 1), ev("", 1)}, {ev("", 1)}}, "@1 @1 @1"},
      {"equal id and time: the first list's stays",
       {{ev("x", 3, "one")}, {ev("x", 3, "two")}},
       "x@3one"},
      {"sorted across lists", {{ev("c", 30), ev("a", 10)}, {ev("b", 20)}}, "a@10 b@20 c@30"},
  };
  for (auto& c : cases) EXPECT_EQ(shape(merge_history_events(c.lists)), c.want) << c.name;
}

TEST(ProjectRecords, AnswersReadFromAParsedValue) {
  EXPECT_EQ(
      failures<ProjectSaved>(
          {
              {"{}",
               R"({"file":"","run":"","label":"","bytes":0,"archived":false,"conversations":false,"warning":"","members":[],"refs":[]})"},
              {R"({"members":null,"refs":null,"ok":true})", R"({"members":[],"refs":[]})"},
              {R"(["f","r","l"])", R"({"file":"f","run":"r","label":"l","members":[],"refs":[]})"},
              {R"([])", R"({"file":"","bytes":0,"members":[],"refs":[]})"},
              {R"(["f","r","l",1,false,false,"",[],[],"x"])",
               "!invalid length 10, expected fewer elements in array"},
              {R"({"bytes":-1})", "!invalid value: integer `-1`, expected u64"},
              {R"({"members":[["coordinator","coordinator","claude"]]})",
               R"({"members":[{"name":"coordinator","role":"coordinator","agent":"claude","key":"","live":false,"summary":""}]})"},
              {R"({"members":[{"live":1}]})", "!invalid type: integer `1`, expected a boolean"},
              {R"({"members":[{"agent":null}]})", "!invalid type: null, expected a string"},
              {R"({"members":[{"name":"w","parentKey":"k","about":"a","Name":"x"}],"refs":[{"name":"w","found":true,"bytes":9}]})",
               R"({"members":[{"name":"w"}],"refs":[{"name":"w","found":true,"included":false,"bytes":9}]})"},
              {R"({"refs":"x"})", "!invalid type: string \"x\", expected a sequence"},
          },
          &parse_as_value<ProjectSaved>),
      "");
  EXPECT_EQ(
      failures<ProjectShown>(
          {
              {R"({"manifest":{},"members":[],"missing":null})",
               R"({"manifest":{"format":"","version":0},"members":[],"missing":[]})"},
              {R"({"manifest":["quorvel-project",1]})",
               R"({"manifest":{"format":"quorvel-project","version":1,"run":""}})"},
              {R"({"manifest":{"version":4294967296}})",
               "!invalid value: integer `4294967296`, expected u32"},
              {R"({"manifest":{"version":1.5}})",
               "!invalid type: floating point `1.5`, expected u32"},
              {R"({"members":[["w"]]})", "!invalid type: sequence, expected struct ShownMember"},
              {R"({"members":[5]})", "!invalid type: integer `5`, expected struct ShownMember"},
              {R"({"members":[{"name":"w","live":true,"open":"resumed","dirNow":"/here","dirnow":"x"}]})",
               R"({"members":[{"name":"w","live":true,"open":"resumed","dirNow":"/here","why":"","role":""}]})"},
              {R"({"members":[{"open":"new","live":"yes"}]})",
               "!invalid type: string \"yes\", expected a boolean"},
              {R"({"missing":[{"dir":"/a","members":[5]}]})",
               "!invalid type: integer `5`, expected a string"},
          },
          &parse_as_value<ProjectShown>),
      "");
  EXPECT_EQ(
      failures<ProjectOpened>(
          {
              {R"({"run":"r","record":"file","members":[{"name":"w","conversation":"new","conv":"c1"}],"installed":null})",
               R"({"run":"r","record":"file","members":[{"name":"w","conversation":"new","conv":"c1","session":""}],"installed":[]})"},
          },
          &parse_as_value<ProjectOpened>),
      "");
  // The shown member from bytes refuses a repeated inner key; from a parsed
  // value the key is already folded into its last value.
  EXPECT_EQ(failures<ShownMember>({{R"({"name":"a","open":"new","name":"b"})",
                                    "!duplicate field `name` at line 1 column 36"}}),
            "");
  EXPECT_EQ(failures<ShownMember>(
                {{R"({"name":"a","open":"new","name":"b"})", R"({"name":"b","open":"new"})"}},
                &parse_as_value<ShownMember>),
            "");
}

}  // namespace
}  // namespace desktop::records
