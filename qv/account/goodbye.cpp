#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/url.h"
#include "qv/account/account.h"
#include "qv/account/control.h"
#include "qv/account/signin.h"
#include "qv/account/transport.h"

namespace qv::account {

base::Status Goodbye(const base::Context& ctx, const std::string& fallback,
                     const std::string& reason, const std::string& detail) {
  std::string token = accessToken(ctx);
  if (token.empty()) return base::fail(base::ErrorKind::SignedOut, kNotSignedIn);
  std::string id = MachineID();
  return goodbyeWith(ctx, token, id.empty() ? fallback : id, reason, detail);
}

base::Status goodbyeWith(const base::Context& ctx, const std::string& token, const std::string& id,
                         const std::string& reason, const std::string& detail) {
  if (id.empty()) return base::fail(base::ErrorKind::NotFound, kUnknownGoodbye);
  base::http::Request r;
  r.method = "POST";
  r.url = Control() + "/api/machines/" + base::path_escape(id) + "/goodbye";
  r.headers = {{"authorization", "Bearer " + token}, {"content-type", "application/json"}};
  r.body = nlohmann::json{{"detail", detail}, {"reason", reason}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  r.timeout = kControlLimit;
  auto answer = Send(std::move(r), ctx);
  if (!answer) return base::fail(answer.error());
  if (answer->status == 404 || answer->status == 405)
    return base::fail(base::ErrorKind::NotFound, kUnknownGoodbye);
  if (answer->status >= 200 && answer->status <= 299) return {};
  return base::fail("goodbye: HTTP " + std::to_string(answer->status));
}

void signedOutGoodbye(const Auth& record, const std::string& detail) {
  // An expired token would be refused: nothing is sent then.
  if (record.accessToken.empty() || record.expiresAt - 2000 < base::now_ms()) return;
  (void)goodbyeWith(base::Context::WithTimeout(std::chrono::seconds(2)), record.accessToken,
                    MachineID(), "signed-out", detail);
}

}  // namespace qv::account
