// Every route declared in base/wire, in one list (and the few the route map
// cannot hold, and the sign-in's forms, in two others): wire_ts writes the
// web front's route map from the first (and fails on two rows of one method
// and path).
// A route's row stands in its family's header (`base::wire::routes`), and
// its name here once.
#pragma once

#include <tuple>

#include "base/wire/agents.h"
#include "base/wire/avatar.h"
#include "base/wire/awake.h"
#include "base/wire/chat.h"
#include "base/wire/ci.h"
#include "base/wire/clients.h"
#include "base/wire/close.h"
#include "base/wire/docs.h"
#include "base/wire/files.h"
#include "base/wire/git.h"
#include "base/wire/graph.h"
#include "base/wire/handover.h"
#include "base/wire/health.h"
#include "base/wire/history.h"
#include "base/wire/hooks.h"
#include "base/wire/login.h"
#include "base/wire/machines.h"
#include "base/wire/metrics.h"
#include "base/wire/mint.h"
#include "base/wire/orch.h"
#include "base/wire/orch_events.h"
#include "base/wire/orch_workers.h"
#include "base/wire/panes.h"
#include "base/wire/prompts.h"
#include "base/wire/ptys.h"
#include "base/wire/quick.h"
#include "base/wire/restore.h"
#include "base/wire/route.h"
#include "base/wire/sessions.h"
#include "base/wire/settings.h"
#include "base/wire/tunnel.h"
#include "base/wire/uploads.h"
#include "base/wire/usage.h"
#include "base/wire/vault.h"
#include "base/wire/version.h"
#include "base/wire/whatsnew.h"
#include "base/wire/windows.h"

namespace base::wire::routes {

inline constexpr auto kAll = std::tuple{
    usage,
    usage_guard,
    usage_guard_set,
    settings,
    settings_put,
    upgrade,
    upgrade_start,
    hooks,
    hooks_install,
    hooks_auto,
    upload,
    upload_paste,
    uploads,
    uploads_file,
    uploads_file_head,
    uploads_file_remove,
    uploads_keep,
    uploads_keep_put,
    machines,
    machines_agents,
    machines_open,
    sessions,
    sessions_new,
    session_end,
    windows,
    windows_new,
    windows_close,
    action,
    view,
    panes,
    panes_history,
    close,
    health,
    whatsnew,
    tunnel,
    version,
    clients,
    client_end,
    diag_socket,
    chat,
    chat_stream,
    chat_block,
    chat_notice,
    chat_send,
    chat_stop,
    actions,
    actions_board,
    actions_boards,
    actions_run,
    actions_log,
    actions_open,
    actions_rerun,
    actions_cancel,
    files_read,
    git_status,
    git_diff,
    orch_trees,
    orch_diff,
    orch_pick,
    orch_ask,
    orch_asked,
    orch_about,
    orch_adopt,
    orch_release,
    orch_history,
    awake,
    awake_set,
    relay,
    relay_set,
    relay_reset,
    route,
    route_set,
    agents,
    agents_stream,
    hook,
    graph,
    prompt_answer,
    metrics,
    metrics_stream,
    history,
    history_resume,
    docs,
    docs_new,
    docs_resolve,
    docs_folders,
    docs_folder_new,
    docs_folder_remove,
    docs_folder_move,
    vault,
    vault_snapshot,
    vault_search,
    vault_tags,
    vault_backlinks,
    vault_mkdir,
    vault_rename,
    vault_copy,
    vault_trash,
    vault_settings,
    vault_settings_put,
    vault_settings_patch,
    vault_plugins,
    vault_plugins_install,
    vault_plugins_remove,
    vault_dir,
    vault_stat,
    vault_stream,
    vault_file,
    vault_file_put,
    vault_file_post,
    vault_file_remove,
    vault_http,
    // The machine's ptys, the quick prompts, the owners' pictures, the
    // restore, the sign-in and the one-time keys, the gates.
    ptys,
    ptys_clean,
    quick,
    quick_put,
    restore,
    restore_answer,
    gates,
    gate_open,
    mint,
    avatar,
    avatar_head,
    // Orchestration's mail and sent copies.
    orch_doc,
    orch_inbox,
    orch_inbox_ack,
    orch_reply,
    // A document by its id.
    doc,
    doc_save,
    doc_move,
    doc_remove,
    doc_links,
    // A worker's new name.
    orch_name,
    // Another machine's share's look at a pane here.
    orch_parent,
    // A successor's ask of the share it takes over from.
    handover,
};

// Rows the route map does not hold: a pattern whose path another pattern's
// path continues, which the map's TypeScript cannot take beside it (two
// index types of overlapping keys must agree). The page asks none of them:
// the command line asks the gates, other machines' shares and the command
// line a worker hosted here.
inline constexpr auto kUnmapped = std::tuple{
    gate,
    gate_cancel,
    orch_workers_start,
    orch_worker_by_key,
    orch_worker,
    orch_worker_send,
    orch_worker_adopt,
    orch_worker_release,
    orch_worker_about,
    orch_worker_name,
    orch_worker_stop,
};

// The share's own pages' forms, outside its API: no page asks them as a
// route, so the route map does not hold them.
inline constexpr auto kForms = std::tuple{
    login_form,
    login_form_head,
    login,
    logout,
};

}  // namespace base::wire::routes
