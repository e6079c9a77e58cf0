// The phone card's flow (the WindowCards part's): this machine's join link
// from its share's tunnel state, another machine's account link. Each opening asks afresh; the last
// answer wins. The link holds the share's token: it stays in the card.
#include "desktop/core/account/services.h"
#include "desktop/core/share/api.h"
#include "desktop/records/replies.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/window_cards.h"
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

void WindowCards::show_qr(QrCard card, WorkspaceCx& cx) {
  qr_ = std::move(card);
  cx.notify();
}

void WindowCards::close_qr(WorkspaceCx& cx) {
  qr_.reset();
  cx.notify();
}

void WindowCards::show_this_machine_qr(const CardsWindow& win, WorkspaceCx& cx) {
  const core::LocalShare* found = win.found_share();
  if (!found) return;
  records::AgentRecord record = found->record;
  run_part_task(
      cx, reach_, [record] { return tunnel_task(record); },
      [token = record.token](CardsWindow& back, std::optional<base::Result<records::Tunnel>> answer,
                             WorkspaceCx& c) {
        if (answer) back.window_cards().apply_tunnel_state(back, std::move(*answer), token, c);
      });
}

void WindowCards::apply_tunnel_state(const CardsWindow& win, base::Result<records::Tunnel> answer,
                                     std::string token, WorkspaceCx& cx) {
  TunnelCard t = tunnel_card(answer, token);
  QrCard card;
  card.machine = win.machines().this_machine_name();
  card.hint = std::move(t.message);
  card.link = std::move(t.link);
  card.qr = std::move(t.qr);
  // A qv signed in to the account is also reached by its machine's link,
  // which outlives the tunnel's address.
  if (const core::LocalShare* found = win.found_share(); found && !found->version.slug.empty())
    card.stable_link = account_machine_link(core::control_address(), found->version.slug);
  show_qr(std::move(card), cx);
}

void WindowCards::show_account_machine_qr(const std::string& slug, const std::string& name,
                                          WorkspaceCx& cx) {
  QrCard card;
  card.machine = name;
  card.link = account_machine_link(core::control_address(), slug);
  card.qr = make_qr_image(*card.link);
  card.signed_in = true;
  show_qr(std::move(card), cx);
}

}  // namespace desktop::workspace
