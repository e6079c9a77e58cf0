#include "qv/agent/route_table.h"

#include <gtest/gtest.h>

#include <tuple>

#include "base/wire/routes.h"

namespace qv::agent {
namespace {

constexpr size_t KiB = 1024;

// A service that declines everything and says whether its requests block.
class Fake : public api::Routes {
 public:
  explicit Fake(bool blocks) : blocks_(blocks) {}
  bool ServeHTTP(api::ResponseWriter&, api::Request&) override { return false; }
  bool Blocks(const api::Request&) const override { return blocks_; }

 private:
  bool blocks_;
};

api::Request request(std::string method, std::string path) {
  api::Request r;
  r.method = std::move(method);
  r.path = path;
  r.escaped_path = std::move(path);
  return r;
}

using Slot = std::shared_ptr<api::Routes> ProxyOptions::*;
using OwnSlot = Handler ProxyOptions::Own::*;

// The services by name.
constexpr std::pair<Slot, const char*> kServices[] = {
    {&ProxyOptions::Admin, "Admin"},         {&ProxyOptions::Restore, "Restore"},
    {&ProxyOptions::Agents, "Agents"},       {&ProxyOptions::Metrics, "Metrics"},
    {&ProxyOptions::Docs, "Docs"},           {&ProxyOptions::Chat, "Chat"},
    {&ProxyOptions::Orch, "Orch"},           {&ProxyOptions::Usage, "Usage"},
    {&ProxyOptions::History, "History"},     {&ProxyOptions::Files, "Files"},
    {&ProxyOptions::Quick, "Quick"},         {&ProxyOptions::Actions, "Actions"},
    {&ProxyOptions::Ptys, "Ptys"},           {&ProxyOptions::Settings, "Settings"},
    {&ProxyOptions::Elsewhere, "Elsewhere"}, {&ProxyOptions::Machines, "Machines"},
    {&ProxyOptions::Avatar, "Avatar"},       {&ProxyOptions::Upload, "Upload"},
    {&ProxyOptions::Awake, "Awake"},         {&ProxyOptions::Relay, "Relay"},
    {&ProxyOptions::Route, "Route"},
};

// The share's own handlers by name.
constexpr std::pair<OwnSlot, const char*> kOwn[] = {
    {&ProxyOptions::Own::Handover, "Handover"},
    {&ProxyOptions::Own::Panes, "Panes"},
    {&ProxyOptions::Own::PaneHistory, "PaneHistory"},
    {&ProxyOptions::Own::View, "View"},
    {&ProxyOptions::Own::WhatsNew, "WhatsNew"},
    {&ProxyOptions::Own::DiagSocket, "DiagSocket"},
    {&ProxyOptions::Own::Socket, "Socket"},
    {&ProxyOptions::Own::Token, "Token"},
    {&ProxyOptions::Own::Clients, "Clients"},
    {&ProxyOptions::Own::Windows, "Windows"},
    {&ProxyOptions::Own::Version, "Version"},
    {&ProxyOptions::Own::Action, "Action"},
    {&ProxyOptions::Own::ClosePreview, "ClosePreview"},
    {&ProxyOptions::Own::CloseWindow, "CloseWindow"},
    {&ProxyOptions::Own::NewWindow, "NewWindow"},
    {&ProxyOptions::Own::Sessions, "Sessions"},
};

// Every service and handler wired, so that every row may answer. The
// watcher's and the metrics' services never block here (as for their
// snapshots and streams), every other one always does.
ProxyOptions wired() {
  ProxyOptions o;
  for (auto [slot, name] : kServices) {
    const std::string_view n = name;
    o.*slot = std::make_shared<Fake>(n != "Agents" && n != "Metrics");
  }
  for (auto [slot, name] : kOwn) o.Own.*slot = [](api::ResponseWriter&, api::Request&) {};
  o.Own.Disconnect = [](api::ResponseWriter&, api::Request&, const std::string&) {};
  o.Own.KillSession = [](api::ResponseWriter&, api::Request&, const std::string&) {};
  return o;
}

// A row by who answers: a service's or a handler's name; the router's own
// answers by their path ("pattern" and "any" for the others).
std::string nameOf(const RouteRow& row) {
  for (auto [slot, name] : kServices)
    if (row.service == slot) return name;
  for (auto [slot, name] : kOwn)
    if (row.own == slot) return name;
  if (row.named) return "named";
  switch (row.path.kind) {
    case RoutePath::Kind::Exact:
    case RoutePath::Kind::Prefix:
      return std::string(row.path.first);
    case RoutePath::Kind::Pattern:
      return "pattern";
    case RoutePath::Kind::Any:
      return "any";
  }
  return "?";
}

// The first row of the walk that takes the request.
std::string firstRow(const api::Request& r) {
  std::string captured;
  for (const auto& row : RouteTable())
    if ((row.method.empty() || row.method == r.method) && row.path.Matches(r, captured))
      return nameOf(row);
  return "none";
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

// Each request reaches its own row first, and blocks only when that row (or
// a row after it that may also answer) may block: a row that took every path
// would send every route after it to the workers.
TEST(RouteTable, EachPathGoesToItsOwnRowAndBlocksOnlyByIt) {
  Proxy p(wired());
  struct Case {
    std::string method, path, row;
    bool blocks;
  };
  const std::string prompt = "/api/prompts/0123456789abcdef01234567/answer";
  const Case cases[] = {
      // Never on a worker.
      {"GET", "/healthz", "/healthz", false},
      {"GET", "/assets/app.js", "/assets/", false},
      {"GET", "/icons/claude.svg", "pattern", false},
      {"POST", "/login", "/login", false},
      {"GET", "/api/agents", "Agents", false},
      {"GET", "/api/agents/stream", "Agents", false},
      {"POST", "/api/hook", "Agents", false},
      {"GET", "/api/gates", "Agents", false},
      {"POST", prompt, "Agents", false},
      {"GET", "/api/metrics", "Metrics", false},
      {"GET", "/api/metrics/stream", "Metrics", false},
      {"GET", "/api/version", "Version", false},
      {"GET", "/api/health", "/api/health", false},
      {"GET", "/api/clients", "Clients", false},
      {"GET", "/api/tunnel", "/api/tunnel", false},
      {"GET", "/ws", "Socket", false},
      {"DELETE", "/api/clients/abc", "named", false},
      {"GET", "/", "/", false},
      {"GET", "/sessions", "/sessions", false},
      {"GET", "/s/main", "pattern", false},
      {"GET", "/manifest.json", "any", false},
      // On a worker, by their own rows.
      {"GET", "/api/docs/vault/file/a.md", "/api/docs/vault/file/", true},
      {"POST", "/api/mint", "/api/mint", true},
      {"GET", "/api/hooks", "Admin", true},
      {"POST", "/api/hooks/install", "Admin", true},
      {"GET", "/api/upgrade", "Admin", true},
      {"POST", "/api/upload", "Upload", true},
      {"POST", "/api/upload/paste", "Upload", true},
      {"GET", "/api/uploads", "Upload", true},
      {"GET", "/api/uploads/file", "Upload", true},
      {"GET", "/api/docs/notes", "Docs", true},
      {"GET", "/api/usage", "Usage", true},
      {"GET", "/api/files/read", "Files", true},
      {"GET", "/api/panes", "Panes", true},
      {"GET", "/api/windows", "Windows", true},
      {"GET", "/token", "Token", true},
      {"GET", "/vault", "/vault", true},
      {"DELETE", "/api/sessions/main", "named", true},
      {"DELETE", "/api/windows", "CloseWindow", true},
      {"POST", "/api/windows", "NewWindow", true},
  };
  for (const auto& c : cases) {
    auto r = request(c.method, c.path);
    EXPECT_EQ(firstRow(r), c.row) << c.method << " " << c.path;
    // FirstRow finds the same row, also from what it kept.
    for (int ask = 0; ask < 2; ++ask)
      EXPECT_EQ(nameOf(RouteTable()[FirstRow(r)]), c.row) << c.method << " " << c.path << ask;
    EXPECT_EQ(p.Traits(r, true).blocks, c.blocks) << c.method << " " << c.path;
  }
  // The decoded path and the path as sent are each part of what is kept.
  auto page = request("GET", "/s/main");
  page.path = "/other";
  EXPECT_EQ(nameOf(RouteTable()[FirstRow(page)]), "pattern") << "by the path as sent";
  page = request("GET", "/s/main");
  page.escaped_path = "/s/a/b";
  EXPECT_EQ(nameOf(RouteTable()[FirstRow(page)]), "any");
}

// Every route declared in base/wire reaches a row of its own, not the web
// front's files at the end of the walk: a new route whose path no row takes
// fails here rather than answering 404 from the files.
TEST(RouteTable, EveryDeclaredRouteHasARowBeforeTheFiles) {
  const size_t files = RouteTable().size() - 1;
  auto check = [&](const auto& route) {
    // Each run filled with an id, which every form of run takes.
    std::string path(route.path);
    for (size_t at; (at = path.find('{')) != std::string::npos;)
      path.replace(at, path.find('}', at) - at + 1, "0123456789abcdef01234567");
    EXPECT_LT(FirstRow(request(std::string(route.method), path)), files)
        << route.method << " " << route.path;
  };
  auto all = [&](const auto& rows) {
    std::apply([&](const auto&... r) { (check(r), ...); }, rows);
  };
  all(base::wire::routes::kAll);
  all(base::wire::routes::kUnmapped);
  all(base::wire::routes::kForms);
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
  // The walk ends with a row that answers everything; no other row takes
  // every path.
  const auto& end = RouteTable().back();
  EXPECT_EQ(end.path.kind, RoutePath::Kind::Any);
  EXPECT_TRUE(end.Final());
  for (const auto& row : RouteTable().first(RouteTable().size() - 1))
    EXPECT_NE(row.path.kind, RoutePath::Kind::Any) << nameOf(row) << " takes every path";
}

}  // namespace
}  // namespace qv::agent
