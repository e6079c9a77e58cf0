// The chat view: one pane's coding agent as a conversation, kept live by the
// share's chat stream (or a page poll on a share without it), with the
// agent's state and open question from the agents poll, the messages sent
// from here until the conversation shows them, and the message box with
// Send or Stop. A second, read-only form shows a subagent's conversation.
//
// The view lives on the UI thread; its requests run on the network runtime
// and come back through foreground tasks that hold only a weak handle, so a
// closed view drops their answers. Conversation changes enter through
// `apply_update` alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/chat/chat_requests.h"
#include "desktop/chat/chat_rows.h"
#include "desktop/chat/chat_stream.h"
#include "desktop/core/views/chat.h"
#include "desktop/records/agents.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/markdown.h"
#include "desktop/ui/text_input.h"

namespace desktop::chat {

// Emitted by "Open terminal": the holder shows the pane's terminal again.
struct OpenTerminal {};

struct LoadState {
  enum class Kind { Loading, Live, Loaded, Failed };
  Kind kind = Kind::Loading;
  std::string failure;  // Failed
};

struct ChatViewOptions {
  bool can_send = true;
  bool live_stream = true;
  std::chrono::milliseconds poll{1500};
  // Multiplies the stream's back-off (tests shorten it).
  double backoff_scale = 1.0;
  size_t queue_limit = kStreamQueueLimit;
};

class ChatView {
 public:
  using Cx = ui::Context<ChatView>;

  // A pane's own view, with the message box.
  static ui::Entity<ChatView> make_agent(ui::Window& window, ui::App& app, ShareConnector client,
                                         std::string pane, std::optional<records::AgentPane> agent,
                                         ChatViewOptions options = {});
  // A subagent's conversation, read only.
  static ui::Entity<ChatView> make_subagent(ui::Window& window, ui::App& app, ShareConnector client,
                                            std::string pane, std::string subagent,
                                            ChatViewOptions options = {});

  ui::AnyElement render(ui::Window& window, Cx& cx);

  // The one way conversation changes come in: merged, the queue pruned of
  // what the conversation shows, redrawn.
  void apply_update(core::ChatUpdate update, Cx& cx);
  void set_agent(std::optional<records::AgentPane> agent, Cx& cx);
  void toggle_expanded(const std::string& key, Cx& cx);
  void focus_message_box(ui::Window& window, Cx& cx);

  // Actions. `text` none: the message box's text (trimmed). `from_box`:
  // the text came from the box, which is emptied once it goes.
  void send_message(std::optional<std::string> text, bool replace, Cx& cx);
  void stop_agent(Cx& cx);
  void answer_prompt(std::string prompt_id, PromptAnswer answer, Cx& cx);
  void fetch_full_block(std::string message_id, size_t index, Cx& cx);
  void load_earlier(Cx& cx);

  // Read by tests and the holder.
  const core::ChatModel& model() const { return model_; }
  const std::vector<QueuedMessage>& queue() const { return queue_; }
  const std::optional<records::AgentPane>& agent() const { return agent_; }
  const std::optional<std::string>& note() const { return note_; }
  const LoadState& load_state() const { return load_state_; }
  const std::string& pane() const { return pane_; }
  const std::optional<std::string>& subagent() const { return subagent_; }
  const ui::Entity<ui::TextInput>& input() const { return input_; }
  bool busy() const { return busy_; }
  bool follow() const { return follow_; }
  const std::optional<std::pair<std::string, std::string>>& pending_replace() const {
    return pending_replace_;
  }
  bool streaming() const { return stream_ != nullptr; }
  // Rounds of the live task so far (connections or fetches tried).
  uint64_t rounds() const { return rounds_; }
  // Working ticks started so far (at most one waits at a time).
  uint64_t ticks_started() const { return ticks_started_; }

 private:
  void start(ui::Window& window, Cx& cx);
  void live_round(Cx& cx);
  void stream_opened(base::Result<std::shared_ptr<ChatUpdateQueue>> result, Cx& cx);
  void drain_stream(Cx& cx);
  void stream_down(Cx& cx);
  void page_polled(std::optional<base::Result<records::ChatSnapshot>> result, Cx& cx);
  void agents_round(Cx& cx);
  bool working() const;
  std::string typed(ui::App& app) const;

  ui::AnyElement render_column(ui::Window& window, Cx& cx, bool working);
  ui::AnyElement render_empty(Cx& cx);
  ui::AnyElement render_status(Cx& cx);
  ui::AnyElement render_box(ui::Window& window, Cx& cx, bool working);
  // The steps of `render_column` that reach the view's own state.
  struct Paint;
  ui::AnyElement render_queued(const QueuedMessage& q, const Paint& f);
  ui::AnyElement render_question(const records::Prompt& p, const Paint& f, Cx& cx);

  core::ChatModel model_;
  std::optional<records::AgentPane> agent_;
  std::string pane_;
  std::vector<QueuedMessage> queue_;
  std::vector<ui::Task> tasks_;
  std::vector<ui::Subscription> subscriptions_;
  std::optional<std::string> subagent_;
  std::optional<std::pair<std::string, std::string>> pending_replace_;  // (text, typed)
  std::optional<std::string> note_;
  LoadState load_state_;
  ShareConnector client_;
  std::set<std::string> expanded_;
  // The agent's answers parsed once, not at every redraw.
  ui::MarkdownMemo markdown_;
  ui::Entity<ui::TextInput> input_;
  ui::ScrollHandle scroll_ = ui::make_scroll_handle();
  uint64_t next_local_id_ = 1;
  bool can_send_ = true;
  bool loading_earlier_ = false;
  bool busy_ = false;
  bool follow_ = true;

  ChatViewOptions options_;
  uint64_t window_ = 0;
  std::shared_ptr<ChatUpdateQueue> stream_;
  int backoff_ = 1;
  bool renew_ = false;
  uint64_t rounds_ = 0;
  static constexpr size_t kRowStep = 150;
  size_t shown_rows_ = kRowStep;  // the newest rows built each frame
  ui::Task live_wait_;
  ui::Task tick_;
  uint64_t ticks_started_ = 0;
};

}  // namespace desktop::chat
