// The account's machines and the windows of the sessions they list: what
// the poll asks the control plane and each machine's share for the
// sidebar. Tasks get copies; their answers come back as updates.
#include <algorithm>

#include "base/log.h"
#include "desktop/core/account/auth.h"
#include "desktop/core/account/control.h"
#include "desktop/core/settings/settings.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

std::optional<std::string> label_of_sign_in() {
  auto auth = core::read_auth_file();
  if (!auth) return std::nullopt;
  return auth->email.empty() ? auth->subject : auth->email;
}

// The account's name and email for the menus, each the sign-in's own text
// when the token's profile has none.
std::optional<std::pair<std::string, std::string>> names_of_sign_in() {
  auto auth = core::read_auth_file();
  if (!auth) return std::nullopt;
  std::string label = auth->email.empty() ? auth->subject : auth->email;
  records::TokenProfile profile = core::account_profile(*auth);
  return std::make_pair(profile.name.empty() ? label : profile.name,
                        profile.email.empty() ? label : profile.email);
}

}  // namespace

void Workspace::refresh_account_machines(Cx& cx) {
  account_label = label_of_sign_in();
  account_names = names_of_sign_in();
  // The account's picture, fetched again only when its address changed.
  std::string picture;
  if (auto auth = core::read_auth_file(); auth) picture = core::account_profile(*auth).picture;
  if (picture != account_picture_url) {
    account_picture_url = picture;
    if (!picture.empty()) load_account_picture(picture, cx);
  }
  if (!account_label) {
    // Signed out: no machines to list; whether the control plane answers
    // at all still shows as the offline mark.
    if (!account_machines.empty() || account_note) cx.notify();
    account_machines.clear();
    account_note.reset();
    run_net_task(
        cx,
        []() -> boost::asio::awaitable<bool> {
          auto op = core::probe_control_plane();
          co_return co_await std::move(op);
        },
        [](Workspace& w, std::optional<bool> reachable, Cx& c) {
          if (!reachable) return;
          w.control_plane_offline = !*reachable;
          c.notify();
        });
    return;
  }
  run_net_task(
      cx,
      []() -> boost::asio::awaitable<core::AccountMachinesAnswer> {
        auto op = core::account_machines_task();
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<core::AccountMachinesAnswer> v, Cx& c) {
        if (v) w.apply_account_machines(std::move(*v), c);
      });
}

void Workspace::apply_account_machines(core::AccountMachinesAnswer answer, Cx& cx) {
  control_plane_offline = answer.unreachable;
  if (answer.machines) {
    account_machines = std::move(*answer.machines);
    account_machines_beyond = answer.cut.machines;
    account_sessions_beyond = std::move(answer.cut.sessions);
    account_note.reset();
    assign_machine_colors(cx);
  } else if (answer.unreachable) {
    // Out of reach: the list stays as it was, and the offline mark says so.
    account_note.reset();
  } else {
    // The sentence of the failure alone; a control error is its display text.
    const base::Error& e = answer.machines.error();
    account_note = e.message().empty() ? e.text() : e.message();
    base::log::debug("quorvel_terminal::workspace", "machines: {}", e.text());
  }
  account_label = label_of_sign_in();
  account_names = names_of_sign_in();
  cx.notify();
}

void Workspace::refresh_machine_sessions(bool others, Cx& cx) {
  const auto* found = std::get_if<ShareFound>(&local_share);
  const core::Settings* settings = cx.app().try_global<core::Settings>();
  SessionWorkInput in;
  in.local = found ? &local_sessions : nullptr;
  if (found) in.local_slug = found->share.version.slug;
  in.machines = &account_machines;
  in.others = others;
  if (settings) {
    in.folded_machines = &settings->folded_machines;
    in.folded_sessions = &settings->folded_sessions;
  }
  std::vector<SessionItem> work = session_work_list(in);

  size_t before = session_windows.size();
  std::erase_if(session_windows, [&](const SessionWindows& s) {
    return !session_still_listed({s.target, s.session}, local_sessions, account_machines);
  });
  if (session_windows.size() != before) cx.notify();

  for (auto& item : work) {
    // Another machine is asked only for what the sidebar shows of it.
    if (const auto* r = std::get_if<RemoteTarget>(&item.target))
      if (!sidebar_shows_session(r->slug, item.session, cx.app())) continue;
    auto connector = connector_of(item.target);
    if (!connector) continue;
    run_net_task(
        cx,
        [connector = *connector, session = item.session]()
            -> boost::asio::awaitable<base::Result<std::vector<records::WindowInfo>>> {
          auto open = connector(false);
          auto c = co_await std::move(open);
          if (!c) co_return std::unexpected(c.error());
          // The session's own windows: no view of this window's.
          auto op = core::get_windows(std::move(*c), session, std::nullopt);
          co_return co_await std::move(op);
        },
        [item](Workspace& w, std::optional<base::Result<std::vector<records::WindowInfo>>> v,
               Cx& c) {
          if (!v || !*v) return;
          for (auto& s : w.session_windows)
            if (s.target == item.target && s.session == item.session) {
              if (s.windows == **v) return;
              w.fetch_missing_avatars(**v, c);
              s.windows = std::move(**v);
              c.notify();
              return;
            }
          w.fetch_missing_avatars(**v, c);
          w.session_windows.push_back({item.target, item.session, std::move(**v)});
          c.notify();
        });
  }
}

}  // namespace desktop::workspace
