// Fixture tables of the machine's records: metrics, plan usage and the
// guard, pseudo terminals with their ghost shells and clean-ups, the health
// record, and the control plane's machines.
#include <gtest/gtest.h>

#include "desktop/records/replies.h"
#include "desktop/records/testing.h"

namespace desktop::records {
namespace {

using testing::failures;

TEST(MachineRecords, Metrics) {
  EXPECT_EQ(
      failures<Metrics>({
          {"{}",
           R"({"every":0,"window":0,"machine":{"os":"","cpus":null,"memTotal":null,"swapTotal":null},"samples":[]})"},
          {R"({"v":1,"seq":9,"at":5,"every":5000,"window":600000,"machine":{"os":"linux","cpus":8,"memTotal":null}})",
           R"({"every":5000,"window":600000,"machine":{"os":"linux","cpus":8,"memTotal":null}})"},
          {R"({"samples":[{"at":1}]})",
           R"({"samples":[{"at":1,"cpu":null,"load1":null,"memUsed":null,"qvProcs":null,"qvSelfCpu":null}]})"},
          {R"({"samples":[[5]]})", R"({"samples":[{"at":5,"cpu":null}]})"},
          {R"({"samples":[{}]})", "!missing field `at` at line 1 column 14"},
          {R"({"samples":[[]]})",
           "!invalid length 0, expected struct Sample with 12 elements at line 1 column 14"},
          {R"({"samples":[{"at":1,"memUsed":2048,"cpu":12}]})",
           R"({"samples":[{"memUsed":2048.0,"cpu":12.0}]})"},
          {R"({"samples":[{"at":1,"qvProcs":4294967295}]})",
           R"({"samples":[{"qvProcs":4294967295}]})"},
          {R"({"samples":[{"at":1,"qvProcs":-1}]})",
           "!invalid value: integer `-1`, expected u32 at line 1 column 32"},
          {R"({"samples":[{"at":1,"qvProcs":4294967296}]})",
           "!invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
          {R"({"samples":[{"at":1,"qvProcs":1.5}]})",
           "!invalid type: floating point `1.5`, expected u32 at line 1 column 33"},
          {R"({"machine":null})",
           "!invalid type: null, expected struct MetricsMachine at line 1 column 15"},
          {R"({"every":-5})", "!invalid value: integer `-5`, expected u64 at line 1 column 11"},
          {R"({"every":5000.5})",
           "!invalid type: floating point `5000.5`, expected u64 at line 1 column 15"},
          {R"({"machine":{"cpus":-1}})",
           "!invalid value: integer `-1`, expected u32 at line 1 column 21"},
          {R"({"samples":[[1,null,null,null,null,null,null,null,null,null,null,null,null]]})",
           "!trailing characters at line 1 column 71"},
      }),
      "");
}

TEST(MachineRecords, UsageAndGuard) {
  EXPECT_EQ(
      failures<UsageReport>({
          {"{}", R"({"agents":[],"levels":[],"guard":null})"},
          {R"({"levels":[80,95]})", R"({"levels":[80.0,95.0]})"},
          {R"({"levels":[80,"x"]})",
           "!invalid type: string \"x\", expected f64 at line 1 column 17"},
          {R"({"guard":null})", R"({"guard":null})"},
          {R"({"guard":null,"guard":{}})", "!duplicate field `guard` at line 1 column 21"},
          {R"({"agents":[{"agent":"claude","source":"x","account":{},"windows":[{"id":"five_hour","usedPercent":42,"reset":true}]}]})",
           R"({"agents":[{"agent":"claude","state":"","plan":"","observedAt":0,"windows":[{"id":"five_hour","usedPercent":42.0,"resetsAt":0}]}]})"},
          {R"({"agents":[{"windows":[["seven_day","weekly","",10080]]}]})",
           R"({"agents":[{"windows":[{"id":"seven_day","kind":"weekly","label":"","minutes":10080,"usedPercent":0.0,"resetsAt":0}]}]})"},
          {R"({"agents":[{"windows":[{"resetsAt":1e3}]}]})",
           "!invalid type: floating point `1000.0`, expected i64 at line 1 column 38"},
          {R"({"agents":[{"windows":null}]})",
           "!invalid type: null, expected a sequence at line 1 column 26"},
          {R"({"guard":{"on":true,"agents":[{"agent":"claude","m":3,"floor":0.1,"left":null,"timeLeft":0.5,"guarded":true}]}})",
           R"({"guard":{"on":true,"agents":[{"agent":"claude","left":null,"timeLeft":0.5,"guarded":true,"reason":""}]}})"},
          {R"({"guard":{"agents":[{"left":"x"}]}})",
           "!invalid type: string \"x\", expected f64 at line 1 column 31"},
      }),
      "");
  EXPECT_EQ(failures<Guard>({{"[]", R"({"on":false,"agents":[]})"},
                             {"[true,[],1]", "!trailing characters at line 1 column 10"}}),
            "");
}

TEST(MachineRecords, PtysGhostsAndHealth) {
  EXPECT_EQ(
      failures<PtysAnswer>({
          {R"({"supported":false,"ptys":null,"ghosts":null})",
           R"({"supported":false,"ptys":null,"ghosts":null,"error":""})"},
          {R"({"supported":true,"ptys":{"max":256,"used":200,"level":"warn","ghosts":3},"ghosts":{"scannedAt":9,"shells":1,"ptys":4,"skipped":[],)"
           R"("ttys":[{"tty":"/dev/pts/3","procs":2,"cwd":"/w","pids":[10,-11],"x":1}]}})",
           R"({"supported":true,"ptys":{"max":256,"used":200,"approx":false,"level":"warn","ghosts":3,"ghostShells":null,"ghostsAt":0},)"
           R"("ghosts":{"scannedAt":9,"shells":1,"ttys":[{"tty":"/dev/pts/3","procs":2,"startedAt":0,"cwd":"/w","argv":"","pids":[10,-11]}]}})"},
          {R"({"ptys":{"max":5000000000}})",
           "!invalid value: integer `5000000000`, expected u32 at line 1 column 25"},
          {R"({"ptys":{"used":-1}})",
           "!invalid value: integer `-1`, expected u32 at line 1 column 18"},
          {R"({"ptys":[100,5,true,false,"ok"]})",
           R"({"ptys":{"max":100,"used":5,"approx":true,"full":false,"level":"ok","ghosts":null,"ghostShells":null,"ghostsAt":0}})"},
          {R"({"ghosts":{"ttys":null}})",
           "!invalid type: null, expected a sequence at line 1 column 22"},
          {R"({"ghosts":{"ttys":[],"shells":2}})", R"({"ghosts":{"ttys":[],"shells":2}})"},
          {R"({"ghosts":{"ttys":[{"pids":[1.5]}]}})",
           "!invalid type: floating point `1.5`, expected i64 at line 1 column 31"},
          {R"({"ghosts":{"ttys":[{}]}})",
           R"({"ghosts":{"ttys":[{"tty":"","procs":0,"startedAt":0,"ageSec":0,"cwd":"","argv":"","pids":[]}]}})"},
      }),
      "");
  EXPECT_EQ(
      failures<CleanAnswer>({
          {"{}", R"({"dryRun":false,"freed":0,"ttys":[],"after":null})"},
          {R"({"dryRun":true,"freed":1,"ttys":[{"tty":"/dev/pts/3","state":"ended","pids":[4],"left":[]}],)"
           R"("after":{"supported":true,"ptys":{"max":9},"ghosts":{"ttys":[]}}})",
           R"({"dryRun":true,"freed":1,"ttys":[{"tty":"/dev/pts/3","state":"ended","pids":[4],"left":[]}],)"
           R"("after":{"supported":true,"ptys":{"max":9},"ghosts":{"ttys":[]}}})"},
          {R"({"after":{"ghosts":{"ttys":[5]}}})",
           "!invalid type: integer `5`, expected struct Ghost at line 1 column 29"},
          {R"({"freed":-1})", "!invalid value: integer `-1`, expected u32 at line 1 column 11"},
      }),
      "");
  EXPECT_EQ(
      failures<HealthReply>({
          {R"({"at":1,"memory":{"totalMb":3},"procs":[],"mux":"tmux","level":"ok","note":"x"})",
           R"({"ptys":null})"},
          {R"({"ptys":{"max":10,"used":9,"level":"warn"}})",
           R"({"ptys":{"max":10,"used":9,"level":"warn"}})"},
          {R"({"ptys":{"ghosts":null}})", R"({"ptys":{"ghosts":null}})"},
      }),
      "");
}

TEST(MachineRecords, ControlPlaneMachines) {
  EXPECT_EQ(
      failures<std::vector<Machine>>({
          {"[]", "[]"},
          {R"([{"slug":"m1"}])",
           R"([{"slug":"m1","name":"","hostname":"","url":"","online":false,"seen":0,"sessions":[],)"
           R"("status":{"state":"","reason":"","tunnel":""},"os":null,"level":"","metrics":null,"usage":null}])"},
          {R"([["m1"]])", R"([{"slug":"m1","status":{"state":""},"os":null}])"},
          {"[[]]",
           "!invalid length 0, expected struct Machine with 12 elements at line 1 column 3"},
          {"[{}]", "!missing field `slug` at line 1 column 3"},
          {R"([{"slug":"m","status":null}])",
           "!invalid type: null, expected struct MachineStatus at line 1 column 26"},
          {R"([{"slug":"m","sessions":null}])",
           "!invalid type: null, expected a sequence at line 1 column 28"},
          {R"([{"slug":"m","level":null}])",
           "!invalid type: null, expected a string at line 1 column 25"},
          {R"([{"slug":"m","metrics":null,"usage":null,"os":null}])",
           R"([{"metrics":null,"usage":null,"os":null}])"},
          {R"([{"slug":"m","os":{"id":"debian","idLike":[]}},{"slug":"n","os":"x"}])",
           R"([{"os":{"id":"debian","idLike":[]}},{"os":"x"}])"},
          {R"([{"slug":"m","sessions":[{"name":"main","agents":{"waiting":2,"state":"x","phase":1,"delegated":0}}]}])",
           R"([{"sessions":[{"name":"main","windows":0,"agents":{"working":0,"waiting":2,"idle":0,"done":0,"error":0}}]}])"},
          {R"([{"slug":"m","sessions":[{"windows":1}]}])",
           "!missing field `name` at line 1 column 38"},
          {R"([{"slug":"m","sessions":[{"name":"s","agents":null}]}])",
           "!invalid type: null, expected struct SessionAgents at line 1 column 50"},
          {R"([{"slug":"m","metrics":{"latest":null}}])",
           "!invalid type: null, expected struct MetricsLatest at line 1 column 37"},
          {R"([{"slug":"m","metrics":{"latest":[],"series":[{"at":1}],"window":600}}])",
           R"([{"metrics":{"latest":{"at":0,"memUsed":null,"qvProcs":null},"series":[{"at":1,"memPct":null,"swapPct":null}],"window":600}}])"},
          {R"([{"slug":"m","metrics":{"latest":{"memUsed":1234,"qvProcs":-1}}}])",
           "!invalid value: integer `-1`, expected u32 at line 1 column 61"},
          {R"([{"slug":"m","metrics":{"latest":{"qvProcs":2.5}}}])",
           "!invalid type: floating point `2.5`, expected u32 at line 1 column 47"},
          {R"([{"slug":"m","metrics":{"series":[{"memPct":1}]}}])",
           "!missing field `at` at line 1 column 46"},
          {R"([{"slug":"m","usage":{"agents":[],"levels":[80]}}])",
           R"([{"usage":{"agents":[],"levels":[80.0],"guard":null}}])"},
          {R"([{"slug":"a"},{"slug":"b","seen":"x"}])",
           "!invalid type: string \"x\", expected i64 at line 1 column 36"},
      }),
      "");
}

TEST(MachineRecords, WhenAMachineIsUp) {
  struct Want {
    std::string json;
    bool up;
  };
  for (auto& [json, up] : std::vector<Want>{
           {R"({"slug":"m"})", false},
           {R"({"slug":"m","online":true})", true},
           {R"({"slug":"m","online":true,"status":{"tunnel":"down"}})", false},
           {R"({"slug":"m","online":false,"status":{"state":"online"}})", true},
           {R"({"slug":"m","online":true,"status":{"state":"offline"}})", false},
           {R"({"slug":"m","online":true,"status":{"state":"Online"}})", false},
           {R"({"slug":"m","status":{"state":"online","tunnel":"Down"}})", true},
       }) {
    auto m = parse_machine_reply(json);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(is_up(*m), up) << json;
  }
}

}  // namespace
}  // namespace desktop::records
