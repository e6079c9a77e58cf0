// The join screen: how a running share is reached, with its QR code.
// Everything is computed from the share record; callers print the text on
// standard output, so its styles are standard output's unless given.
#pragma once

#include <string>
#include <vector>

#include "qv/cli/out.h"
#include "qv/state/state.h"

namespace qv::cli {

// The share link: the tunnel address, "/?k=" and the token escaped as a query
// component; empty when the share has no tunnel address.
std::string shareLink(const state::Agent& share);

// What is shown and put in the QR code: the share link itself, or, when a
// control plane of its own is set (QUORVEL_CONTROL) and QUORVEL_QR_DIRECT is
// not, that control plane's join page ("/j") with the share link in its
// fragment. The built-in control plane is a reserved name that serves no page,
// so a phone is never sent there.
std::string joinAddress(const std::string& shareLink);

// The text drawn as a QR code (level L, two light modules around it), one text
// row per two module rows in half blocks, black on white where the palette
// has colours (dark modules are the blocks either way); "" when it cannot be
// encoded or libqrencode cannot be loaded.
std::string qr(const std::string& text, const Palette& c = colours(stdout));

// The QR code of the join address of a share link, each line after two spaces.
std::vector<std::string> qrBlock(const std::string& shareLink, const Palette& c = colours(stdout));

// The whole join screen, ending in one line end.
std::string renderJoin(const state::Agent& share, const std::string& tunnelWarning,
                       const std::vector<std::string>& logoLines,
                       const Palette& c = colours(stdout));

// The word mark when standard output is a terminal of at least 60 columns,
// its chevron coloured as standard output is.
std::vector<std::string> logo();

// The three lines of what to type next.
std::vector<std::string> guide(const Palette& c = colours(stdout));

// The tunnel line of a screen: the warning in yellow, else the address, else "".
std::string tunnelHeader(const state::Agent& share, const std::string& tunnelWarning,
                         const Palette& c = colours(stdout));

// The sign-in's device-code screen: the address to open and the code, the QR
// code of the complete address (the plain one when it is empty), and, with
// `progress` (a terminal), the waiting line that the sign-in's next line
// overwrites (no line end).
std::string deviceCodeScreen(const std::string& verificationUri,
                             const std::string& verificationUriComplete,
                             const std::string& userCode, const Palette& c = colours(stdout),
                             bool progress = true);

// The route line of the join screen from <home>/route.json, or "".
std::string viaLine(const Palette& c = colours(stdout));

}  // namespace qv::cli
