// Documents in the machine vault with real processes: a share on a private
// tmux server keeps documents sent from panes, `qv doc migrate` moves them
// into the vault while no share runs and back with --undo, a restarted share
// keeps them there and takes in what is done to the vault by plain file
// operations; `qv doc here` in a pane, and the folder verbs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "agents_api.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "full_disk.h"
#include "share_fixture.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;
using ::testing::HasSubstr;

constexpr const char* kToken = "vault-test-token";

struct Ran {
  int status = -1;
  std::string out, err;
};

Ran qvDoc(const std::string& home, std::vector<std::string> args) {
  args.insert(args.begin(), {program("qv-dev"), "doc"});
  auto r = base::run({.argv = args,
                      .timeout = 60s,
                      .input = std::string(),
                      .env_set = {"QUORVEL_HOME=" + home, "NO_COLOR=1"},
                      .env_unset = {"TMUX", "TMUX_PANE", "PSMUX_SESSION"}});
  EXPECT_TRUE(r) << r.error().text();
  if (!r) return {};
  return {r->exit_code, r->out, r->err};
}

// Every regular file below a folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file())
      out[fs::relative(e.path(), dir).string()] = base::read_file(e.path()).value_or("");
  return out;
}

class Vault : public ::testing::Test {
 protected:
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};
  base::testing::TempDir work;
  int panes = 0;

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    record();
  }
  // agent.json, as the start verb writes it, for `qv doc` to find the share.
  void record() {
    json rec = {{"pid", share.pid}, {"port", share.port}, {"token", kToken}};
    ASSERT_TRUE(base::write_file(share.data + "/agent.json", rec.dump(), 0600));
  }
  base::HttpAnswer call(const std::string& method, const std::string& target) {
    return qv::testing::callShare(share.port, method, target, "", {{"x-quorvel-token", kToken}},
                                  10s);
  }
  json list() { return json::parse(call("GET", "/api/docs").body, nullptr, false); }
  // The documents of the list (a value: never a part of a temporary).
  json docs() { return list()["docs"]; }
  json get(const std::string& id) {
    return json::parse(call("GET", "/api/docs/" + id).body, nullptr, false);
  }
  std::string vault() const { return share.data + "/vault/machine"; }

  // Runs a shell command in a new pane of the session (made when missing)
  // and window; what it printed, with "exit <status>" at the end.
  std::string inPane(const std::string& session, const std::string& windowName,
                     const std::string& command) {
    std::string out = work / ("pane" + std::to_string(++panes) + ".txt");
    std::string line = "cd " + work.path() + " && QUORVEL_HOME=" + share.data + " NO_COLOR=1 " +
                       command + " > " + out + " 2>&1; echo \"exit $?\" >> " + out + "; sleep 60";
    std::string sessions = "\n" + share.tmux({"list-sessions", "-F", "#{session_name}"});
    if (sessions.find("\n" + session + "\n") != std::string::npos)
      share.tmux({"new-window", "-d", "-n", windowName, "-t", "=" + session + ":", line});
    else
      share.tmux({"new-session", "-d", "-s", session, "-n", windowName, line});
    EXPECT_TRUE(eventually(
        [&] { return base::read_file(out).value_or("").find("exit ") != std::string::npos; }, 30s))
        << base::read_file(out).value_or("");
    return base::read_file(out).value_or("");
  }
  std::string qv() const { return program("qv-dev"); }
};

TEST_F(Vault, MigratedAndBackWithRealProcesses) {
  fs::create_directories(work / "a");
  fs::create_directories(work / "b");
  ASSERT_TRUE(base::write_file(work / "a/plan.md", "# Plan\n\nfirst\n", 0644));
  ASSERT_TRUE(base::write_file(work / "b/plan.md", "---\ntags: [x]\n---\n# Plan\nsecond\n", 0644));
  ASSERT_TRUE(base::write_file(work / "notes.md", "# Notes\n", 0644));
  EXPECT_THAT(inPane("main", "editor", qv() + " doc a/plan.md && " + qv() + " doc b/plan.md"),
              HasSubstr("exit 0"));
  EXPECT_THAT(inPane("review", "0", qv() + " doc notes.md"), HasSubstr("exit 0"));
  // Before migration: where the pane's documents would go.
  std::string here =
      inPane("main", "editor",
             "tmux set-option -p -t \"$TMUX_PANE\" @qv-key key-1 && " + qv() + " doc here --json");
  json place = json::parse(here.substr(0, here.find("exit ")), nullptr, false);
  EXPECT_EQ(place["session"], "main") << here;
  EXPECT_EQ(place["windowName"], "editor");
  EXPECT_EQ(place["vaultFolder"], "main/editor");
  EXPECT_EQ(place["migrated"], false);
  EXPECT_EQ(place["count"], 2);
  EXPECT_EQ(place["vault"], vault());
  EXPECT_EQ(place["qvKey"], "key-1");
  EXPECT_EQ(place["pane"], 0);
  EXPECT_TRUE(place["paneId"].get<std::string>().starts_with("%")) << place;
  std::string text =
      inPane("main", "editor",
             "tmux set-option -p -t \"$TMUX_PANE\" @qv-key key-2 && " + qv() + " doc here");
  EXPECT_THAT(text, HasSubstr("  session  main\n  window   "));
  EXPECT_THAT(text, ::testing::ContainsRegex(
                        "\n  pane     0 %[0-9]+ · \\(no agent\\)\n  qv-key   key-2\n"));
  EXPECT_THAT(text, HasSubstr("  folder   " + vault() +
                              "/main/editor  (after qv doc migrate; until then ~/.quorvel/docs)\n"
                              "  docs     2 (qv doc ls --here)\n"));

  json kept = docs();
  ASSERT_EQ(kept.size(), 3u) << kept;
  std::map<std::string, json> before;
  for (auto& m : kept) before[m["id"]] = get(m["id"]);
  auto flat = snapshot(share.data + "/docs");

  // A running share keeps its documents where they are.
  auto refused = qvDoc(share.data, {"migrate", "--json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out, HasSubstr("\"error\":\"qv is running and keeps the documents where"));
  EXPECT_EQ(snapshot(share.data + "/docs"), flat);
  EXPECT_FALSE(fs::exists(vault() + "/.qv/index.json"));

  share.stop();
  auto migrated = qvDoc(share.data, {"migrate", "--json"});
  ASSERT_EQ(migrated.status, 0) << migrated.out << migrated.err;
  json report = json::parse(migrated.out);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["report"]["moved"], 3);
  EXPECT_EQ(report["report"]["numbered"], 1);
  EXPECT_THAT(report["report"]["record"].get<std::string>(), HasSubstr("/.qv/migration-"));
  EXPECT_EQ(report["relayout"]["moved"], 0);
  auto idx = json::parse(base::read_file(vault() + "/.qv/index.json").value());
  EXPECT_EQ(idx["layout"], 2);
  EXPECT_TRUE(fs::exists(vault() + "/main/editor/plan.md"));
  EXPECT_TRUE(fs::exists(vault() + "/main/editor/plan (1).md"));
  EXPECT_TRUE(fs::exists(vault() + "/review/0/notes.md"));
  // No decision was filed: no decisions' folder yet.
  EXPECT_FALSE(fs::exists(vault() + "/critic"));
  EXPECT_THAT(base::read_file(vault() + "/main/editor/plan.md").value(),
              ::testing::StartsWith("---\nqv-id: "));

  share.restart();
  ASSERT_GT(share.port, 0) << share.log();
  record();
  EXPECT_EQ(json::parse(call("GET", "/api/version").body)["vaultReady"], true);
  for (auto& [id, doc] : before) {
    json now = get(id);
    EXPECT_EQ(now["version"], doc["version"]) << id;
    EXPECT_EQ(now["content"], doc["content"]) << id;
    EXPECT_EQ(now["title"], doc["title"]) << id;
  }
  for (auto& m : docs()) {
    std::string want = m["session"] == "main" ? "main/editor" : "review/0";
    EXPECT_EQ(m["vaultFolder"], want) << m;
  }

  // After migration, the pane's place is in the vault.
  here = inPane("main", "editor", qv() + " doc here --json");
  place = json::parse(here.substr(0, here.find("exit ")), nullptr, false);
  EXPECT_EQ(place["migrated"], true) << here;
  EXPECT_EQ(place["count"], 2);
  std::string ls = inPane("main", "editor", qv() + " doc ls --here --json");
  json mine = json::parse(ls.substr(0, ls.find("exit ")), nullptr, false);
  EXPECT_EQ(mine["docs"].size(), 2u) << ls;

  // Plain file operations on the vault while the share runs.
  std::string dropped = "# Dropped\n\nby hand\n";
  ASSERT_TRUE(base::write_file(vault() + "/main/Dropped.md", dropped, 0644));
  struct {
    const char* rel;
    const char* text;
  } never[] = {{".obsidian/n.md", "settings\n"}, {".trash/n.md", "thrown\n"},
               {"critic/n.md", "decision\n"},    {".dot.md", "dot\n"},
               {"main/n.txt", "text\n"},         {"main/empty.md", "\n"}};
  for (auto& n : never) {
    fs::create_directories(fs::path(vault() + "/" + n.rel).parent_path());
    ASSERT_TRUE(base::write_file(vault() + "/" + n.rel, n.text, 0644));
  }
  json adopted;
  ASSERT_TRUE(eventually([&] {
    for (auto& m : docs())
      if (m["source"] == "vault") adopted = m;
    return !adopted.is_null();
  })) << list()
      << [&] {
           std::string names;
           for (auto& [k, v] : snapshot(vault())) names += k + "\n";
           return names;
         }();
  EXPECT_EQ(adopted["title"], "Dropped");
  EXPECT_EQ(adopted["session"], "main");
  EXPECT_EQ(base::read_file(vault() + "/main/Dropped.md").value(), dropped);
  std::string adoptedID = adopted["id"];
  size_t fromVault = 0;
  for (auto& m : docs()) fromVault += m["source"] == "vault";
  EXPECT_EQ(fromVault, 1u) << "only the dropped note is taken in";

  fs::rename(vault() + "/main/Dropped.md", vault() + "/main/Renamed.md");
  ASSERT_TRUE(eventually([&] {
    list();
    return get(adoptedID)["name"] == "Renamed.md";
  }));
  EXPECT_EQ(get(adoptedID)["version"], 1);
  ASSERT_TRUE(base::write_file(vault() + "/main/Renamed.md", dropped + "edited\n", 0644));
  json edited = get(adoptedID);
  EXPECT_EQ(edited["version"], 2);
  EXPECT_EQ(edited["content"], dropped + "edited\n");

  // A store note moved by hand is found by its qv-id.
  std::string storeID = idx["docs"].begin().key();
  std::string from = vault() + "/" + idx["docs"].begin().value().get<std::string>();
  fs::rename(from, vault() + "/moved by hand.md");
  json found = get(storeID);
  EXPECT_EQ(found["content"], before[storeID]["content"]);
  EXPECT_EQ(found["name"], "moved by hand.md");

  share.stop();
  auto undone = qvDoc(share.data, {"migrate", "--undo"});
  ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_EQ(undone.out, "  3 documents back in " + share.data + "/docs\n");
  EXPECT_EQ(snapshot(share.data + "/docs"), flat);
  EXPECT_FALSE(fs::exists(vault() + "/.qv/index.json"));
  EXPECT_EQ(base::read_file(vault() + "/main/Renamed.md").value(), dropped + "edited\n");
}

// A share keeps what it parsed of the vault in <home>/vault-catalog: the next
// start answers as the first did, writes nothing when nothing changed, and a
// damaged file is parsed past and written again.
TEST_F(Vault, ARestartedShareAnswersFromWhatItKept) {
  ASSERT_TRUE(base::write_file(work / "alpha.md", "# Alpha\n\nsee [[Beta]] #plan\n", 0644));
  ASSERT_TRUE(base::write_file(work / "beta.md", "# Beta\n\nback to [[Alpha]]\n", 0644));
  EXPECT_THAT(inPane("main", "editor", qv() + " doc alpha.md && " + qv() + " doc beta.md"),
              HasSubstr("exit 0"));
  share.stop();
  ASSERT_EQ(qvDoc(share.data, {"migrate", "--json"}).status, 0);
  // (what is read less than 2 s after it changed is not kept)
  std::this_thread::sleep_for(2100ms);
  const std::string kept = share.data + "/vault-catalog";
  auto answers = [&] {
    std::map<std::string, std::string> out;
    json all = docs();
    out["list"] = all.dump();
    for (auto& m : all)
      out["links " + m["id"].get<std::string>()] =
          call("GET", "/api/docs/" + m["id"].get<std::string>() + "/links").body;
    out["tags"] = call("GET", "/api/docs/vault/tags").body;
    out["search"] = call("GET", "/api/docs/vault/search?q=back").body;
    return out;
  };
  auto restart = [&] {
    share.stop();
    share.restart();
    ASSERT_GT(share.port, 0) << share.log();
    record();
  };
  restart();
  auto first = answers();
  ASSERT_EQ(json::parse(first["list"]).size(), 2u) << first["list"];
  auto written = [&] {
    std::error_code ec;
    auto n = fs::file_size(kept, ec);
    return !ec && n > 200;
  };
  ASSERT_TRUE(eventually(written, 10s));
  std::this_thread::sleep_for(500ms);
  // Another start answers the same from it, and leaves it as it was.
  auto unchangedBy = [&](const char* why) {
    SCOPED_TRACE(why);
    struct stat st {
    }, again{};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    restart();
    EXPECT_EQ(answers(), first);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::stat(kept.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, st.st_ino);
    EXPECT_EQ(again.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  };
  unchangedBy("restarted");

  // A damaged one is parsed past (the same answers) and written again whole.
  std::string damaged = base::read_file(kept).value();
  damaged[damaged.size() / 2] ^= 0x11;
  ASSERT_TRUE(base::write_file(kept, damaged, 0600));
  restart();
  EXPECT_EQ(answers(), first);
  EXPECT_TRUE(eventually([&] { return base::read_file(kept).value_or("") != damaged; }, 10s));
  std::this_thread::sleep_for(500ms);
  unchangedBy("after the damaged one");
}

TEST_F(Vault, DocHereFailuresAndFolderVerbs) {
  // Outside a pane: at once, status 1.
  const std::string outside =
      "not in a pane of qv's tmux (no TMUX_PANE): documents sent from here have no place";
  auto r = qvDoc(share.data, {"here"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "  " + outside + "\n");
  r = qvDoc(share.data, {"here", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, (json{{"error", outside}, {"ok", false}}).dump() + "\n");

  // Folder verbs and moves against the share.
  EXPECT_EQ(qvDoc(share.data, {"mkdir", " plans\\a "}).out, "  plans/a/\n");
  auto post = [&](const std::string& title, const std::string& folder) {
    auto a = qv::testing::callShare(
        share.port, "POST", "/api/docs",
        json{{"content", "# " + title + "\n"}, {"folder", folder}}.dump(),
        {{"x-quorvel-token", kToken}, {"content-type", "application/json"}}, 10s);
    EXPECT_EQ(a.status, 201) << a.body;
    return json::parse(a.body)["id"].get<std::string>();
  };
  std::string one = post("One", "plans/a"), two = post("Two", "");
  EXPECT_EQ(qvDoc(share.data, {"mvdir", "plans", "done"}).out, "  -> done/ (1 documents)\n");
  EXPECT_EQ(qvDoc(share.data, {"mv", "Two", "done/a", "--title", "Second"}).out,
            "  📄 Second -> done/a\n");
  EXPECT_EQ(qvDoc(share.data, {"mv", one, "/"}).out, "  📄 One -> (top)\n");
  struct {
    std::vector<std::string> words;
    int status;
    std::string err;
  } refusals[] = {
      {{"mv", "One"}, 1, "  qv doc mv <doc> <folder>   (\"/\" is the top)\n"},
      {{"mv", "Nothing", "x"}, 1, "  no document \"Nothing\" (qv doc ls)\n"},
      {{"mv", "One", "../x"}, 1, "  \"../x\" is not a folder name\n"},
      {{"mkdir"}, 1, "  qv doc mkdir <folder> | mvdir <from> <to> | rmdir <folder>\n"},
      {{"rmdir", "done"}, 1, "  the folder is not empty\n"},
      {{"rmdir", "nowhere"}, 1, "  no such folder\n"},
  };
  for (auto& c : refusals) {
    auto got = qvDoc(share.data, c.words);
    EXPECT_EQ(got.status, c.status) << c.words[0];
    EXPECT_EQ(got.err, c.err) << c.words[0];
  }
  EXPECT_EQ(qvDoc(share.data, {"mkdir", "empty"}).out, "  empty/\n");
  EXPECT_EQ(qvDoc(share.data, {"rmdir", "empty"}).out, "  removed\n");

  std::string three = post("Three", "done");
  r = qvDoc(share.data, {"rm", "done/Three"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  removed done/Three " + three + "\n");

  // rm resolves every word before removing any.
  r = qvDoc(share.data, {"rm", "One", "Nothing", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out,
      R"({"doc":"Nothing","error":"no document \"Nothing\" (qv doc ls): nothing removed","ok":false})"
      "\n");
  EXPECT_EQ(list()["docs"].size(), 2u);
  r = qvDoc(share.data, {"rm", "One", "done/a/Second", "--json"});
  EXPECT_EQ(r.status, 0) << r.out;
  json removed = json::parse(r.out);
  EXPECT_EQ(removed["ok"], true);
  EXPECT_EQ(removed["removed"], (json{{{"id", one}, {"title", "One"}, {"folder", ""}},
                                      {{"id", two}, {"title", "Second"}, {"folder", "done/a"}}}));
  EXPECT_EQ(list()["docs"].size(), 0u);

  // Without a share every verb says so, even with wrong words.
  share.stop();
  for (auto verb : {"mkdir", "rmdir", "mvdir"}) {
    auto got = qvDoc(share.data, {verb});
    EXPECT_EQ(got.status, 1) << verb;
    EXPECT_EQ(got.err, "not sharing \u2014 run qv first\n") << verb;
  }
  r = qvDoc(share.data, {"rm", "x", "--json"});
  EXPECT_EQ(r.out, "{\"error\":\"not sharing \u2014 run qv first\",\"ok\":false}\n");
}

TEST_F(Vault, DocHereInAPaneWithoutAShare) {
  ASSERT_TRUE(base::write_file(share.data + "/agent.json", "{}", 0600));
  std::string key = "k-" + std::to_string(::getpid());
  std::string out = inPane(
      "main", "editor",
      "tmux set-option -p -t \"$TMUX_PANE\" @qv-key " + key + " && " + qv() + " doc here --json");
  json j = json::parse(out.substr(0, out.find("exit ")), nullptr, false);
  EXPECT_EQ(j["error"], "not sharing \u2014 run qv first") << out;
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["session"], "main");
  EXPECT_EQ(j["windowName"], "editor");
  EXPECT_EQ(j["qvKey"], key);
  EXPECT_THAT(out, HasSubstr("exit 1"));
  out = inPane("main", "editor2", qv() + " doc here");
  EXPECT_THAT(out, HasSubstr("  session main · window "));
  EXPECT_THAT(out, HasSubstr(" editor2 · pane 0 %"));
  EXPECT_THAT(out, HasSubstr("\n  not sharing \u2014 run qv first\nexit 1\n"));
}

}  // namespace

namespace {

// A vault of the earlier layout made by hand in a home of its own: notes in
// pane folders, one still under its numbered wanted name, one renamed by the
// user.
struct OldHome {
  base::testing::TempDir home;
  std::string vault = home / "vault/machine";
  json index = {{"layout", 1}, {"docs", json::object()}, {"dirs", {{"", {{"main", "main"}}}}}};

  OldHome() {
    note("0000000000000000000000aa", "main/%1/Plan (2).md", "plan.md", 1);
    note("0000000000000000000000bb", "main/%1/My own name.md", "notes.md", 2);
  }
  void note(const std::string& id, const std::string& rel, const std::string& name, int at) {
    fs::create_directories(fs::path(vault + "/" + rel).parent_path());
    fs::create_directories(vault + "/.qv");
    EXPECT_TRUE(base::write_file(vault + "/" + rel, "---\nqv-id: " + id + "\n---\nx\n", 0600));
    json m = {{"id", id},        {"title", "T"},      {"session", "main"}, {"windowName", "editor"},
              {"source", "cli"}, {"name", name},      {"createdAt", at},   {"version", 1},
              {"size", 2},       {"fileName", "t.md"}};
    EXPECT_TRUE(base::write_file(vault + "/.qv/" + id + ".json", m.dump(2), 0600));
    index["docs"][id] = rel;
    save();
  }
  void save() { EXPECT_TRUE(base::write_file(vault + "/.qv/index.json", index.dump(2), 0600)); }
};

TEST(VaultMigrate, AnEarlierLayoutIsRearrangedKeepingNamesTheUserGave) {
  OldHome h;
  auto r = qvDoc(h.home.path(), {"migrate"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(h.vault + "/main/editor/plan.md"));
  EXPECT_TRUE(fs::exists(h.vault + "/main/editor/My own name.md"));
  EXPECT_FALSE(fs::exists(h.vault + "/main/%1"));
  EXPECT_EQ(json::parse(base::read_file(h.vault + "/.qv/index.json").value())["layout"], 2);
  // Only the relayout moved: its line, its counts, the warning with the
  // copy made before it ran, the Obsidian line.
  std::string copy = r.out.substr(r.out.find("ran:\n  ") + 7);
  copy = copy.substr(0, copy.find('\n'));
  EXPECT_TRUE(fs::exists(copy + "/main/%1/Plan (2).md")) << r.out;
  EXPECT_THAT(r.out,
              ::testing::MatchesRegex(
                  "  2 documents moved out of the pane folders, briefs into <window>/.briefs "
                  "\\(record: .*/\\.qv/relayout-.*\\.json\\)\n"
                  "  2 folders, 0 names with \\(n\\)\n"
                  "  the move out of the pane folders has no undo\\. .*"
                  "  open .*/vault/machine as a vault in Obsidian\n"));
  auto again = qvDoc(h.home.path(), {"migrate"});
  EXPECT_EQ(again.out, "  nothing to move: the documents are in " + h.vault + "\n");
}

// Documents of the flat folder as the store writes them, oldest first: "Doc
// <i>", each with a text of `bytes` bytes.
std::vector<std::string> flatDocs(const std::string& flat, int count, size_t bytes) {
  fs::create_directories(flat);
  std::vector<std::string> ids;
  for (int i = 0; i < count; i++) {
    std::string id = "0000000000000000000000a" + std::to_string(i);
    ids.push_back(id);
    std::string text = "d" + std::to_string(i) + "\n";
    text.resize(std::max(bytes, text.size()), 'd');
    json m = {{"id", id},
              {"title", "Doc " + std::to_string(i)},
              {"session", "main"},
              {"source", "cli"},
              {"createdAt", i + 1},
              {"version", 1},
              {"size", text.size()},
              {"fileName", "d.md"}};
    EXPECT_TRUE(base::write_file(flat + "/" + id + ".json", m.dump(2), 0600));
    EXPECT_TRUE(base::write_file(flat + "/" + id + ".md", text, 0600));
  }
  return ids;
}

// A text handed over while no share ran waits in the outbox under a name
// that only says when it was left; the note it becomes is named as the text
// handed to a running share would be: after its file, else its title. The
// same for a document kept under such a name by an earlier qv, migrated.
TEST(VaultMigrate, NotesAreNamedForTheirTextsWhereverTheyWereHandedOver) {
  base::testing::TempDir home, work;
  const std::string vault = home / "vault/machine";
  ASSERT_TRUE(base::write_file(work / "plan.md", "# Plan\n\nfirst\n", 0644));
  auto sent = qvDoc(home.path(), {"--folder", "ideas", work / "plan.md"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_THAT(sent.out, HasSubstr("it waits in " + home / "outbox"));
  // Kept by an earlier qv under the outbox's name.
  flatDocs(home / "docs", 1, 0);
  json old = json::parse(base::read_file(home / "docs/0000000000000000000000a0.json").value());
  old["fileName"] = "20261230-230745-df8cfd50.md";
  old["title"] = "Ideas";
  old["folder"] = "ideas";
  old.erase("session");
  ASSERT_TRUE(base::write_file(home / "docs/0000000000000000000000a0.json", old.dump(2), 0600));

  // A document still in the outbox waits; migrate says so, and when it moves.
  auto early = qvDoc(home.path(), {"migrate", "--json"});
  ASSERT_EQ(early.status, 0) << early.out << early.err;
  EXPECT_EQ(json::parse(early.out)["waiting"], json::array({"Plan"})) << early.out;
  EXPECT_TRUE(fs::exists(vault + "/ideas/Ideas.md")) << ::testing::PrintToString(snapshot(vault));
  ASSERT_TRUE(base::write_file(work / "later.md", "# Later\n", 0644));
  ASSERT_EQ(qvDoc(home.path(), {work / "later.md"}).status, 0);

  {
    qv::testing::ShareProcess share(
        {"--port", "0", "--mux", "tmux"},
        {"QUORVEL_HOME=" + home.path(), std::string("QUORVEL_TOKEN=") + kToken});
    ASSERT_GT(share.port, 0) << share.log();
    // The outbox is taken in the order of its names, which say only when
    // each text was left: either may come first.
    ASSERT_TRUE(eventually(
        [&] { return fs::exists(vault + "/later.md") && fs::exists(vault + "/ideas/plan.md"); },
        30s))
        << ::testing::PrintToString(snapshot(vault)) << share.log();
    share.stop();
  }
  for (auto& [rel, text] : snapshot(vault))
    EXPECT_FALSE(std::regex_search(rel, std::regex(R"(\d{8}-\d{6}-[0-9a-f]{8})"))) << rel;
  auto ls = qvDoc(home.path(), {"migrate"});
  EXPECT_EQ(ls.out, "  nothing to move: the documents are in " + vault + "\n");
}

// One document of many whose text is a link: the verb names it, and every
// document stays in the flat folder, none of them half in the vault.
TEST(VaultMigrate, AMigrationStoppedByOneDocumentMovesNone) {
  base::testing::TempDir home;
  std::string flat = home / "docs", vault = home / "vault/machine";
  auto ids = flatDocs(flat, 6, 0);
  ASSERT_TRUE(base::write_file(home / "elsewhere.md", "x\n", 0600));
  fs::remove(flat + "/" + ids[3] + ".md");
  fs::create_symlink(home / "elsewhere.md", flat + "/" + ids[3] + ".md");
  auto before = snapshot(flat);

  auto r = qvDoc(home.path(), {"migrate", "--json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  json j = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out << r.err;
  EXPECT_THAT(j["error"].get<std::string>(), HasSubstr("document " + ids[3] + " (\"Doc 3\")"));
  EXPECT_THAT(j["error"].get<std::string>(), HasSubstr("is not a regular file"));
  EXPECT_EQ(j["report"]["moved"], 0);
  EXPECT_EQ(snapshot(flat), before);
  EXPECT_FALSE(fs::exists(vault + "/.qv/index.json"));
  for (auto& [rel, bytes] : snapshot(vault)) EXPECT_FALSE(rel.ends_with(".md")) << rel;

  // With the link replaced by its text, the next run moves all of them.
  fs::remove(flat + "/" + ids[3] + ".md");
  ASSERT_TRUE(base::write_file(flat + "/" + ids[3] + ".md", "d3\n", 0600));
  auto again = qvDoc(home.path(), {"migrate", "--json"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(json::parse(again.out)["report"]["moved"], 6);
  EXPECT_EQ(json::parse(base::read_file(vault + "/.qv/index.json").value())["docs"].size(), 6u);
}

// The vault on a disk of its own (a small tmpfs, in a mount namespace of the
// test's own) that fills up part way: the verb names the document it
// stopped at, and the documents copied before it leave the vault again;
// with room, all of them move across the two file systems.
TEST(VaultMigrate, AMigrationThatRunsOutOfRoomPutsEverythingBack) {
  if (!qv::testing::inOwnMountNamespace(
          "VaultMigrate.AMigrationThatRunsOutOfRoomPutsEverythingBack"))
    return;
  base::testing::TempDir home;
  std::string flat = home / "docs", vault = home / "vault/machine";
  auto ids = flatDocs(flat, 8, 10'000);
  fs::create_directories(home / "vault");
  qv::testing::SmallDisk disk(home / "vault", 64 << 10);
  auto before = snapshot(flat);

  auto r = qvDoc(home.path(), {"migrate", "--json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  json j = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out << r.err;
  std::string error = j["error"];
  EXPECT_THAT(error, ::testing::StartsWith("nothing was moved: document "));
  EXPECT_THAT(error, HasSubstr("No space left on device"));
  // Part way: the first had been copied when it stopped.
  EXPECT_EQ(error.find(ids[0]), std::string::npos) << error;
  EXPECT_EQ(j["report"]["moved"], 0);
  EXPECT_FALSE(j["report"].contains("record")) << j.dump();
  EXPECT_EQ(snapshot(flat), before);
  EXPECT_FALSE(fs::exists(vault + "/.qv/index.json"));
  for (auto& [rel, bytes] : snapshot(vault)) {
    EXPECT_FALSE(rel.ends_with(".md")) << rel;
    EXPECT_FALSE(rel.starts_with(".qv/") && rel.ends_with(".json")) << rel;
    EXPECT_EQ(rel.find(".tmp-"), std::string::npos) << rel;
  }

  ASSERT_TRUE(disk.grow(4 << 20));
  auto again = qvDoc(home.path(), {"migrate", "--json"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(json::parse(again.out)["report"]["moved"], 8);
  auto index = json::parse(base::read_file(vault + "/.qv/index.json").value());
  EXPECT_EQ(index["docs"].size(), 8u);
  for (auto& id : ids) {
    EXPECT_TRUE(fs::exists(vault + "/.qv/" + id + ".json")) << id;
    EXPECT_TRUE(fs::exists(vault + "/" + index["docs"][id].get<std::string>())) << id;
  }
  EXPECT_TRUE(snapshot(flat).empty());
  // And back, byte for byte.
  auto undone = qvDoc(home.path(), {"migrate", "--undo"});
  ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_EQ(snapshot(flat), before);
}

TEST(VaultMigrate, AMoveThatFailsStopsAtLayoutOne) {
  OldHome h;
  // The window folder would lie behind a link out of the vault.
  base::testing::TempDir outside;
  fs::create_directory_symlink(outside.path(), h.vault + "/lnk");
  h.index["dirs"][""]["main"] = "lnk";
  h.save();
  auto r = qvDoc(h.home.path(), {"migrate", "--json"});
  EXPECT_EQ(r.status, 1);
  json j = json::parse(r.out);
  EXPECT_EQ(j["error"], "lnk/editor/plan.md leaves the vault");
  EXPECT_EQ(j["relayout"]["moved"], 0);
  EXPECT_EQ(json::parse(base::read_file(h.vault + "/.qv/index.json").value())["layout"], 1);
  EXPECT_TRUE(fs::exists(h.vault + "/main/%1/Plan (2).md"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
