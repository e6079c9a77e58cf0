#include "qv/account/goodbye_note.h"

#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fs.h"
#include "base/json_file.h"
#include "qv/home/home.h"

namespace qv::account {

std::string goodbyeNotePath() {
  return base::join(home::Dir(), "goodbye.json");
}

void NoteGoodbye(int pid, const std::string& reason, const std::string& detail) {
  if (!home::EnsurePrivate()) return;
  nlohmann::ordered_json note = {
      {"pid", pid}, {"reason", reason}, {"detail", detail}, {"at", base::now_ms()}};
  (void)base::write_json_atomic(goodbyeNotePath(), note, 0600);
}

std::optional<GoodbyeNote> takeGoodbyeNote(int pid) {
  auto text = base::read_file(goodbyeNotePath());
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  GoodbyeNote n;
  auto pidOf = j.find("pid");
  if (pidOf == j.end() || !pidOf->is_number_integer() || pidOf->get<int64_t>() != pid)
    return std::nullopt;
  n.pid = pid;
  if (auto r = j.find("reason"); r != j.end() && r->is_string()) n.reason = r->get<std::string>();
  if (auto d = j.find("detail"); d != j.end() && d->is_string()) n.detail = d->get<std::string>();
  if (auto a = j.find("at"); a != j.end() && a->is_number_integer()) n.at = a->get<int64_t>();
  ::unlink(goodbyeNotePath().c_str());
  if (n.reason.empty() || base::now_ms() - n.at > 60000) return std::nullopt;
  return n;
}

std::pair<std::string, std::string> stopReason() {
  if (auto n = takeGoodbyeNote(static_cast<int>(::getpid()))) return {n->reason, n->detail};
  const char* service = std::getenv("INVOCATION_ID");
  if (service && *service) return {"stop", "service stopped"};
  return {"stop", "stopped"};
}

}  // namespace qv::account
