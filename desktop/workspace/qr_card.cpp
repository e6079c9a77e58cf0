// The phone card: this machine's join link from its share's tunnel state,
// another machine's account link. Each opening asks afresh; the last answer
// wins. The link holds the share's token: it stays in the card.
#include "desktop/core/account/services.h"
#include "desktop/core/share/api.h"
#include "desktop/records/replies.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

boost::asio::awaitable<base::Result<records::Tunnel>> tunnel_task(records::AgentRecord record) {
  core::ShareClient client = core::loopback_client(record);
  core::HttpRequest request = core::api_request(client, "GET", "/api/tunnel");
  auto op = core::fetch_record(std::move(request), &records::parse_tunnel_reply);
  co_return co_await std::move(op);
}

}  // namespace

void Workspace::show_this_machine_qr(Cx& cx) {
  const auto* found = std::get_if<ShareFound>(&local_share);
  if (!found) return;
  records::AgentRecord record = found->share.record;
  run_net_task(
      cx, [record] { return tunnel_task(record); },
      [token = record.token](Workspace& w, std::optional<base::Result<records::Tunnel>> answer,
                             Cx& c) {
        if (answer) w.apply_tunnel_state(std::move(*answer), token, c);
      });
}

void Workspace::apply_tunnel_state(base::Result<records::Tunnel> answer, std::string token,
                                   Cx& cx) {
  TunnelCard t = tunnel_card(answer, token);
  QrCard card;
  card.machine = this_machine_name();
  card.hint = std::move(t.message);
  card.link = std::move(t.link);
  card.qr = std::move(t.qr);
  // A qv signed in to the account is also reached by its machine's link,
  // which outlives the tunnel's address.
  if (const auto* found = std::get_if<ShareFound>(&local_share);
      found && !found->share.version.slug.empty())
    card.stable_link = account_machine_link(core::control_address(), found->share.version.slug);
  show_qr_card(std::move(card), cx);
}

void Workspace::show_account_machine_qr(const std::string& slug, const std::string& name, Cx& cx) {
  QrCard card;
  card.machine = name;
  card.link = account_machine_link(core::control_address(), slug);
  card.qr = make_qr_image(*card.link);
  card.signed_in = true;
  show_qr_card(std::move(card), cx);
}

}  // namespace desktop::workspace
