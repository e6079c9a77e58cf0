/*
 * Keeps the window's picture of the account up to date from two sources: the sign-in's file, read
 * here, and answers on machines and pictures, which callers fetch and hand in. The functions that
 * take something in return what the caller must act on, such as an address to load or whether a
 * list arrived. `read_names` serves both `read_sign_in` and `apply_machines`, so label and names
 * follow the file after either. A failed answer leaves the list or picture already held in place.
 */
#include "desktop/workspace/window_account.h"

#include "base/log.h"
#include "desktop/core/account/auth.h"
#include "desktop/core/account/control.h"
#include "desktop/core/views/view_utils.h"

namespace desktop::workspace {

namespace {

// Null stands alike for a failed read, bytes of no known image type and an image that does not
// decode, so callers have one case to test.
std::shared_ptr<const ui::Image> picture_of(const base::Result<std::string>& bytes) {
  if (!bytes || !core::image_type_of(*bytes)) return nullptr;
  auto image = ui::Image::decode(*bytes);
  return image ? *image : nullptr;
}

}  // namespace

std::optional<std::string> WindowAccount::read_sign_in() {
  std::string picture = read_names();
  // The account's picture, fetched again only when its address changed.
  if (picture == account_picture_url_) return std::nullopt;
  // Remembered before the picture is loaded, so a failed load is not repeated for the same
  // address. An empty address is remembered too: after signing out, the same account's picture
  // counts as changed again.
  account_picture_url_ = picture;
  if (picture.empty()) return std::nullopt;
  return picture;
}

std::string WindowAccount::read_names() {
  auto auth = core::read_auth_file();
  if (!auth) {
    label_.reset();
    names_.reset();
    return {};
  }
  std::string label = auth->email.empty() ? auth->subject : auth->email;
  records::TokenProfile profile = core::account_profile(*auth);
  label_ = label;
  // Name and email fall back separately: a profile with a name but no email gives that name and
  // the label.
  names_ = std::make_pair(profile.name.empty() ? label : profile.name,
                          profile.email.empty() ? label : profile.email);
  return profile.picture;
}

// A label set through `set_label` may come without names; it then stands for both. Signed out,
// both are empty.
std::pair<std::string, std::string> WindowAccount::names() const {
  if (names_) return *names_;
  std::string label = label_.value_or("");
  return {label, label};
}

std::optional<size_t> WindowAccount::sessions_beyond(const std::string& slug) const {
  auto it = sessions_beyond_.find(slug);
  if (it == sessions_beyond_.end()) return std::nullopt;
  return it->second;
}

bool WindowAccount::apply_machines(core::AccountMachinesAnswer answer) {
  // Taken from every answer, so a list or a refusal clears an earlier offline mark.
  control_plane_offline_ = answer.unreachable;
  bool listed = false;
  if (answer.machines) {
    machines_ = std::move(*answer.machines);
    // Replaced together with the list, since the counts describe what was cut from this very
    // answer.
    machines_beyond_ = answer.cut.machines;
    sessions_beyond_ = std::move(answer.cut.sessions);
    note_.reset();
    listed = true;
  } else if (answer.unreachable) {
    // Out of reach: the list stays as it was, and the offline mark says so.
    note_.reset();
  } else {
    // The sentence of the failure alone; a control error is its display text.
    const base::Error& e = answer.machines.error();
    note_ = e.message().empty() ? e.text() : e.message();
    base::log::debug("quorvel_terminal::workspace", "machines: {}", e.text());
  }
  // The picture's address is dropped here without being remembered, so the next `read_sign_in`
  // still notices a change and returns it.
  read_names();
  return listed;
}

bool WindowAccount::clear_for_sign_out() {
  // Worked out before the clearing, which would make it always false.
  bool shown = !machines_.empty() || note_;
  machines_.clear();
  note_.reset();
  return shown;
}

// Matched by slug and replaced in place, so the order stays; a slug not in the list adds nothing.
void WindowAccount::replace_machine(const records::Machine& machine) {
  for (auto& m : machines_)
    if (m.slug == machine.slug) m = machine;
}

bool WindowAccount::ask_avatar(const std::string& login) {
  // `emplace` leaves an existing entry alone, so asking again neither wipes a decoded picture nor
  // reports a first time.
  return owner_avatars_.emplace(login, nullptr).second;
}

bool WindowAccount::set_avatar(const std::string& login, const base::Result<std::string>& bytes) {
  auto picture = picture_of(bytes);
  // The null entry from `ask_avatar` stays, which keeps a failed login from being asked for again.
  if (!picture) return false;
  owner_avatars_[login] = std::move(picture);
  return true;
}

bool WindowAccount::set_account_picture(const base::Result<std::string>& bytes) {
  auto picture = picture_of(bytes);
  if (!picture) return false;
  account_picture_ = std::move(picture);
  return true;
}

}  // namespace desktop::workspace
