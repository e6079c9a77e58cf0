#include "desktop/core/account/control.h"

#include "desktop/core/account/refresh.h"
#include "desktop/core/account/services.h"
#include "desktop/core/net/http_client.h"
#include "desktop/core/share/api.h"
#include "desktop/records/replies.h"

namespace desktop::core {

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(6);

}  // namespace

boost::asio::awaitable<bool> probe_control_plane() {
  std::string base = control_address();
  if (!parse_url(base)) co_return false;
  HttpRequest request;
  request.url = base;
  request.timeout = kProbeLimit;
  request.body_on_success_only = true;
  HttpClient client = http_client();
  auto op = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(op);
  co_return answer.has_value();
}

Receiver<bool> spawn_control_plane_call() {
  return spawn_on_net_runtime([]() -> boost::asio::awaitable<bool> {
    auto op = probe_control_plane();
    co_return co_await std::move(op);
  });
}

boost::asio::awaitable<base::Result<std::vector<records::Machine>>> fetch_account_machines() {
  auto getting = signed_in_get("/api/machines");
  base::Result<HttpResponse> answer = co_await std::move(getting);
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status == 401) co_return std::unexpected(control_error(ControlError::SignedOut));
  if (answer->status < 200 || answer->status > 299)
    co_return std::unexpected(base::Error("control plane: HTTP " + std::to_string(answer->status)));
  auto machines = records::parse_machines_reply(answer->body);
  if (!machines)
    co_return std::unexpected(base::Error("error decoding response body", machines.error()));
  co_return std::move(*machines);
}

boost::asio::awaitable<AccountMachinesAnswer> account_machines_task() {
  auto fetching = fetch_account_machines();
  base::Result<std::vector<records::Machine>> machines = co_await std::move(fetching);
  bool unreachable = false;
  records::MachineListCut cut;
  if (!machines) {
    auto probing = probe_control_plane();
    bool answered = co_await std::move(probing);
    unreachable = !answered;
  } else {
    cut = records::cut_machine_list(*machines);
  }
  AccountMachinesAnswer out{std::move(machines), unreachable, std::move(cut)};
  co_return out;
}

bool valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 64) return false;
  for (char c : slug)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

boost::asio::awaitable<base::Result<Url>> open_machine(std::string slug) {
  // The slug goes into the path as it is: anything else is no machine's,
  // and the bearer token never goes out for it.
  if (!valid_slug(slug))
    co_return std::unexpected(
        control_error(ControlError::Other, "no machine of that name on this account"));
  std::string address = control_address() + "/api/machines/" + slug + "/open";
  if (auto safe = check_secret_address(address); !safe) co_return std::unexpected(safe.error());
  auto refreshing = refresh_sign_in();
  base::Result<std::string> token = co_await std::move(refreshing);
  if (!token) co_return std::unexpected(token.error());

  HttpRequest request;
  request.method = "POST";
  request.url = address;
  request.headers = {{"authorization", "Bearer " + *token}, {"content-type", "application/json"}};
  request.body = "{}";
  request.body_on_success_only = true;
  HttpClient client = http_client();
  auto sending = client.send(std::move(request));
  base::Result<HttpResponse> answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(answer.error().wrap("could not reach the control plane"));
  switch (answer->status) {
    case 200:
      break;
    case 401:
      co_return std::unexpected(control_error(ControlError::SignedOut));
    case 404:
      co_return std::unexpected(control_error(ControlError::Offline));
    case 502:
      co_return std::unexpected(control_error(ControlError::Silent));
    default:
      co_return std::unexpected(control_error(
          ControlError::Other, "control plane: HTTP " + std::to_string(answer->status)));
  }
  auto location = records::parse_location_reply(answer->body);
  if (!location)
    co_return std::unexpected(base::Error("error decoding response body", location.error()));
  auto url = parse_url(location->location);
  if (!url)
    co_return std::unexpected(
        base::Error("bad address from the control plane",
                    base::Error("not an absolute address: " + location->location)));
  if (url->scheme != "https")
    co_return std::unexpected(
        control_error(ControlError::Other, "the control plane gave a non-https address"));
  co_return std::move(*url);
}

std::string remote_vault_page_url(const Url& opened, const std::string& scope, bool dark) {
  return vault_page_url(opened, std::nullopt, scope, dark);
}

void RemoteVaultPage::deliver(Foreground& ui,
                              std::function<void(base::Result<std::string>)> done) && {
  std::move(opening_).deliver(ui, [done = std::move(done), scope = std::move(scope_),
                                   dark = dark_](std::optional<base::Result<Url>> outcome) {
    base::Result<Url> opened = or_stopped(std::move(outcome));
    if (!opened) return done(std::unexpected(opened.error()));
    done(remote_vault_page_url(*opened, scope, dark));
  });
}

RemoteVaultPage open_remote_vault_page(std::string slug, std::string scope, bool dark) {
  auto opening =
      spawn_on_net_runtime([slug = std::move(slug)]() -> boost::asio::awaitable<base::Result<Url>> {
        auto op = open_machine(slug);
        co_return co_await std::move(op);
      });
  return RemoteVaultPage(std::move(opening), std::move(scope), dark);
}

}  // namespace desktop::core
