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

struct CiWorkflow {
  std::string file;
  std::string name;
  std::vector<std::string> runners;  // "hosted", "self-hosted", "unknown"
  std::optional<CiRun> run;          // the latest run
};

template <>
struct Decl<CiWorkflow> {
  static constexpr std::string_view name = "Workflow";
  static constexpr auto fields = record_fields(
      defaulted("file", &CiWorkflow::file), defaulted("name", &CiWorkflow::name),
      defaulted("runners", &CiWorkflow::runners), optional_defaulted("run", &CiWorkflow::run));
};

struct CiBoard {
  std::string state;  // "ok", "not-git", "no-auth", "limited", "error", ...
  std::string provider;
  std::string repo;  // owner/name
  std::string host;
  std::string root;
  std::string branch;
  std::string sha;
  bool pushed = true;  // only an explicit false marks the head as not pushed
  std::string url;
  std::string polledAt;
  std::vector<CiWorkflow> workflows;
};

template <>
struct Decl<CiBoard> {
  static constexpr std::string_view name = "Board";
  static constexpr auto fields =
      record_fields(defaulted("state", &CiBoard::state), defaulted("provider", &CiBoard::provider),
                    defaulted("repo", &CiBoard::repo), defaulted("host", &CiBoard::host),
                    defaulted("root", &CiBoard::root), defaulted("branch", &CiBoard::branch),
                    defaulted("sha", &CiBoard::sha), defaulted("pushed", &CiBoard::pushed),
                    defaulted("url", &CiBoard::url), defaulted("polledAt", &CiBoard::polledAt),
                    defaulted("workflows", &CiBoard::workflows));
};

struct CiOwner {
  std::string name;
  std::string pane;
  std::string how;  // "cwd", "below" or "remote"
};

template <>
struct Decl<CiOwner> {
  static constexpr std::string_view name = "Owner";
  static constexpr auto fields =
      record_fields(defaulted("name", &CiOwner::name), defaulted("pane", &CiOwner::pane),
                    defaulted("how", &CiOwner::how));
};

struct CiSkipped {
  std::string name;
  std::string pane;
  std::string why;  // "no-pane", "not-git", "too-many", "too-many-checkouts"
};

template <>
struct Decl<CiSkipped> {
  static constexpr std::string_view name = "Skipped";
  static constexpr auto fields =
      record_fields(defaulted("name", &CiSkipped::name), defaulted("pane", &CiSkipped::pane),
                    defaulted("why", &CiSkipped::why));
};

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
  static constexpr std::string_view name = "Group";
  static constexpr auto fields = record_fields(
      defaulted("project", &CiGroup::project), defaulted("pane", &CiGroup::pane),
      defaulted("owners", &CiGroup::owners), defaulted("stale", &CiGroup::stale),
      defaulted("limitedUntil", &CiGroup::limitedUntil), defaulted("machine", &CiGroup::machine),
      defaulted("detail", &CiGroup::detail), defaulted("upstreamOf", &CiGroup::upstreamOf),
      defaulted("remote", &CiGroup::remote));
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
  static constexpr std::string_view name = "Boards";
  static constexpr auto fields = record_fields(
      defaulted("pane", &CiBoards::pane), defaulted("polledAt", &CiBoards::polledAt),
      defaulted("groups", &CiBoards::groups), defaulted("skipped", &CiBoards::skipped));
};

base::Result<CiBoard> parse_ci_board_reply(std::string_view body);
base::Result<CiBoards> parse_ci_boards_reply(std::string_view body);
// A workflow from a buffered value (inside a group of the boards reply).
base::Result<CiWorkflow> read_ci_workflow_buffered(const Content& value);

}  // namespace desktop::records
