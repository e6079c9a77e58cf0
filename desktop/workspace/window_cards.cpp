/*
 * Changes the state of the window's cards: progress and errors of the two rename cards, open
 * release notes, and the restore question with its queue. Calls for a card that is no longer open
 * do nothing, so a late answer cannot bring one back.
 */
#include "desktop/workspace/window_cards.h"

#include <algorithm>

namespace desktop::workspace {

namespace {

template <class Card>
void saving(std::optional<Card>& card) {
  if (!card) return;
  card->saving = true;
  card->error.reset();
}

// Clearing `saving` lets the user try again on the same card.
template <class Card>
void failed(std::optional<Card>& card, std::string error) {
  if (!card) return;
  card->saving = false;
  card->error = std::move(error);
}

}  // namespace

bool WindowCards::close_rename() {
  if (!rename_) return false;
  rename_.reset();
  return true;
}

void WindowCards::rename_saving() {
  saving(rename_);
}

void WindowCards::rename_failed(std::string error) {
  failed(rename_, std::move(error));
}

void WindowCards::machine_rename_saving() {
  saving(machine_rename_);
}

void WindowCards::machine_rename_failed(std::string error) {
  failed(machine_rename_, std::move(error));
}

void WindowCards::toggle_release(const std::string& version) {
  if (!upgrade_) return;
  auto& open = upgrade_->expanded;
  // `erase` returns how many it removed: 1 means the notes were open and are now closed, 0 means
  // they were closed and get inserted.
  if (!open.erase(version)) open.insert(version);
}

bool WindowCards::begin_restore_answer() {
  if (!restore_ || std::holds_alternative<PromptBusy>(restore_->status)) return false;
  restore_->status = PromptBusy{};
  return true;
}

void WindowCards::set_restore_status(PromptStatus status) {
  if (restore_) restore_->status = std::move(status);
}

bool WindowCards::restore_asked(const std::function<bool(const RestorePrompt&)>& about) const {
  if (restore_ && about(*restore_)) return true;
  return std::any_of(restore_queue_.begin(), restore_queue_.end(), about);
}

// Takes the prompt off the queue without showing it; the caller must pass it on, or the question
// is lost.
std::optional<RestorePrompt> WindowCards::next_restore() {
  if (restore_ || restore_queue_.empty()) return std::nullopt;
  RestorePrompt next = std::move(restore_queue_.front());
  restore_queue_.pop_front();
  return next;
}

}  // namespace desktop::workspace
