// The orchestration routes under /api/orch/, tried in a fixed order; a path
// no route knows is left to the router's next sub-service.
#include "base/wire/orch_events.h"
#include "base/wire/orch_workers.h"
#include "qv/api/wire_routes.h"
#include "qv/orch/adopter.h"
#include "qv/orch/bodies.h"
#include "qv/orch/history.h"
#include "qv/orch/names.h"

namespace qv::orch {

nlohmann::json parseBody(std::string_view body) {
  return nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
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
      {base::wire::routes::orch_history.path, &Adopter::ownerOnly, nullptr},
      {base::wire::routes::orch_doc.path, &Adopter::ownerOnly, nullptr},
      {base::wire::routes::orch_inbox.path, &Adopter::ownerOnly, nullptr},
      {base::wire::routes::orch_inbox_ack.path, &Adopter::ownerOnly, nullptr},
      {base::wire::routes::orch_reply.path, &Adopter::ownerOnly, nullptr},
      {{}, nullptr, &Adopter::serveParent},
      {{}, nullptr, &Adopter::serveWorkers},
      {{}, nullptr, &Adopter::serveTrees},
      {{}, nullptr, &Adopter::serveRows},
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
  if (r.path == base::wire::routes::orch_history.path) return serveHistory(w, r);
  if (r.path == base::wire::routes::orch_doc.path) return serveDoc(w, r);
  mail_.Serve(w, r);
}

// An adoption (or a release) by the pane's place: a pane of another
// machine ("slug/%N") goes through that machine's share. Both sides are told
// unless the body says "tell": false; a "tell" missing or null alike.
void Adopter::serveAdopt(api::ResponseWriter& w, const base::wire::OrchAdoptBody& body,
                         bool release) {
  Ctx c{base::Context{}, body.by};
  const bool tell = body.tell.value_or(true);
  const std::string about = body.about.value_or("");
  const bool remote = (release ? body.pane : body.child).find('/') != std::string::npos;
  Outcome<AdoptResult> res;
  if (release)
    res = remote ? ReleaseRemote(c, body.pane, tell) : Release(c, body.pane, tell);
  else if (remote)
    res = AdoptRemote(c, body.parent, body.child, tell, about, body.noBrief);
  else
    res = Adopt(c, body.parent, body.child, tell, about, body.noBrief);
  writeAdopt(w, res);
}

bool Adopter::serveRows(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      .miss = [](api::ResponseWriter& w,
                 const api::RouteLookup&) { writeFail(w, 405, "method not allowed"); },
      // The body cut at 4096 bytes, read strictly.
      .body =
          [](const api::Request& r) { return parseBody(std::string_view(r.body).substr(0, 4096)); },
      .refuse = [](api::ResponseWriter& w, const api::Request&) { writeFail(w, 400, "bad body"); },
  };
  return api::Serve(
      w, r, how,
      api::on(routes::orch_about,
              [this](api::ResponseWriter& w, api::Request&, const base::wire::OrchAboutBody& body) {
                Ctx c{base::Context{}, body.by};
                auto line = SetAbout(c, body.pane, body.about);
                if (!line) return writeRefusal(w, line.error());
                auto j =
                    base::records::write(base::wire::OrchAboutMore{.ok = true, .pane = body.pane});
                base::records::write_into(j, base::wire::OrchAbout{.about = *line});
                writeJSON(w, 200, j);
              }),
      api::on(routes::orch_name,
              [this](api::ResponseWriter& w, api::Request&, const base::wire::OrchNameBody& body) {
                Ctx c{base::Context{}, body.by};
                writeRename(w, SetName(c, body.pane, body.name));
              }),
      api::on(routes::orch_adopt,
              [this](api::ResponseWriter& w, api::Request&, const base::wire::OrchAdoptBody& body) {
                serveAdopt(w, body, false);
              }),
      api::on(routes::orch_release,
              [this](api::ResponseWriter& w, api::Request&, const base::wire::OrchAdoptBody& body) {
                serveAdopt(w, body, true);
              }));
}

}  // namespace qv::orch
