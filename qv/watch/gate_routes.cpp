// The routes of decision gates under /api/gates.
#include <optional>

#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/prompts.h"
#include "qv/api/sub_routes.h"
#include "qv/watch/record_fields.h"
#include "qv/watch/routes.h"

namespace qv::watch {

namespace {

constexpr size_t kGateBody = 65536;

void fail(api::ResponseWriter& w, int status, const std::string& message) {
  writeJSON(w, status, base::records::write(base::wire::ErrorAnswer{message}));
}

using GateRequest = base::wire::GateOpen;

// The body of POST /api/gates; nothing when it is not an object of those
// fields with their types.
std::optional<GateRequest> decodeGate(std::string_view body) {
  if (body.size() > kGateBody) return std::nullopt;
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  auto g = base::records::read<GateRequest>(j, base::records::kStrict, "gate");
  if (!g) return std::nullopt;
  return std::move(*g);
}

// POST /api/gates: a gate opened for a local request.
void openGate(GateBook& gates, api::ResponseWriter& w, api::Request& r, const api::PathParams&) {
  if (!local(r)) return fail(w, 403, "local only");
  auto req = decodeGate(r.body);
  if (!req) return fail(w, 400, "bad gate");
  auto g =
      gates.Open(req->pane, req->title, req->question, req->allowText, std::move(req->options));
  if (!g)
    fail(w, 400, g.error().text());
  else
    writeJSON(w, 200, ojson(*g));
}

ojson list(std::vector<Gate> gates) {
  base::wire::GateListOf<Gate> out;
  if (!gates.empty()) out.gates = std::move(gates);
  return base::records::write(out);
}

}  // namespace

bool serveGates(GateBook& gates, api::ResponseWriter& w, api::Request& r) {
  using P = const api::PathParams&;
  using Route = void (*)(GateBook&, api::ResponseWriter&, api::Request&, P);
  static const api::SubRoutes<Route> kRoutes{
      {"GET", "/api/gates",
       [](GateBook& gates, api::ResponseWriter& w, api::Request& r, P) {
         writeJSON(w, 200, list(gates.List(r.query.get("pane"))));
       }},
      {"POST", "/api/gates", openGate},
      {"GET", "/api/gates/{id:hex24}",
       [](GateBook& gates, api::ResponseWriter& w, api::Request&, P p) {
         if (auto g = gates.Get(p.get("id")))
           writeJSON(w, 200, ojson(*g));
         else
           fail(w, 404, "no such gate");
       }},
      {"POST", "/api/gates/{id:hex24}/cancel",
       [](GateBook& gates, api::ResponseWriter& w, api::Request&, P p) {
         auto [status, body] = gates.Cancel(p.get("id"));
         writeJSON(w, status, body);
       }},
  };
  auto found = kRoutes.Find(r);
  if (found.status == 404) return false;
  if (!found) {
    fail(w, 405, std::string(found.message()));
  } else {
    (*found.handler)(gates, w, r, found.params);
  }
  return true;
}

}  // namespace qv::watch
