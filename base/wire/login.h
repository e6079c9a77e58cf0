// The share's sign-in: the form (GET and HEAD /login), its sign-in (POST
// /login, a form's token and next), and the sign-out (POST /logout). Each
// answers a page or a redirect, no record; they are the share's own pages,
// not its API, so the web front's route map does not hold them.
#pragma once

#include "base/wire/route_row.h"

namespace base::wire::routes {
inline constexpr Route<NoAsk, NoAnswer> login_form{"GET", "/login", "login"};
inline constexpr Route<NoAsk, NoAnswer> login_form_head{"HEAD", "/login", "login"};
inline constexpr Route<NoAsk, NoAnswer> login{"POST", "/login", "login"};
inline constexpr Route<NoAsk, NoAnswer> logout{"POST", "/logout", "login"};
}  // namespace base::wire::routes
