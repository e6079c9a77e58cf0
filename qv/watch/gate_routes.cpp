// The routes of decision gates under /api/gates.
#include <optional>

#include "qv/watch/routes.h"

namespace qv::watch {

namespace {

constexpr size_t kGateBody = 65536;

void fail(api::ResponseWriter& w, int status, const std::string& message) {
  writeJSON(w, status, ojson{{"error", message}});
}

bool hex24(std::string_view s) {
  if (s.size() != 24) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "/api/gates/<id>" and "/api/gates/<id>/cancel": the id and whether it is
// the cancel path; nothing for any other path.
std::optional<std::pair<std::string, bool>> gatePath(std::string_view path) {
  constexpr std::string_view kPrefix = "/api/gates/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kPrefix.size());
  std::string_view id = rest.substr(0, 24);
  if (!hex24(id)) return std::nullopt;
  rest.remove_prefix(24);
  if (rest.empty()) return std::pair{std::string(id), false};
  if (rest == "/cancel") return std::pair{std::string(id), true};
  return std::nullopt;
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

ojson list(const std::vector<Gate>& gates) {
  if (gates.empty()) return ojson{{"gates", nullptr}};
  ojson out = ojson::array();
  for (const auto& g : gates) out.push_back(g);
  return ojson{{"gates", out}};
}

}  // namespace

bool serveGates(Watcher& watcher, api::ResponseWriter& w, api::Request& r) {
  const std::string& m = r.method;
  if (r.path == "/api/gates") {
    if (m == "GET") {
      writeJSON(w, 200, list(watcher.Gates(r.query.get("pane"))));
    } else if (m == "POST") {
      if (!local(r)) {
        fail(w, 403, "local only");
        return true;
      }
      auto req = decodeGate(r.body);
      if (!req) {
        fail(w, 400, "bad gate");
        return true;
      }
      auto g = watcher.OpenGate(req->pane, req->title, req->question, req->allowText,
                                std::move(req->options));
      if (!g)
        fail(w, 400, g.error().text());
      else
        writeJSON(w, 200, ojson(*g));
    } else {
      fail(w, 405, "method not allowed");
    }
    return true;
  }
  auto at = gatePath(r.path);
  if (!at) return false;
  const auto& [id, cancel] = *at;
  if (!cancel && m == "GET") {
    if (auto g = watcher.GetGate(id))
      writeJSON(w, 200, ojson(*g));
    else
      fail(w, 404, "no such gate");
  } else if (cancel && m == "POST") {
    auto [status, body] = watcher.CancelGate(id);
    writeJSON(w, status, body);
  } else {
    fail(w, 405, "method not allowed");
  }
  return true;
}

}  // namespace qv::watch
