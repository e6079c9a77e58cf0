#include "qv/cli/client.h"

#include "base/http_request.h"

namespace qv::cli {

namespace {

base::HttpRequest request(const state::Agent& share, std::string_view method,
                          const std::string& path) {
  base::HttpRequest r;
  r.method = std::string(method);
  r.host = "127.0.0.1";
  r.port = share.port;
  r.target = path;
  r.headers = {{"x-quorvel-token", share.token}};
  r.limit = std::chrono::milliseconds(kApiLimitMs);
  return r;
}

bool decode(const std::string& body, nlohmann::json& out) {
  auto v = nlohmann::json::parse(body, nullptr, false);
  if (v.is_discarded()) return false;
  out = std::move(v);
  return true;
}

}  // namespace

bool api(const state::Agent& share, std::string_view method, const std::string& path,
         nlohmann::json* out) {
  auto answer = base::http_request(request(share, method, path));
  if (!answer) return false;
  if (out && !decode(answer->body, *out)) return false;
  return answer->status >= 200 && answer->status <= 299;
}

base::Result<nlohmann::json> apiValue(const state::Agent& share, std::string_view method,
                                      const std::string& path) {
  auto answer = base::http_request(request(share, method, path));
  if (!answer) return base::fail(answer.error());
  if (answer->status < 200 || answer->status > 299)
    return base::fail("HTTP " + std::to_string(answer->status));
  nlohmann::json out;
  if (!decode(answer->body, out)) return base::fail("the answer is not JSON");
  return out;
}

ApiAnswer apiJSON(const state::Agent& share, std::string_view method, const std::string& path,
                  const nlohmann::json* body, nlohmann::json* out) {
  auto req = request(share, method, path);
  req.headers.emplace_back("content-type", "application/json");
  if (body) req.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  auto answer = base::http_request(req);
  if (!answer || answer->status == 404) return {};
  if (out) decode(answer->body, *out);  // a body that is not JSON is ignored here
  return {answer->status >= 200 && answer->status <= 299, true};
}

}  // namespace qv::cli
