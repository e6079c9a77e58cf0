// Tables of the small rules the core gives the views: hex texts, whether a
// failed call got an answer (against real connections: refused, timed out
// while connecting, timed out after sending), ghost-group order, CI job
// rows, output lines, size texts, home-relative paths, project sessions and
// summaries, badge texts and the pane layout decision; path segments,
// machine keys, picture files and types, and stored logs' headlines.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/testing/testing.h"
#include "desktop/core/net/testing.h"
#include "desktop/core/share/api.h"
#include "desktop/core/views/layout_memory.h"
#include "desktop/core/views/project_summary.h"
#include "desktop/core/views/small_texts.h"
#include "desktop/core/views/view_utils.h"
#include "desktop/records/replies.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::QueueThread;
using testing::run_task;

// Hex output keeps leading zeros, and the output-line rule passes over blank lines and trims the
// line it returns.
TEST(ViewRules, HexAndOutputLines) {
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(lower_hex(bytes), "00abff");
  EXPECT_EQ(lower_hex({}), "");
  EXPECT_EQ(first_output_line("\n   \n  word  \nmore\n"), std::optional<std::string>("word"));
  // Spaces, tabs and carriage returns alone do not make a line, so text with nothing else gives no
  // result, just as empty text does.
  EXPECT_EQ(first_output_line(" \t\r\n \n"), std::nullopt);
  EXPECT_EQ(first_output_line(""), std::nullopt);
  // 0xFF cannot occur in valid UTF-8, so it comes out as the replacement character, which takes
  // three bytes. The carriage return goes with the trim.
  EXPECT_EQ(first_output_line("\xff ok\r\n"), std::optional<std::string>("\xef\xbf\xbd ok"));
}

// A loopback port whose listen queue is full: a connect to it is never
// answered, so a request times out while connecting.
class FullBacklog {
 public:
  // The order matters: bind and listen first, then read back the port, then connect the fillers to
  // it. Nothing here accepts a connection, so the queue stays occupied.
  FullBacklog() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which makes the kernel choose a free one at bind.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 0);
    // getsockname writes the chosen port into the same address, which the fillers below then use
    // as their target.
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // A backlog of 0 can still admit a connection on Linux, so several are opened to use up
    // whatever room there is.
    for (int i = 0; i < 8; ++i) {
      // Non-blocking, because a connect that finds the queue full would otherwise hold up the
      // constructor.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(fd);
    }
  }
  // Closes the listener and the fillers, so the object has to outlive the requests made to its
  // port.
  ~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Each case makes a call fail at a different stage: while connecting, after sending, while
// building the request, or after a reply. The rule must be true only where no answer can have
// come.
TEST(ViewRules, FailedBeforeAnswer) {
  QueueThread ui;
  // Sends one request through the real client and returns its outcome. The proxy is turned off so
  // that a proxy set in the environment cannot answer in place of the loopback port.
  auto send = [&](std::string url, std::chrono::milliseconds limit) {
    HttpRequest r;
    r.url = std::move(url);
    r.timeout = limit;
    r.no_proxy = true;
    // The task captures the request by value, so it does not depend on this lambda's local
    // variable.
    return run_task(ui, [r] { return http_client().send(r); });
  };
  // Nothing is expected to listen on port 1, so the connect is refused long before the two-second
  // limit.
  auto refused = send("http://127.0.0.1:1/", 2000ms);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(failed_before_answer(refused.error())) << refused.error().text();

  // The server takes the connection but its handler supplies an empty reply, so the 300 ms limit
  // runs out after the request was sent. An answer could still have been on its way, hence false.
  LoopbackServer silent([](const testing::SeenRequest&) { return std::string(); });
  auto slow = send(silent.url("/"), 300ms);
  ASSERT_FALSE(slow);
  EXPECT_FALSE(failed_before_answer(slow.error())) << slow.error().text();
  // Wrapping adds a link to the cause chain; since no link has a matching kind, the result stays
  // false.
  EXPECT_FALSE(failed_before_answer(base::Error("reading the board", slow.error())));

  FullBacklog full;
  auto unreachable = send("http://127.0.0.1:" + std::to_string(full.port()) + "/", 300ms);
  // This failure and the slow one are both time-outs. Checking the text first shows that the rule
  // tells them apart by the error's kind and not by its wording.
  ASSERT_FALSE(unreachable);
  // curl calls it a time-out like the one above; no connection stood.
  EXPECT_NE(unreachable.error().text().find("timed out"), std::string::npos)
      << unreachable.error().text();
  EXPECT_TRUE(failed_before_answer(unreachable.error())) << unreachable.error().text();

  HttpRequest bad;
  bad.url = silent.url("/");
  // A line break inside a header value makes the request impossible to build, so it fails before
  // sending although the server's address works.
  bad.headers = {{"x", "a\nb"}};
  auto unbuilt = run_task(ui, [bad] { return http_client().send(bad); });
  ASSERT_FALSE(unbuilt);
  EXPECT_TRUE(failed_before_answer(unbuilt.error()));

  // A status of 500 is itself an answer, and a body that cannot be decoded belongs to a reply that
  // had begun to arrive.
  EXPECT_FALSE(failed_before_answer(http_status_error(500)));
  EXPECT_FALSE(failed_before_answer(base::Error("error decoding response body", base::Error("x"))));
}

// Fills the group with default-made ghosts, because the ordering looks at how many shells there
// are and not at what they hold.
GhostGroup group(std::string folder, size_t shells, bool no_folder = false) {
  return GhostGroup{std::move(folder), std::vector<records::Ghost>(shells), no_folder};
}

TEST(ViewRules, GhostGroupOrder) {
  struct Case {
    GhostGroup a, b;
    bool before;
  };
  // More shells come first; ties go to the label, then to the full folder. Labels compare by byte
  // value: "No folder (/)" sorts before "app" but after "Alpha" and "3d". A path with backslashes
  // has no "/" to split at, so all of "C:\work\app" is its label. The last row compares equal
  // groups and must be false, as a sort's ordering requires.
  for (auto& [a, b, before] : std::vector<Case>{
           {group("/w/alpha", 3), group("/w/beta", 3), true},
           {group("/w/beta", 3), group("/w/alpha", 3), false},
           {group("/z/zz", 5), group("/a/aa", 2), true},
           {group("/work/app/", 2), group("/home/app", 2), false},
           {group("/home/app", 2), group("/work/app/", 2), true},
           {group("/", 2, true), group("/x/app", 2), true},
           {group("/", 2, true), group("/x/Alpha", 2), false},
           {group("/", 2, true), group("/x/3d", 2), false},
           {group("C:\\work\\app", 1), group("/x/D", 1), true},
           {group("Z:/", 1), group("/x/Z;", 1), true},
           {group("/a/x", 1), group("/a/x", 1), false},
       })
    EXPECT_EQ(ghost_group_order(a, b), before) << a.folder << " / " << b.folder;
  // The counts 3, 1 and 3 put the single-shell group last, and the two equal ones fall into label
  // order.
  std::vector<GhostGroup> groups = {group("/w/beta", 3), group("/q", 1), group("/w/alpha", 3)};
  std::stable_sort(groups.begin(), groups.end(), ghost_group_order);
  EXPECT_EQ(groups[0].folder, "/w/alpha");
  EXPECT_EQ(groups[2].folder, "/q");
}

TEST(ViewRules, CiStatesAndJobRows) {
  struct Case {
    std::string status, conclusion;
    CiState want;
  };
  // The conclusion counts only once the status is "completed" or empty: "in_progress" with
  // "success" is still Running, and "waiting" with "failure" is Queued. The conclusion "neutral"
  // gives Unknown, since the Neutral state is kept for cancelled, skipped and stale.
  for (auto& [status, conclusion, want] :
       std::vector<Case>{{"in_progress", "success", CiState::Running},
                         {"queued", "", CiState::Queued},
                         {"waiting", "failure", CiState::Queued},
                         {"completed", "success", CiState::Passed},
                         {"", "timed_out", CiState::Failed},
                         {"completed", "action_required", CiState::Failed},
                         {"completed", "stale", CiState::Neutral},
                         {"completed", "neutral", CiState::Unknown},
                         {"completed", "", CiState::Unknown}})
    EXPECT_EQ(ci_state(status, conclusion), want) << status << " " << conclusion;
  // Only the status and the step vary between the checks; the id and name are fixed and the
  // conclusion keeps its default.
  auto job = [](std::string status, std::optional<records::CiStep> step) {
    records::CiJob j;
    j.id = 9;
    j.name = "build";
    j.status = std::move(status);
    j.step = step;
    return ci_job_row(j);
  };
  // Progress needs a running job, a step and a non-zero total. The checks after this one take away
  // one of these at a time and expect no progress text.
  EXPECT_EQ(job("in_progress", records::CiStep{2, "make", 9}).progress,
            std::optional<std::string>("2/9"));
  EXPECT_EQ(job("in_progress", records::CiStep{2, "make", 9}).state, CiState::Running);
  EXPECT_EQ(job("queued", records::CiStep{2, "make", 9}).progress, std::nullopt);
  // A total of 0 means there is nothing to measure against, so "2/0" is not shown.
  EXPECT_EQ(job("in_progress", records::CiStep{2, "make", 0}).progress, std::nullopt);
  EXPECT_EQ(job("in_progress", std::nullopt).progress, std::nullopt);
  EXPECT_EQ(job("queued", std::nullopt).name, "build");
}

TEST(ViewRules, SizesPathsAndProjects) {
  struct Size {
    uint64_t bytes;
    std::string kb_mb, project;
  };
  // The two formatters round differently, so each size is checked against both. For 2560 bytes,
  // which is 2.5 KiB, format_kb_mb rounds up to 3 KB while project_size_text gives 2 KB; 1536
  // bytes, or 1.5 KiB, give 2 KB in both. The rows at 1048575 and 1048576 stand on either side of
  // the switch to MB.
  for (auto& [bytes, kb_mb, project] : std::vector<Size>{{0, "0 KB", "0 bytes"},
                                                         {1, "1 KB", "1 bytes"},
                                                         {1023, "1 KB", "1023 bytes"},
                                                         {1024, "1 KB", "1 KB"},
                                                         {1025, "2 KB", "1 KB"},
                                                         {1536, "2 KB", "2 KB"},
                                                         {1600, "2 KB", "2 KB"},
                                                         {2560, "3 KB", "2 KB"},
                                                         {1048575, "1024 KB", "1024 KB"},
                                                         {1048576, "1 MB", "1.0 MB"},
                                                         {1572864, "1.5 MB", "1.5 MB"},
                                                         {2097151, "2.0 MB", "2.0 MB"},
                                                         {2621440, "2.5 MB", "2.5 MB"},
                                                         {5000000, "4.8 MB", "4.8 MB"},
                                                         {20971520, "20 MB", "20.0 MB"}}) {
    EXPECT_EQ(format_kb_mb(bytes), kb_mb) << bytes;
    EXPECT_EQ(project_size_text(bytes), project) << bytes;
  }
  // The home folder itself comes back as written, with or without its last slash. Extra slashes
  // after it are dropped, letter case counts, and a longer name such as /home/user or a relative
  // path does not match.
  for (auto& [path, want] :
       std::vector<std::pair<std::string, std::string>>{{"/home/u", "/home/u"},
                                                        {"/home/u/", "/home/u/"},
                                                        {"/home/u/a/b", "~/a/b"},
                                                        {"/home/u//a", "~/a"},
                                                        {"/home/user/a", "/home/user/a"},
                                                        {"/home/U/a", "/home/U/a"},
                                                        {"/mnt/u/a", "/mnt/u/a"},
                                                        {"home/u/a", "home/u/a"}})
    EXPECT_EQ(home_relative_path(path, "/home/u"), want) << path;
  // Gives the one-argument form a known home. It stays in scope to the end of the test, and the
  // project summary below needs it to show "~/p/x.qvp".
  base::testing::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(home_relative_path("/home/someone/p/q.qvp"), "~/p/q.qvp");

  auto member = [](std::string role, std::string conversation, std::string session) {
    records::OpenedMember m;
    m.role = std::move(role);
    m.conversation = std::move(conversation);
    m.session = std::move(session);
    return m;
  };
  // The coordinator has a session, but "skipped" is not a live conversation, so the worker is
  // picked.
  EXPECT_EQ(
      pick_project_session({member("coordinator", "skipped", "c"), member("worker", "new", "w")}),
      std::optional<std::string>("w"));
  // Both are live, and the role outweighs the position in the list.
  EXPECT_EQ(
      pick_project_session({member("worker", "open", "w"), member("coordinator", "resumed", "c")}),
      std::optional<std::string>("c"));
  // Neither is live: one has no session, and the other's "Resumed" fails because the comparison is
  // case-sensitive.
  EXPECT_EQ(
      pick_project_session({member("coordinator", "new", ""), member("worker", "Resumed", "w")}),
      std::nullopt);

  // The three refs cover the three outcomes: included, found but not included, and neither. Flags
  // left out of the JSON read as false. The 1572864 bytes are 1.5 times 1048576, hence "1.5 MB"
  // below.
  auto saved = records::parse_value<records::ProjectSaved>(records::Json::parse(
      R"({"file":"/home/someone/p/x.qvp","run":"r-1","bytes":1572864,"conversations":true,"archived":true,)"
      R"("members":[{"name":"coordinator"}],"refs":[{"name":"a","included":true,"found":true,"bytes":2560},)"
      R"({"name":"b","found":true},{"name":"c"}]})"));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(
      project_file_summary(*saved),
      (std::vector<std::string>{"~/p/x.qvp \u2014 1.5 MB, 1 agents",
                                "With 1 of 3 conversations:", "a: included (2 KB)",
                                "b: not included", "c: not on this machine, so not in the file",
                                "The run r-1 is archived. Opening this file brings it back."}));
  // Without conversations the summary ends with a sentence about the refs instead of listing them.
  // Clearing archived as well takes away the line about the run, so back() reaches that sentence.
  // It counts 2 of the three refs, as many as are marked found.
  saved->conversations = false;
  saved->archived = false;
  EXPECT_EQ(project_file_summary(*saved).back(),
            "2 conversations are referred to, not in it: they go on on a machine that has them.");
  // Only the first ref remains, which switches the sentence to its singular wording.
  saved->refs.resize(1);
  EXPECT_EQ(project_file_summary(*saved).back(),
            "1 conversation is referred to, not in it: it goes on on a machine that has it.");
  // With no refs and no conversations only the file line is left. Turning conversations on brings
  // the heading back even though both of its counts are 0.
  saved->refs.clear();
  EXPECT_EQ(project_file_summary(*saved).size(), 1u);
  saved->conversations = true;
  EXPECT_EQ(project_file_summary(*saved).back(), "With 0 of 0 conversations:");

  records::ProjectOpened opened;
  // A member marked "new" with no conv had no earlier conversation to miss, so there is nothing to
  // note.
  opened.members = {member("worker", "resumed", "s"), member("worker", "new", "s")};
  EXPECT_EQ(new_conversations_note(opened), std::nullopt);
  // Now the same member names a conversation and still started a new one, which is the case the
  // note counts.
  opened.members[1].conv = "c1";
  EXPECT_EQ(new_conversations_note(opened),
            std::optional<std::string>(
                "1 of them started a new conversation: its own is not on this machine. Opened "
                "from a file saved with conversations (on the machine that has them), they go on "
                "with them instead."));
  // Copying the counted member over the resumed one makes two, which checks the plural wording.
  opened.members[0] = opened.members[1];
  EXPECT_TRUE(new_conversations_note(opened)->starts_with(
      "2 of them started new conversations: their own are not"));
}

TEST(ViewRules, BadgeTexts) {
  struct Case {
    records::Ptys ptys;
    std::string label, tooltip;
  };
  // The first row leaves approx and ghosts at their defaults, so neither "~" nor a ghost part
  // appears. The last row shows that a ghost count of 0 is left out just like an absent one, and
  // that "Critical" with a capital is not the critical level and reads as a warning.
  for (auto& [p, label, tooltip] : std::vector<Case>{
           {{.max = 100, .used = 80, .level = "warn"},
            "PTY 80/100",
            "80 of 100 terminals in use (warning). Click to review."},
           {{.max = 100, .used = 95, .approx = true, .level = "critical", .ghosts = 3},
            "PTY ~95/100",
            "About 95 of 100 terminals in use, 3 by ghost shells (critical). Click to review."},
           {{.max = 10, .used = 0, .level = "Critical", .ghosts = 0},
            "PTY 0/10",
            "0 of 10 terminals in use (warning). Click to review."},
       }) {
    EXPECT_EQ(pty_badge_label(p), label);
    EXPECT_EQ(pty_badge_tooltip(p), tooltip);
  }
}

TEST(ViewRules, LayoutDecision) {
  // The first two numbers are the window's size and the next two the client's; most rows keep the
  // default layout and pane count.
  auto reading = [](uint16_t w, uint16_t h, uint16_t cw, uint16_t ch, std::string layout = "L",
                    uint32_t panes = 2, bool zoomed = false) {
    WindowLayout r;
    r.id = "@1";
    r.layout = std::move(layout);
    r.width = w;
    r.height = h;
    r.client_width = cw;
    r.client_height = ch;
    r.panes = panes;
    r.zoomed = zoomed;
    return r;
  };
  using Kind = LayoutAction::Kind;
  // Flattens an action to one string, so a row checks both the choice and which layout it carries.
  // Sizes and pane counts are not in the string; the check after the table covers them.
  auto kind = [](const LayoutAction& a) {
    return a.kind == Kind::Nothing    ? "nothing"
           : a.kind == Kind::Remember ? "remember " + a.layout.layout
                                      : "put back " + a.layout.layout;
  };
  // Layout S was saved at 100x30 with two panes, and the pane count decides below whether it may
  // be put back.
  records::SavedLayout saved{"S", 100, 30, 2};
  struct Case {
    WindowLayout r;
    std::optional<SeenLayout> seen;
    std::optional<records::SavedLayout> saved;
    std::string want;
  };
  // A zoomed window is left alone. The client must be as wide as the window and at most 2 rows
  // taller: 42 against 40 passes, 43 and 39 do not. With a seen layout, a change at the same size
  // is remembered, while a change that came with a new size puts S back. With three panes S no
  // longer fits, so L is remembered, and a window already showing S needs nothing.
  for (auto& [r, seen, s, want] : std::vector<Case>{
           {reading(120, 40, 120, 40, "L", 2, true), std::nullopt, std::nullopt, "nothing"},
           {reading(120, 40, 120, 42), std::nullopt, std::nullopt, "remember L"},
           {reading(120, 40, 120, 43), std::nullopt, std::nullopt, "nothing"},
           {reading(120, 40, 120, 39), std::nullopt, std::nullopt, "nothing"},
           {reading(120, 40, 121, 40), std::nullopt, std::nullopt, "nothing"},
           {reading(120, 40, 120, 40), SeenLayout{"L", 120, 40}, saved, "nothing"},
           {reading(120, 40, 120, 40), SeenLayout{"K", 120, 40}, saved, "remember L"},
           {reading(120, 40, 120, 40), SeenLayout{"K", 100, 40}, saved, "put back S"},
           {reading(120, 40, 120, 40, "L", 3), SeenLayout{"K", 100, 40}, saved, "remember L"},
           {reading(120, 40, 120, 40, "S"), SeenLayout{"K", 100, 40}, saved, "nothing"},
       })
    EXPECT_EQ(kind(decide_layout_action(r, seen, s)), want) << r.width << "x" << r.height;
  // What is remembered is the window's own height of 40, not the client's 42, along with the
  // current three panes.
  auto remembered =
      decide_layout_action(reading(120, 40, 120, 42, "L", 3), std::nullopt, std::nullopt);
  EXPECT_EQ(remembered.layout, (records::SavedLayout{"L", 120, 40, 3}));

  base::testing::ScopedEnv home("QUORVEL_HOME", "/tmp/qvhome");
  EXPECT_EQ(layouts_json_path(), "/tmp/qvhome/desktop/layouts.json");
}

}  // namespace
}  // namespace desktop::core

namespace desktop::core {
namespace {

TEST(ViewRules, PathSegmentsMachineKeysAndLogins) {
  // Trailing slashes are dropped before the last part is taken, so "/" leaves an empty string. A
  // backslash is an ordinary character here.
  std::pair<const char*, const char*> segments[] = {
      {"/home/ann/proj/", "proj"}, {"proj", "proj"}, {"/", ""}, {"a/b//", "b"}, {"a\\b", "a\\b"}};
  for (auto [in, want] : segments) EXPECT_EQ(last_path_segment(in), want) << in;

  // The second value is the position of the slash: "mac-2" fills 0 to 4, so it is 5.
  EXPECT_EQ(split_machine_key("mac-2/work"), (std::pair<std::string, size_t>{"mac-2", 5}));
  std::string forty(40, 'a');
  // Each key breaks one rule: a 40-character name, a leading hyphen, no slash, an empty name, and
  // a dot in the name. The check after the loop shows that 39 characters still pass.
  for (std::string bad : {forty + "/x", std::string("-mac/x"), std::string("mac"),
                          std::string("/x"), std::string("m.c/x")})
    EXPECT_FALSE(split_machine_key(bad)) << bad;
  EXPECT_TRUE(split_machine_key(std::string(39, 'a') + "/x"));

  base::testing::ScopedEnv home("QUORVEL_HOME", "/q");
  // The login is lowered for the file name, so spellings that differ only in case share one cached
  // picture.
  EXPECT_EQ(avatar_cache_path("Octo-Cat"), "/q/desktop/avatars/octo-cat.img");
  EXPECT_EQ(avatar_cache_path("\u00c9mile"), std::nullopt) << "not a code host's login";
  // Slashes and dots are refused, so a login cannot lead to a path outside the avatars folder.
  for (const char* bad : {"../x", "a/b", "a?b", "", "-a", ".."})
    EXPECT_EQ(avatar_cache_path(bad), std::nullopt) << bad;
}

TEST(ViewRules, PictureTypes) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the RIFF samples; a plain literal turned into a
  // string would stop at the first one. The RIFF rows differ in one respect each: longer than 12
  // bytes with the WEBP tag, exactly 12 bytes, and another tag.
  struct Case {
    std::string bytes;
    std::optional<std::string_view> type;
  } cases[] = {
      {"\x89PNG\r\n"s, "png"},
      {"\xFF\xD8"s, "jpeg"},
      {"\xFF\xD8\xFF\xE0"s, "jpeg"},
      {"GIF89a"s, "gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "webp"},
      {"RIFF\x10\0\0\0WEBP"s, std::nullopt},  // not longer than 12 bytes
      {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
      {"\xFF"s, std::nullopt},
      {""s, std::nullopt},
      {"<svg"s, std::nullopt},
  };
  // A failure prints the sample's size, because the bytes themselves may not be printable.
  for (auto& c : cases) EXPECT_EQ(image_type_of(c.bytes), c.type) << c.bytes.size();
}

TEST(ViewRules, RunLogHeadlines) {
  std::string eighty(80, 'x');
  // 81 letters of two bytes each make 162 bytes. The limit counts characters, so this is one over,
  // and the expected text keeps 79 letters, or 158 bytes, without splitting one.
  std::string accented;
  for (int i = 0; i < 81; ++i) accented += "\u00e9";
  // The space is the 79th character, so the cut at 79 ends on it. It is trimmed away, leaving 78
  // letters before the ellipsis.
  std::string spaced = std::string(78, 'y') + " tail of the line";
  std::map<std::string, std::string> logs = {
      {"blank", "\n  \r\n\t\n"}, {"first", "\r\n   Fix the build \r\nmore"},
      {"eighty", eighty},        {"eighty-one", eighty + "z"},
      {"space-79th", spaced},    {"accented", accented},
  };
  // A key with no log and a log of blank lines both fall back to the key. Exactly 80 characters
  // stay whole, while 81 become 79 and an ellipsis, so the result is again 80 long.
  struct Case {
    std::string key, want;
  } cases[] = {
      {"missing", "missing"},
      {"blank", "blank"},
      {"first", "Fix the build"},
      {"eighty", eighty},
      {"eighty-one", std::string(79, 'x') + "\u2026"},
      {"space-79th", std::string(78, 'y') + "\u2026"},
      {"accented", accented.substr(0, 79 * 2) + "\u2026"},
  };
  for (auto& c : cases) EXPECT_EQ(run_log_headline(c.key, logs), c.want) << c.key;
}

}  // namespace
}  // namespace desktop::core
