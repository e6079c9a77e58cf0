/*
 * Fills in which agent conversation each pane holds, turns snapshots into JSON and back, and
 * compares and counts them. Attach changes the snapshot in place, while WithKeys and fingerprint
 * work on a copy. Writing and fingerprinting share toJSON, so a change to the record layout
 * affects both stored text and fingerprints.
 */
#include "qv/restore/snapshot.h"

#include <cstdio>

#include "base/agents/kinds.h"
#include "base/crypto.h"
#include "qv/restore/capture.h"
#include "qv/restore/records.h"
#include "qv/restore/resume.h"

namespace qv::restore {

bool Same(const Server& a, const Server& b) {
  // A pid can be used again, so the start times decide when both are known. With one missing the
  // pid alone must do, and 0 never matches, so two empty servers are not the same.
  if (a.start != 0 && b.start != 0) return a.pid == b.pid && a.start == b.start;
  return a.pid == b.pid && a.pid != 0;
}

void Snapshot::Attach(const std::map<std::string, Agent>& agents) {
  for (auto& s : sessions)
    for (auto& w : s.windows)
      for (auto& p : w.panes) {
        auto it = agents.find(p.id);
        if (it != agents.end() && !it->second.kind.empty()) {
          // A reported agent wins over the command name, which can give only a kind and no id.
          // With neither, the pane's earlier agent stays.
          p.agent = Agent{it->second.kind, it->second.id};
        } else if (const auto* k = base::agents::byId(p.command); k && k->launch) {
          p.agent = Agent{p.command, ""};
        }
      }
}

Snapshot WithKeys(const Snapshot& in, const Keys& keys, const RecordTest& hasRecord) {
  if (keys.empty()) return in;
  RecordTest test = hasRecord ? hasRecord : RecordTest(HasRecord);
  Snapshot s = in;
  for (auto& session : s.sessions)
    for (auto& w : session.windows)
      for (auto& p : w.panes) {
        if (p.key.empty()) continue;
        // A key alone is not enough: a pane back at its shell, with no agent noted, gets no
        // conversation.
        bool runs = p.agent || (!p.command.empty() && !IsShell(p.command));
        if (!runs) continue;
        if (p.agent && !p.agent->id.empty()) continue;
        auto it = keys.find(p.key);
        if (it == keys.end() || it->second.id.empty()) continue;
        // The pane's own kind comes first, then the key's; with neither, the first resumable kind
        // that has a record of the id is taken.
        std::string kind = p.agent ? p.agent->kind : it->second.kind;
        if (kind.empty()) {
          for (const auto* k : base::agents::kinds())
            if (k->resumable() && test(Agent{std::string(k->id), it->second.id})) {
              kind = k->id;
              break;
            }
        }
        if (!kind.empty()) p.agent = Agent{kind, it->second.id};
      }
  return s;
}

ojson toJSON(const Snapshot& s) {
  return base::records::write(s);
}

base::Result<Snapshot> fromJSON(const nlohmann::json& j) {
  return base::records::read<Snapshot>(j, base::records::kStrict, "snapshot");
}

// Text that is not UTF-8 (a folder's raw bytes) is written with U+FFFD in
// its place rather than failing the whole snapshot.
std::string encode(const Snapshot& s) {
  return toJSON(s).dump(1, ' ', false, ojson::error_handler_t::replace);
}

base::Result<Snapshot> decode(std::string_view text) {
  // With exceptions turned off, bad text yields a discarded value, which the next line turns into
  // an error.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return base::fail("the snapshot is not JSON");
  return fromJSON(j);
}

// Snapshots that differ only in the fields cleared here get the same 16 hex digits; a changed
// folder or command gives others.
std::string fingerprint(const Snapshot& in) {
  Snapshot s = in;
  s.id.clear();
  s.taken = 0;
  s.first = 0;
  s.server = {};
  s.socket.clear();
  for (auto& session : s.sessions) {
    session.created = 0;
    for (auto& w : session.windows)
      for (auto& p : w.panes) {
        p.id.clear();
        p.title.clear();
        p.scrollback.clear();
      }
  }
  return base::sha256_hex(toJSON(s).dump(-1, ' ', false, ojson::error_handler_t::replace))
      .substr(0, 16);
}

int paneCount(const Session& s) {
  int n = 0;
  for (const auto& w : s.windows) n += static_cast<int>(w.panes.size());
  return n;
}

int windowCount(const Snapshot& s) {
  int n = 0;
  for (const auto& x : s.sessions) n += static_cast<int>(x.windows.size());
  return n;
}

int paneCount(const Snapshot& s) {
  int n = 0;
  for (const auto& x : s.sessions) n += paneCount(x);
  return n;
}

}  // namespace qv::restore
