// The Diff tab of an orchestration worker: its branch and base, its fan's
// members, what it has not committed and its diff from where it started;
// "Ask" has the share type a question into a reading agent's own window
// (which the workspace brings forward on `ShowReaderWindow`), and "Merge"
// ("Use this one" in a fan) merges it into the coordinator's checkout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/changes/changes_fetch.h"
#include "desktop/changes/diff_model.h"
#include "desktop/changes/tab.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"
#include "desktop/ui/text_input.h"

namespace desktop::theme {
struct Palette;
}

namespace desktop::changes {

class DiffView {
 public:
  using Cx = ui::Context<DiffView>;

  // The question box made, and the first load started.
  static ui::Entity<DiffView> make(ui::Window& window, ui::App& app, std::string label,
                                   ClientSource client, std::string pane);

  ui::AnyElement render(ui::Window& window, Cx& cx);

  void submit_diff_question(Cx& cx);
  bool ask_about_changes(std::string question, bool open_reader, Cx& cx);
  void pick_worker(Cx& cx);
  void follow_pane(std::string pane, Cx& cx);
  // Starts a load; its number names the one answer that may be applied.
  uint64_t fetch_orch_trees(Cx& cx);
  std::string diff_view_subject() const;

  // Applies the answer of load `load`; an earlier load's answer (another
  // pane's, or one overtaken by a refresh) is dropped.
  void apply_load_result(uint64_t load, base::Result<WorkerLoad> result, Cx& cx);
  void apply_ask_result(uint64_t question, base::Result<records::Asked> result, bool open_reader,
                        Cx& cx);
  void apply_pick_result(base::Result<records::Json> result, bool fan, Cx& cx);
  // One answer of the watch of `question`; true when the watch ends.
  bool apply_ask_stage(uint64_t question, base::Result<records::AskStageReply> reply, Cx& cx);
  void give_up_ask(uint64_t question, Cx& cx);

  const std::string& pane() const { return pane_; }
  // The number of the newest load: the one whose answer is applied.
  uint64_t newest_load() const { return loads_; }
  const std::string& reader_pane() const { return reader_pane_; }
  const std::string& agent() const { return agent_; }
  const std::optional<records::WorkerChanges>& changes() const { return changes_; }
  const std::optional<std::string>& load_error() const { return load_error_; }
  const std::optional<MergeNotice>& merge_notice() const { return merge_notice_; }
  const std::optional<AskState>& ask_state() const { return ask_state_; }
  bool merging() const { return merging_; }
  bool can_ask() const { return can_ask_; }
  const ui::Entity<ui::TextInput>& question_input() const { return question_input_; }
  const ui::FocusHandle& focus_handle() const { return focus_handle_; }
  // The drawn rows of the diff block: a line's index, or none for the room
  // above a file header.
  const std::vector<std::optional<size_t>>& diff_rows() const { return *rows_; }

  // The watch's pace: 140 tries, 700 ms apart (tests shorten the wait).
  std::chrono::milliseconds poll_wait{700};
  uint32_t poll_tries = 140;

 private:
  void store_ask_result(uint64_t question, records::Asked asked, bool open_reader, Cx& cx);
  void mark_asked(records::Asked asked, bool open_reader, Cx& cx);
  void poll_ask_stage(uint64_t question, std::string pane, uint32_t attempt, Cx& cx);
  // The steps of `render`, in its order.
  ui::Div render_header(const theme::Palette& p, bool in_flight, bool fan, Cx& cx);
  ui::Div render_ask_box(ui::Window& window, const theme::Palette& p, bool in_flight, Cx& cx);
  ui::AnyElement render_fan(const theme::Palette& p, Cx& cx);
  ui::AnyElement render_uncommitted(const theme::Palette& p, const std::string& font);
  ui::AnyElement render_diff_block(const theme::Palette& p, const std::string& font);

  std::string machine_label_;
  std::optional<MergeNotice> merge_notice_;
  std::string pane_;
  uint64_t loads_ = 0;
  std::string reader_pane_;
  std::string agent_;
  std::vector<ui::Subscription> subscriptions_;
  std::optional<records::WorkerChanges> changes_;
  // The diff's text and its lines, split once per load and shared with the
  // list that draws them.
  std::shared_ptr<const std::string> diff_text_ = std::make_shared<const std::string>();
  std::shared_ptr<const std::vector<std::string_view>> lines_ =
      std::make_shared<const std::vector<std::string_view>>();
  std::shared_ptr<const std::vector<std::optional<size_t>>> rows_ =
      std::make_shared<const std::vector<std::optional<size_t>>>();
  // Whether the diff is white space alone, found once a load: the check
  // reads all of it, too slow for every frame of a long diff.
  bool diff_blank_ = true;
  std::optional<std::string> load_error_;
  ui::FocusHandle focus_handle_;
  std::optional<AskState> ask_state_;
  uint64_t questions_ = 0;
  ClientSource client_;
  ui::Entity<ui::TextInput> question_input_;
  bool merging_ = false;
  bool can_ask_ = false;
  ui::ScrollHandle scroll_ = ui::make_scroll_handle();
  std::map<uint64_t, ui::Task> polls_;
};

}  // namespace desktop::changes
