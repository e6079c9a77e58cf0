// The chat records bound to the fields the desktop and the web front read
// (base/wire/chat.h), in the order the share writes them.
#pragma once

#include "base/record.h"
#include "base/wire/chat.h"
#include "qv/chat/records.h"

namespace qv::chat {
struct HunkNames {
  using R = Hunk;
  static constexpr auto oldStart = &R::OldStart;
  static constexpr auto oldLines = &R::OldLines;
  static constexpr auto newStart = &R::NewStart;
  static constexpr auto newLines = &R::NewLines;
  static constexpr auto lines = &R::Lines;
};
}  // namespace qv::chat

template <>
struct base::records::Decl<qv::chat::Hunk> {
  static constexpr auto fields = base::wire::chat_hunk_share_fields<qv::chat::HunkNames>();
};

template <>
struct base::records::Decl<qv::chat::Block> {
  using R = qv::chat::Block;
  static constexpr auto fields = base::wire::chat_block_fields(
      &R::Type, &R::Text, &R::Name, &R::CallID, &R::Summary, &R::Input, &R::Output, &R::IsError,
      &R::Path, &R::Hunks, &R::Clipped, &R::Size);
};

template <>
struct base::records::Decl<qv::chat::Subagent> {
  using R = qv::chat::Subagent;
  static constexpr auto fields =
      base::wire::chat_subagent_share_fields(&R::ID, &R::Type, &R::Description);
};

template <>
struct base::records::Decl<qv::chat::Message> {
  using R = qv::chat::Message;
  static constexpr auto fields =
      base::wire::chat_message_fields(&R::ID, &R::Role, &R::Blocks, &R::Turn, &R::TS, &R::Agent,
                                      &R::ParentID, &R::Subagent, &R::Error, &R::Offset);
};

template <>
struct base::records::Decl<qv::chat::Turn> {
  using R = qv::chat::Turn;
  static constexpr auto fields =
      base::wire::chat_turn_fields(&R::ID, &R::State, &R::At, &R::DurationMs);
};
