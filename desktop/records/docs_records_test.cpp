// Fixture tables of the document, pane, tunnel, upload and small wrapper
// replies: a JSON text and the record it gives, or the failure with its line
// and column. A document and a backlink carry the metadata's keys at their
// own level.
#include <gtest/gtest.h>

#include "desktop/records/replies.h"
#include "desktop/records/testing.h"

namespace desktop::records {
namespace {

using testing::Decoded;
using testing::expect_decoded;
using testing::failures;

TEST(DocRecords, DocMetaAndList) {
  EXPECT_EQ(
      failures<DocMeta>({
          {R"({"id":"a"})",
           R"({"id":"a","title":"","session":"","createdAt":0,"updatedAt":0,"version":0,"size":0,"path":""})"},
          {"{}", "!missing field `id` at line 1 column 2"},
          {"[]", "!invalid length 0, expected struct DocMeta with 13 elements at line 1 column 2"},
          {R"(["a","t"])", R"({"id":"a","title":"t","session":""})"},
          {R"({"id":"a","createdAt":-1})", R"({"createdAt":-1})"},
          {R"({"id":"a","version":-1})",
           "!invalid value: integer `-1`, expected u64 at line 1 column 22"},
          {R"({"id":"a","size":1.5})",
           "!invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
          {R"({"id":"a","window":1,"pane":"%1","paneId":"x","sha256":"ff","name":"n","origin":{"a":1}})",
           R"({"id":"a","title":""})"},
          {R"({"id":"a","title":"x","title":"y"})", "!duplicate field `title` at line 1 column 29"},
          {R"(["a","","","","","",1,2,3,4,"f","d","p","x"])",
           "!trailing characters at line 1 column 41"},
          {R"({"id":null})", "!invalid type: null, expected a string at line 1 column 10"},
      }),
      "");
  EXPECT_EQ(
      failures<DocList>({
          {"{}", R"({"docs":[],"folders":null,"maxSize":0})"},
          {"[]", R"({"docs":[],"folders":null,"maxSize":0})"},
          {R"({"folders":null})", R"({"folders":null})"},
          {R"({"folders":["a","a/b"],"maxSize":1048576,"docs":[{"id":"x"}]})",
           R"({"folders":["a","a/b"],"maxSize":1048576,"docs":[{"id":"x"}]})"},
          {R"({"docs":null})", "!invalid type: null, expected a sequence at line 1 column 12"},
          {R"({"docs":[{"id":"a"},{"title":"b"}]})", "!missing field `id` at line 1 column 33"},
          {R"({"folders":{}})", "!invalid type: map, expected a sequence at line 1 column 11"},
          {R"([[],null,1,2])", "!trailing characters at line 1 column 12"},
      }),
      "");
}

// The vault index: its other keys skipped, both parts defaulted, or the
// two values in order as an array.
TEST(DocRecords, VaultIndex) {
  EXPECT_EQ(
      failures<VaultIndex>({
          {"{}", R"({"layout":0,"dirs":{}})"},
          {R"j({"layout":2,"docs":{"a":"b"},"names":{},"dirs":{"":{"main":"main"},"main":{"edit":"edit (2)"}}})j",
           R"j({"layout":2,"dirs":{"":{"main":"main"},"main":{"edit":"edit (2)"}}})j"},
          {R"([2,{"":{"s":"s"}}])", R"({"layout":2,"dirs":{"":{"s":"s"}}})"},
          {R"({"dirs":{},"layout":2})", R"({"layout":2})"},
          {R"({"layout":-1})", "!invalid value: integer `-1`, expected u32 at line 1 column 12"},
          {R"({"layout":2,"layout":2})", "!duplicate field `layout` at line 1 column 20"},
          {R"({"dirs":{"":{"s":1}}})",
           "!invalid type: integer `1`, expected a string at line 1 column 18"},
      }),
      "");
}

TEST(DocRecords, LinksAndBacklinks) {
  EXPECT_EQ(
      failures<DocLinks>({
          {"{}", R"({"links":[],"backlinks":[]})"},
          {R"({"links":null})", "!invalid type: null, expected a sequence at line 1 column 13"},
          {R"({"links":[{},[]]})",
           R"({"links":[{"target":"","embed":false,"to":null},{"target":"","heading":"","to":null}]})"},
          {R"({"links":[{"to":null,"line":"see [[b]]"}]})",
           R"({"links":[{"to":null,"line":"see [[b]]"}]})"},
          {R"({"links":[{"to":{}}]})", "!missing field `id` at line 1 column 18"},
          {R"({"links":[{"line":5}]})",
           "!invalid type: integer `5`, expected a string at line 1 column 19"},
          {R"({"links":[["t","h","a",true,"l",null,7]]})",
           "!trailing characters at line 1 column 38"},
          {R"({"backlinks":[{"id":"b","title":"B","line":"[[a]]","sha256":"x"}]})",
           R"({"backlinks":[{"id":"b","title":"B","line":"[[a]]","version":0}]})"},
          {R"({"backlinks":[{"id":"b"}]})", R"({"backlinks":[{"id":"b","line":""}]})"},
          {R"({"backlinks":[{"line":"x"}]})", "!missing field `id` at line 1 column 26"},
          {R"({"backlinks":[["b"]]})",
           "!invalid type: sequence, expected struct Backlink at line 1 column 14"},
          {R"({"backlinks":[{"id":"b","line":"x","line":"y"}]})",
           "!duplicate field `line` at line 1 column 41"},
          {R"({"backlinks":[{"id":"b","version":-1}]})",
           "!invalid value: integer `-1`, expected u64 at line 1 column 37"},
      }),
      "");
}

// Each key lands in the member of its name, in either form of a link.
TEST(DocRecords, LinkMembersByName) {
  auto link_is = [](const DocLinks& r) {
    ASSERT_EQ(r.links.size(), 1u);
    const DocLink& l = r.links[0];
    EXPECT_EQ(l.target, "target-text");
    EXPECT_EQ(l.heading, "heading-text");
    EXPECT_EQ(l.alias, "alias-text");
    EXPECT_TRUE(l.embed);
    EXPECT_EQ(l.line, "line-text");
    ASSERT_TRUE(l.to);
    EXPECT_EQ(l.to->id, "id-text");
  };
  expect_decoded<DocLinks>({
      {R"({"links":[{"target":"target-text","heading":"heading-text","alias":"alias-text",)"
       R"("embed":true,"line":"line-text","to":{"id":"id-text"}}]})",
       link_is},
      {R"({"links":[["target-text","heading-text","alias-text",true,"line-text",{"id":"id-text"}]]})",
       link_is},
      {R"({"backlinks":[{"id":"id-text","title":"title-text","line":"line-text"}]})",
       [](const DocLinks& r) {
         ASSERT_EQ(r.backlinks.size(), 1u);
         EXPECT_EQ(r.backlinks[0].line, "line-text");
         EXPECT_EQ(r.backlinks[0].meta.id, "id-text");
         EXPECT_EQ(r.backlinks[0].meta.title, "title-text");
       }},
  });
  expect_decoded<Doc>({
      {R"({"id":"id-text","title":"title-text","content":"content-text"})",
       [](const Doc& r) {
         EXPECT_EQ(r.content, "content-text");
         EXPECT_EQ(r.meta.id, "id-text");
         EXPECT_EQ(r.meta.title, "title-text");
       }},
  });
}

TEST(DocRecords, DocumentIsFlattened) {
  EXPECT_EQ(
      failures<Doc>({
          {R"({"id":"a","title":"T","content":"# T\n"})",
           R"({"id":"a","title":"T","content":"# T\n"})"},
          {R"({"id":"a"})", R"({"id":"a","content":"","folder":""})"},
          {R"({"content":"x"})", "!missing field `id` at line 1 column 15"},
          {"{\n\"content\": \"x\"\n}", "!missing field `id` at line 3 column 1"},
          {R"(["a","x"])", "!invalid type: sequence, expected struct Doc at line 1 column 0"},
          {"5", "!invalid type: integer `5`, expected struct Doc at line 1 column 1"},
          {R"({"id":"a","name":"n","sha256":"s","nested":{"deep":[1,{"x":null}]}})",
           R"({"id":"a"})"},
          {R"({"id":"a","title":"x","title":"y"})", "!duplicate field `title` at line 1 column 34"},
          {R"({"id":"a","content":"x","content":"y"})",
           "!duplicate field `content` at line 1 column 33"},
          {R"({"id":"a","createdAt":9223372036854775808})",
           "!invalid value: integer `9223372036854775808`, expected i64 at line 1 column 42"},
          {R"({"id":"a","updatedAt":1.0})",
           "!invalid type: floating point `1.0`, expected i64 at line 1 column 26"},
          {R"({"id":"a","size":-3})",
           "!invalid value: integer `-3`, expected u64 at line 1 column 20"},
          {R"({"id":"a","x":[1,})", "!expected value at line 1 column 18"},
          {R"({"id":"a"} x)", "!trailing characters at line 1 column 12"},
      }),
      "");
  EXPECT_EQ(failures<DocConflictReply>({
                {R"({"error":"changed","doc":{"id":"a","version":3}})",
                 R"({"doc":{"id":"a","version":3}})"},
                {R"({"error":"changed"})", "!missing field `doc` at line 1 column 19"},
            }),
            "");
}

TEST(DocRecords, PanesTunnelAndUploads) {
  EXPECT_EQ(
      failures<std::vector<PaneInfo>>({
          {"[{}]", R"([{"window":0,"index":0,"id":"","active":false}])"},
          {R"([[1,2,"%3",true]])", R"([{"window":1,"index":2,"id":"%3","active":true}])"},
          {R"([{"window":-1,"index":-2,"geometry":{"left":1},"zoomed":true,"windowId":"@1"}])",
           R"([{"window":-1,"index":-2}])"},
          {R"([{"window":1.5}])",
           "!invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
          {"null", "!invalid type: null, expected a sequence at line 1 column 4"},
      }),
      "");
  EXPECT_EQ(failures<Tunnel>({
                {R"({"state":"connecting","pid":12,"downSince":{"a":1}})",
                 R"({"state":"connecting","url":""})"},
                {R"({"state":"up","url":"https://x.example"})",
                 R"({"state":"up","url":"https://x.example"})"},
                {R"({"url":null})", "!invalid type: null, expected a string at line 1 column 11"},
            }),
            "");
  EXPECT_EQ(
      failures<Uploaded>({
          {R"({"name":"a.png","size":3,"type":"image/png","pasted":false})",
           "!missing field `path` at line 1 column 59"},
          {R"(["/tmp/a"])",
           R"({"path":"/tmp/a","name":"","size":0,"type":"","pasted":false,"pasteError":null})"},
          {"[]", "!invalid length 0, expected struct Uploaded with 6 elements at line 1 column 2"},
          {R"({"path":"p","pasteError":null})", R"({"pasteError":null})"},
          {R"({"path":"p","pasted":true,"pasteError":"no pane"})",
           R"({"pasted":true,"pasteError":"no pane"})"},
          {R"({"path":"p","size":-1})",
           "!invalid value: integer `-1`, expected u64 at line 1 column 21"},
      }),
      "");
  EXPECT_EQ(failures<UploadLimitReply>({
                {"{}", R"({"max":0})"},
                {R"({"error":"too large","max":20971520})", R"({"max":20971520})"},
                {R"({"max":-1})", "!invalid value: integer `-1`, expected u64 at line 1 column 9"},
            }),
            "");
}

TEST(DocRecords, SmallWrappersAndControlPlaneAnswers) {
  EXPECT_EQ(
      failures<std::vector<SessionInfo>>(
          {{"null", "!invalid type: null, expected a sequence at line 1 column 4"}, {"[]", "[]"}}),
      "");
  EXPECT_EQ(failures<GraphSessionsReply>({{R"({"v":1})", R"({"sessions":[]})"}}), "");
  EXPECT_EQ(
      failures<TreesReply>({
          {R"({"trees":[{"id":"t1","run":"r-1","branch":"b","path":"/p"}]})",
           R"({"trees":[{"id":"t1","run":"r-1","worker":"","done":false,"missing":false}]})"},
          {R"({"trees":[{"id":"t1"},{"run":"r"}]})", "!missing field `id` at line 1 column 33"},
          {R"({"trees":[[]]})",
           "!invalid length 0, expected struct Tree with 8 elements at line 1 column 12"},
      }),
      "");
  EXPECT_EQ(failures<AskStageReply>({{"{}", R"({"stage":"","error":""})"},
                                     {R"(["deliver"])", R"({"stage":"deliver","error":""})"}}),
            "");
  EXPECT_EQ(failures<AboutReply>({{R"({"ok":true,"about":"tests"})", R"({"about":"tests"})"}}), "");
  EXPECT_EQ(failures<Location>({
                {R"({"location":"https://m.example/vault?k=1","x":1})",
                 R"({"location":"https://m.example/vault?k=1"})"},
                {"{}", "!missing field `location` at line 1 column 2"},
            }),
            "");
  EXPECT_EQ(failures<ControlProblem>({{R"({"message":"x"})", R"({"error":""})"}}), "");
  using Drafts = std::map<std::string, std::string>;
  EXPECT_EQ(failures<Drafts>({
                {R"({"%1":"draft","%2":"b","%1":"later"})", R"({"%1":"later","%2":"b"})"},
                {"{}", "{}"},
                {R"({"%1":1})", "!invalid type: integer `1`, expected a string at line 1 column 7"},
                {"[]", "!invalid type: sequence, expected a map at line 1 column 0"},
            }),
            "");
}

}  // namespace
}  // namespace desktop::records
