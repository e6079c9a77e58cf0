// The documents view's requests against a small HTTP fake: one retry with
// a renewed client after a bare 401 (none after a 401 with the share's
// text), and the save's if-match, body and answers.
#include "desktop/docs/docs_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "base/testing/http_fake.h"
#include "desktop/core/net/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/core/share/doc_calls.h"

namespace desktop::docs {
namespace {

// Content-Length is counted from the body, so an empty body gives a well-formed answer with length
// 0, which is how the cases below make a bare status. "Connection: close" tells the client to use
// a new connection for its next request.
std::string answer(int status, std::string_view reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A provider that hands out "old" first and "new" when asked to renew.
struct Provider {
  int port;
  // Held by shared pointer because get() copies it into the returned lambda: what that lambda, or
  // a copy of it, records is still seen through this struct after the request has ended.
  std::shared_ptr<std::vector<bool>> asked = std::make_shared<std::vector<bool>>();
  ClientProvider get() const {
    return [port = port,
            asked = asked](bool renew) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      // One entry for each call, in call order. {false, true} therefore means a first client and
      // then one renewed client, while {false} means that no retry took place.
      asked->push_back(renew);
      core::ShareClient c;
      c.auth.text = renew ? "new" : "old";
      c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port));
      co_return c;
    };
  }
};

TEST(DocsRequests, RenewedClientOnceAfterABare401) {
  struct Case {
    const char* name;
    std::string old_answer;
    std::vector<bool> asked;
    std::string want;  // the result's error, or "ok"
  };
  std::string list = R"({"docs":[]})";
  std::vector<Case> cases = {
      {"a bare 401 is asked again, renewed", answer(401, "Unauthorized", ""), {false, true}, "ok"},
      {"a 401 of the list read is bare whatever its body",
       answer(401, "Unauthorized", R"({"error":"signed out"})"),
       {false, true},
       "ok"},
      {"other statuses are not retried", answer(500, "Oops", ""), {false}, "HTTP 500"},
  };
  for (const Case& c : cases) {
    base::testing::HttpFake fake([&](const base::testing::FakeRequest& r) {
      // The token decides the answer: "old" gets the case's reply and every other token gets the
      // list. After a 401 case, "ok" can only come from a second request that carries the renewed
      // client.
      return r.header("x-quorvel-token") == "old" ? c.old_answer : answer(200, "OK", list);
    });
    Provider p{fake.port()};
    core::testing::QueueThread ui;
    auto got = core::testing::run_task(ui, [provider = p.get()]() {
      return share_request<records::DocList>(
          provider, [](core::ShareClient cl) { return core::list_docs(std::move(cl)); });
    });
    EXPECT_EQ(got ? std::string("ok") : got.error().text(), c.want) << c.name;
    EXPECT_EQ(*p.asked, c.asked) << c.name;
  }

  // A refusal with the share's own text is final: it is no bare status.
  base::testing::HttpFake refusing(answer(401, "Unauthorized", R"({"error":"read-only"})"));
  // This fake answers 401 whatever the token is, so the error text alone would not show a second
  // try. The check of `asked` at the end does that.
  Provider p{refusing.port()};
  core::testing::QueueThread ui;
  auto got = core::testing::run_task(ui, [provider = p.get()]() {
    return share_request<void>(
        provider, [](core::ShareClient cl) { return delete_doc(std::move(cl), "abc"); });
  });
  // The checks after this one read error(), which needs a failed result, so the test stops here if
  // the delete went through.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read-only (401)");
  EXPECT_EQ(*p.asked, std::vector<bool>{false});
}

TEST(DocsRequests, SaveNamesItsVersionAndReadsTheAnswers) {
  std::string meta = R"({"id":"0123456789abcdef01234567","title":"Plan","version":8})";
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
  };
  // The request is sent on version 7 and the replies carry version 8, so the number in "saved 8"
  // or "conflict 8" must have been read from the answer and not from the request.
  std::vector<Case> cases = {
      {"saved", answer(200, "OK", meta), "saved 8"},
      {"conflict",
       answer(409, "Conflict", R"({"error":"changed on the machine","doc":)" + meta + "}"),
       "conflict 8"},
      {"a conflict without its doc", answer(409, "Conflict", R"({"error":"x"})"), "failed"},
      {"the share's refusal", answer(400, "Bad Request", R"({"error":"empty document"})"),
       "error empty document (400)"},
      {"a bare refusal", answer(403, "Forbidden", ""), "error HTTP 403"},
      {"another success", answer(204, "No Content", ""), "failed unexpected answer"},
  };
  for (const Case& c : cases) {
    base::testing::HttpFake fake(c.reply);
    Provider p{fake.port()};
    core::testing::QueueThread ui;
    // The fields are id, content, version and generation. The 7 must come back in the if-match
    // header below; the 3 has no place in the body, which holds only the content.
    SaveRequest r{"0123456789abcdef01234567", "# Plan\n", 7, 3};
    auto got = core::testing::run_task(ui, [provider = p.get(), r]() {
      return share_request<SaveOutcome>(
          provider, [r](core::ShareClient cl) { return put_doc(std::move(cl), r); });
    });
    // The result is folded into one word so that the table can tell two kinds of failure apart:
    // "error" is a request without an outcome, "failed" is an outcome that put_doc itself gave. A
    // 409 without its doc is the second kind.
    std::string seen;
    if (!got) {
      seen = "error " + got.error().text();
    } else if (got->kind == SaveOutcome::Kind::Saved) {
      seen = "saved " + std::to_string(got->meta.version);
    } else if (got->kind == SaveOutcome::Kind::Conflict) {
      seen = "conflict " + std::to_string(got->meta.version);
    } else {
      seen = got->message == "unexpected answer" ? "failed unexpected answer" : "failed";
    }
    EXPECT_EQ(seen, c.want) << c.name;
    // front() on an empty list would be undefined, so the count is asserted first.
    ASSERT_GE(fake.count(), 1u) << c.name;
    auto req = fake.requests().front();
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.target, "/api/docs/0123456789abcdef01234567");
    // The quotes belong to the header's value: version 7 goes out as "7" with its quotes.
    EXPECT_EQ(req.header("if-match"), "\"7\"");
    // Compared as parsed JSON, so spacing does not matter, but an additional key would fail the
    // test.
    EXPECT_EQ(nlohmann::json::parse(req.body), (nlohmann::json{{"content", "# Plan\n"}}));
  }
}

}  // namespace
}  // namespace desktop::docs
