// The routes of decision gates under /api/gates.
#include <optional>

#include "qv/api/sub_routes.h"
#include "qv/watch/routes.h"

namespace qv::watch {

namespace {

constexpr size_t kGateBody = 65536;

void fail(api::ResponseWriter& w, int status, const std::string& message) {
  writeJSON(w, status, ojson{{"error", message}});
}

struct GateRequest {
  std::string pane, title, question;
  std::optional<std::vector<std::string>> options;
  bool allowText = false;
};

// The body of POST /api/gates; nothing when it is not an object of those
// fields with their types.
std::optional<GateRequest> decodeGate(std::string_view body) {
  if (body.size() > kGateBody) return std::nullopt;
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  GateRequest g;
  for (auto [key, out] : {std::pair{"pane", &g.pane}, std::pair{"title", &g.title},
                          std::pair{"question", &g.question}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  if (auto it = j.find("allowText"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    g.allowText = it->get<bool>();
  }
  if (auto it = j.find("options"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    std::vector<std::string> opts;
    for (const auto& o : *it) {
      if (!o.is_string()) return std::nullopt;
      opts.push_back(o.get<std::string>());
    }
    g.options = std::move(opts);
  }
  return g;
}

// POST /api/gates: a gate opened for a local request.
void openGate(Watcher& watcher, api::ResponseWriter& w, api::Request& r, const api::PathParams&) {
  if (!local(r)) return fail(w, 403, "local only");
  auto req = decodeGate(r.body);
  if (!req) return fail(w, 400, "bad gate");
  auto g = watcher.gates().Open(req->pane, req->title, req->question, req->allowText,
                                std::move(req->options));
  if (!g)
    fail(w, 400, g.error().text());
  else
    writeJSON(w, 200, ojson(*g));
}

ojson list(const std::vector<Gate>& gates) {
  if (gates.empty()) return ojson{{"gates", nullptr}};
  ojson out = ojson::array();
  for (const auto& g : gates) out.push_back(g);
  return ojson{{"gates", out}};
}

}  // namespace

bool serveGates(Watcher& watcher, api::ResponseWriter& w, api::Request& r) {
  using P = const api::PathParams&;
  using Route = void (*)(Watcher&, api::ResponseWriter&, api::Request&, P);
  static const api::SubRoutes<Route> kRoutes{
      {"GET", "/api/gates",
       [](Watcher& watcher, api::ResponseWriter& w, api::Request& r, P) {
         writeJSON(w, 200, list(watcher.gates().List(r.query.get("pane"))));
       }},
      {"POST", "/api/gates", openGate},
      {"GET", "/api/gates/{id:hex24}",
       [](Watcher& watcher, api::ResponseWriter& w, api::Request&, P p) {
         if (auto g = watcher.gates().Get(p.get("id")))
           writeJSON(w, 200, ojson(*g));
         else
           fail(w, 404, "no such gate");
       }},
      {"POST", "/api/gates/{id:hex24}/cancel",
       [](Watcher& watcher, api::ResponseWriter& w, api::Request&, P p) {
         auto [status, body] = watcher.gates().Cancel(p.get("id"));
         writeJSON(w, status, body);
       }},
  };
  auto found = kRoutes.Find(r);
  if (found.status == 404) return false;
  if (!found) {
    fail(w, 405, std::string(found.message()));
  } else {
    (*found.handler)(watcher, w, r, found.params);
  }
  return true;
}

}  // namespace qv::watch
