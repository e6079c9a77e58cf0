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

struct AdoptBody {
  std::string Parent, Child, Pane;
  bool Tell = true;
  std::string About;
  bool NoBrief = false;
  std::string By;
};

}  // namespace qv::orch

template <>
struct base::records::Decl<qv::orch::AdoptBody> {
  using R = qv::orch::AdoptBody;
  // Each key's member, by name.
  struct Names {
    static constexpr auto parent = &R::Parent;
    static constexpr auto child = &R::Child;
    static constexpr auto pane = &R::Pane;
    static constexpr auto tell = &R::Tell;
    static constexpr auto about = &R::About;
    static constexpr auto noBrief = &R::NoBrief;
    static constexpr auto by = &R::By;
  };
  static constexpr auto fields = base::wire::orch_adopt_body_fields<Names>();
};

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
      {base::wire::routes::orch_adopt.path, &Adopter::serveAdopt, nullptr},
      {base::wire::routes::orch_release.path, &Adopter::serveAdopt, nullptr},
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

void Adopter::serveAdopt(api::ResponseWriter& w, api::Request& r) {
  if (r.method != "POST") return writeFail(w, 405, "method not allowed");
  auto body = decodeSmall<AdoptBody>(r);
  if (!body) return writeFail(w, 400, "bad body");
  Ctx c{base::Context{}, body->By};
  const bool tell = body->Tell;
  Outcome<AdoptResult> res;
  if (r.path == base::wire::routes::orch_adopt.path) {
    const std::string& child = body->Child;
    if (child.find('/') != std::string::npos)
      res = AdoptRemote(c, body->Parent, child, tell, body->About, body->NoBrief);
    else
      res = Adopt(c, body->Parent, child, tell, body->About, body->NoBrief);
  } else {
    const std::string& pane = body->Pane;
    if (pane.find('/') != std::string::npos)
      res = ReleaseRemote(c, pane, tell);
    else
      res = Release(c, pane, tell);
  }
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
              }));
}

}  // namespace qv::orch
