// The chat records bound to the fields the desktop and the web front read
// (base/wire/chat.h), in the order the share writes them.
#pragma once

#include "base/record.h"
#include "base/wire/chat.h"
#include "qv/chat/records.h"

namespace qv::chat {
// Pairs the lower-case names that base::wire's field list looks up with pointers to the record's
// members. They are found by name, so their order here has no effect, and renaming a member of
// Hunk changes only the right-hand side.
struct HunkNames {
  using R = Hunk;
  static constexpr auto oldStart = &R::OldStart;
  static constexpr auto oldLines = &R::OldLines;
  static constexpr auto newStart = &R::NewStart;
  static constexpr auto newLines = &R::NewLines;
  static constexpr auto lines = &R::Lines;
};
}  // namespace qv::chat

// A specialization must be declared before the first use that would instantiate Decl for its type,
// so these belong in the header that readers and writers of the records include.
template <>
struct base::records::Decl<qv::chat::Hunk> {
  static constexpr auto fields = base::wire::chat_hunk_share_fields<qv::chat::HunkNames>();
};

template <>
struct base::records::Decl<qv::chat::Block> {
  using R = qv::chat::Block;
  // Each key's member, by name.
  struct Names {
    static constexpr auto type = &R::Type;
    static constexpr auto text = &R::Text;
    static constexpr auto name = &R::Name;
    static constexpr auto callId = &R::CallID;
    static constexpr auto summary = &R::Summary;
    static constexpr auto input = &R::Input;
    static constexpr auto output = &R::Output;
    static constexpr auto isError = &R::IsError;
    static constexpr auto path = &R::Path;
    static constexpr auto hunks = &R::Hunks;
    static constexpr auto clipped = &R::Clipped;
    static constexpr auto size = &R::Size;
  };
  // Names has to be complete at this point, because the initializer of a static constexpr member
  // is evaluated where it stands. Moving fields above Names would not compile.
  static constexpr auto fields = base::wire::chat_block_fields<Names>();
};

template <>
struct base::records::Decl<qv::chat::Subagent> {
  using R = qv::chat::Subagent;
  // Each key's member, by name.
  struct Names {
    static constexpr auto id = &R::ID;
    static constexpr auto type = &R::Type;
    static constexpr auto description = &R::Description;
  };
  // Subagent and Hunk take the share's own field lists; Block, Message and Turn take the general
  // ones.
  static constexpr auto fields = base::wire::chat_subagent_share_fields<Names>();
};

template <>
struct base::records::Decl<qv::chat::Message> {
  using R = qv::chat::Message;
  // Each key's member, by name.
  struct Names {
    static constexpr auto id = &R::ID;
    static constexpr auto role = &R::Role;
    static constexpr auto blocks = &R::Blocks;
    // Through R this is the member of Message, not the record type qv::chat::Turn of the same
    // name; the same goes for Subagent below.
    static constexpr auto turn = &R::Turn;
    static constexpr auto ts = &R::TS;
    static constexpr auto agent = &R::Agent;
    static constexpr auto parentId = &R::ParentID;
    static constexpr auto subagent = &R::Subagent;
    static constexpr auto error = &R::Error;
    static constexpr auto offset = &R::Offset;
  };
  static constexpr auto fields = base::wire::chat_message_fields<Names>();
};

template <>
struct base::records::Decl<qv::chat::Turn> {
  using R = qv::chat::Turn;
  // Each key's member, by name.
  struct Names {
    static constexpr auto id = &R::ID;
    static constexpr auto state = &R::State;
    static constexpr auto at = &R::At;
    static constexpr auto durationMs = &R::DurationMs;
  };
  static constexpr auto fields = base::wire::chat_turn_fields<Names>();
};
