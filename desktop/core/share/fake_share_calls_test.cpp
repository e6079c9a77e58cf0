// The share calls whose routes today's share does not serve, against a
// recording stand-in: what each call sends (method, path, query in order,
// body keys in order, accept header, time limit) and how it reads each
// answer the Parts give.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/core/net/testing.h"
#include "desktop/core/share/doc_calls.h"
#include "desktop/core/share/git_calls.h"
#include "desktop/core/share/machine_calls.h"
#include "desktop/core/share/orch_calls.h"
#include "desktop/core/views/board_tasks.h"
#include "desktop/core/views/chat.h"
#include "tests/fakes/recording_share.h"

namespace desktop::core {
namespace {

using namespace std::chrono_literals;
using qvtest::RecordingShare;
using qvtest::ShareAnswer;
using qvtest::ShareRequest;
using testing::QueueThread;
using testing::run_task;

ShareClient client_of(const RecordingShare& share) {
  Url base;
  base.scheme = "http";
  base.host = "127.0.0.1";
  base.port = static_cast<uint16_t>(share.port());
  return ShareClient{ShareAuth{ShareAuth::Kind::Token, "tok"}, base};
}

// One call as the share sees it.
struct Sent {
  std::string method;
  std::string target;
  std::string body;  // "" when none
  std::optional<std::string> accept;
  std::optional<std::chrono::milliseconds> limit;  // none: the share client's 10 s
};

// Flattens a request to one line so that a single string comparison covers it whole. A missing
// header shows as "-", and an empty body leaves two spaces in a row before accept=, which the
// expected strings must copy.
std::string describe(const ShareRequest& r) {
  return r.method + " " + r.target + " " + r.body + " accept=" + r.header("accept").value_or("-") +
         " type=" + r.header("content-type").value_or("-") +
         " token=" + r.header("x-quorvel-token").value_or("-");
}

TEST(FakeShareCalls, WhatEachCallSends) {
  RecordingShare share;
  share.route([](const ShareRequest&) { return ShareAnswer{200, "{}"}; });
  ShareClient c = client_of(share);
  QueueThread ui;
  // Expected tails of the described line: requests with a JSON body carry a content type, those
  // without a body carry none.
  const std::string json = " type=application/json token=tok";
  const std::string plain = " type=- token=tok";
  // One row: run starts the call and want is the line describe must give for its request.
  struct Call {
    std::function<boost::asio::awaitable<bool>()> run;
    std::string want;
  };
  // The calls return different result types; this reduces them to a bool so they fit one table.
  // The awaitable is taken by value and so moves into this coroutine's frame, where it stays until
  // it is awaited.
  auto ok = [](auto op) -> boost::asio::awaitable<bool> {
    auto r = co_await std::move(op);
    co_return r.has_value();
  };
  // The rows pin down encoding and optional fields. A path segment writes a slash as %2F, while a
  // query value writes a space as + and the pane %1 as %251. Absent and empty are told apart:
  // get_ci_run with remote "" sends "&remote=", while nullopt sends no such key. For an empty
  // folder, create_doc drops the key and patch_doc keeps it.
  std::vector<Call> calls = {
      {[&] { return ok(list_docs(c)); }, "GET /api/docs  accept=application/json" + plain},
      {[&] { return ok(get_doc(c, "a/b?c#d")); },
       "GET /api/docs/a%2Fb%3Fc%23d  accept=application/json" + plain},
      {[&] { return ok(create_doc(c, "T", "text", "")); },
       R"(POST /api/docs {"title":"T","content":"text","source":"app"} accept=-)" + json},
      {[&] { return ok(create_doc(c, "T", "x", "f/g")); },
       R"(POST /api/docs {"title":"T","content":"x","source":"app","folder":"f/g"} accept=-)" +
           json},
      {[&] { return ok(patch_doc(c, "d1", std::nullopt, "N")); },
       R"(PATCH /api/docs/d1 {"title":"N"} accept=-)" + json},
      {[&] { return ok(patch_doc(c, "d1", "f", "N")); },
       R"(PATCH /api/docs/d1 {"folder":"f","title":"N"} accept=-)" + json},
      {[&] { return ok(patch_doc(c, "d1", "", std::nullopt)); },
       R"(PATCH /api/docs/d1 {"folder":""} accept=-)" + json},
      {[&] { return ok(patch_doc(c, "d1", std::nullopt, std::nullopt)); },
       "PATCH /api/docs/d1 {} accept=-" + json},
      {[&] { return ok(get_panes(c, "my work&x")); },
       "GET /api/panes?session=my+work%26x  accept=application/json" + plain},
      {[&] { return ok(get_ptys(c)); }, "GET /api/ptys  accept=application/json" + plain},
      {[&] { return ok(clean_ptys(c, {}, false)); },
       R"(POST /api/ptys/clean {"ttys":[],"run":false} accept=-)" + json},
      {[&] {
         // The order given is the order sent: /dev/pts/3 stays ahead of /dev/pts/1 in the body.
         return ok(clean_ptys(c, {"/dev/pts/3", "/dev/pts/1"}, true));
       },
       R"(POST /api/ptys/clean {"ttys":["/dev/pts/3","/dev/pts/1"],"run":true} accept=-)" + json},
      {[&] { return ok(get_health(c)); }, "GET /api/health  accept=application/json" + plain},
      {[&] { return ok(get_metrics(c)); }, "GET /api/metrics  accept=application/json" + plain},
      {[&] { return ok(get_git_diff(c, "%1", false)); },
       "GET /api/git/diff?pane=%251  accept=application/json" + plain},
      {[&] { return ok(get_git_diff(c, "%1", true)); },
       "GET /api/git/diff?pane=%251&staged=1  accept=application/json" + plain},
      {[&] { return ok(get_git_status(c, "%1")); },
       "GET /api/git/status?pane=%251  accept=application/json" + plain},
      {[&] { return ok(get_orch_history(c, 500, std::nullopt)); },
       "GET /api/orch/history?limit=500  accept=application/json" + plain},
      {[&] { return ok(get_orch_history(c, 20, "r-1")); },
       "GET /api/orch/history?limit=20&run=r-1  accept=application/json" + plain},
      {[&] { return ok(get_orch_doc(c, "r-1", "notes.md")); },
       "GET /api/orch/doc?run=r-1&file=notes.md  accept=-" + plain},
      {[&] { return ok(post_orch_about(c, "%2", "tests")); },
       R"(POST /api/orch/about {"pane":"%2","about":"tests"} accept=-)" + json},
      {[&] { return ok(post_orch_adopt(c, "%1", "%2")); },
       R"(POST /api/orch/adopt {"parent":"%1","child":"%2"} accept=-)" + json},
      {[&] { return ok(post_orch_release(c, "%2")); },
       R"(POST /api/orch/release {"pane":"%2"} accept=-)" + json},
      {[&] { return ok(get_ci_board(c, "%1", std::nullopt, std::nullopt)); },
       "GET /api/actions/board?pane=%251  accept=application/json" + plain},
      {[&] { return ok(get_ci_board(c, "%1", "/r", "up")); },
       "GET /api/actions/board?pane=%251&root=%2Fr&remote=up  accept=application/json" + plain},
      {[&] { return ok(get_ci_boards(c, "%1")); },
       "GET /api/actions/boards?pane=%251  accept=application/json" + plain},
      {[&] { return ok(get_ci_board(c, "%1", "/a b&c", std::nullopt)); },
       "GET /api/actions/board?pane=%251&root=%2Fa+b%26c  accept=application/json" + plain},
      {[&] { return ok(get_ci_run(c, "%1", 42, std::nullopt, "")); },
       "GET /api/actions/run?pane=%251&id=42&remote=  accept=application/json" + plain},
  };
  for (auto& call : calls) {
    // Earlier requests must be dropped before the next call, or the count of exactly one below
    // would fail from the second row on.
    share.clear();
    share.route([](const ShareRequest& r) {
      // Each reply reads as its record.
      if (r.path == "/api/panes") return std::optional<ShareAnswer>(ShareAnswer{200, "[]"});
      // Creating and patching read a document's metadata from the reply, so these get an id. The
      // method check keeps GET /api/docs out of this branch; the list falls through to "{}" at the
      // end.
      if (r.path.starts_with("/api/docs") && r.method != "GET")
        return std::optional<ShareAnswer>(ShareAnswer{200, R"({"id":"d"})"});
      // Matches the id both decoded and still percent-encoded, so the answer does not depend on
      // which form path holds.
      if (r.path == "/api/docs/a/b?c#d" || r.path.starts_with("/api/docs/a%2F"))
        return std::optional<ShareAnswer>(ShareAnswer{200, R"({"id":"a/b?c#d","content":"x"})"});
      // The run reply needs its "run" key, though the object in it may be empty; a reply without
      // the key is a decoding error, as a later test shows.
      if (r.path == "/api/actions/run")
        return std::optional<ShareAnswer>(ShareAnswer{200, R"({"run":{}})"});
      return std::optional<ShareAnswer>(ShareAnswer{200, "{}"});
    });
    bool done = run_task(ui, call.run);
    auto seen = share.requests();
    // Stops the test when the count is wrong, since seen[0] is read next. More than one request
    // would mean that a call was repeated or split.
    ASSERT_EQ(seen.size(), 1u) << call.want;
    EXPECT_EQ(describe(seen[0]), call.want);
    EXPECT_TRUE(done) << call.want;
  }
  // The one call whose answer is the body itself.
  share.clear();
  // The bytes ff and fe cannot occur in UTF-8. Each one becomes its own replacement character
  // U+FFFD, which is ef bf bd, so two bad bytes give two of them and the text around them stays.
  // The space after \xfe also ends the escape, as an e right behind it would count as a further
  // hex digit.
  share.on("GET", "/api/orch/doc", ShareAnswer{200, "ok \xff\xfe end"});
  auto doc = run_task(ui, [c] { return get_orch_doc(c, "r", "f"); });
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, "ok \xef\xbf\xbd\xef\xbf\xbd end");
}

// Checks the limits on the built requests alone. Nothing is sent, so the port in the address needs
// no listener.
TEST(FakeShareCalls, EachCallsTimeLimit) {
  ShareClient c{ShareAuth{}, *parse_url("http://127.0.0.1:9")};
  struct Limit {
    HttpRequest request;
    std::chrono::milliseconds want;
  };
  // The table is a temporary that the range-for keeps alive for the whole loop, so the references
  // into it stay valid. The seconds convert to milliseconds without loss: 70s compares as 70000.
  for (auto& [request, want] : std::vector<Limit>{
           {list_docs_request(c), 10s},
           {create_doc_request(c, "t", "c", ""), 10s},
           {patch_doc_request(c, "d", std::nullopt, std::nullopt), 10s},
           {get_panes_request(c, "s"), 10s},
           {get_ptys_request(c), 30s},
           {clean_ptys_request(c, {}, true), 60s},
           {get_health_request(c), 10s},
           {get_metrics_request(c), 10s},
           {get_git_diff_request(c, "%1", false), 10s},
           {get_orch_history_request(c, 1, std::nullopt), 10s},
           {get_orch_doc_request(c, "r", "f"), 10s},
           {post_orch_about_request(c, "%1", "a"), 30s},
           {post_orch_adopt_request(c, "%1", "%2"), 70s},
           {post_orch_release_request(c, "%1"), 70s},
           {get_ci_board_request(c, "%1", std::nullopt, std::nullopt), 10s},
           {get_ci_boards_request(c, "%1"), 10s},
           {get_ci_run_request(c, "%1", 1, std::nullopt, std::nullopt), 10s},
       }) {
    // The limit is optional and is dereferenced on the next line, so a request without one must
    // end the test here.
    ASSERT_TRUE(request.timeout) << request.url;
    EXPECT_EQ(*request.timeout, want) << request.method << " " << request.url;
    EXPECT_TRUE(request.no_proxy) << request.url;
  }
}

// Covers the ways an answer is read: a refusal given by status alone, a refusal that quotes the
// share's "error" text with its status, and a success whose body does or does not decode. The
// answers are all set up first, then the calls run against them.
TEST(FakeShareCalls, HowEachCallReadsItsAnswers) {
  RecordingShare share;
  share.on("POST", "/api/orch/release", ShareAnswer{409, R"({"error":"busy","reason":"working"})"});
  share.on("POST", "/api/orch/adopt", ShareAnswer{409, ""});
  share.on("POST", "/api/docs", ShareAnswer{201, R"({"id":"new","title":"T"})"});
  share.on("PATCH", "/api/docs/bad", ShareAnswer{200, "not json"});
  share.on("PATCH", "/api/docs/gone", ShareAnswer{500, ""});
  share.on("GET", "/api/docs", ShareAnswer{500, R"({"error":"broken"})"});
  share.on("GET", "/api/health", ShareAnswer{404, R"({"error":"no health here"})"});
  share.on("GET", "/api/ptys", ShareAnswer{404, R"({"error":"no ghosts on this system"})"});
  share.on("GET", "/api/metrics", ShareAnswer{200, ""});
  share.on("GET", "/api/actions/board", ShareAnswer{404, R"({"error":"no board"})"});
  share.on("GET", "/api/actions/run", ShareAnswer{200, R"({"id":5})"});
  share.on("GET", "/api/actions/boards", ShareAnswer{503, R"({"error":"not now"})"});
  share.on("POST", "/api/orch/about", ShareAnswer{200, R"({"ok":true})"});
  // Answers the diff route by pane and returns nullopt for other paths, whose answers are the
  // fixed ones above.
  share.route([](const ShareRequest& r) -> std::optional<ShareAnswer> {
    if (r.path != "/api/git/diff") return std::nullopt;
    // The query value is already decoded here: the request carries pane=%251, and the comparisons
    // below use %1.
    std::string pane = r.query.at(0).second;
    if (pane == "%1")
      return ShareAnswer{404, R"({"error":"not in a git checkout","cwd":"/tmp/x"})"};
    if (pane == "%2")
      return ShareAnswer{500, R"({"error":"not in a git checkout","cwd":"/tmp/x"})"};
    if (pane == "%3") return ShareAnswer{404, R"({"error":"Not in a git checkout"})"};
    if (pane == "%4") return ShareAnswer{404, R"({"error":"not in a git checkout "})"};
    if (pane == "%5") return ShareAnswer{404, "<html>"};
    if (pane == "%6") return ShareAnswer{400, R"(["a","b","c"])"};
    if (pane == "%7") return ShareAnswer{404, "{}"};
    if (pane == "%8") return ShareAnswer{404, R"({"error":"no such pane"})"};
    return ShareAnswer{200, R"({"root":"/r","files":[{"path":"a"}]})"};
  });
  ShareClient c = client_of(share);
  QueueThread ui;
  // Reduces a result of whatever record type to "ok" or its error text, so that one comparison
  // covers success and failure.
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().text(); };

  // The refusal quotes "error" and the status but not "reason". The adoption after it is refused
  // with an empty body, which leaves no text to quote, so it falls back to "HTTP 409".
  EXPECT_EQ(text(run_task(ui, [c] { return post_orch_release(c, "%2"); })), "busy (409)");
  EXPECT_EQ(text(run_task(ui, [c] { return post_orch_adopt(c, "%1", "%2"); })), "HTTP 409");
  auto made = run_task(ui, [c] { return create_doc(c, "T", "x", ""); });
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->id, "new");
  // In "not json" the n can only begin null, and the o after it does not fit, hence column 2. A
  // 200 with an unreadable body is thus an error and not an empty record.
  EXPECT_EQ(text(run_task(ui, [c] { return patch_doc(c, "bad", "f", std::nullopt); })),
            "error decoding response body: expected ident at line 1 column 2");
  EXPECT_EQ(text(run_task(ui, [c] { return patch_doc(c, "gone", "f", std::nullopt); })),
            "HTTP 500");
  // The body here says "broken", yet only the status is reported, because this read leaves the
  // body of a refusal alone.
  EXPECT_EQ(text(run_task(ui, [c] { return list_docs(c); })), "HTTP 500");
  EXPECT_EQ(text(run_task(ui, [c] { return get_health(c); })), "HTTP 404");
  // A GET whose refusal does quote the share's text, unlike the health call just before it with
  // the same status.
  EXPECT_EQ(text(run_task(ui, [c] { return get_ptys(c); })), "no ghosts on this system (404)");
  // An empty body ends before its first character, hence column 0.
  EXPECT_EQ(text(run_task(ui, [c] { return get_metrics(c); })),
            "error decoding response body: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(text(run_task(ui, [c] { return get_ci_board(c, "%1", std::nullopt, std::nullopt); })),
            "HTTP 404");
  EXPECT_EQ(text(run_task(ui, [c] { return get_ci_boards(c, "%1"); })), "HTTP 503");
  // The body {"id":5} is eight characters long, and the missing key is noticed at the closing
  // brace, hence column 8.
  EXPECT_EQ(text(run_task(ui, [c] { return get_ci_run(c, "%1", 5, std::nullopt, std::nullopt); })),
            "error decoding response body: missing field `run` at line 1 column 8");
  // The reply has no "about" key, and that reads as an empty string instead of an error.
  auto about = run_task(ui, [c] { return post_orch_about(c, "%1", "x"); });
  ASSERT_TRUE(about);
  EXPECT_EQ(*about, "");

  struct GitWant {
    std::string pane, want;
  };
  // Only a 404 with the exact text and a cwd becomes NotACheckout. The same body with 500 stays an
  // error, as do the 404s with a capital N or a trailing space and no cwd; the trailing space is
  // kept, which gives two spaces before (404). HTML, an array and an object without "error" hold
  // no text to quote, so the status alone is reported.
  for (auto& [pane, want] : std::vector<GitWant>{{"%1", "not a checkout: /tmp/x"},
                                                 {"%2", "not in a git checkout (500)"},
                                                 {"%3", "Not in a git checkout (404)"},
                                                 {"%4", "not in a git checkout  (404)"},
                                                 {"%5", "HTTP 404"},
                                                 {"%6", "HTTP 400"},
                                                 {"%7", "HTTP 404"},
                                                 {"%8", "no such pane (404)"},
                                                 {"%9", "diff of /r: a"}}) {
    // Capturing pane, a structured binding, needs C++20. It is copied into the closure.
    auto got = run_task(ui, [c, pane] { return get_git_diff(c, pane, false); });
    std::string have;
    if (!got) {
      // Being outside a checkout is a successful result with its own type, so three outcomes have
      // to be told apart: an error, NotACheckout and a diff.
      have = got.error().text();
    } else if (auto* no = std::get_if<NotACheckout>(&*got)) {
      have = "not a checkout: " + no->cwd;
    } else {
      auto& diff = std::get<records::GitDiff>(*got);
      have = "diff of " + diff.root + ": " + diff.files.at(0).path;
    }
    EXPECT_EQ(have, want) << pane;
  }
}

// Sends chat requests through the plain HTTP client and passes status and body to the readers by
// hand, so the readers are tested on answers that really crossed a connection.
TEST(FakeShareCalls, ChatSendAndStopAnswersOverHttp) {
  RecordingShare share;
  share.route([](const ShareRequest& r) -> std::optional<ShareAnswer> {
    if (r.path == "/api/chat/send") {
      // The test appends "how" as the last pair, so back() finds it behind the pane and subagent
      // pairs and it picks the answer.
      std::string how = r.query.back().second;
      if (how == "delivered") return ShareAnswer{200, R"({"delivered":true,"messageId":"m9"})"};
      if (how == "unsure") return ShareAnswer{200, R"({"delivered":"unknown","working":true})"};
      if (how == "empty") return ShareAnswer{204, ""};
      if (how == "busy")
        return ShareAnswer{409, R"({"error":"refused","reason":"busy-input","typed":"half"})"};
      if (how == "other") return ShareAnswer{409, R"({"error":"gone away"})"};
    }
    if (r.path == "/api/chat/stop") return ShareAnswer{409, R"({"error":"not working"})"};
    return std::nullopt;
  });
  ShareClient c = client_of(share);
  QueueThread ui;
  auto send = [&](std::string how) {
    FormPairs q = chat_query_pairs(ChatTarget{"%1", "sub-1"});
    q.emplace_back("how", how);
    HttpRequest request = api_request(c, "POST", "/api/chat/send?" + form_encode(q));
    auto answer = run_task(ui, [request] { return http_client().send(request); });
    EXPECT_TRUE(answer);
    // The reader needs the status as well as the body. A 409 with a "reason" is a Refused answer
    // and counts as read, while a 409 without one is an error with the share's text and no status.
    // The empty 204 gives "HTTP 204".
    auto read = read_chat_send_answer(answer->status, body_json(answer->body));
    if (!read) return "error: " + read.error().text();
    return std::visit(
        [](auto& a) -> std::string {
          using A = std::decay_t<decltype(a)>;
          // A is the alternative's type without reference or const, so the comparison can match.
          // In a generic lambda the branches not taken are not instantiated, which lets each one
          // name fields that the other types lack.
          if constexpr (std::is_same_v<A, ChatSendAnswer::Delivered>)
            return "delivered " + a.message_id.value_or("-");
          if constexpr (std::is_same_v<A, ChatSendAnswer::Unconfirmed>)
            return std::string("unconfirmed ") + (a.working ? "working" : "idle");
          if constexpr (std::is_same_v<A, ChatSendAnswer::Refused>)
            return "refused " + a.reason + " [" + a.typed + "]";
        },
        read->answer);
  };
  EXPECT_EQ(send("delivered"), "delivered m9");
  // "delivered" may be true or the string "unknown"; the string gives Unconfirmed, with "working"
  // carried along.
  EXPECT_EQ(send("unsure"), "unconfirmed working");
  EXPECT_EQ(send("empty"), "error: HTTP 204");
  EXPECT_EQ(send("busy"), "refused busy-input [half]");
  EXPECT_EQ(send("other"), "error: gone away");
  auto sent = share.requests();
  ASSERT_FALSE(sent.empty());
  // The first recorded request is the "delivered" one, as it was sent first. It shows the pairs in
  // the order they were added.
  EXPECT_EQ(sent[0].target, "/api/chat/send?pane=%251&subagent=sub-1&how=delivered");

  HttpRequest stop = api_request(
      c, "POST", "/api/chat/stop?" + form_encode(chat_query_pairs(ChatTarget{"%1", {}})));
  auto answer = run_task(ui, [stop] { return http_client().send(stop); });
  ASSERT_TRUE(answer);
  // The stop reader gets the body alone, without the 409, and returns the error text when there is
  // one.
  EXPECT_EQ(read_chat_stop_answer(body_json(answer->body)),
            std::optional<std::string>("not working"));
}

// The longer limits hold: an adoption answered after 40 s still succeeds,
// while "about" gives up at 30 s.
TEST(FakeShareCalls, SlowAdoptSucceedsAndSlowAboutTimesOut) {
  RecordingShare share;
  // A delay of 40 s lies between the two limits: above the 30 s of "about" and below the 70 s of
  // an adoption.
  share.on("POST", "/api/orch/adopt",
           ShareAnswer{200, R"({"run":"r-1","told":{"%2":"at turn end"}})", 40s});
  share.on("POST", "/api/orch/about", ShareAnswer{200, R"({"about":"late"})", 40s});
  ShareClient c = client_of(share);
  QueueThread ui;
  // Taken before either call starts, so the measured time cannot come out shorter than the wait
  // itself.
  auto start = std::chrono::steady_clock::now();
  // Both calls are started before either is awaited, so their waits overlap and the test takes
  // about 40 s instead of 70 s.
  auto adopt_rx = spawn_on_net_runtime([c] { return post_orch_adopt(c, "%1", "%2"); });
  auto about_rx = spawn_on_net_runtime([c] { return post_orch_about(c, "%2", "x"); });
  // "about" must be awaited first, and the clock read straight after it. Waiting for the adoption
  // first would push about_took to 40 s or more and break the upper bound below. The 120 s given
  // here exceeds both request limits, so a request's own limit runs out first.
  auto about = testing::outcome(ui, std::move(about_rx), 120s);
  auto about_took = std::chrono::steady_clock::now() - start;
  auto adopt = testing::outcome(ui, std::move(adopt_rx), 120s);
  // Two layers are checked: here that both outcomes arrived at all, and below what each result
  // holds.
  ASSERT_TRUE(about && adopt);
  ASSERT_FALSE(*about);
  EXPECT_NE(about->error().text().find("timed out"), std::string::npos) << about->error().text();
  // The lower bound shows that the call did not give up early, the upper one that it did not wait
  // for the late answer.
  EXPECT_GE(about_took, 30s);
  EXPECT_LT(about_took, 40s);
  ASSERT_TRUE(*adopt) << adopt->error().text();
  EXPECT_EQ((*adopt)->run, "r-1");
  // The reply's "told" object names only %2, with "at turn end"; %1 is not in it and so is not
  // waiting.
  EXPECT_TRUE(waits_for_turn_end(**adopt, "%2"));
  EXPECT_FALSE(waits_for_turn_end(**adopt, "%1"));
}

}  // namespace
}  // namespace desktop::core
