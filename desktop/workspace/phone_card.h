// The phone card's content: a machine's join link as a QR symbol, from this
// machine's tunnel state, or the account's own link of another machine.
// The join link carries the share's token in its fragment: it goes only to
// the card and the clipboard, never to a log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/records/transfer.h"

namespace desktop::workspace {

// A QR code: its side in modules and one value per module (true: dark), row
// by row. A side of 0 with no modules when the text does not fit.
struct QrSymbol {
  int width = 0;
  std::vector<bool> modules;
  bool dark(int row, int column) const {
    return modules[size_t(row) * size_t(width) + size_t(column)];
  }
  friend bool operator==(const QrSymbol&, const QrSymbol&) = default;
};

// Level L, the smallest version that holds the text's bytes.
QrSymbol make_qr_image(std::string_view text);

// "<url without trailing '/'>/?k=<token, form-encoded>", the share itself;
// "<control>/j#<that link>" when a control plane of one's own serves the join
// page (`control` not empty). The maker's reserved address serves none: a
// phone that scanned a link to it would reach nothing.
std::string join_link(std::string_view url, std::string_view token, std::string_view control = {});

// What the card shows for this machine: the join link with its code, or why
// there is none.
struct TunnelCard {
  std::optional<std::string> link;
  QrSymbol qr;
  std::string message;
};
TunnelCard tunnel_card(const base::Result<records::Tunnel>& answer, std::string_view token);

// Another machine's link for a phone signed in to the account: the control
// plane's "/m/<slug>", no key in it.
std::string account_machine_link(std::string_view control, std::string_view slug);

}  // namespace desktop::workspace
