/*
 * Answers the HTTP calls of a machine registry from memory: machines announce themselves, get
 * listed, renamed and opened, and one settings document is kept beside them. Requests enter
 * through handle(), which checks the bearer token and then works under mu_; the test's own setters
 * and getters take the same mutex. The helpers listed(), find(), announced() and open() take no
 * lock themselves, so their caller must hold it. A machine has to be online, through a PUT or its
 * added record, before it can be opened.
 */
#include "tests/fakes/control_plane.h"

#include <algorithm>

#include "base/clock.h"
#include "base/http/http_client.h"

namespace qvtest {

namespace {

// Gives an empty string for a missing key, a value that is not a string, or a j that is no object,
// so callers need only test for empty.
std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return j.is_object() && it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // All-blank input returns early, since b would be npos. Otherwise " ab " has b = 1 and its last
  // kept character at 2, so 2 characters are taken.
  return b == std::string::npos ? std::string()
                                : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

FakeControlPlane::FakeControlPlane(const FakeIdentityProvider* idp, std::optional<TlsIdentity> tls)
    : idp_(idp) {
  http_ = std::make_unique<FakeHttpServer>([this](const Recorded& r) { return handle(r); },
                                           std::move(tls));
}

FakeControlPlane::~FakeControlPlane() {
  // The server goes first, while the mutex and the lists its handler reads still exist.
  http_.reset();
}

// The record is stored as given, with no check for a slug or id already present; find() returns
// the first match.
void FakeControlPlane::add(const nlohmann::json& machine, const std::string& id) {
  std::lock_guard<std::mutex> l(mu_);
  machines_.push_back({machine, id});
}

nlohmann::json FakeControlPlane::machines() const {
  std::lock_guard<std::mutex> l(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (auto& m : machines_) out.push_back(listed(m));
  return out;
}

// Works on a copy, so the stored record keeps its "online" flag, which opening a machine reads.
// For a slug named in listWithStatus(), "online": true becomes "status": {"state": "online"}.
nlohmann::json FakeControlPlane::listed(const Entry& m) const {
  nlohmann::json j = m.listed;
  if (std::find(statusForm_.begin(), statusForm_.end(), text(j, "slug")) == statusForm_.end())
    return j;
  bool online = j.value("online", false);
  j.erase("online");
  j["status"] = {{"state", online ? "online" : "offline"}};
  return j;
}

void FakeControlPlane::mintThrough(const std::string& owner, const std::string& ca_file) {
  std::lock_guard<std::mutex> l(mu_);
  mintOwner_ = owner;
  mintCA_ = ca_file;
}

void FakeControlPlane::listWithStatus(const std::string& slug) {
  std::lock_guard<std::mutex> l(mu_);
  statusForm_.push_back(slug);
}

// The open's address: a key the machine's share minted, or a made-up one.
Answer FakeControlPlane::open(const std::string& url) {
  // Without an owner set by mintThrough(), or without an identity provider to sign, no request is
  // made to the machine.
  if (mintOwner_.empty() || !idp_)
    return Answer::json(200, {{"location", url + "/?k=fake-open-key"}});
  int64_t now = base::now_ms() / 1000;
  // A token the machine's share can check against the same issuer, valid for 60 seconds; the times
  // are in seconds, hence the division above.
  std::string token = idp_->sign({{"iss", idp_->issuer()},
                                  {"azp", "qv-control"},
                                  {"sub", "control-plane"},
                                  {"iat", now},
                                  {"exp", now + 60}});
  // This call runs with mu_ held by handle(), so other requests and the setters wait for up to its
  // ten seconds. The machine must not need an answer from this server in order to mint.
  auto minted = base::http::fetch(
      {.method = "POST",
       .url = url + "/api/mint",
       .headers = {{"authorization", "Bearer " + token}, {"content-type", "application/json"}},
       .body = nlohmann::json{{"owner", mintOwner_}}.dump(),
       .timeout = std::chrono::seconds(10),
       .follow_redirects = false,
       .ca_file = mintCA_});
  if (!minted || minted->status != 200)
    return Answer::json(502, {{"error", "the machine did not answer"}});
  auto key = nlohmann::json::parse(minted->body, nullptr, false);
  if (!key.is_object() || !key.value("key", nlohmann::json()).is_string())
    return Answer::json(502, {{"error", "the machine minted no key"}});
  return Answer::json(200, {{"location", url + "/?k=" + key["key"].get<std::string>()}});
}

void FakeControlPlane::set_device_keys(const nlohmann::json& keys) {
  std::lock_guard<std::mutex> l(mu_);
  keys_ = keys;
}

void FakeControlPlane::set_settings(const nlohmann::json& settings) {
  std::lock_guard<std::mutex> l(mu_);
  settings_ = settings;
}

nlohmann::json FakeControlPlane::settings() const {
  std::lock_guard<std::mutex> l(mu_);
  return settings_;
}

FakeControlPlane::Entry* FakeControlPlane::find(const std::string& slug) {
  // An id matches as well as a slug. The pointer is into machines_, and holds only until that list
  // grows or shrinks.
  for (auto& m : machines_)
    if (text(m.listed, "slug") == slug || (!m.id.empty() && m.id == slug)) return &m;
  return nullptr;
}

FakeControlPlane::Entry* FakeControlPlane::announced(const nlohmann::json& identity) {
  std::string id = text(identity, "id"), name = text(identity, "machine");
  for (auto& m : machines_) {
    // An announcement with an id matches by id alone; one without matches only an entry that has
    // no id either, by hostname. So "box" without an id does not take over a "box" that has one.
    if (!id.empty() ? m.id == id : (m.id.empty() && text(m.listed, "hostname") == name)) return &m;
  }
  return nullptr;
}

Answer FakeControlPlane::handle(const Recorded& r) {
  // Without an identity provider, requests pass with no token check.
  if (idp_ && !idp_->valid(r.bearer())) return Answer::json(401, {{"error", "unauthorized"}});
  std::lock_guard<std::mutex> l(mu_);
  const std::string machinesPath = "/api/machines";
  if (r.path == machinesPath) {
    if (r.method == "GET") {
      nlohmann::json out = nlohmann::json::array();
      for (auto& m : machines_) out.push_back(listed(m));
      return Answer::json(200, out);
    }
    nlohmann::json body = r.json();
    if (!body.is_object() || text(body, "machine").empty())
      return Answer::json(400, {{"error", "bad machine"}});
    Entry* m = announced(body);
    if (r.method == "DELETE") {
      // The pointer's distance from data() is the index to erase. Deleting an unknown machine also
      // answers 204.
      if (m) machines_.erase(machines_.begin() + (m - machines_.data()));
      return Answer::empty(204);
    }
    if (r.method != "PUT") return Answer::json(405, {{"error", "method not allowed"}});
    if (!m) {
      std::string name = text(body, "machine"), slug = name;
      // With "box" taken, the next machine of that name gets "box-2", then "box-3". As find()
      // looks at ids too, a new slug never equals an existing id.
      for (int n = 2; find(slug); ++n) slug = name + "-" + std::to_string(n);
      machines_.push_back(
          {{{"slug", slug}, {"name", name}, {"hostname", name}, {"url", ""}, {"seen", 0}},
           text(body, "id")});
      m = &machines_.back();
    }
    // The url is replaced on each announcement, by an empty one if none is sent, while sessions
    // stay as they were unless an array comes. The name is left alone, so a rename outlives later
    // announcements.
    m->listed["url"] = text(body, "url");
    // The sessions as the list shows them: name, windows, attached.
    if (body.contains("sessions") && body["sessions"].is_array()) {
      nlohmann::json sessions = nlohmann::json::array();
      for (const auto& s : body["sessions"])
        if (s.is_object())
          sessions.push_back({{"name", text(s, "name")},
                              {"windows", s.value("windows", 0)},
                              {"attached", s.value("attached", 0)}});
      m->listed["sessions"] = sessions;
    }
    m->listed["seen"] = base::now_ms();
    m->listed["online"] = true;
    return Answer::json(200, {{"slug", m->listed["slug"]}});
  }
  if (r.path == "/api/events" && r.method == "POST") return Answer::empty(204);
  if (r.path == "/api/devices/keys" && r.method == "GET") return Answer::json(200, keys_);
  if (r.path == "/api/settings" && r.method == "GET") return Answer::json(200, settings_);
  if (r.path == "/api/settings" && r.method == "PUT") {
    nlohmann::json body = r.json();
    if (!body.is_object() || !body.contains("terminal"))
      return Answer::json(400, {{"error", "terminal settings are required"}});
    // Replaces the whole document: only "terminal" is taken from the body, and other members are
    // dropped.
    settings_ = {{"terminal", body["terminal"]}, {"updatedAt", base::now_ms()}};
    return Answer::json(200, settings_);
  }
  if (r.path.starts_with(machinesPath + "/")) {
    std::string rest = r.path.substr(machinesPath.size() + 1);
    size_t slash = rest.find('/');
    // "/api/machines/box/open" gives slug "box" and action "open"; with no second slash the action
    // is empty, which is the form PATCH takes.
    std::string slug = rest.substr(0, slash),
                action = slash == std::string::npos ? "" : rest.substr(slash + 1);
    Entry* m = find(slug);
    if (action.empty() && r.method == "PATCH") {
      if (!m) return Answer::json(404, {{"error", "no such machine"}});
      nlohmann::json body = r.json();
      if (!body.is_object() || !body.contains("name"))
        return Answer::json(400, {{"error", "a name is required"}});
      // A blank name, or one that is not a string such as null, undoes the rename and brings the
      // hostname back. The slug stays the same either way.
      if (body["name"].is_string() && !trim(body["name"]).empty()) {
        m->listed["name"] = trim(body["name"]);
        m->listed["renamed"] = true;
      } else {
        m->listed["name"] = text(m->listed, "hostname");
        m->listed["renamed"] = false;
      }
      return Answer::json(200, m->listed);
    }
    if (action == "goodbye" && r.method == "POST") {
      // The entry stays listed but offline, so an open is refused until the machine announces
      // itself again.
      if (m) m->listed["online"] = false;
      return Answer::empty(204);
    }
    if (action == "open" && r.method == "POST") {
      if (!m || !m->listed.value("online", false)) return Answer::json(404, {{"error", "offline"}});
      return open(text(m->listed, "url"));
    }
  }
  return Answer::json(404, {{"error", "not found"}});
}

}  // namespace qvtest
