// One fixture table per record the desktop reads from the share, the
// download site and agent.json: a JSON text and the record it gives, or the
// failure with its line and column.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "desktop/records/replies.h"
#include "desktop/records/testing.h"

namespace desktop::records {
namespace {

using testing::Case;
using testing::failures;

TEST(ShareRecords, Sessions) {
  EXPECT_EQ(
      failures<std::vector<SessionInfo>>({
          {"[]", "[]"},
          {R"([{"name":"main"}])",
           R"([{"name":"main","windows":0,"attached":0,"created":0,"currentWindow":"","icon":"","command":"","agents":0}])"},
          {R"([["main",2]])", R"([{"name":"main","windows":2,"attached":0,"agents":0,"icon":""}])"},
          {R"([["a",1,2,3,"w","i","c",4]])",
           R"([{"name":"a","windows":1,"attached":2,"created":3,"currentWindow":"w","icon":"i","command":"c","agents":4}])"},
          {"[[]]",
           "!invalid length 0, expected struct SessionInfo with 9 elements at line 1 column 3"},
          {"[{}]", "!missing field `name` at line 1 column 3"},
          {R"([{"name":"a","name":"a"}])", "!duplicate field `name` at line 1 column 19"},
          {R"([["a",1,2,3,"w","i","c",4,"$3",5]])", "!trailing characters at line 1 column 32"},
          {R"([{"name":"a","id":"$3","created":7}])",
           R"([{"name":"a","windows":0,"attached":0,"created":7,"currentWindow":"","icon":"","command":"","agents":0,"id":"$3"}])"},
          {"null", "!invalid type: null, expected a sequence at line 1 column 4"},
          {"", "!EOF while parsing a value at line 1 column 0"},
          {R"([{"name":"a","windows":-1}])",
           "!invalid value: integer `-1`, expected u32 at line 1 column 25"},
          {R"([{"name":"a","windows":4294967296}])",
           "!invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
          {R"([{"name":"a","windows":1.0}])",
           "!invalid type: floating point `1.0`, expected u32 at line 1 column 26"},
          {R"([{"name":"a","windows":"1"}])",
           "!invalid type: string \"1\", expected u32 at line 1 column 26"},
          {R"([{"name":"a","icon":null}])",
           "!invalid type: null, expected a string at line 1 column 24"},
          {R"([{"name":"a"}] x)", "!trailing characters at line 1 column 16"},
          {R"([{"name":"a"},5])",
           "!invalid type: integer `5`, expected struct SessionInfo at line 1 column 15"},
          {R"([{"name":"a","panes":[1,{"x":[]}],"Name":"b","created":-5}])",
           R"([{"name":"a","created":-5}])"},
          {R"([{"name":"a"},{"name":"b","agents":-1},{"name":"c"}])",
           "!invalid value: integer `-1`, expected u32 at line 1 column 37"},
      }),
      "");
}

TEST(ShareRecords, Windows) {
  EXPECT_EQ(
      failures<std::vector<WindowInfo>>({
          {R"([{"index":-1}])",
           R"([{"index":-1,"id":"","name":"","active":false,"width":0,"repo":""}])"},
          {R"([{"index":3,"panes":2,"zoomed":true,"restored":true,"restoredAgent":"claude","forge":{"x":1},)"
           R"("name":"w","active":true,"width":4294967295}])",
           R"([{"index":3,"name":"w","active":true,"width":4294967295}])"},
          {R"([{"index":1,"width":-1}])",
           "!invalid value: integer `-1`, expected u32 at line 1 column 22"},
          {"[{}]", "!missing field `index` at line 1 column 3"},
          {"[[]]",
           "!invalid length 0, expected struct WindowInfo with 8 elements at line 1 column 3"},
          {R"([[1,"@1","w",true,80,"i","c","o/r"]])",
           R"([{"index":1,"id":"@1","name":"w","active":true,"width":80,"icon":"i","command":"c","repo":"o/r"}])"},
          {R"([{"index":9223372036854775808}])",
           "!invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
          {R"([{"index":1,"active":1}])",
           "!invalid type: integer `1`, expected a boolean at line 1 column 22"},
      }),
      "");
}

TEST(ShareRecords, Agents) {
  EXPECT_EQ(
      failures<Agents>({
          {"{}", R"({"panes":[]})"},
          {R"({"v":1,"seq":2,"at":3,"hooks":{"a":[1]},"hookState":"x","hookSets":[],"sessions":{"main":{}},"panes":[]})",
           R"({"panes":[]})"},
          {R"({"panes":null})", "!invalid type: null, expected a sequence at line 1 column 13"},
          {R"({"panes":[{}]})",
           R"({"panes":[{"id":"","session":"","state":"","window":0,"pane":0,"since":0,"turn":null,"lastTurnMs":null,)"
           R"("prompt":null,"orch":null,"subagents":null,"team":null,"teammates":null}]})"},
          {R"({"panes":[["%1","main","working"]]})",
           R"({"panes":[{"id":"%1","session":"main","state":"working","window":0,"turn":null,"teammates":null}]})"},
          {R"({"panes":[["%1","s","idle",1,2,"claude","claude","t",5,{"startedAt":7},10,{"id":"p"},{"run":"r-1"},)"
           R"({"running":1},{"name":"tm"},[{"name":"x","state":"idle"}]]]})",
           R"({"panes":[{"id":"%1","session":"s","state":"idle","window":1,"pane":2,"agent":"claude","icon":"claude",)"
           R"("title":"t","since":5,"turn":{"startedAt":7},"lastTurnMs":10,"prompt":{"id":"p","options":[]},)"
           R"("orch":{"run":"r-1","role":""},"subagents":{"running":1,"items":[]},"team":{"name":"tm"},)"
           R"("teammates":[{"name":"x","state":"idle"}]}]})"},
          {R"({"panes":[{"turn":null,"lastTurnMs":null,"prompt":null,"orch":null,"subagents":null,"team":null,"teammates":null}]})",
           R"({"panes":[{"turn":null,"lastTurnMs":null,"prompt":null,"orch":null,"subagents":null,"team":null,"teammates":null}]})"},
          {R"({"panes":[{"teammates":[]}]})", R"({"panes":[{"teammates":[]}]})"},
          {R"({"panes":[{"icon":null}]})",
           "!invalid type: null, expected a string at line 1 column 22"},
          {R"({"panes":[{"since":null}]})",
           "!invalid type: null, expected i64 at line 1 column 23"},
          {R"({"panes":[{"window":-1}]})", R"({"panes":[{"window":-1}]})"},
          {R"({"panes":[{"window":1.5}]})",
           "!invalid type: floating point `1.5`, expected i64 at line 1 column 23"},
          {R"({"panes":[{"subagents":{"running":-1}}]})",
           "!invalid value: integer `-1`, expected u32 at line 1 column 36"},
          {R"({"panes":[{"subagents":{"running":4294967296}}]})",
           "!invalid value: integer `4294967296`, expected u32 at line 1 column 44"},
          {R"({"panes":[{"subagents":{"running":4294967295,"items":[{"id":"a","endedAt":null},["b","t","d","done",1,2]]}}]})",
           R"({"panes":[{"subagents":{"running":4294967295,"items":[{"id":"a","endedAt":null},)"
           R"({"id":"b","type":"t","description":"d","state":"done","startedAt":1,"endedAt":2}]}}]})"},
          {R"({"panes":[{"prompt":{}}]})", "!missing field `id` at line 1 column 22"},
          {R"({"panes":[{"prompt":[]}]})",
           "!invalid length 0, expected struct Prompt with 9 elements at line 1 column 22"},
          {R"({"panes":[{"prompt":["p1"]}]})",
           R"({"panes":[{"prompt":{"id":"p1","kind":"","options":[],"allowText":false,"questions":[]}}]})"},
          {R"({"panes":[{"prompt":{"id":"p","options":[{"label":"Yes"}],"createdAt":1,"agent":"claude"}}]})",
           R"({"panes":[{"prompt":{"id":"p","options":[{"label":"Yes","description":"","input":false}]}}]})"},
          {R"({"panes":[{"prompt":{"id":"p","questions":[{"q":1},"s",2,[[]]]}}]})",
           R"({"panes":[{"prompt":{"id":"p","questions":[{"q":1},"s",2,[[]]]}}]})"},
          {R"({"panes":[{"prompt":{"id":"p","questions":null}}]})",
           "!invalid type: null, expected a sequence at line 1 column 46"},
          {R"({"panes":[{"ID":"x","Id":"y"}]})", R"({"panes":[{"id":""}]})"},
          {R"({"panes":[{"orch":{"run":"r-1","role":"worker","briefAt":1700000000,"task":"t","inRun":true}}]})",
           R"({"panes":[{"orch":{"run":"r-1","role":"worker","briefAt":1700000000,"done":false}}]})"},
          {R"({"panes":[{"turn":nul}]})", "!expected ident at line 1 column 22"},
          {R"({"panes":[{"prompt":"p"}]})",
           "!invalid type: string \"p\", expected struct Prompt at line 1 column 23"},
          {R"({"panes":[5]})",
           "!invalid type: integer `5`, expected struct AgentPane at line 1 column 11"},
      }),
      "");
}

TEST(ShareRecords, Version) {
  EXPECT_EQ(
      failures<VersionReply>({
          {"{}",
           R"({"mux":"","persistent":false,"os":null,"chatAgents":[],"upload":null,"upgrade":null,"version":""})"},
          {R"({"version":"0.4.0","mux":"tmux","muxSocket":"/tmp/s","os":{"family":"linux","arch":"x64","wsl":false},)"
           R"("chatAgents":["claude"],"upload":{"max":20971520,"days":7,"paste":true,"maxVideo":5},)"
           R"("upgrade":{"latest":"v0.5.0","available":true,"can":false,"pinned":"x"},"build":"x","graph":1,)"
           R"("actionsBoard":1,"actionsBoards":2,"streamWs":1,"handover":1})",
           R"({"version":"0.4.0","mux":"tmux","muxSocket":"/tmp/s","os":{"family":"linux","arch":"x64","wsl":false},)"
           R"("chatAgents":["claude"],"upload":{"max":20971520,"days":7,"paste":true},)"
           R"("upgrade":{"latest":"v0.5.0","available":true,"can":false,"why":"","running":false},)"
           R"("actionsBoard":1,"actionsBoards":2,"streamWs":1,"handover":1,"adoptBrief":0})"},
          {R"({"os":"linux"})", R"({"os":"linux"})"},
          {R"({"os":null})", R"({"os":null})"},
          {R"(["tmux",true,"/s","h","sl",1,[1],2,3,4,["a"],5,6,{"max":1},7,8,9,10,11,12,13,14,"1.0.0",15,)"
           R"({"latest":"x"},16,17,18,19,20,21])",
           R"({"mux":"tmux","persistent":true,"muxSocket":"/s","hostname":"h","slug":"sl","close":1,"os":[1],)"
           R"("ptys":2,"agentWatch":3,"chat":4,"chatAgents":["a"],"streamWs":5,"docs":6,"upload":{"max":1},)"
           R"("chatSubagents":7,"adopt":8,"paneHistory":9,"worktrees":10,"vault":11,"uiMode":12,"git":13,)"
           R"("remoteWorkers":14,"version":"1.0.0","orchEvents":15,"upgrade":{"latest":"x"},"handover":16,)"
           R"("restore":17,"usageGuard":18,"actionsBoard":19,"actionsBoards":20,"adoptBrief":21})"},
          {R"({"close":-1})", "!invalid value: integer `-1`, expected u32 at line 1 column 11"},
          {R"({"upload":{"days":4294967296}})",
           "!invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
          {R"({"upload":{"max":-1}})",
           "!invalid value: integer `-1`, expected u64 at line 1 column 19"},
          {R"({"upload":"x"})",
           "!invalid type: string \"x\", expected struct Upload at line 1 column 13"},
          {R"({"upgrade":[]})", R"({"upgrade":{"latest":"","available":false}})"},
          {R"({"upgrade":5})",
           "!invalid type: integer `5`, expected struct UpgradeInfo at line 1 column 12"},
          {"5", "!invalid type: integer `5`, expected struct Version at line 1 column 1"},
          {R"({"MuxSocket":"x","muxsocket":"y"})", R"({"muxSocket":""})"},
          {R"({"chatAgents":null})",
           "!invalid type: null, expected a sequence at line 1 column 18"},
          {R"({"mux":"tmux","mux":"tmux"})", "!duplicate field `mux` at line 1 column 19"},
      }),
      "");
}

TEST(ShareRecords, Graph) {
  EXPECT_EQ(
      failures<Graph>({
          {"{}", R"({"session":"","nodes":[],"edges":[]})"},
          {"[]", R"({"session":"","nodes":[],"edges":[]})"},
          {R"({"v":1,"seq":4,"session":"s","nodes":[{"id":"%1"}]})",
           R"({"session":"s","nodes":[{"id":"%1","kind":"","since":0,"window":null,"pane":null,"team":null,)"
           R"("endedAt":null,"done":false,"briefAt":0}]})"},
          {R"({"nodes":[{"id":"a","window":null}]})", R"({"nodes":[{"window":null}]})"},
          {R"({"nodes":[{"id":"a","since":null}]})",
           "!invalid type: null, expected i64 at line 1 column 32"},
          {R"({"nodes":[{"id":"a","team":"alpha"}]})", R"({"nodes":[{"team":"alpha"}]})"},
          {R"({"nodes":[{"id":"a","team":{"run":"r-1","members":3,"x":[1]}}]})",
           R"({"nodes":[{"team":{"run":"r-1","members":3}}]})"},
          {R"({"nodes":[{"id":"a","team":{}}]})", R"({"nodes":[{"team":{"run":"","members":0}}]})"},
          {R"({"nodes":[{"id":"a","team":["r-1"]}]})",
           R"({"nodes":[{"team":{"run":"r-1","members":0}}]})"},
          {R"({"nodes":[{"id":"a","team":null}]})", R"({"nodes":[{"team":null}]})"},
          {R"({"nodes":[{"id":"a","team":5}]})",
           "!data did not match any variant of untagged enum NodeTeam at line 1 column 29"},
          {R"({"nodes":[{"id":"a","team":true}]})",
           "!data did not match any variant of untagged enum NodeTeam at line 1 column 32"},
          {R"({"nodes":[{"id":"a","team":{"members":-1}}]})",
           "!data did not match any variant of untagged enum NodeTeam at line 1 column 42"},
          {R"({"nodes":[{"id":"a","team":{"run":"a","run":"b"}}]})",
           "!data did not match any variant of untagged enum NodeTeam at line 1 column 49"},
          {R"({"nodes":[{"id":"a","team":["r-1",2,3]}]})",
           "!data did not match any variant of untagged enum NodeTeam at line 1 column 39"},
          {R"({"nodes":[{"id":"a","team":{"run":5},"kind":"pane"}]})",
           "!data did not match any variant of untagged enum NodeTeam at line 1 column 36"},
          {R"({"nodes":[{"id":"a","team":[}]})", "!expected value at line 1 column 29"},
          {R"({"nodes":[{"id":"a","team":"x","team":"y"}]})",
           "!duplicate field `team` at line 1 column 37"},
          {R"({"nodes":[{"id":"a","task":"t","inRun":true}]})", R"({"nodes":[{"id":"a"}]})"},
          {R"({"nodes":[["a","pane","claude","l","d","working",5,1,"w",0,"worker",null]]})",
           R"({"nodes":[{"id":"a","kind":"pane","agent":"claude","label":"l","detail":"d","state":"working",)"
           R"("since":5,"window":1,"windowName":"w","pane":0,"role":"worker","team":null,"parent":"",)"
           R"("startedAt":0,"endedAt":null,"briefAt":0}]})"},
          {R"({"nodes":[[]]})",
           "!invalid length 0, expected struct GraphNode with 26 elements at line 1 column 12"},
          {R"({"nodes":null})", "!invalid type: null, expected a sequence at line 1 column 13"},
          {R"({"nodes":[{}]})", "!missing field `id` at line 1 column 12"},
          {R"({"edges":[{"from":"%1","to":"%2"}]})",
           R"({"edges":[{"from":"%1","to":"%2","kind":""}]})"},
          {R"({"edges":[["%1"]]})",
           "!invalid length 1, expected struct GraphEdge with 3 elements at line 1 column 16"},
          {R"({"edges":[{}]})", "!missing field `from` at line 1 column 12"},
          {R"({"edges":[{"from":"a"}]})", "!missing field `to` at line 1 column 22"},
          {R"({"nodes":[{"id":"a","endedAt":9223372036854775808}]})",
           "!invalid value: integer `9223372036854775808`, expected i64 at line 1 column 49"},
      }),
      "");
  EXPECT_EQ(
      failures<GraphSessionsReply>({
          {"{}", R"({"sessions":[]})"},
          {R"({"v":1,"seq":2,"sessions":[{"session":"main","working":2}]})",
           R"({"sessions":[{"session":"main","nodes":0,"edges":0,"working":2,"waiting":0}]})"},
          {R"({"sessions":[{"session":"m","working":-1}]})",
           "!invalid value: integer `-1`, expected u32 at line 1 column 40"},
          {R"({"sessions":[[]]})",
           "!invalid length 0, expected struct GraphSummary with 5 elements at line 1 column 15"},
      }),
      "");
}

TEST(ShareRecords, ClosePreview) {
  EXPECT_EQ(
      failures<ClosePreview>({
          {"{}", R"({"processes":false,"clients":0,"windows":[]})"},
          {"[]", R"({"processes":false,"clients":0,"windows":[]})"},
          {R"({"session":"s","processes":true,"clients":2,"windows":[]})",
           R"({"processes":true,"clients":2,"windows":[]})"},
          {R"({"windows":[{},{"id":"@1","name":"w","index":1,"panes":2,"running":[]}]})",
           R"({"windows":[{"id":"","name":"","running":[]},{"id":"@1","name":"w","running":[]}]})"},
          {R"({"windows":[{"running":[{"pane":"%1","command":"vim"},{"pane":"%2","command":"claude","agent":"claude","state":"working","icon":"c"}]}]})",
           R"({"windows":[{"running":[{"pane":"%1","command":"vim","agent":"","state":""},)"
           R"({"pane":"%2","command":"claude","agent":"claude","state":"working"}]}]})"},
          {"[true,3]", R"({"processes":true,"clients":3,"windows":[]})"},
          {"[true,3,[],1]", "!trailing characters at line 1 column 12"},
          {R"({"clients":-1})", "!invalid value: integer `-1`, expected u32 at line 1 column 13"},
          {R"({"clients":4294967296})",
           "!invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
          {R"({"clients":4294967295})", R"({"clients":4294967295})"},
          {R"({"clients":1.5})",
           "!invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
          {R"({"windows":null})", "!invalid type: null, expected a sequence at line 1 column 15"},
          {R"({"windows":[{"running":null}]})",
           "!invalid type: null, expected a sequence at line 1 column 27"},
          {R"({"windows":["w"]})",
           "!invalid type: string \"w\", expected struct CloseWindow at line 1 column 15"},
          {R"({"windows":[{"running":[1]}]})",
           "!invalid type: integer `1`, expected struct Running at line 1 column 25"},
          {R"({"processes":"yes"})",
           "!invalid type: string \"yes\", expected a boolean at line 1 column 18"},
      }),
      "");
}

TEST(ShareRecords, PaneRowsAndHistory) {
  EXPECT_EQ(
      failures<std::vector<PaneRow>>({
          {R"([{"id":"%1"}])", R"([{"id":"%1","active":false,"zoomed":false,"geometry":null}])"},
          {R"([["%1",false,false]])",
           "!invalid length 3, expected struct PaneRow with 4 elements at line 1 column 19"},
          {"[[]]", "!invalid length 3, expected struct PaneRow with 4 elements at line 1 column 3"},
          {R"([["%1",false,false,null]])",
           R"([{"id":"%1","active":false,"zoomed":false,"geometry":null}])"},
          {R"([{"id":"%2","active":true,"window":1,"title":"t","geometry":{"left":1,"top":2,"width":3,"height":4,"windowWidth":80}}])",
           R"([{"id":"%2","active":true,"geometry":{"left":1,"top":2,"width":3,"height":4}}])"},
          {R"([{"geometry":{"left":1,"top":2,"width":3}}])",
           "!missing field `height` at line 1 column 41"},
          {R"([{"geometry":{}}])", "!missing field `left` at line 1 column 15"},
          {R"([{"geometry":[1,2,3]}])",
           "!invalid length 3, expected struct Geometry with 4 elements at line 1 column 20"},
          {R"([{"geometry":[1,2,3,65536]}])",
           "!invalid value: integer `65536`, expected u16 at line 1 column 25"},
          {R"([{"id":"a","id":"b"}])", "!duplicate field `id` at line 1 column 15"},
      }),
      "");
  EXPECT_EQ(
      failures<PaneHistory>({
          {"{}",
           R"({"pane":"","width":0,"height":0,"alt":false,"mouse":false,"inMode":false,"historySize":0,"text":""})"},
          {"[]",
           R"({"pane":"","width":0,"height":0,"alt":false,"mouse":false,"inMode":false,"historySize":0,"text":""})"},
          {R"({"pane":"%1","width":80,"height":24,"cursorX":3,"cursorY":4,"historySize":100,"text":"\u001b[1mx"})",
           R"({"pane":"%1","width":80,"height":24,"historySize":100,"text":"\u001b[1mx"})"},
          {R"({"width":70000})",
           "!invalid value: integer `70000`, expected u16 at line 1 column 14"},
          {R"({"width":80.0})",
           "!invalid type: floating point `80.0`, expected u16 at line 1 column 13"},
          {R"({"historySize":-1})",
           "!invalid value: integer `-1`, expected u64 at line 1 column 17"},
          {R"({"text":null})", "!invalid type: null, expected a string at line 1 column 12"},
      }),
      "");
}

TEST(ShareRecords, ReleaseNotes) {
  EXPECT_EQ(
      failures<ReleaseFeed>({
          {"{}", R"({"releases":[]})"},
          {"[]", R"({"releases":[]})"},
          {R"({"releases":[{"version":"0.2.0","link":"https://x"}]})",
           R"({"releases":[{"version":"0.2.0","date":"","changes":[],"title":"","notes":""}]})"},
          {R"([[["0.1.0","2025-01-01",["a","b"],"t","n"]]])",
           R"({"releases":[{"version":"0.1.0","date":"2025-01-01","changes":["a","b"],"title":"t","notes":"n"}]})"},
          {R"({"releases":[{"changes":null}]})",
           "!invalid type: null, expected a sequence at line 1 column 28"},
          {R"({"releases":[{"changes":["a",1]}]})",
           "!invalid type: integer `1`, expected a string at line 1 column 30"},
          {R"({"releases":[],"releases":[]})", "!duplicate field `releases` at line 1 column 25"},
      }),
      "");
}

TEST(ShareRecords, AgentRecord) {
  EXPECT_EQ(
      failures<AgentRecord>({
          {R"({"pid":13886,"tunnelPid":0,"port":41125,"token":"t","session":"default","startedAt":1797470297246,"version":"0.4.0"})",
           R"({"pid":13886,"port":41125,"token":"t","url":"","link":"","session":"default","version":"0.4.0","runtime":""})"},
          {R"({"port":1,"token":"t"})", R"({"pid":0,"port":1,"token":"t","url":"","session":""})"},
          {R"({"port":65535,"token":"t"})", R"({"port":65535})"},
          {R"({"port":65536,"token":"t"})",
           "!invalid value: integer `65536`, expected u16 at line 1 column 13"},
          {R"({"port":-1,"token":"t"})",
           "!invalid value: integer `-1`, expected u16 at line 1 column 10"},
          {R"({"port":7681.0,"token":"t"})",
           "!invalid type: floating point `7681.0`, expected u16 at line 1 column 14"},
          {R"({"pid":"1","port":1,"token":"t"})",
           "!invalid type: string \"1\", expected i64 at line 1 column 10"},
          {R"({"port":1,"token":null})",
           "!invalid type: null, expected a string at line 1 column 22"},
          {R"({"port":1,"token":"t","url":null})",
           "!invalid type: null, expected a string at line 1 column 32"},
          {"{}", "!missing field `port` at line 1 column 2"},
          {R"({"port":1})", "!missing field `token` at line 1 column 10"},
          {R"([1,2,"t"])", R"({"pid":1,"port":2,"token":"t"})"},
          {"[1,2]",
           "!invalid length 2, expected struct AgentRecord with 8 elements at line 1 column 5"},
          {"[]",
           "!invalid length 1, expected struct AgentRecord with 8 elements at line 1 column 2"},
          {"{\"port\":1,\"token\":\"t\"}\n\n", R"({"port":1})"},
          {R"({"port":1,"token":"t"}x)", "!trailing characters at line 1 column 23"},
      }),
      "");
}

TEST(ShareRecords, SmallReplies) {
  EXPECT_EQ(failures<ErrorReply>({
                {R"({"error":"session exists"})", R"({"error":"session exists"})"},
                {"{}", R"({"error":""})"},
                {"<html></html>", "!expected value at line 1 column 1"},
            }),
            "");
  auto token = parse_token_reply("{\"token\":\"abc\"}  \r\n");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token, "abc");
  EXPECT_FALSE(parse_token_reply("{\"token\":\"abc\"} {}"));
}

TEST(ShareRecords, KeyMatchers) {
  EXPECT_EQ(match_session_info_key("agents"), 7u);
  EXPECT_EQ(match_window_info_key("repo"), 7u);
  EXPECT_EQ(match_agent_pane_key("teammates"), 15u);
  EXPECT_EQ(match_agent_pane_key("Teammates"), 16u);
  EXPECT_EQ(match_pane_orch_key("briefAt"), 10u);
  EXPECT_EQ(match_prompt_key("questions"), 8u);
  EXPECT_EQ(match_graph_node_key("briefAt"), 25u);
  EXPECT_EQ(match_graph_node_key("remoteMachine"), 26u);
  EXPECT_EQ(match_version_key("mux"), 0u);
  EXPECT_EQ(match_version_key("adoptBrief"), 30u);
  EXPECT_EQ(match_version_key("vaultReady"), 31u);
  EXPECT_EQ(match_version_key("build"), 32u);
  EXPECT_EQ(match_pane_history_key("cursorX"), 8u);
  EXPECT_EQ(match_pane_history_key(""), 8u);
}

// A share that lists more sessions, windows, panes or agents than anyone
// works with (a broken or hostile one) has its whole answer refused at the
// first element beyond the bound, however long the answer goes on; a list
// at the bound reads whole.
TEST(ShareRecords, RunningListsBeyondTheirBoundAreRefused) {
  auto list = [](size_t n, const std::string& element) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += (i ? "," : "") + element;
    return text + "]";
  };
  const std::string window = R"({"index":1,"id":"@1","name":"w","icon":"x","command":"sh"})";
  const std::string session = R"({"name":"s","windows":1})";
  const std::string pane = R"({"id":"%1","active":true})";
  const std::string agent = R"({"id":"%1","pane":1})";
  const size_t at = kRunningListMax;
  struct Row {
    const char* what;
    std::function<base::Status(const std::string&)> parse;
    std::string element;
    std::string prefix, suffix;
  };
  auto status = [](auto r) -> base::Status {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Row rows[] = {
      {"windows", [&](const std::string& t) { return status(parse_windows_reply(t)); }, window},
      {"sessions", [&](const std::string& t) { return status(parse_sessions_reply(t)); }, session},
      {"pane rows", [&](const std::string& t) { return status(parse_pane_rows_reply(t)); }, pane},
      {"panes", [&](const std::string& t) { return status(parse_panes_reply(t)); },
       R"({"window":0,"index":0,"id":"%1"})"},
      {"agents", [&](const std::string& t) { return status(parse_agents_reply(t)); }, agent,
       R"({"panes":)", "}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto kept = row.parse(row.prefix + list(at, row.element) + row.suffix);
    EXPECT_TRUE(kept) << kept.error().text();
    // 300,000 of them: refused where the one beyond the bound begins.
    const std::string huge = row.prefix + list(300000, row.element) + row.suffix;
    auto refused = row.parse(huge);
    ASSERT_FALSE(refused);
    const std::string said =
        "invalid length: more than 2000 elements, the most kept at line 1 column ";
    ASSERT_TRUE(refused.error().text().starts_with(said)) << refused.error().text();
    // Where the element beyond the bound begins, not where the answer ends.
    const long column = std::stol(refused.error().text().substr(said.size()));
    const long beyond = static_cast<long>(row.prefix.size() + 1 + at * (row.element.size() + 1));
    EXPECT_GE(column, beyond);
    EXPECT_LE(column, beyond + 1);
  }
}

}  // namespace
}  // namespace desktop::records
