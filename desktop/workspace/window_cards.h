// The window's part that owns the cards over it: the rename cards (of a
// tmux window and of a machine's name on the account), the phone card, the
// qv update card, the restore question with the other machines' waiting
// their turn, the compose card (window_compose.h) and the window's message,
// each with what holds its keyboard. The phone card's, both rename cards',
// the restore question's and the compose card's flows are the part's own
// (qr_card.cpp, machine_rename_card.cpp, rename.cpp, restore_prompt.cpp,
// compose_card.cpp), asking the window through `CardsWindow`; the qv
// updates' flow (qv_upgrade_flow.cpp) opens, changes and closes the update
// card through this face; the drawing (render.cpp, upgrade_card.cpp, restore_card.cpp) and
// the key holders read it and change nothing; the restore question's card
// is drawn here.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/core/local/local.h"
#include "desktop/records/releases.h"
#include "desktop/records/sessions.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"
#include "desktop/ui/text_input.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/pane_ref.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/phone_card.h"
#include "desktop/workspace/restore_prompt.h"
#include "desktop/workspace/window_compose.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::workspace {

// The rename card of a tmux window: the pane whose share renames it, the
// window's index, the new name's input, the last failure, and whether a
// save is under way (a second save sends nothing meanwhile).
struct RenameCard {
  PaneRef pane;
  int64_t window = 0;
  std::string initial;  // the window's name when the card opened
  ui::Entity<ui::TextInput> input;
  ui::Subscription input_events;
  std::optional<std::string> error;
  bool saving = false;
};

// The phone card of a machine: its display name, the link its code
// encodes (none: `hint` says why there is no code), whether the link needs
// the phone signed in to the account (then it carries no key), and this
// machine's own account link when its qv is signed in (empty otherwise).
struct QrCard {
  std::string machine;
  std::string hint;
  std::optional<std::string> link;
  QrSymbol qr;
  bool signed_in = false;
  std::string stable_link;
};

// The rename card of a machine's name on the account: its slug, the name
// it had, the input, the last failure and whether a request is out.
struct MachineRenameCard {
  std::string slug;
  std::string initial;
  ui::Entity<ui::TextInput> input;
  ui::Subscription input_events;
  std::optional<std::string> error;
  bool saving = false;
};

// The qv update card of a machine: its name and target, the version it
// runs and the one offered, the releases between them, which releases'
// change lists are open, and the notes' scroll.
struct UpgradeCard {
  std::string machine;
  SavedTarget target;
  std::string current;
  std::string version;
  std::vector<records::Release> releases;
  std::set<std::string> expanded;
  ui::ScrollHandle scroll = ui::make_scroll_handle();
};

class WindowAccount;
class WindowCards;
class WindowShare;
class TabList;

class WindowCards {
 public:
  explicit WindowCards(PartReach<CardsWindow> reach) : reach_(reach), compose_(reach) {}

  // The rename card of a tmux window. A save goes out (the card waits for
  // it) or fails (the card stays with the error, for another try);
  // closing says whether one was open.
  const RenameCard* rename() const { return rename_ ? &*rename_ : nullptr; }
  void open_rename(RenameCard card) { rename_ = std::move(card); }
  bool close_rename();
  void rename_saving();
  void rename_failed(std::string error);
  // Its flow (rename.cpp): opened on a window of a pane with the name
  // selected (on the pane's active window: the share asked first when
  // none is marked), Save (or Enter) sends "rename-window" through the
  // pane's share, a refusal keeps the card open with its error; closed,
  // the keyboard goes back to the pane.
  void open_rename_card(CardsWindow& win, uint32_t pane, int64_t window, const std::string& name,
                        WorkspaceCx& cx);
  // The same from the tabs' part, which knows the pane and the window.
  void open_rename_card(const TabList& tabs, ui::Window* window_of, uint32_t pane, int64_t window,
                        const std::string& name, WorkspaceCx& cx);
  void open_rename_for_active_window(CardsWindow& win, uint32_t pane, WorkspaceCx& cx);
  void submit_rename(CardsWindow& win, WorkspaceCx& cx);
  void close_rename_card(CardsWindow& win, WorkspaceCx& cx);

  // The machine rename card, the same way.
  const MachineRenameCard* machine_rename() const {
    return machine_rename_ ? &*machine_rename_ : nullptr;
  }
  // Its flow (machine_rename_card.cpp): opened on a machine of the
  // account, Save sends the new name, "Use hostname" none; closed, the
  // keyboard goes back to the pane.
  void open_machine_rename(CardsWindow& win, const std::string& slug, const std::string& name,
                           WorkspaceCx& cx);
  void submit_machine_rename(CardsWindow& win, bool use_hostname, WorkspaceCx& cx);
  void close_machine_rename(CardsWindow& win, WorkspaceCx& cx);
  void machine_rename_saving();
  void machine_rename_failed(std::string error);

  // The phone card, shown and closed (its Close, or a press beside it).
  const QrCard* qr() const { return qr_ ? &*qr_ : nullptr; }
  void show_qr(QrCard card, WorkspaceCx& cx);
  void close_qr(WorkspaceCx& cx);
  // This machine's card from its share's tunnel state, asked afresh each
  // time (the last answer wins), and another machine's with the account's
  // link of it (qr_card.cpp).
  void show_this_machine_qr(const CardsWindow& win, WorkspaceCx& cx);
  void show_account_machine_qr(const std::string& slug, const std::string& name, WorkspaceCx& cx);

  // The qv update card, its release notes opened and closed, and its
  // focus (taken when it shows, unless a card being typed in holds it).
  const UpgradeCard* upgrade() const { return upgrade_ ? &*upgrade_ : nullptr; }
  void show_upgrade(UpgradeCard card) { upgrade_ = std::move(card); }
  std::optional<UpgradeCard> take_upgrade() { return std::exchange(upgrade_, std::nullopt); }
  void toggle_release(const std::string& version);
  const ui::FocusHandle& upgrade_focus() const { return upgrade_focus_; }

  // The restore question shown, with its focus. `begin_restore_answer`
  // marks an answer under way: false without a question or while one is
  // out already (neither choice sends anything then).
  const RestorePrompt* restore() const { return restore_ ? &*restore_ : nullptr; }
  void show_restore(RestorePrompt prompt) { restore_ = std::move(prompt); }
  std::optional<RestorePrompt> take_restore() { return std::exchange(restore_, std::nullopt); }
  bool begin_restore_answer();
  void set_restore_status(PromptStatus status);
  const ui::FocusHandle& restore_focus() const { return restore_focus_; }
  // The question's card over the window while it shows (restore_card.cpp):
  // neither its backdrop nor Escape closes it, only its buttons and Enter
  // answer it.
  ui::AnyElement render_restore(WorkspaceCx& cx) const;
  // The question's flow (restore_prompt.cpp): shown (this machine's holds
  // the start), answered through the share that kept the snapshot (one
  // answer at a time), and settled by the start going on or by the next
  // machine's question; a newer snapshot takes the shown one's place.
  void show_restore_prompt(CardsWindow& win, RestorePrompt prompt, WorkspaceCx& cx);
  // This machine's share, which keeps snapshots, asked whether one waits
  // (again while it says it is restoring); its answer: the question, else
  // the start goes on.
  void check_restore(core::LocalShare share, WorkspaceCx& cx);
  void on_restore_check(CardsWindow& win, core::LocalShare share,
                        std::optional<base::Result<records::PendingRestore>> answer,
                        WorkspaceCx& cx);
  void restore_sessions_now(CardsWindow& win, WorkspaceCx& cx);
  void decline_restore(CardsWindow& win, WorkspaceCx& cx);
  void on_restore_done(CardsWindow& win, std::optional<records::RestoreAnswer> answer,
                       WorkspaceCx& cx);
  void on_restore_declined(CardsWindow& win, std::optional<records::RestoreAnswer> answer,
                           WorkspaceCx& cx);
  // A question for each machine not yet asked (this one's too, when a
  // check of tabs finds its snapshot after the start); the first shows
  // when none does, taking the keyboard of `window`.
  void queue_restore_prompts(ui::Window* window,
                             std::vector<std::pair<SavedTarget, records::PendingInfo>> waiting,
                             WorkspaceCx& cx);
  // The other machines' questions, first in, first out: whether one (or
  // the shown one) is about a machine, one queued, and the next to show
  // while none shows.
  bool restore_asked(const std::function<bool(const RestorePrompt&)>& about) const;
  void queue_restore(RestorePrompt prompt) { restore_queue_.push_back(std::move(prompt)); }
  std::optional<RestorePrompt> next_restore();
  size_t restores_waiting() const { return restore_queue_.size(); }

  // The compose card of a share pane, and its flows.
  const WindowCompose& compose() const { return compose_; }
  WindowCompose& compose() { return compose_; }

  // A message over the window's content until the user dismisses it.
  const std::optional<std::string>& info() const { return info_; }
  void show_info(std::string text) { info_ = std::move(text); }
  void dismiss_info() { info_.reset(); }

 private:
  void apply_rename_result(CardsWindow& win, std::optional<base::Error> error, WorkspaceCx& cx);
  // After a question was taken off: this machine's start goes on (with the
  // session, else through a new one); another machine's next one shows.
  void settle_restore_prompt(CardsWindow& win, PromptMachine machine,
                             std::optional<std::string> session, WorkspaceCx& cx);
  // A question shown, taking the keyboard of `window` (Enter answers it).
  void show_restore_in(ui::Window* window, RestorePrompt prompt, WorkspaceCx& cx);
  // The share holds another snapshot now (or none).
  void replace_restore_prompt(CardsWindow& win, std::optional<records::PendingInfo> newer,
                              WorkspaceCx& cx);
  void apply_tunnel_state(const CardsWindow& win, base::Result<records::Tunnel> answer,
                          std::string token, WorkspaceCx& cx);

  PartReach<CardsWindow> reach_;
  std::optional<RenameCard> rename_;
  std::optional<QrCard> qr_;
  std::optional<RestorePrompt> restore_;
  std::deque<RestorePrompt> restore_queue_;
  ui::FocusHandle restore_focus_;
  std::optional<UpgradeCard> upgrade_;
  ui::FocusHandle upgrade_focus_;
  std::optional<std::string> info_;
  std::optional<MachineRenameCard> machine_rename_;
  WindowCompose compose_;
};

}  // namespace desktop::workspace
