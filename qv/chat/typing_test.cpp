/*
 * Checks how a chat message reaches an agent's pane: its text is normalised, split into tmux keys,
 * compared with what the input box holds, and refused in words when it may not be typed. The first
 * tests are tables over plain functions. The rest share a fixture that runs a fake agent in a
 * private tmux server and gives a Service callbacks into it, which some tests wrap to record
 * commands. Those tests wait for the screen to show earlier keys before going on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/chat/service.h"

namespace qv::chat {
namespace {

using namespace std::chrono_literals;

// Both \r\n and a lone \r become \n, a tab becomes four spaces, and control characters vanish,
// including U+0085 in its two-byte form. Newlines are trimmed at the ends but kept inside.
TEST(Typing, CleanMessage) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\r\nb\rc", "a\nb\nc"},
      {"tab\there", "tab    here"},
      {"esc\x1b[31m and nul\0x", "esc[31m and nul"},
      {"\n\nkept\n\n\nlines\n\n", "kept\n\n\nlines"},
      {"del\x7f and c1 \xc2\x85!", "del and c1 !"},
      {"wide ✓ stays", "wide ✓ stays"},
  };
  // The table row is built from a C string and stops at its NUL. The explicit length keeps the NUL
  // and the x after it; 19 bytes also take in the literal's own terminator, which has to vanish
  // too.
  cases[3].in = std::string("esc\x1b[31m and nul\0x", 19);
  cases[3].out = "esc[31m and nulx";
  for (const auto& c : cases) EXPECT_EQ(cleanMessage(c.in), c.out) << c.in;
}

// A newline becomes a key that depends on the agent: C-j for codex and pi, M-Enter for claude and
// opencode. An empty line gives two such keys in a row.
TEST(Typing, Steps) {
  auto lit = [](std::string s, std::chrono::milliseconds p = 0ms) {
    return Step{{"-l", "--", std::move(s)}, p};
  };
  std::vector<Step> compact;
  // The command goes in key by key with 16ms pauses, eight steps for /compact, and its argument
  // follows as one ninth step.
  for (char c : std::string("/compact")) compact.push_back(lit(std::string(1, c), 16ms));
  compact.push_back(lit(" now", 16ms));
  struct Case {
    std::string agent, text;
    std::vector<Step> steps;
  } cases[] = {
      {"claude", "/compact now", compact},
      {"claude", "/x", {lit("/", 16ms), lit("x", 16ms)}},
      {"codex", "first\n\nlast", {lit("first"), {{"C-j"}}, {{"C-j"}}, lit("last")}},
      {"claude", "first\n\nlast", {lit("first"), {{"M-Enter"}}, {{"M-Enter"}}, lit("last")}},
      {"pi", "-dash\nline", {lit("-dash"), {{"C-j"}}, lit("line")}},
      {"opencode", "/not a command\nsecond", {lit("/not a command"), {{"M-Enter"}}, lit("second")}},
      {"claude", "one long line", {lit("one long line")}},
  };
  for (const auto& c : cases) EXPECT_EQ(typingSteps(c.agent, c.text), c.steps) << c.text;
}

// Whitespace is ignored altogether, not just collapsed, so "a b" equals "ab", and a no-break space
// counts as whitespace. Blank text matches nothing, not even another empty text.
TEST(Typing, SameText) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"fix the test", "fix  the\ntest", true},
      {"a b", "ab", true},
      {"a b", "a c", false},
      {"", "", false},
      {" \n\t", "", false},
      {"x", "", false},
      {"non\u00a0breaking", "nonbreaking", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SameText(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// Reasons without a sentence of their own, such as moved, fall back to the status, error and
// reason; an absent or empty error leaves the status alone.
TEST(Typing, RefusalWords) {
  // Ten lines of 7 characters and 50 more make 120. The expected quote keeps 60 of them, eight
  // whole lines (56) and the word "line" (4), with newlines turned to spaces.
  std::string typed;
  for (int i = 0; i < 10; ++i) typed += "line " + std::to_string(i) + "\n";
  typed += std::string(50, 'x');
  struct Case {
    int status;
    json answer;
    std::string words;
  } cases[] = {
      {409, {{"error", "refused"}, {"reason", "gone"}}, "its pane is gone"},
      {409,
       {{"error", "refused"}, {"reason", "sending"}},
       "another message is being typed into it"},
      {409, {{"error", "refused"}, {"reason", "no-agent"}}, "no agent runs in that pane"},
      {409,
       {{"error", "refused"}, {"reason", "no-input"}},
       "no input box on its screen: a trust, login or other full-screen prompt there?"},
      {409, {{"error", "refused"}, {"reason", "prompt-pending"}}, "it is asking something first"},
      {409,
       {{"error", "refused"}, {"reason", "busy-input"}, {"typed", typed}},
       "its input box has text in it (\"line 0 line 1 line 2 line 3 line 4 line 5 line 6 line 7 "
       "line…\"), which qv does not type over"},
      {409,
       {{"error", "refused"}, {"reason", "busy-input"}, {"typed", "say \"hi\" \\ now"}},
       "its input box has text in it (\"say \\\"hi\\\" \\\\ now\"), which qv does not type over"},
      {409, {{"error", "refused"}, {"reason", "moved"}, {"movedTo", "%3"}}, "409 refused (moved)"},
      {413, {{"error", "too long"}, {"max", 16000}}, "413 too long"},
      {500, json::object(), "500"},
      {501, {{"error", ""}}, "501"},
  };
  for (const auto& c : cases) EXPECT_EQ(RefusalWords(c.status, c.answer), c.words) << c.answer;
}

// The stand-in Claude in a pane of a private tmux server, typed into by
// deliver with a text it may type over.
class Deliver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::make_dirs(home / "config", 0700));
    // -P with -F prints the new pane's id, the target of later commands. The session name given to
    // the agent must match the SessionID and transcript file name below.
    auto made = tmux(
        {"new-session", "-d", "-P", "-F", "#{pane_id}", "-x", "100", "-y", "30", "-c", home.path(),
         "env CLAUDE_CONFIG_DIR=" + (home / "config") + " FAKE_CLAUDE_SESSION=session " +
             base::testing::program("fakes/claude")});
    ASSERT_TRUE(made) << made.error().text();
    pane = *made;
    while (!pane.empty() && pane.back() == '\n') pane.pop_back();
    // The project directory is named after the working directory with / and . turned to -, so
    // /tmp/a.b gives -tmp-a-b.
    std::string project = home.path();
    for (char& c : project)
      if (c == '/' || c == '.') c = '-';
    transcript = home / ("config/projects/" + project + "/session.jsonl");
    // Keys sent before the prompt is drawn could be lost, so setup ends only when it shows.
    ASSERT_TRUE(base::testing::eventually([&] { return screen().find("❯") != std::string::npos; }));
  }
  // gtest runs this after a failed SetUp too, when there may be no server to kill, so the result
  // is dropped.
  void TearDown() override { (void)tmux({"kill-server"}); }

  // TMUX_TMPDIR moves the socket, and TMUX, set when the tests themselves run inside tmux, is
  // removed, so commands reach the private server and not the user's.
  base::Result<std::string> tmux(std::vector<std::string> args,
                                 const std::string* input = nullptr) {
    args.insert(args.begin(), "tmux");
    auto r = base::run({.argv = args,
                        .timeout = 10s,
                        .input = input ? std::optional<std::string>(*input) : std::nullopt,
                        .env_set = {"TMUX_TMPDIR=" + tmuxDir.path()},
                        .env_unset = {"TMUX", "TMUX_PANE"}});
    if (!r) return base::fail(r.error());
    if (!r->ok()) return base::fail("tmux " + args[1] + " failed: " + r->err);
    return r->out;
  }

  // A failed capture reads as an empty screen, so a polling caller just tries again.
  std::string screen() { return tmux({"capture-pane", "-p", "-t", pane}).value_or(""); }

  // The callbacks capture this, so a Service built from them must not outlive the fixture.
  Options options() {
    Options o;
    o.Source = [this](const std::string& p) {
      chat::Source s;
      s.Agent = "claude";
      s.SessionID = "session";
      s.Path = transcript;
      return std::tuple<chat::Source, std::string, bool>{s, "", p == pane};
    };
    o.Tmux = [this](const base::Context&, const std::vector<std::string>& args,
                    const std::string* input) { return tmux(args, input); };
    return o;
  }

  base::testing::TempDir home, tmuxDir;
  std::string pane, transcript;
};

// The box may be typed over when it is empty or holds the replace text, give or take whitespace.
// Otherwise the answer is 409 with the box's text, and an empty replace permits nothing.
TEST_F(Deliver, TypesOverOnlyTheTextItReplaces) {
  Service service(options());
  struct Case {
    std::string inBox;  // typed by the user first; "\n" as Claude's line break
    std::string replace;
    int status;
    std::string reason;
  } cases[] = {
      {"old text", "old   text", 200, ""},
      {"two\nlines here", "two lines\nhere", 200, ""},
      {"", "anything", 200, ""},
      {"something else", "old text", 409, "busy-input"},
      {"something else", "", 409, "busy-input"},
  };
  int n = 0;
  for (const auto& c : cases) {
    (void)tmux({"send-keys", "-t", pane, "C-u", "C-u", "C-u"});
    // A prompt alone on its line means an empty box. The fourth row is refused and leaves its text
    // behind, which must be gone before the fifth starts.
    ASSERT_TRUE(base::testing::eventually([&] {
      return screen().find("\n❯\n") != std::string::npos;
    })) << screen();
    size_t at = 0;
    for (size_t lf; (lf = c.inBox.find('\n', at)) != std::string::npos; at = lf + 1) {
      (void)tmux({"send-keys", "-t", pane, "-l", "--", c.inBox.substr(at, lf - at)});
      (void)tmux({"send-keys", "-t", pane, "M-Enter"});
    }
    (void)tmux({"send-keys", "-t", pane, "-l", "--", c.inBox.substr(at)});
    // Keys arrive in order, so the last line on screen means the others are there. An empty one is
    // found at once.
    const std::string last = c.inBox.substr(at);
    ASSERT_TRUE(
        base::testing::eventually([&] { return screen().find(last) != std::string::npos; }));
    const std::string text = "message " + std::to_string(++n);
    auto [status, answer] = service.DeliverOver(base::Background(), pane, text, c.replace);
    EXPECT_EQ(status, c.status) << c.inBox << ": " << answer;
    if (c.status == 200) {
      EXPECT_EQ(answer["delivered"], true) << answer;
      EXPECT_NE(base::read_file(transcript).value_or("").find("\"" + text + "\""),
                std::string::npos);
    } else {
      EXPECT_EQ(answer["reason"], c.reason) << answer;
      EXPECT_EQ(answer["typed"], c.inBox) << answer;
    }
  }
  EXPECT_EQ(service.Deliver(base::Background(), "pane 1", "x").first, 400);
  Options without = options();
  // Without a tmux callback the service still builds, but sending answers 501 and its level is 1
  // instead of 2.
  without.Tmux = nullptr;
  Service reading(std::move(without));
  auto [status, answer] = reading.Deliver(base::Background(), pane, "x");
  EXPECT_EQ(status, 501);
  EXPECT_EQ(answer["error"], "qv cannot type into panes here");
  EXPECT_EQ(reading.Level(), 1);
  EXPECT_EQ(service.Level(), 2);
}

TEST_F(Deliver, MessageTextStaysOffCommandLines) {
  Options o = options();
  std::vector<std::vector<std::string>> commands;
  std::string fed;
  auto run = o.Tmux;
  o.Tmux = [&](const base::Context& ctx, const std::vector<std::string>& args,
               const std::string* input) {
    commands.push_back(args);
    if (input) fed += *input;
    return run(ctx, args, input);
  };
  Service service(std::move(o));
  const std::string secret = "a secret line\nand its second line";
  auto [status, answer] = service.Deliver(base::Background(), pane, secret);
  EXPECT_EQ(status, 200) << answer;
  EXPECT_EQ(answer["delivered"], true) << answer;
  for (const auto& args : commands)
    for (const auto& a : args) EXPECT_EQ(a.find("secret"), std::string::npos) << a;
  // Each line reaches tmux as input and the break between them as a key, so the two run together
  // here.
  EXPECT_EQ(fed, "a secret lineand its second line");
}

// The counts fit 2 * lines + 15, with an empty box counted as one line: 17 for 1, 19 for 2, 63 for
// 24.
TEST_F(Deliver, ClearsTheBoxByTheLinesInIt) {
  Options o = options();
  std::vector<std::vector<std::string>> commands;
  auto run = o.Tmux;
  o.Tmux = [&](const base::Context& ctx, const std::vector<std::string>& args,
               const std::string* input) {
    commands.push_back(args);
    return run(ctx, args, input);
  };
  Service service(std::move(o));
  struct Case {
    int lines;  // typed into the box by the user first
    size_t each;
  } cases[] = {{0, 17}, {1, 17}, {2, 19}, {24, 63}};
  for (const auto& c : cases) {
    for (int i = 0; i < c.lines; ++i) {
      if (i > 0) (void)tmux({"send-keys", "-t", pane, "M-Enter"});
      (void)tmux({"send-keys", "-t", pane, "-l", "--", "l" + std::to_string(i)});
    }
    if (c.lines > 0) {
      const std::string last = "l" + std::to_string(c.lines - 1);
      ASSERT_TRUE(
          base::testing::eventually([&] { return screen().find(last) != std::string::npos; }));
    }
    // The typing above calls the fixture directly and is not recorded, so this drops the commands
    // of the previous case.
    commands.clear();
    api::Request r;
    r.method = "POST";
    r.path = "/api/chat/send";
    r.raw_query = "pane=" + api::QueryEscape(pane);
    r.query = api::Query::Parse(r.raw_query);
    r.body = json{{"text", "cleared"}, {"force", true}}.dump();
    api::BufferedWriter w;
    ASSERT_TRUE(service.ServeHTTP(w, r));
    EXPECT_EQ(w.status(), 200) << w.body();
    // Both stay 0 and fail the checks below if no clearing command was sent.
    size_t us = 0, ks = 0;
    for (const auto& args : commands) {
      if (args[0] != "send-keys" || std::count(args.begin(), args.end(), "C-u") == 0) continue;
      us = static_cast<size_t>(std::count(args.begin(), args.end(), "C-u"));
      ks = static_cast<size_t>(std::count(args.begin(), args.end(), "C-k"));
      // The 3 are send-keys, -t and the pane; no other key may share the command, so one line
      // gives 3 + 17 + 17 = 37.
      EXPECT_EQ(args.size(), 3 + us + ks) << "one command clears";
    }
    EXPECT_EQ(us, c.each) << c.lines;
    EXPECT_EQ(ks, c.each) << c.lines;
  }
}

// The transcript holds one prompt beforehand and gains another while ours is typed, so neither a
// grown file nor just any new user entry is proof enough.
TEST_F(Deliver, OnlyTheMessageSentProvesDelivery) {
  Service service(options());
  ASSERT_TRUE(base::make_dirs(base::dirname(transcript), 0700));
  ASSERT_TRUE(base::write_file(transcript,
                               json{{"type", "user"},
                                    {"uuid", "earlier"},
                                    {"message", {{"role", "user"}, {"content", "earlier"}}}}
                                       .dump() +
                                   "\n",
                               0600));
  // While the message is typed, the user submits another prompt at the
  // terminal: the agent records it first.
  std::thread user([&] {
    // A failed ASSERT here returns from the lambda alone, so the thread still ends and can be
    // joined.
    ASSERT_TRUE(base::testing::eventually(
        [&] { return screen().find("ours") != std::string::npos; }, 10s, 5ms));
    FILE* f = std::fopen(transcript.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::string line = json{{"type", "user"},
                            {"uuid", "typed-at-the-terminal"},
                            {"message", {{"role", "user"}, {"content", "something else"}}}}
                           .dump() +
                       "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  });
  auto [status, answer] = service.Deliver(base::Background(), pane, "ours, not theirs");
  // Joined before an ASSERT below can leave the test, since destroying a joinable thread ends the
  // program.
  user.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["delivered"], true) << answer;
  ASSERT_TRUE(answer["messageId"].is_string()) << answer;
  EXPECT_NE(answer["messageId"], "typed-at-the-terminal");
  std::string all = base::read_file(transcript).value_or("");
  EXPECT_NE(all.find("typed-at-the-terminal"), std::string::npos) << "the other prompt came first";
  EXPECT_NE(all.find(answer["messageId"].get<std::string>()), std::string::npos);
}

}  // namespace
}  // namespace qv::chat
