#include "qv/agent/route_table.h"

#include <gtest/gtest.h>

namespace qv::agent {
namespace {

constexpr size_t KiB = 1024;

std::shared_ptr<api::Routes> none() {
  return std::make_shared<api::RoutesFunc>(
      [](api::ResponseWriter&, api::Request&) { return false; });
}

api::Request request(std::string method, std::string path) {
  api::Request r;
  r.method = std::move(method);
  r.path = path;
  r.escaped_path = std::move(path);
  return r;
}

// Every service wired, so that every row may answer.
ProxyOptions wired() {
  ProxyOptions o;
  for (auto* slot :
       {&o.Admin,    &o.Agents, &o.Metrics, &o.Docs,    &o.Chat,  &o.Orch,     &o.Usage,
        &o.History,  &o.Files,  &o.Quick,   &o.Actions, &o.Ptys,  &o.Settings, &o.Elsewhere,
        &o.Machines, &o.Avatar, &o.Upload,  &o.Awake,   &o.Relay, &o.Route})
    *slot = none();
  return o;
}

TEST(RouteTable, BodyLimitsAndStreamsByRoute) {
  Proxy p(wired());
  struct Case {
    std::string method, path;
    size_t body;
    bool stream;
    bool streamBody = false;
  };
  const Case cases[] = {
      {"GET", "/api/agents/stream", 64 * KiB, true},
      {"GET", "/api/chat/stream", 64 * KiB, true},
      {"GET", "/api/metrics/stream", 64 * KiB, true},
      {"GET", "/api/docs/vault/stream", 64 * KiB, true},
      {"POST", "/api/chat/send", 256 * KiB, false},
      {"POST", "/api/orch/workers", 256 * KiB, false},
      {"POST", "/api/orch/workers/%5/send", 2'162'688, false},
      {"POST", "/api/orch/adopt", 64 * KiB, false},
      {"POST", "/api/ptys/clean", 256 * KiB, false},
      {"POST", "/api/docs/vault/http", 7'056'042, false},
      {"PUT", "/api/docs/notes/a.md", 1024 * KiB + 64 * KiB, false},
      {"POST", "/api/upload", 500 * 1024 * KiB, false, true},
      {"GET", "/api/uploads/file", 64 * KiB, false},
      {"POST", "/api/mint", 4 * KiB, false},
      {"PUT", "/api/quick", 1024 * KiB, false},
      {"GET", "/api/avatar", 64 * KiB, false},
      {"POST", "/api/hook", 64 * KiB, false},
      {"GET", "/api/version", 64 * KiB, false},
      {"GET", "/", 64 * KiB, false},
      {"POST", "/login", 64 * KiB, false},
  };
  for (const auto& c : cases) {
    auto t = p.Traits(request(c.method, c.path), true);
    EXPECT_EQ(t.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(t.stream, c.stream) << c.method << " " << c.path;
    EXPECT_EQ(t.streamBody, c.streamBody) << c.method << " " << c.path;
  }
}

TEST(RouteTable, RowsAreGroupedByPhaseAndAnswerSomething) {
  Phase last = Phase::Open;
  for (const auto& row : RouteTable()) {
    EXPECT_GE(static_cast<int>(row.phase), static_cast<int>(last)) << "a row out of its phase";
    last = row.phase;
    int answers = (row.service != nullptr) + (row.own != nullptr) + (row.named != nullptr) +
                  (row.answer != nullptr);
    EXPECT_EQ(answers, 1) << "a row has one answer";
    // A handler given a name needs a pattern that captures one.
    if (row.named) {
      EXPECT_EQ(row.path.kind, RoutePath::Kind::Pattern);
    }
  }
  // The walk ends with a row that answers everything.
  const auto& end = RouteTable().back();
  EXPECT_EQ(end.path.kind, RoutePath::Kind::Any);
  EXPECT_TRUE(end.Final());
}

}  // namespace
}  // namespace qv::agent
