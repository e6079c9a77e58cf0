#include "desktop/workspace/phone_card.h"

#include <fmt/format.h>

#include <memory>

#include "base/qr/qrencode_loader.h"
#include "desktop/core/account/services.h"

namespace desktop::workspace {

QrSymbol make_qr_image(std::string_view text) {
  const auto* lib = base::qrencode::api();
  if (!lib) return {};
  // Level L in 8-bit mode: the library picks the smallest version (0) and
  // fails on a text no version holds.
  std::string owned(text);
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      lib->encode_string(owned.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), lib->free);
  if (!code || code->width <= 0) return {};
  QrSymbol s;
  s.width = code->width;
  size_t n = size_t(code->width) * size_t(code->width);
  s.modules.resize(n);
  for (size_t i = 0; i < n; ++i) s.modules[i] = (code->data[i] & 1) != 0;
  return s;
}

namespace {

std::string form_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~')
      out += char(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

std::string join_link(std::string_view url, std::string_view token, std::string_view control) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  while (!control.empty() && control.back() == '/') control.remove_suffix(1);
  std::string share = fmt::format("{}/?k={}", url, form_encode(token));
  if (control.empty()) return share;
  return fmt::format("{}/j#{}", control, share);
}

TunnelCard tunnel_card(const base::Result<records::Tunnel>& answer, std::string_view token) {
  TunnelCard card;
  if (!answer) {
    card.message = fmt::format("Could not ask qv: {}", answer.error().text());
    return card;
  }
  const records::Tunnel& t = *answer;
  if (t.state == "up" && !t.url.empty()) {
    card.link = join_link(t.url, token, core::control_is_default() ? "" : core::control_address());
    card.qr = make_qr_image(*card.link);
  } else if (t.state == "off") {
    card.message =
        "This machine is not shared: qv runs without a tunnel (--no-tunnel), which a restart "
        "keeps. Run `qv exit`, then `qv`, to share it.";
  } else if (t.state == "unreachable") {
    card.message = fmt::format(
        "{} does not answer from outside. qv starts a new tunnel by itself; if this stays, run `qv "
        "restart` on this machine.",
        t.url.empty() ? std::string("Its address") : t.url);
  } else {
    card.message = "The tunnel is down; qv is reconnecting. Try again in a moment.";
  }
  return card;
}

std::string account_machine_link(std::string_view control, std::string_view slug) {
  while (!control.empty() && control.back() == '/') control.remove_suffix(1);
  return fmt::format("{}/m/{}", control, slug);
}

}  // namespace desktop::workspace
