// Adapting the watcher's commands, listings and hook events to psmux.
#include "qv/watch/psmux.h"

#include <algorithm>

#include "base/utf8_text.h"
#include "qv/mux/exec.h"
#include "qv/mux/panes.h"
#include "qv/watch/hook_intake.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

using namespace std::chrono_literals;

namespace {

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each character of an argument that begins with "-" as an argument of its own.
void splitDash(std::vector<std::string>& out, const std::string& arg) {
  if (!arg.starts_with("-")) {
    out.push_back(arg);
    return;
  }
  size_t i = 0;
  while (i < arg.size()) {
    // Whole UTF-8 characters, so that typed text stays text.
    size_t n = 1;
    auto c = static_cast<unsigned char>(arg[i]);
    if (c >= 0xf0)
      n = 4;
    else if (c >= 0xe0)
      n = 3;
    else if (c >= 0xc0)
      n = 2;
    n = std::min(n, arg.size() - i);
    out.push_back(arg.substr(i, n));
    i += n;
  }
}

}  // namespace

std::vector<std::string> PsmuxArgs(const std::vector<std::string>& args) {
  if (args.empty()) return args;
  std::vector<std::string> out;
  out.reserve(args.size() + 4);
  out.push_back(args[0]);
  if (args[0] == "send-keys" || args[0] == "send") {
    bool after = false;
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (after) {
        splitDash(out, a);
      } else if (a == "--") {
        after = true;
      } else if ((a == "-t" || a == "-N") && i + 1 < args.size()) {
        out.push_back(a);
        out.push_back(a == "-t" ? mux::PsmuxTarget(args[i + 1]) : args[i + 1]);
        ++i;
      } else {
        out.push_back(a);
      }
    }
    return out;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const bool target = args[i - 1] == "-t";
    out.push_back(target ? mux::PsmuxTarget(args[i]) : args[i]);
  }
  return out;
}

base::Result<std::string> ExecPsmux::Run(const mux::Context& ctx,
                                         const std::vector<std::string>& args) {
  return ExecTmux::Run(ctx, PsmuxArgs(args));
}

base::Result<std::string> ExecPsmux::RunInput(const mux::Context& ctx,
                                              const std::vector<std::string>& args,
                                              const std::string& input) {
  return ExecTmux::RunInput(ctx, PsmuxArgs(args), input);
}

std::string psmuxPaneFormat() {
  return "#{server_pid}" + std::string(kPsmuxSep) + paneFormat(false);
}

std::pair<std::vector<ListedPane>, std::map<std::string, std::string>> parsePsmuxPanes(
    std::string_view text) {
  std::vector<std::string> order;
  std::map<std::string, std::string> rests;
  for (std::string line : mux::lines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t cut = line.find(kPsmuxSep);
    if (cut == std::string::npos || cut == 0) continue;
    std::string server = line.substr(0, cut);
    auto [it, fresh] = rests.try_emplace(server);
    if (fresh) order.push_back(server);
    if (!it->second.empty()) it->second += '\n';
    it->second += line.substr(cut + kPsmuxSep.size());
  }
  std::vector<ListedPane> rows;
  std::map<std::string, std::string> servers;
  for (const auto& server : order) {
    for (auto& r : parsePanes(rests[server])) {
      servers[server] = r.session;
      r.id = r.session + ":" + r.id;
      r.command = psmuxCommand(r.command);
      r.tty.clear();
      r.group.clear();
      rows.push_back(std::move(r));
    }
  }
  return {std::move(rows), std::move(servers)};
}

std::string psmuxCommand(std::string_view command) {
  auto trimQuotes = [](std::string s) {
    while (!s.empty() && s.front() == '"') s.erase(0, 1);
    while (!s.empty() && s.back() == '"') s.pop_back();
    return s;
  };
  std::string s = trimQuotes(mux::trim(command));
  if (size_t exe = base::ascii_lower(s).find(".exe"); exe != std::string::npos) {
    s.resize(exe);
  } else if (size_t space = s.find_first_of(" \t\r\n"); space != std::string::npos) {
    s.resize(space);
  }
  if (size_t slash = s.find_last_of("/\\"); slash != std::string::npos) s.erase(0, slash + 1);
  return trimQuotes(s);
}

std::string psmuxServer(std::string_view socket) {
  size_t at = socket.find("/psmux-");
  if (at == std::string_view::npos) return {};
  std::string_view rest = socket.substr(at + 7);
  rest = rest.substr(0, rest.find('/'));
  return digits(rest) ? std::string(rest) : std::string();
}

void HookIntake::psmuxServers(const Locked& l, std::map<std::string, std::string> servers) {
  psmuxServers_(l) = std::move(servers);
}

std::string HookIntake::psmuxPane(const std::string& socket, const std::string& pane) {
  if (pane.find(':') != std::string::npos) return pane;
  const std::string server = psmuxServer(socket);
  if (server.empty()) return {};
  {
    Hold l(book_.lock());
    if (auto& m = psmuxServers_(l); m)
      if (auto it = m->find(server); it != m->end()) return it->second + ":" + pane;
  }
  auto listing = book_.tmux()->Run(
      mux::Context::WithTimeout(2s),
      {"list-panes", "-a", "-F", "#{server_pid}" + std::string(kPsmuxSep) + "#{session_name}"});
  if (!listing) return {};
  Hold l(book_.lock());
  auto& m = psmuxServers_(l);
  if (!m) m.emplace();
  for (const auto& line : mux::lines(*listing)) {
    std::string t = mux::trim(line);
    size_t cut = t.find(kPsmuxSep);
    if (cut == std::string::npos) continue;
    std::string id = t.substr(0, cut), session = t.substr(cut + kPsmuxSep.size());
    if (!id.empty() && !session.empty()) (*m)[id] = session;
  }
  auto it = m->find(server);
  return it == m->end() ? std::string() : it->second + ":" + pane;
}

}  // namespace qv::watch
