/*
 * Sends a new machine name to the control plane and turns the answer into a machine or a readable
 * error. rename_machine checks the slug and the address before it asks refresh_sign_in for a
 * token, then sends the body from rename_machine_body. Any status but 200 goes to
 * rename_machine_error.
 */
#include "desktop/core/account/machine_rename.h"

#include "desktop/core/account/control.h"
#include "desktop/core/account/control_error.h"
#include "desktop/core/account/refresh.h"
#include "desktop/core/account/services.h"
#include "desktop/core/net/http_client.h"
#include "desktop/records/json_value.h"
#include "desktop/records/replies.h"

namespace desktop::core {

std::string rename_machine_body(const std::optional<std::string>& name) {
  // The name is always present in the body: null is what asks for the hostname back, so an empty
  // optional must not simply leave the key out.
  records::Json body = records::Json::object();
  if (name)
    body["name"] = *name;
  else
    body["name"] = nullptr;
  return body.dump();
}

// The three statuses tested first have fixed texts, and the server's own message is not used for
// them. For others a non-empty "error" in the body wins; without one, a 500 reads "control plane:
// HTTP 500".
base::Error rename_machine_error(int status, std::string_view body) {
  if (status == 429) return base::Error("too many renames just now: try again in a minute");
  if (status == 404) return base::Error("this machine is not on your account");
  if (status == 401) return control_error(ControlError::SignedOut);
  if (auto problem = records::parse_control_problem(body); problem && !problem->error.empty())
    return base::Error(problem->error);
  return base::Error("control plane: HTTP " + std::to_string(status));
}

boost::asio::awaitable<base::Result<records::Machine>> rename_machine(
    std::string slug, std::optional<std::string> name) {
  // The slug becomes part of the address as it is, with no escaping. A "/" or "?" in it would
  // change which resource the request reaches, so this test must stay ahead of the concatenation.
  if (!valid_slug(slug))
    co_return std::unexpected(base::Error("this machine is not on your account"));
  std::string address = control_address() + "/api/machines/" + slug;
  if (auto safe = check_secret_address(address); !safe) co_return std::unexpected(safe.error());
  auto refreshing = refresh_sign_in();
  base::Result<std::string> token = co_await std::move(refreshing);
  if (!token) co_return std::unexpected(token.error());
  HttpRequest request;
  request.method = "PATCH";
  request.url = address;
  request.headers = {{"authorization", "Bearer " + *token},
                     {"accept", "application/json"},
                     {"content-type", "application/json"}};
  request.body = rename_machine_body(name);
  HttpClient client = http_client();
  auto sending = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(answer.error().wrap("could not reach the control plane"));
  // Exactly 200 is success, because the machine is read from the body; even a 204 is treated as an
  // error.
  if (answer->status != 200)
    co_return std::unexpected(rename_machine_error(answer->status, answer->body));
  auto machine = records::parse_machine_reply(answer->body);
  if (!machine)
    co_return std::unexpected(base::Error("error decoding response body", machine.error()));
  co_return std::move(*machine);
}

}  // namespace desktop::core
