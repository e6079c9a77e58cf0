// The compose box: a card in which the user writes a long message for one
// pane, with files uploaded to the pane's machine (their paths put into the
// text) and local text files inserted, and then has it typed into the pane
// (Ctrl+Enter with Enter after it, "Type only" without). Closing keeps the
// pane's draft; sending removes it. The holder types the text on `Send` and
// removes the card on `Send` and `Close`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/chat/chat_requests.h"
#include "desktop/chat/compose_rules.h"
#include "desktop/records/docs.h"
#include "desktop/records/version.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/text_input.h"

namespace desktop::chat {

struct ComposeEvent {
  enum class Kind { Send, Close };
  Kind kind = Kind::Close;
  std::string text;  // Send: ready for typing (lines joined by ESC CR)
  bool submit = false;
};

struct ComposeAttachment {
  enum class State { Uploading, Done, Failed };
  uint64_t id = 0;
  std::string name;
  State state = State::Uploading;
  std::string text;  // Done: the machine's path; Failed: why
};

class ComposeView {
 public:
  using Cx = ui::Context<ComposeView>;

  // The draft of `draft_key` in a focused input; the share's version asked
  // for (uploads wait for it). `drafts` defaults to the program's.
  static ui::Entity<ComposeView> make(ui::Window& window, ui::App& app, ShareConnector connector,
                                      std::string draft_key, std::string label,
                                      ComposeDrafts* drafts = nullptr);

  ui::AnyElement render(ui::Window& window, Cx& cx);

  void send(bool submit, Cx& cx);
  void close(Cx& cx);  // keeps the draft
  void attach_files(const std::vector<std::string>& paths, Cx& cx);
  void remove_attachment(uint64_t id, Cx& cx);
  // Inserts at the cursor within the 64 KB cap.
  void append_text(std::string_view text, Cx& cx);
  void insert_text_file(const std::string& path, Cx& cx);
  // A picture on the clipboard uploaded as "pasted-HHMMSS.<ext>"; false
  // (the input pastes text) when there is none or the share takes no files.
  bool paste_picture(Cx& cx);
  // The machine's documents to pick from; a pick inserts its text.
  void open_doc_picker(ui::Window& window, Cx& cx);
  void pick_doc(std::string id, Cx& cx);
  void close_doc_picker(Cx& cx);
  bool picker_open() const { return picker_.has_value(); }

  std::string text(ui::App& app) const;
  const std::vector<ComposeAttachment>& attachments() const { return attachments_; }
  const std::optional<std::string>& note() const { return note_; }
  const std::optional<records::VersionReply>& version() const { return version_; }
  const ui::Entity<ui::TextInput>& input() const { return input_; }

 private:
  void upload_done(uint64_t id, std::optional<base::Result<std::string>> answer, Cx& cx);
  void set_text(std::string text, size_t cursor, Cx& cx);

  std::string label_;
  std::string draft_key_;
  ComposeDrafts* drafts_ = nullptr;
  std::vector<ComposeAttachment> attachments_;
  std::vector<ui::Subscription> subscriptions_;
  std::optional<records::VersionReply> version_;
  std::optional<std::string> note_;
  ShareConnector connector_;
  ui::Entity<ui::TextInput> input_;
  uint64_t next_attachment_id_ = 1;
  uint64_t window_ = 0;
  struct DocsPicker {
    std::optional<std::vector<records::DocMeta>> docs;
    std::optional<std::string> error;
    std::optional<std::string> chosen;
    ui::Entity<ui::TextInput> filter;
    ui::Subscription subscription;
  };
  std::optional<DocsPicker> picker_;
  std::optional<bool> pending_send_;  // a send held while an input method composes
  ui::Task retry_;
};

}  // namespace desktop::chat
