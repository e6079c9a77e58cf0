// agent.json: the running share as every local client finds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/error.h"

namespace qv::state {

struct Agent {
  int pid = 0;
  int tunnelPid = 0;
  int port = 0;
  // The loopback port the tunnel's child reaches the share on, apart from
  // `port` so that the share tells the tunnel's senders from this machine's;
  // a successor that takes the tunnel over listens there again. 0: none.
  int tunnelPort = 0;
  std::string token;
  std::string url;
  std::string link;
  std::string session;
  int64_t startedAt = 0;
  std::string runtime;
  std::string version;
  // Why the share runs without the tunnel its start asked for, when none
  // could start (empty otherwise, and after --no-tunnel).
  std::string tunnelNote;
};

// <home>/agent.json.
std::string Path();

// The record, or none when agent.json is missing, unreadable or not JSON.
std::optional<Agent> Read();

// Writes agent.json (owner-only: it holds the token) through a temporary
// sibling under agent.json.lock, so that concurrent writers never interleave
// and readers never see half a file.
base::Status Write(const Agent& agent);

// Under agent.json's lock, reads the record again and, when it still names
// the share `pid`, applies the change and writes it; true when written. A
// record of another share (a successor took over) is left alone.
bool Update(int pid, const std::function<void(Agent&)>& change);

// Removes agent.json; failures are ignored.
void Clear();

// What a look at agent.json finds: no share, a share that answers, or one
// whose process is there but that does not answer (stopped, busy, or
// refusing the recorded token).
enum class Presence { None, Answering, NotAnswering };
struct Found {
  Presence presence = Presence::None;
  Agent agent;  // the record, unless None
};

// The recorded share and whether it answers /api/version with 200 within
// 3 s. agent.json is removed only when its pid is not above 0, its process
// is gone, or its port refuses connections; a live share that is slow or
// refuses is kept on record, since a second share must never be started
// beside it.
Found Look();

// Look's record when the share answers; none otherwise, without a word: a
// verb that tells the user of the share decides what to say from Look.
std::optional<Agent> Running();

// "qv is running (pid N) but not answering on port P" and what to do.
std::string NotAnsweringText(const Agent& agent);
// Its words for a row of a status: "running (pid N) but not answering on
// port P".
std::string NotAnsweringRow(const Agent& agent);

// Whether GET /api/version with the token answers 200 within the limit.
bool Answers(int port, const std::string& token, std::chrono::milliseconds limit);

// The JSON text of a record, keys in the record's order.
std::string Encode(const Agent& agent);
std::optional<Agent> Decode(const std::string& text);
// The record from its members already read (the hook reads only the few it
// needs out of the text); none when that is not an object.
std::optional<Agent> FromMembers(const nlohmann::ordered_json& members);

}  // namespace qv::state
