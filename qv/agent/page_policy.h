// What browsers are told about our answers: the headers every answer
// carries, and the content security policy that a page of the web front (or
// the login page) satisfies as it is sent.
#pragma once

#include <string>
#include <string_view>

#include "qv/api/http.h"

namespace qv::agent {

// x-content-type-options "nosniff" and x-frame-options "SAMEORIGIN": no
// answer is taken for another type, and only our own pages may frame ours
// (the terminal page frames the vault page, which frames its application).
void SetBrowserHeaders(api::Headers& h);

// Takes the frame rule off an answer that a browser never shows as a page of
// its own (JSON, a script, a style sheet, the manifest, by its content type):
// the rule acts only where a page is framed, and the page's first visit asks
// for many such answers. Every other answer keeps it, an unknown type too.
void FrameRuleOnPagesOnly(api::Headers& h);

// The CSP source that allows exactly this inline script or style:
// 'sha256-<base64 of its digest>'.
std::string HashSource(std::string_view text);

// The policy of a web front page as it will be sent: scripts from our origin
// and the page's own inline scripts (by digest, so the configuration written
// into the page stays allowed), styles from our origin and inline (the
// terminal draws with style elements), images from our origin and from the
// signed-in account's picture address, connections to our origin (and its
// websocket addresses, for browsers whose 'self' leaves them out), nothing
// else loaded, forms posted only to us, framed only by us.
//   host: the request's Host (its websocket addresses; left out unless it is a plain host[:port])
//   picture: the account picture's address, or empty
std::string PagePolicy(std::string_view html, std::string_view host, std::string_view picture);

}  // namespace qv::agent
