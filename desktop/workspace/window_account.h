// The window's part that owns what it knows of the account: the sign-in's
// label and names as its file last read, the control plane's list of the
// other machines (a failed read keeps it) with what the list held past its
// bound, whether the control plane answered nothing, the note of a failed
// account step, the device code being approved, and the pictures (the
// account's, and repository owners' by lower-case login); and the flows
// that ask the control plane for them (machines.cpp, signin.cpp,
// avatars.cpp): the machines' list, signing in and out, the pictures.
// What the flows need of the window comes through `AccountWindow`; the
// sidebar, the strip and the menus read this face and change nothing.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/records/auth.h"
#include "desktop/records/machine.h"
#include "desktop/records/sessions.h"
#include "desktop/ui/image.h"
#include "desktop/workspace/close_text.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::core {
struct AccountMachinesAnswer;
}
namespace desktop::ui {
class App;
class Window;
}  // namespace desktop::ui

namespace desktop::workspace {

class WindowAccount;

class WindowAccount {
 public:
  explicit WindowAccount(PartReach<AccountWindow> reach) : reach_(reach) {}

  // The flows. The machines' list: with a stored sign-in the control
  // plane's list of them; without one the list empties and the control
  // plane is only asked whether it answers (machines.cpp).
  void refresh_machines(WorkspaceCx& cx);
  // Signing in and out (signin.cpp): the device code is asked for, its
  // approval page opened in the browser and the code shown while the
  // issuer is polled; the sign-out asks first, then has qv and this
  // program sign out and forgets the machines' links.
  void start_sign_in(WorkspaceCx& cx);
  void ask_sign_out(AccountWindow& win, WorkspaceCx& cx);
  // Pictures beside names (avatars.cpp): each repository owner of the
  // windows is asked for once per window; the account's picture whenever
  // its address changes. A failure leaves the name without a picture.
  void fetch_missing_avatars(const std::vector<records::WindowInfo>& windows, WorkspaceCx& cx);
  void load_picture(std::string address, WorkspaceCx& cx);

  // The sign-in read again from its file (label and names); the picture's
  // address when it changed and names one, for the window to load.
  std::optional<std::string> read_sign_in();
  // The signed-in account's email (else subject); none signed out.
  const std::optional<std::string>& label() const { return label_; }
  void set_label(std::optional<std::string> label) { label_ = std::move(label); }
  // Its name and email for the application's menus (the label for what
  // the token's profile lacks); only while signed in.
  std::pair<std::string, std::string> names() const;

  // The account's other machines as the control plane last listed them.
  const std::vector<records::Machine>& machines() const { return machines_; }
  void set_machines(std::vector<records::Machine> machines) { machines_ = std::move(machines); }
  // What the list held past the bound: machines, and sessions of a kept
  // machine (0: none).
  size_t machines_beyond() const { return machines_beyond_; }
  std::optional<size_t> sessions_beyond(const std::string& slug) const;
  // The control plane's answer to the list (the sign-in read again after
  // it): true when it brought a list, whose machines may need colours.
  bool apply_machines(core::AccountMachinesAnswer answer);
  // Signed out: the list and the note go; whether either was there.
  bool clear_for_sign_out();
  // A machine renamed on the account takes its place in the list.
  void replace_machine(const records::Machine& machine);

  // The control plane answered nothing at the last read; offline: signed
  // in and out of reach (signed out, nothing waits for the control plane).
  bool control_plane_offline() const { return control_plane_offline_; }
  void set_control_plane_offline(bool offline) { control_plane_offline_ = offline; }
  bool offline() const { return label_ && control_plane_offline_; }

  // What went wrong with an account step (a session that could not be
  // made, the machine list refused, a sign-in).
  const std::optional<std::string>& note() const { return note_; }
  void set_note(std::optional<std::string> note) { note_ = std::move(note); }

  // The device code being approved in the browser.
  const std::optional<records::DeviceStart>& pending_sign_in() const { return pending_sign_in_; }
  void set_pending_sign_in(std::optional<records::DeviceStart> start) {
    pending_sign_in_ = std::move(start);
  }

  // Repository owners' pictures by lower-case login; asked and not (yet)
  // answered: null. `ask_avatar` is true the first time a login is asked
  // for (once for the window's life, answered or not).
  const std::map<std::string, std::shared_ptr<const ui::Image>>& owner_avatars() const {
    return owner_avatars_;
  }
  bool ask_avatar(const std::string& login);
  // A picture's answer: whether it decoded (and was kept).
  bool set_avatar(const std::string& login, const base::Result<std::string>& bytes);
  std::shared_ptr<const ui::Image> account_picture() const { return account_picture_; }
  bool set_account_picture(const base::Result<std::string>& bytes);

 private:
  // The label and names from the sign-in's file; the picture's address.
  std::string read_names();
  void apply_device_start(base::Result<records::DeviceStart> start, WorkspaceCx& cx);
  void apply_sign_in_result(base::Result<records::AuthRecord> result, WorkspaceCx& cx);
  void finish_sign_out(AccountWindow& win, WorkspaceCx& cx);

  PartReach<AccountWindow> reach_;
  std::optional<std::string> label_;
  std::optional<std::pair<std::string, std::string>> names_;
  std::vector<records::Machine> machines_;
  size_t machines_beyond_ = 0;
  std::map<std::string, size_t> sessions_beyond_;
  bool control_plane_offline_ = false;
  std::optional<std::string> note_;
  std::optional<records::DeviceStart> pending_sign_in_;
  std::map<std::string, std::shared_ptr<const ui::Image>> owner_avatars_;
  std::shared_ptr<const ui::Image> account_picture_;
  std::string account_picture_url_;
};

}  // namespace desktop::workspace
