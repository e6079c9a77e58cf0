#include "qv/state/state.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/http_probe.h"
#include "base/json_file.h"
#include "base/lock_file.h"
#include "base/record.h"
#include "base/wire/version.h"
#include "qv/home/home.h"
#include "qv/proc/proc.h"

template <>
struct base::records::Decl<qv::state::Agent> {
  using R = qv::state::Agent;
  static constexpr auto fields = std::tuple{defaulted("pid", &R::pid),
                                            omit_empty("tunnelPid", &R::tunnelPid),
                                            defaulted("port", &R::port),
                                            omit_empty("tunnelPort", &R::tunnelPort),
                                            defaulted("token", &R::token),
                                            omit_empty("url", &R::url),
                                            omit_empty("link", &R::link),
                                            defaulted("session", &R::session),
                                            defaulted("startedAt", &R::startedAt),
                                            omit_empty("runtime", &R::runtime),
                                            omit_empty("version", &R::version),
                                            omit_empty("tunnelNote", &R::tunnelNote)};
};

namespace qv::state {

namespace {

using json = nlohmann::ordered_json;

// Another build's record reads as far as it goes: a value of another type
// leaves its field empty, a number with a fraction counts cut.
constexpr base::records::Rules kRead{.floats_as_integers = true};

}  // namespace

std::string Path() {
  return base::join(home::Dir(), "agent.json");
}

std::string Encode(const Agent& a) {
  return base::json_text(base::records::write(a));
}

std::optional<Agent> FromMembers(const json& members) {
  auto a = base::records::read<Agent>(members, kRead);
  if (!a) return std::nullopt;
  return std::move(*a);
}

std::optional<Agent> Decode(const std::string& text) {
  return FromMembers(json::parse(text, nullptr, false));
}

std::optional<Agent> Read() {
  auto text = base::read_file(Path());
  if (!text) return std::nullopt;
  return Decode(*text);
}

base::Status Write(const Agent& agent) {
  if (auto r = home::EnsurePrivate(); !r) return r;
  auto lock = base::LockFile::acquire(Path() + ".lock", 0600);
  // A lock that cannot be had does not stop the write: the rename keeps it whole.
  return base::write_file_atomic(Path(), Encode(agent), 0600);
}

bool Update(int pid, const std::function<void(Agent&)>& change) {
  if (pid <= 0 || !home::EnsurePrivate()) return false;
  auto lock = base::LockFile::acquire(Path() + ".lock", 0600);
  auto now = Read();
  if (!now || now->pid != pid) return false;
  change(*now);
  return static_cast<bool>(base::write_file_atomic(Path(), Encode(*now), 0600));
}

void Clear() {
  std::remove(Path().c_str());
}

bool Answers(int port, const std::string& token, std::chrono::milliseconds limit) {
  return base::http_get_status("127.0.0.1", port, std::string(base::wire::routes::version.path),
                               {{"x-quorvel-token", token}}, limit) == 200;
}

std::string NotAnsweringRow(const Agent& a) {
  return "running (pid " + std::to_string(a.pid) + ") but not answering on port " +
         std::to_string(a.port);
}

std::string NotAnsweringText(const Agent& a) {
  return "qv is " + NotAnsweringRow(a) +
         ": it may be stopped or busy. Try again in a moment, or end it with qv exit.";
}

Found Look() {
  auto a = Read();
  if (!a) return {};
  const proc::State state = a->pid > 0 ? proc::Probe(a->pid) : proc::State::Gone;
  if (state != proc::State::Gone) {
    bool refused = false;
    int status =
        base::http_get_status("127.0.0.1", a->port, std::string(base::wire::routes::version.path),
                              {{"x-quorvel-token", a->token}}, std::chrono::seconds(3), &refused);
    if (status == 200 && state == proc::State::Running) return {Presence::Answering, *a};
    // Slow, stopped or refusing the token: still the share that runs here.
    if (!refused) return {Presence::NotAnswering, *a};
  }
  // Remove the stale record, unless a new share was recorded meanwhile.
  auto lock = base::LockFile::acquire(Path() + ".lock", 0600);
  if (auto now = Read(); now && Encode(*now) == Encode(*a)) Clear();
  return {};
}

std::optional<Agent> Running() {
  Found f = Look();
  if (f.presence == Presence::Answering) return std::move(f.agent);
  return std::nullopt;
}

}  // namespace qv::state
