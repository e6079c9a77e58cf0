#include "qv/mux/zellij.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "qv/home/home.h"
#include "qv/mux/action_table.h"

namespace qv::mux {
namespace {

constexpr std::string_view kConfig =
    "// The configuration that qv starts zellij with.\n"
    "// On a phone a modal that has taken the keyboard cannot be dismissed, and\n"
    "// zellij's first-run \"About Zellij\" popup swallows every keystroke, so both\n"
    "// notices are turned off.\n"
    "show_startup_tips false\n"
    "show_release_notes false\n";

// Each step is one zellij run: a count from a request is bounded so that it
// cannot keep the driver busy for minutes (1000 lines: 70 runs).
constexpr long long kMaxScroll = 1000;

const RE2& tabNameRe() {
  static const RE2 re(R"((?i)name:\s*(.+))");
  return re;
}

const RE2& tabRowRe() {
  static const RE2 re(R"(^(\d+)\s+(\d+)\s+(.*)$)");
  return re;
}

std::string invalid(std::string_view session) {
  return "invalid session name: " + std::string(session);
}

}  // namespace

std::string_view zellijConfigText() {
  return kConfig;
}

std::string writeZellijConfig(const std::string& dir) {
  if (!base::make_dirs(dir, 0755)) return "";
  std::string path = base::join(dir, "zellij.kdl");
  if (!base::write_file(path, kConfig, 0644)) return "";
  return path;
}

std::string writtenConfig() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] { path = writeZellijConfig(home::Dir()); });
  return path;
}

std::shared_ptr<Zellij> NewZellij() {
  const char* bin = std::getenv("QUORVEL_ZELLIJ_BIN");
  const char* config = std::getenv("QUORVEL_ZELLIJ_CONFIG");
  return std::make_shared<Zellij>(bin && *bin ? bin : "zellij",
                                  config && *config ? config : writtenConfig());
}

std::vector<Action> Zellij::Actions() const {
  std::vector<Action> out;
  for (const auto& row : ActionTable())
    if (row.zellij.step != Step::None) out.emplace_back(row.name);
  return out;
}

bool Zellij::Available() const {
  return installed(bin_);
}

std::vector<std::string> Zellij::AttachArgs(std::string_view session, std::string_view) const {
  std::vector<std::string> args;
  if (!config_.empty()) args = {"--config", config_};
  args.insert(args.end(), {"attach", "-c", std::string(session)});
  return args;
}

Output Zellij::action(const Context& ctx, std::string_view session,
                      std::vector<std::string> args) const {
  std::vector<std::string> argv = {bin_, "-s", std::string(session), "action"};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()),
              std::make_move_iterator(args.end()));
  return sh(ctx, argv);
}

base::Status Zellij::CreateSession(const Context&, std::string_view session) const {
  // zellij makes the session when the first client attaches.
  if (!ValidName(session)) return base::fail(invalid(session));
  return {};
}

bool Zellij::HasSession(const Context& ctx, std::string_view session) const {
  for (const auto& s : ListSessions(ctx))
    if (s.name == session) return true;
  return false;
}

base::Status Zellij::KillSession(const Context& ctx, std::string_view session) const {
  if (!ValidName(session)) return base::fail(invalid(session));
  sh(ctx, {bin_, "kill-session", std::string(session)});
  sh(ctx, {bin_, "delete-session", std::string(session)});
  return {};
}

int Zellij::tabCount(const Context& ctx, std::string_view session) const {
  Output o = action(ctx, session, {"query-tab-names"});
  return o.ok ? static_cast<int>(lines(o.out).size()) : 0;
}

int Zellij::clientCount(const Context& ctx, std::string_view session) const {
  Output o = action(ctx, session, {"list-clients"});
  if (!o.ok) return 0;
  auto l = lines(o.out);
  return l.size() < 2 ? 0 : static_cast<int>(l.size()) - 1;
}

std::string parseCurrentTab(std::string_view output) {
  std::string name;
  if (RE2::PartialMatch(output, tabNameRe(), &name)) return trim(name);
  auto l = lines(output);
  return l.empty() ? "" : trim(l.front());
}

std::string Zellij::currentTab(const Context& ctx, std::string_view session) const {
  Output o = action(ctx, session, {"current-tab-info"});
  return o.ok ? parseCurrentTab(o.out) : "";
}

std::vector<SessionInfo> Zellij::ListSessions(const Context& ctx) const {
  Output o = sh(ctx, {bin_, "list-sessions", "-s"});
  if (!o.ok) return {};
  std::vector<SessionInfo> rows;
  for (const auto& line : lines(o.out)) {
    SessionInfo s;
    s.name = trim(line);
    rows.push_back(std::move(s));
  }
  // One task per session, each filling its own row, so the listing keeps
  // its order.
  std::vector<std::thread> tasks;
  tasks.reserve(rows.size());
  for (auto& row : rows) {
    tasks.emplace_back([this, &ctx, &row] {
      row.windows = tabCount(ctx, row.name);
      row.attached = clientCount(ctx, row.name);
      row.currentWindow = currentTab(ctx, row.name);
    });
  }
  for (auto& t : tasks) t.join();
  return rows;
}

std::vector<WindowInfo> parseTabs(std::string_view output) {
  std::vector<WindowInfo> out;
  size_t start = output.find('\n');
  if (start == std::string_view::npos) return out;  // the header alone
  for (size_t at = start + 1; at <= output.size();) {
    size_t nl = output.find('\n', at);
    if (nl == std::string_view::npos) nl = output.size();
    std::string line = trim(output.substr(at, nl - at));
    at = nl + 1;
    std::string id, position, name;
    if (!RE2::FullMatch(line, tabRowRe(), &id, &position, &name)) continue;
    int pos = 0;
    auto [p, ec] = std::from_chars(position.data(), position.data() + position.size(), pos);
    if (ec != std::errc() || pos == INT32_MAX) continue;
    WindowInfo w;
    w.id = id;
    w.index = pos + 1;
    w.name = trim(name);
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<WindowInfo> Zellij::ListWindows(const Context& ctx, std::string_view session,
                                            std::string_view) const {
  if (!ValidName(session)) return {};
  Output o = action(ctx, session, {"list-tabs"});
  if (!o.ok) return {};
  return parseTabs(o.out);
}

void Zellij::scroll(const Context& ctx, std::string_view session, std::string_view direction,
                    long long count) const {
  const std::string dir(direction);
  long long n = std::min(count, kMaxScroll);
  for (; n >= 15 && !ctx.done(); n -= 15) action(ctx, session, {"page-scroll-" + dir});
  if (n >= 7) {
    action(ctx, session, {"half-page-scroll-" + dir});
    n -= 7;
  }
  for (; n > 0 && !ctx.done(); --n) action(ctx, session, {"scroll-" + dir});
}

base::Status Zellij::Run(const Context& ctx, std::string_view session, std::string_view act,
                         std::string_view arg, std::string_view) const {
  if (!ValidName(session)) return base::fail(invalid(session));
  const ActionRow* row = FindAction(act);
  if (!row) return {};
  const long long n = num(arg);
  switch (row->zellij.step) {
    case Step::ScrollUp:
    case Step::ScrollDown:
      scroll(ctx, session, row->zellij.step == Step::ScrollUp ? "up" : "down", n < 2 ? 1 : n);
      return {};
    case Step::Command:
    case Step::Quiet: {
      auto cmd = ActionCommand(row->zellij.words, {"", "", std::to_string(n), std::string(arg)});
      if (action(ctx, session, cmd).ok || row->zellij.step == Step::Quiet) return {};
      return base::fail("zellij " + cmd[0] + " on " + std::string(session) + " failed");
    }
    default:
      return {};
  }
}

std::optional<SessionPanes> Zellij::Panes(const Context& ctx, std::string_view session) const {
  if (!ValidName(session)) return std::nullopt;
  Output o = action(ctx, session, {"list-tabs"});
  if (!o.ok) return std::nullopt;
  SessionPanes out;
  for (const auto& w : parseTabs(o.out)) {
    PaneInfo p;
    p.Window = w.id;
    p.WindowIndex = w.index;
    p.WindowName = w.name;
    out.Panes.push_back(std::move(p));
  }
  return out;
}

base::Status Zellij::KillWindow(const Context& ctx, std::string_view session,
                                std::string_view window) const {
  if (!ValidName(session) || !ValidWindowTarget(window) || window.starts_with("@"))
    return base::fail(base::ErrorKind::NotFound, std::string(kNoSuchWindow));
  auto tabs = ListWindows(ctx, session, "");
  if (std::none_of(tabs.begin(), tabs.end(), [&](const WindowInfo& w) { return w.id == window; }))
    return base::fail(base::ErrorKind::NotFound, std::string(kNoSuchWindow));
  if (!action(ctx, session, {"close-tab-by-id", std::string(window)}).ok)
    return base::fail("this zellij cannot close a tab by id");
  return {};
}

}  // namespace qv::mux
