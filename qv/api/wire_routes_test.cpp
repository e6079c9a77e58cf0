#include "qv/api/wire_routes.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::api {
namespace {

struct NoteAsk {
  std::string text;
};

}  // namespace
}  // namespace qv::api

template <>
struct base::records::Decl<qv::api::NoteAsk> {
  using R = qv::api::NoteAsk;
  static constexpr std::string_view name = "NoteAsk";
  static constexpr auto fields = std::tuple{required("text", &R::text)};
};

namespace qv::api {
namespace {

using base::wire::NoAnswer;
using base::wire::NoAsk;
using base::wire::Route;

constexpr Route<NoAsk, NoAnswer> kList{"GET", "/t/notes", "t"};
constexpr Route<NoteAsk, NoAnswer> kAdd{"POST", "/t/notes", "t"};
constexpr Route<NoteAsk, NoAnswer> kPut{"PUT", "/t/notes/{id}", "t"};
constexpr Route<NoAsk, NoAnswer> kGone{"DELETE", "/t/notes/{id}", "t"};

struct Asked {
  bool handled = false;
  int status = 0;
  std::string allow, body;
};

// The four routes, answered with what each handler was handed.
Asked ask(const std::string& method, const std::string& path, const std::string& body = "",
          const ServeHow& how = {}) {
  Request r;
  r.method = method;
  r.path = path;
  r.body = body;
  BufferedWriter w;
  const bool handled = Serve(
      w, r, how, on(kList, [](ResponseWriter& w, Request&) { text(w, 200, "list"); }),
      on(kAdd,
         [](ResponseWriter& w, Request&, const NoteAsk& a) { text(w, 201, "add " + a.text); }),
      on(kPut, [](ResponseWriter& w, Request&, const PathParams& p,
                  const NoteAsk& a) { text(w, 200, "put " + p.get("id") + " " + a.text); }),
      // A handler that leaves a request to the next rows of the share.
      on(kGone, [](ResponseWriter&, Request&, const PathParams& p) { return p.get("id") != "x"; }));
  return {handled, w.status(), w.headers().get("allow"), w.body()};
}

TEST(WireRoutes, EachRowTakesItsMethodAndPathAndIsHandedItsAsk) {
  struct Case {
    std::string method, path, body;
    bool handled;
    int status;
    std::string allow, answer;
  };
  const Case cases[] = {
      {"GET", "/t/notes", "", true, 200, "", "list"},
      {"POST", "/t/notes", R"({"text":"hi"})", true, 201, "", "add hi"},
      {"PUT", "/t/notes/7", R"({"text":"yo"})", true, 200, "", "put 7 yo"},
      {"DELETE", "/t/notes/7", "", true, 200, "", ""},
      // A path no row has is the share's next rows' to answer.
      {"GET", "/t/note", "", false, 200, "", ""},
      {"GET", "/t/notes/", "", false, 200, "", ""},
      {"GET", "/t/notes/7/more", "", false, 200, "", ""},
      // A method no row of the path takes: 405 with the methods that are.
      {"DELETE", "/t/notes", "", true, 405, "GET, POST", R"({"error":"method not allowed"})"},
      {"GET", "/t/notes/7", "", true, 405, "PUT, DELETE", R"({"error":"method not allowed"})"},
      // An ask the body does not hold, strictly.
      {"POST", "/t/notes", "", true, 400, "", R"({"error":"bad request body"})"},
      {"POST", "/t/notes", R"({"text":3})", true, 400, "", R"({"error":"bad request body"})"},
      {"POST", "/t/notes", "{}", true, 400, "", R"({"error":"bad request body"})"},
      // A handler that declines.
      {"DELETE", "/t/notes/x", "", false, 200, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    Asked a = ask(c.method, c.path, c.body);
    EXPECT_EQ(a.handled, c.handled);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.allow, c.allow);
    if (c.answer.starts_with("{")) {
      EXPECT_EQ(a.body, c.answer + "\n");
    } else {
      EXPECT_EQ(a.body, c.answer);
    }
  }
}

TEST(WireRoutes, AServiceSaysHowItRefusesAndReadsItsAsk) {
  int admitted = 0;
  const ServeHow how{
      .admit =
          [&](ResponseWriter& w, const Request& r) {
            ++admitted;
            if (r.body != "no") return true;
            text(w, 403, "read-only");
            return false;
          },
      .miss = [](ResponseWriter& w, const RouteLookup& m) { text(w, 405, "only " + m.allow); },
      .body =
          [](const Request& r) {
            return r.body == "bad" ? nlohmann::json() : nlohmann::json{{"text", r.body + "!"}};
          },
      .refuse = [](ResponseWriter& w, const Request&) { text(w, 400, "want text"); },
  };
  EXPECT_EQ(ask("POST", "/t/notes", "plain", how).body, "add plain!");
  EXPECT_EQ(ask("POST", "/t/notes", "bad", how).body, "want text");
  EXPECT_EQ(ask("PATCH", "/t/notes", "", how).body, "only GET, POST");
  // Refused before its method is looked at; a path none has is not asked.
  Asked refused = ask("PATCH", "/t/notes", "no", how);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "read-only");
  admitted = 0;
  EXPECT_FALSE(ask("GET", "/elsewhere", "", how).handled);
  EXPECT_EQ(admitted, 0);
}

TEST(WireRoutes, ALooseAskIsItsDefaultAndAChecksBeforeTheAskRefuses) {
  const ServeHow how{
      .before_ask =
          [](ResponseWriter& w, const Request& r) {
            if (r.body.size() <= 16) return true;
            text(w, 413, "too large");
            return false;
          },
  };
  auto serve = [&](const std::string& method, const std::string& body) {
    Request r;
    r.method = method;
    r.path = "/t/notes";
    r.body = body;
    BufferedWriter w;
    Serve(w, r, how, on(kList, [](ResponseWriter& w, Request&) { text(w, 200, "list"); }),
          on_loose(kAdd, [](ResponseWriter& w, Request&, const NoteAsk& a) {
            text(w, 200, "[" + a.text + "]");
          }));
    return std::to_string(w.status()) + " " + w.body();
  };
  EXPECT_EQ(serve("POST", R"({"text":"hi"})"), "200 [hi]");
  EXPECT_EQ(serve("POST", R"({"text":3})"), "200 []");
  EXPECT_EQ(serve("POST", "not json"), "200 []");
  EXPECT_EQ(serve("POST", R"({"text":"a longer one"})"), "413 too large");
  // A route with no ask is not asked.
  EXPECT_EQ(serve("GET", std::string(40, ' ')), "200 list");
}

}  // namespace
}  // namespace qv::api
