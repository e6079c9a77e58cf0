// The session list of `qv ls` and `qv exit`: this machine's sessions with the
// terminals connected to each, and the sessions of the account's other
// machines. Names that come from the share's clients (device names), the
// multiplexer or the control plane reach the terminal only through
// base::runes::printable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/cli/out.h"
#include "qv/state/state.h"

namespace qv::cli {

// One connected terminal as /api/clients lists it; `Mux` is the share's
// multiplexer ("" without one).
struct ClientRow {
  std::string id, session, client;
  int64_t since = 0;
  std::string address, device, userAgent;
  std::string Mux;
};

// One session as /api/sessions lists it, with its terminals and the count of
// ended teams from /api/agents.
struct MuxSession {
  std::string name;
  int64_t windows = 0;
  int64_t created = 0;  // Unix seconds
  std::string currentWindow;
  int64_t agents = 0;
  std::vector<ClientRow> Devices;
  int64_t TeamEnded = 0;
};

// One row of the other machines: the machine's own (session empty, with
// online and seen), one of its sessions, or a note in their place (`note`
// set: the list could not be read, or the rows beyond the bound).
struct OtherRow {
  std::string slug, machine, session;
  int64_t windows = 0, attached = 0;
  bool online = false;
  int64_t seen = 0;  // Unix milliseconds
  std::string note;
};

// One printed line of the sessions table: a session's own (device -1) or
// one of its terminals.
struct TableLine {
  int session = 0;
  int device = -1;
};

// The sessions, at most base::wire::kRunningListMax of them: `beyond` counts
// those the share listed past the bound, `refused` says why its list could
// not be read (too large an answer, no answer, no list).
struct Sessions {
  std::vector<MuxSession> list;
  std::string mux;
  std::string refused;
  size_t beyond = 0;
};

// The tunnel's trouble in words ("" while it is up, off or unknown).
std::string liveTunnelWarning(const state::Agent& share);

Sessions fetchSessions(const state::Agent& share);
std::vector<ClientRow> fetchRows(const state::Agent& share);
std::vector<TableLine> linesOf(const std::vector<MuxSession>& sessions);

// "1 window", "0 windows".
std::string plural(int64_t n, const std::string& word);
// The terminal's device name: what it gave, else a few words for its browser.
std::string deviceLabel(const ClientRow& r);

std::string renderSessions(const std::vector<MuxSession>& sessions, int cursor,
                           const std::string& shared, const std::string& mux, bool interactive,
                           const Palette& c, int64_t nowMs);
// The same table, after what keeps the list from being whole: the refusal in
// place of "No sessions running.", and how many sessions are not shown.
std::string renderSessions(const Sessions& sessions, int cursor, const std::string& shared,
                           bool interactive, const Palette& c, int64_t nowMs);
std::string renderRows(const std::vector<ClientRow>& rows, const Palette& c, int64_t nowMs);

// The account's other machines and, for the online ones, their sessions,
// at most base::wire::kRunningListMax rows, then a note of the machines and
// sessions left out; empty when not signed in; a list that could not be
// read is a note saying why.
std::vector<OtherRow> otherMachines();
// `cursor` counts the session rows only (-1: none).
std::string renderOthers(const std::vector<OtherRow>& others, int cursor, const Palette& c);

}  // namespace qv::cli
