// The orchestration routes under /api/orch/, tried in a fixed order; a path
// no route knows is left to the router's next sub-service.
#include "qv/orch/adopter.h"
#include "qv/orch/history.h"
#include "qv/orch/json_read.h"
#include "qv/orch/names.h"

namespace qv::orch {

namespace {

constexpr size_t kSmallBody = 4096;

}  // namespace

std::optional<nlohmann::json> decodeSmall(
    const api::Request& r, std::initializer_list<std::pair<const char*, bool>> keys) {
  nlohmann::json j = nlohmann::json::parse(r.body.substr(0, kSmallBody), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  for (auto [key, isFlag] : keys) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (isFlag ? !it->is_boolean() : !it->is_string()) return std::nullopt;
  }
  return j;
}

bool Adopter::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  // The routes in the order they are tried; paths are compared whole. A
  // step either names its paths or is a service that answers whether the
  // request was its own.
  struct Step {
    std::string_view path;
    void (Adopter::*serve)(api::ResponseWriter&, api::Request&);
    bool (Adopter::*offer)(api::ResponseWriter&, api::Request&);
  };
  static constexpr Step kSteps[] = {
      {"/api/orch/history", &Adopter::ownerOnly, nullptr},
      {"/api/orch/doc", &Adopter::ownerOnly, nullptr},
      {"/api/orch/inbox", &Adopter::ownerOnly, nullptr},
      {"/api/orch/inbox/ack", &Adopter::ownerOnly, nullptr},
      {"/api/orch/reply", &Adopter::ownerOnly, nullptr},
      {{}, nullptr, &Adopter::serveParent},
      {{}, nullptr, &Adopter::serveWorkers},
      {{}, nullptr, &Adopter::serveTrees},
      {"/api/orch/about", &Adopter::serveAbout, nullptr},
      {"/api/orch/name", &Adopter::serveName, nullptr},
      {"/api/orch/adopt", &Adopter::serveAdopt, nullptr},
      {"/api/orch/release", &Adopter::serveAdopt, nullptr},
  };
  for (const auto& step : kSteps) {
    if (step.offer) {
      if ((this->*step.offer)(w, r)) return true;
      continue;
    }
    if (r.path != step.path) continue;
    (this->*step.serve)(w, r);
    return true;
  }
  return false;
}

void Adopter::ownerOnly(api::ResponseWriter& w, api::Request& r) {
  if (o_.IsOwner && !o_.IsOwner(r)) {
    return writeFail(w, 404, "not found");
  }
  if (r.path == "/api/orch/history") return serveHistory(w, r);
  if (r.path == "/api/orch/doc") return serveDoc(w, r);
  mail_.Serve(w, r);
}

void Adopter::serveAdopt(api::ResponseWriter& w, api::Request& r) {
  if (r.method != "POST") return writeFail(w, 405, "method not allowed");
  auto body = decodeSmall(r, {{"parent", false},
                              {"child", false},
                              {"pane", false},
                              {"tell", true},
                              {"about", false},
                              {"noBrief", true},
                              {"by", false}});
  if (!body) return writeFail(w, 400, "bad body");
  Ctx c{base::Context{}, jr::str(*body, "by")};
  auto tellIt = body->find("tell");
  bool tell = tellIt == body->end() || !tellIt->is_boolean() || tellIt->get<bool>();
  Outcome<AdoptResult> res;
  if (r.path == "/api/orch/adopt") {
    std::string child = jr::str(*body, "child");
    if (child.find('/') != std::string::npos)
      res = AdoptRemote(c, jr::str(*body, "parent"), child, tell, jr::str(*body, "about"),
                        jr::flag(*body, "noBrief"));
    else
      res = Adopt(c, jr::str(*body, "parent"), child, tell, jr::str(*body, "about"),
                  jr::flag(*body, "noBrief"));
  } else {
    std::string pane = jr::str(*body, "pane");
    if (pane.find('/') != std::string::npos)
      res = ReleaseRemote(c, pane, tell);
    else
      res = Release(c, pane, tell);
  }
  writeAdopt(w, res);
}

void Adopter::serveAbout(api::ResponseWriter& w, api::Request& r) {
  if (r.method != "POST") return writeFail(w, 405, "method not allowed");
  auto body = decodeSmall(r, {{"pane", false}, {"about", false}, {"by", false}});
  if (!body) return writeFail(w, 400, "bad body");
  Ctx c{base::Context{}, jr::str(*body, "by")};
  std::string pane = jr::str(*body, "pane");
  auto line = SetAbout(c, pane, jr::str(*body, "about"));
  if (!line) return writeRefusal(w, line.error());
  nlohmann::ordered_json j;
  j["ok"] = true;
  j["pane"] = pane;
  j["about"] = *line;
  writeJSON(w, 200, j);
}

void Adopter::serveName(api::ResponseWriter& w, api::Request& r) {
  if (r.method != "POST") return writeFail(w, 405, "method not allowed");
  auto body = decodeSmall(r, {{"pane", false}, {"name", false}, {"by", false}});
  if (!body) return writeFail(w, 400, "bad body");
  Ctx c{base::Context{}, jr::str(*body, "by")};
  writeRename(w, SetName(c, jr::str(*body, "pane"), jr::str(*body, "name")));
}

}  // namespace qv::orch
