#include "qv/cli/sessions/list.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/agents.h"
#include "base/wire/clients.h"
#include "base/wire/list_bound.h"
#include "base/wire/sessions.h"
#include "base/wire/tunnel.h"
#include "base/wire/version.h"
#include "qv/account/auth.h"
#include "qv/account/control.h"
#include "qv/cli/account/machines.h"
#include "qv/cli/client.h"
#include "qv/cli/sessions/common.h"
#include "qv/cli/sessions/rattach.h"

namespace qv::cli {
namespace {

namespace routes = base::wire::routes;

// A row of GET /api/clients as the share writes it.
struct ClientAnswer {
  std::string id, session, client;
  int64_t since = 0;
  std::string address, device, userAgent, deviceId;
};

}  // namespace
}  // namespace qv::cli

template <>
struct base::records::Decl<qv::cli::ClientAnswer> {
  using R = qv::cli::ClientAnswer;
  static constexpr auto fields =
      base::wire::connected_client_fields<base::wire::ConnectedClientNamesOf<R>>();
};

namespace qv::cli {

using json = nlohmann::json;

namespace {

// The text and spaces up to the width in characters, at least one space.
std::string pad(const std::string& s, size_t width) {
  size_t n = base::runes::count(s);
  return s + std::string(n < width ? width - n : 1, ' ');
}

std::string clean(const std::string& s) {
  return base::runes::printable(s);
}

std::string muxOf(const state::Agent& share) {
  json v;
  if (!api(share, routes::version.method, std::string(routes::version.path), &v)) return {};
  auto version = base::records::read<base::wire::VersionReplyOf<base::wire::VersionClient>>(v);
  return version ? version->mux : std::string();
}

std::vector<ClientRow> rowsOf(const state::Agent& share, const std::string& mux) {
  json answer;
  std::vector<ClientRow> rows;
  if (!api(share, routes::clients.method, std::string(routes::clients.path), &answer) ||
      !answer.is_array())
    return rows;
  for (const auto& j : answer) {
    if (rows.size() == base::wire::kRunningListMax) break;
    auto c = base::records::read<ClientAnswer>(j, {.floats_as_integers = true});
    if (!c) continue;
    rows.push_back({c->id, c->session, c->client, c->since, c->address, c->device, c->userAgent,
                    mux == "none" ? std::string() : mux});
  }
  return rows;
}

}  // namespace

std::string liveTunnelWarning(const state::Agent& share) {
  json t;
  if (!api(share, routes::tunnel.method, std::string(routes::tunnel.path), &t)) return {};
  auto tunnel = base::records::read<base::wire::TunnelState>(t);
  std::string s = tunnel ? tunnel->state : "";
  if (s.empty() || s == "off" || s == "up") return {};
  if (s == "unreachable")
    return fmt::format(
        "tunnel unreachable -- {} does not answer from outside; qv restart for a new one",
        share.url);
  return "tunnel down -- reconnecting";
}

std::string plural(int64_t n, const std::string& word) {
  return n == 1 ? "1 " + word : fmt::format("{} {}s", n, word);
}

std::string deviceLabel(const ClientRow& r) {
  return clean(r.device.empty() ? summarise(r.userAgent) : r.device);
}

std::vector<ClientRow> fetchRows(const state::Agent& share) {
  return rowsOf(share, muxOf(share));
}

Sessions fetchSessions(const state::Agent& share) {
  Sessions out;
  out.mux = muxOf(share);
  json agents;
  auto sessions = apiValue(share, routes::sessions.method, std::string(routes::sessions.path));
  if (!sessions)
    out.refused = sessions.error().text();
  else if (!sessions->is_array())
    out.refused = "the answer is not a list of sessions";
  else
    for (const auto& s : *sessions) {
      if (out.list.size() == base::wire::kRunningListMax) {
        out.beyond = sessions->size() - out.list.size();
        break;
      }
      auto info = base::records::read<base::wire::SessionInfo>(s, {.floats_as_integers = true});
      if (!info) continue;
      out.list.push_back(
          {info->name, info->windows, info->created, info->currentWindow, info->agents, {}, 0});
    }
  std::vector<ClientRow> rows = rowsOf(share, out.mux);
  if (api(share, routes::agents.method, std::string(routes::agents.path), &agents))
    if (auto got =
            base::records::read<base::wire::AgentSessions>(agents, {.floats_as_integers = true}))
      for (const auto& a : got->sessions)
        for (auto& s : out.list)
          if (s.name == a.name) s.TeamEnded = a.teamEnded;
  if (out.mux == "none") out.list.clear();
  for (const auto& r : rows) {
    auto it = std::find_if(out.list.begin(), out.list.end(),
                           [&](const MuxSession& s) { return s.name == r.session; });
    if (it == out.list.end()) {
      if (out.list.size() == base::wire::kRunningListMax) continue;
      out.list.push_back({r.session});
      it = out.list.end() - 1;
    }
    it->Devices.push_back(r);
  }
  for (auto& s : out.list)
    std::stable_sort(s.Devices.begin(), s.Devices.end(),
                     [](const ClientRow& a, const ClientRow& b) { return a.since < b.since; });
  std::stable_partition(out.list.begin(), out.list.end(),
                        [&](const MuxSession& s) { return s.name == share.session; });
  return out;
}

std::vector<TableLine> linesOf(const std::vector<MuxSession>& sessions) {
  std::vector<TableLine> out;
  for (size_t i = 0; i < sessions.size(); ++i) {
    out.push_back({static_cast<int>(i), -1});
    for (size_t d = 0; d < sessions[i].Devices.size(); ++d)
      out.push_back({static_cast<int>(i), static_cast<int>(d)});
  }
  return out;
}

std::string renderSessions(const std::vector<MuxSession>& sessions, int cursor,
                           const std::string& shared, const std::string& mux, bool interactive,
                           const Palette& c, int64_t nowMs) {
  if (sessions.empty()) {
    std::string out = fmt::format("\n  {}No sessions running.{}\n", c.dim, c.reset);
    if (interactive)
      out += fmt::format("\n  {}enter start {} here   q quit{}\n", c.dim, clean(shared), c.reset);
    return out;
  }
  std::vector<std::string> lines = {""};
  lines.push_back(fmt::format("  {}  {}{}{}{}{}WINDOW{}", c.dim, pad("SESSION", 26),
                              pad("WINDOWS", 9), pad("AGENTS", 8), pad("DEVICES", 9), pad("UP", 6),
                              c.reset));
  auto all = linesOf(sessions);
  for (size_t i = 0; i < all.size(); ++i) {
    bool on = interactive && static_cast<int>(i) == cursor;
    std::string mark = on ? fmt::format("{}\u276f{} ", c.cyan, c.reset) : "  ";
    const MuxSession& s = sessions[all[i].session];
    auto bold = [&](const std::string& text) {
      return on ? fmt::format("{}{}{}", c.bold, text, c.reset) : text;
    };
    if (all[i].device < 0) {
      std::string l = mark;
      l += s.name == shared ? fmt::format("{}*{}", c.cyan, c.reset) : " ";
      l += " " + bold(pad(clean(s.name), 26));
      l += s.windows == 0 ? std::string(9, ' ') : pad(std::to_string(s.windows), 9);
      l += s.agents > 0 ? fmt::format("{}{}{}", c.green, pad(std::to_string(s.agents), 8), c.reset)
                        : std::string(8, ' ');
      l += !s.Devices.empty()
               ? fmt::format("{}{}{}", c.green, pad(std::to_string(s.Devices.size()), 9), c.reset)
               : fmt::format("{}{}{}", c.dim, pad("0", 9), c.reset);
      l += s.created > 0 ? pad(since(s.created * 1000, nowMs), 6) : std::string(6, ' ');
      std::string window = clean(s.currentWindow);
      if (base::runes::count(window) > 24)
        window = std::string(base::runes::prefix(window, 23)) + "\u2026";
      if (s.TeamEnded > 0)
        window = pad(window, 25) + fmt::format("{}team ended{}", c.yellow, c.reset);
      l += window;
      while (!l.empty() && l.back() == ' ') l.pop_back();
      lines.push_back(l);
    } else {
      const ClientRow& r = s.Devices[all[i].device];
      lines.push_back(fmt::format("{}    {}\u2514 {}{}        {}{}{}{}{}", mark, c.dim, c.reset,
                                  bold(pad(deviceLabel(r), 26)),
                                  pad(r.address.empty() ? "\u2014" : clean(r.address), 18), c.dim,
                                  pad(since(r.since, nowMs), 6), clean(r.id), c.reset));
    }
  }
  lines.push_back("");
  if (interactive) {
    lines.push_back(fmt::format(
        "  {}{}{}", c.dim,
        mux == "none" ? "\u2191\u2193/jk move   d disconnect   q quit      (no multiplexer: "
                        "nothing to attach to)"
                      : "\u2191\u2193/jk move   enter attach (Ctrl-b d leaves)   d disconnect   "
                        "q quit",
        c.reset));
    lines.push_back(fmt::format(
        "  {}* the session qv is sharing \u00b7 d on a session disconnects all of its devices{}",
        c.dim, c.reset));
    lines.push_back("");
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out + "\n";
}

std::string renderSessions(const Sessions& sessions, int cursor, const std::string& shared,
                           bool interactive, const Palette& c, int64_t nowMs) {
  std::string note;
  if (!sessions.refused.empty())
    note = fmt::format("\n  {}Could not read the share's sessions: {}{}\n", c.red,
                       clean(sessions.refused), c.reset);
  else if (sessions.beyond > 0)
    note = fmt::format("\n  {}The share lists {} sessions; the first {} are shown.{}\n", c.yellow,
                       sessions.list.size() + sessions.beyond, sessions.list.size(), c.reset);
  if (!sessions.refused.empty() && sessions.list.empty()) return note;
  return note + renderSessions(sessions.list, cursor, shared, sessions.mux, interactive, c, nowMs);
}

std::string renderRows(const std::vector<ClientRow>& rows, const Palette& c, int64_t nowMs) {
  if (rows.empty()) return fmt::format("\n  {}No terminals connected.{}\n", c.dim, c.reset);
  std::string out = "\n";
  out += fmt::format("  {}{}{}{}{}{}FROM{}\n", c.dim, pad("ID", 10), pad("SESSION", 20),
                     pad("DEVICE", 26), pad("MUX", 8), pad("UP", 6), c.reset);
  for (const auto& r : rows) {
    std::string mux = r.Mux.empty() ? fmt::format("{}{}{}", c.dim, pad("none", 8), c.reset)
                                    : fmt::format("{}{}{}", c.green, pad(clean(r.Mux), 8), c.reset);
    out += fmt::format("  {}{}{}{}{}{}{}{}\n", pad(clean(r.id), 10), pad(clean(r.session), 20),
                       pad(deviceLabel(r), 26), mux, pad(since(r.since, nowMs), 6), c.dim,
                       r.address.empty() ? "\u2014" : clean(r.address), c.reset);
  }
  return out + "\n";
}

std::vector<OtherRow> otherMachines() {
  std::vector<OtherRow> out;
  if (!account::Read()) return out;
  std::string here = hereSlug();
  auto machines = account::Machines();
  if (!machines) {
    out.push_back({.note = "Could not read the account's machines: " + machines.error().text()});
    return out;
  }
  // Rows past the bound are counted, not kept.
  const size_t bound = base::wire::kRunningListMax;
  size_t machinesLeft = machines->beyond, sessionsLeft = machines->beyondSessions;
  for (const auto& m : machines->machines) {
    if (!here.empty() && m.slug == here) continue;
    if (m.online) sessionsLeft += m.sessionsBeyond;
    if (out.size() >= bound) {
      ++machinesLeft;
      if (m.online) sessionsLeft += m.sessions.size();
      continue;
    }
    out.push_back({m.slug, m.name, "", 0, 0, m.online, m.seen});
    if (!m.online) continue;
    for (const auto& s : m.sessions) {
      if (out.size() >= bound) {
        ++sessionsLeft;
        continue;
      }
      out.push_back({m.slug, m.name, s.name, s.windows, s.attached, false, 0});
    }
  }
  if (machinesLeft > 0 || sessionsLeft > 0)
    out.push_back({.note = fmt::format("Not shown: {}, {} (qv machines lists every machine)",
                                       plural(static_cast<int64_t>(machinesLeft), "machine"),
                                       plural(static_cast<int64_t>(sessionsLeft), "session"))});
  return out;
}

std::string renderOthers(const std::vector<OtherRow>& others, int cursor, const Palette& c) {
  if (others.empty()) return {};
  std::string out = fmt::format("\n  {}OTHER MACHINES{}\n", c.dim, c.reset);
  int at = 0;
  bool rows = false;
  for (const auto& o : others) {
    if (!o.note.empty()) {
      out += fmt::format("  {}{}{}\n", c.yellow, clean(o.note), c.reset);
      continue;
    }
    rows = true;
    if (o.session.empty()) {
      out += fmt::format("  {}{}{}", c.bold, clean(o.machine), c.reset);
      if (!o.online)
        out += fmt::format("{}  offline{}{}", c.dim,
                           o.seen > 0 ? ", last seen " + since(o.seen) + " ago" : std::string(),
                           c.reset);
      out += "\n";
      continue;
    }
    bool on = at++ == cursor;
    std::string mark = on ? fmt::format("{}\u276f{} ", c.cyan, c.reset) : "  ";
    std::string name = pad(clean(o.session), 24);
    out += fmt::format("{}  {}{}{}", mark, on ? fmt::format("{}{}{}", c.bold, name, c.reset) : name,
                       c.dim, pad(plural(o.windows, "window"), 12));
    if (o.attached > 0) out += fmt::format("{} on it", o.attached);
    out += fmt::format("{}\n", c.reset);
  }
  if (rows)
    out += fmt::format("\n  {}qv attach <machine>/<session>, or enter on one; ~. leaves{}\n", c.dim,
                       c.reset);
  return out;
}

}  // namespace qv::cli
