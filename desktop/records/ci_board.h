// The CI boards of the checkouts behind a pane: one checkout's board
// (GET /api/actions/board) and the boards reply (GET /api/actions/boards),
// whose groups carry a board's keys at their own level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/ci.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/ci.h).
using CiWorkflow = base::wire::CiWorkflow;
using CiBoard = base::wire::CiBoard;
using CiOwner = base::wire::CiOwner;
using CiSkipped = base::wire::CiSkipped;

// One checkout on the boards reply: its own keys and a board's.
struct CiGroup {
  std::string project;
  std::string pane;
  std::vector<CiOwner> owners;
  bool stale = false;
  std::string limitedUntil;
  std::string machine;
  std::string detail;
  std::string upstreamOf;
  std::string remote;
  CiBoard board;
};

template <>
struct Decl<CiGroup> {
  using R = CiGroup;
  static constexpr std::string_view name = "Group";
  static constexpr auto fields = std::apply([](const auto&... f) { return record_fields(f...); },
                                            base::wire::ci_group_fields<R>());
  static constexpr auto inner = &CiGroup::board;
};

struct CiBoards {
  std::string pane;
  std::string polledAt;
  std::vector<CiGroup> groups;
  std::vector<CiSkipped> skipped;
};

template <>
struct Decl<CiBoards> {
  using R = CiBoards;
  static constexpr std::string_view name = "Boards";
  static constexpr auto fields =
      std::apply([](const auto&... f) { return record_fields(f...); },
                 base::wire::ci_boards_fields<base::wire::CiBoardsNamesOf<R>>());
};

base::Result<CiBoard> parse_ci_board_reply(std::string_view body);
base::Result<CiBoards> parse_ci_boards_reply(std::string_view body);
// A workflow from a buffered value (inside a group of the boards reply).
base::Result<CiWorkflow> read_ci_workflow_buffered(const Content& value);

}  // namespace desktop::records
