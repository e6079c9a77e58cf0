/*
 * Drives the quick prompt service in memory, handing it requests directly and reading the buffered
 * answers. Each test has its own temporary folder, so versions start from 0 every time. The tests
 * follow the version through writes and conflicts, check what is refused and what is only cut, and
 * let two threads race from the same version. IsOwner and Changed stay unset throughout.
 */
#include "qv/quick/quick.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::quick {
namespace {

using base::testing::TempDir;

// body is a discarded JSON value, not an exception, when the answer does not parse.
struct Answer {
  int status;
  nlohmann::json body;
  std::string etag;
};

Answer call(Service& s, const std::string& method, const std::string& body,
            const std::string& ifMatch = "") {
  api::Request r;
  r.method = method;
  r.path = "/api/quick";
  r.body = body;
  // An empty ifMatch leaves the header out altogether, which is how the 428 answer is reached.
  if (!ifMatch.empty()) r.headers.set("if-match", ifMatch);
  api::BufferedWriter w;
  EXPECT_TRUE(s.ServeHTTP(w, r));
  return {w.status(), nlohmann::json::parse(w.body(), nullptr, false), w.headers().get("etag")};
}

// The id and text are put into the JSON unescaped, so they must not hold quotes or backslashes.
std::string one(const std::string& id, const std::string& text = "do it") {
  return R"({"prompts":[{"id":")" + id + R"(","text":")" + text + R"("}]})";
}

TEST(Quick, VersionsAndConflicts) {
  TempDir tmp;
  // The folder sub does not exist yet; the first write has to create it, while the read before it
  // finds no file.
  Service s(tmp / "sub/quick.json");
  auto got = call(s, "GET", "");
  EXPECT_EQ(got.status, 200);
  // The unset updatedAt and by are left out. Parsing into nlohmann::json sorts the keys, so this
  // comparison does not depend on the order in which they were sent.
  EXPECT_EQ(got.body.dump(), R"({"prompts":[],"version":0})");
  EXPECT_EQ(got.etag, "\"0\"");

  auto first = call(s, "PUT", one("a"), "0");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body["version"], 1);
  EXPECT_EQ(first.etag, "\"1\"");
  // Version 0 was right for the first write and is stale now. The answer must carry the list that
  // won, with its ETag, and not the refused one.
  auto stale = call(s, "PUT", one("b"), "0");
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body["error"], "changed on the machine");
  EXPECT_EQ(stale.body["quick"]["version"], 1);
  EXPECT_EQ(stale.body["quick"]["prompts"][0]["id"], "a");
  EXPECT_EQ(stale.etag, "\"1\"");

  // The refused write did not use up a number, so this one gets 2 and the next, naming a weak
  // ETag, gets 3.
  EXPECT_EQ(call(s, "PUT", one("c"), "*").body["version"], 2);
  EXPECT_EQ(call(s, "PUT", one("d"), "W/\"2\"").body["version"], 3);
  auto file = base::read_file(tmp / "sub/quick.json");
  ASSERT_TRUE(file);
  // The file is kept indented and ends in a line break.
  EXPECT_TRUE(file->ends_with("}\n"));
  EXPECT_NE(file->find("\n  \"version\": 3"), std::string::npos);
}

TEST(Quick, Refusals) {
  TempDir tmp;
  Service s(tmp / "quick.json");
  std::string many = R"({"prompts":[)";
  // 41 prompts, one over the limit, each valid in itself and with its own id.
  for (int i = 0; i < 41; ++i)
    many += (i ? "," : "") + std::string(R"({"id":"p)") + std::to_string(i) + R"(","text":"t"})";
  many += "]}";
  struct Case {
    std::string method, body, ifMatch;
    int status;
    std::string error;
  } cases[] = {
      {"PUT", one("a"), "", 428, ""},
      {"PUT", one("a"), "abc", 400, "If-Match is not a version"},
      {"PUT", one("a"), "-1", 400, "If-Match is not a version"},
      {"PUT", "{}", "*", 400, "bad request"},
      {"PUT", R"({"prompts":null})", "*", 400, "bad request"},
      {"PUT", R"({"prompts":[{"id":1,"text":"x"}]})", "*", 400, "bad request"},
      {"PUT", many, "*", 400,
       "at most 40 prompts, each with a plain unique id (letters, digits, . _ -) and text"},
      {"PUT", R"({"prompts":[{"id":"a","text":"x"},{"id":"a","text":"y"}]})", "*", 400,
       "at most 40 prompts, each with a plain unique id (letters, digits, . _ -) and text"},
      {"PUT", one("has space"), "*", 400,
       "at most 40 prompts, each with a plain unique id (letters, digits, . _ -) and text"},
      {"PUT", one(std::string(101, 'x')), "*", 400,
       "at most 40 prompts, each with a plain unique id (letters, digits, . _ -) and text"},
      {"PUT", one("a", "   "), "*", 400,
       "at most 40 prompts, each with a plain unique id (letters, digits, . _ -) and text"},
      {"PUT", std::string(524289, ' ') + "{}", "*", 400, "bad request"},
      {"POST", one("a"), "*", 405, "method not allowed"},
  };
  for (const auto& c : cases) {
    auto a = call(s, c.method, c.body, c.ifMatch);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 80) << " " << c.ifMatch;
    // An empty error means that only the status is compared; the longer 428 message is checked by
    // its beginning after the loop.
    if (!c.error.empty()) {
      EXPECT_EQ(a.body["error"], c.error) << c.body.substr(0, 80);
    }
  }
  EXPECT_TRUE(call(s, "PUT", one("a"), "")
                  .body["error"]
                  .get<std::string>()
                  .starts_with("If-Match is required"));
  // Version 0 at the end shows that none of the refused writes reached the file, whichever check
  // stopped it.
  EXPECT_EQ(call(s, "GET", "").body["version"], 0) << "nothing was written";
}

TEST(Quick, CleaningCuts) {
  TempDir tmp;
  Service s(tmp / "quick.json");
  // 1000 characters over the limit for a text, so the cut to 4000 shows.
  std::string longText(5000, 'x');
  auto a = call(s, "PUT",
                R"({"by":")" + std::string(100, 'b') +
                    R"(","prompts":[{"id":"a","title":"  ","text":"Fix the tests\nthen push"},)"
                    R"({"id":"b","text":")" +
                    longText + R"(","language":"fr"},{"id":"c","text":"x","language":"ko"}]})",
                "0");
  ASSERT_EQ(a.status, 200);
  // The title was only spaces, so it is made from the text up to its line break.
  EXPECT_EQ(a.body["prompts"][0]["title"], "Fix the tests");
  EXPECT_EQ(a.body["prompts"][1]["text"].get<std::string>().size(), 4000u);
  // "fr" is not a known language: the prompt is stored, but without the key.
  EXPECT_FALSE(a.body["prompts"][1].contains("language"));
  EXPECT_EQ(a.body["prompts"][2]["language"], "ko");
  EXPECT_EQ(a.body["by"].get<std::string>().size(), 80u);
  // Names version 1, which the write above produced. A blank by is trimmed to nothing and left
  // out, and an empty list is a valid way to clear the prompts.
  auto blank = call(s, "PUT", R"({"by":"   ","prompts":[]})", "1");
  EXPECT_EQ(blank.status, 200);
  EXPECT_FALSE(blank.body.contains("by"));
  EXPECT_EQ(blank.body["prompts"].size(), 0u);
}

TEST(Quick, SimultaneousWritersOfOneVersion) {
  TempDir tmp;
  Service s(tmp / "quick.json");
  for (int round = 0; round < 20; ++round) {
    // Exactly one write succeeds in each round, so the stored version equals the round number when
    // the next round starts.
    std::string v = std::to_string(round);
    int statuses[2] = {0, 0};
    // Each thread writes its own array element, and both are joined before the values are read.
    std::thread t1([&] { statuses[0] = call(s, "PUT", one("x"), v).status; });
    std::thread t2([&] { statuses[1] = call(s, "PUT", one("y"), v).status; });
    t1.join();
    t2.join();
    // Either thread may win, so the smaller and the larger status are compared: one 200 and one
    // 409 in any order.
    EXPECT_EQ(std::min(statuses[0], statuses[1]), 200) << round;
    EXPECT_EQ(std::max(statuses[0], statuses[1]), 409) << round;
  }
}

}  // namespace
}  // namespace qv::quick
