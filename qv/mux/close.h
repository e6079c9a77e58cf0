// What closing a session or a window would end: its windows, their panes and
// the programs and coding agents running in them.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/wire/close.h"

namespace qv::mux {

// One listed pane (for zellij one tab, without pane id or program).
struct PaneInfo {
  std::string Window;  // "@N", or the zellij tab id
  int WindowIndex = 0;
  std::string WindowName;
  std::string ID;       // as the driver gives it out
  std::string Command;  // program label; empty for a shell or a dead pane
  std::string Icon;
  std::string Proc;  // the current command as the multiplexer reports it
  bool Dead = false;
};

// A session's panes and the flag the preview shows as `processes`.
struct SessionPanes {
  std::vector<PaneInfo> Panes;
  bool Processes = false;
};

// The watcher's view of a pane.
struct AgentState {
  std::string Agent;
  std::string State;
};

struct Running {
  std::string Pane;
  std::string Command;
  std::string Icon;   // omitted when empty
  std::string Agent;  // omitted when empty
  std::string State;  // omitted when empty
};

struct PreviewWindow {
  std::string ID;
  int Index = 0;
  std::string Name;
  int Panes = 0;
  std::vector<mux::Running> Running;
};

struct ClosePreview {
  std::string Session;
  bool Processes = false;
  int Clients = 0;  // filled by the caller
  std::vector<PreviewWindow> Windows;
};

void to_json(nlohmann::ordered_json& j, const Running& r);
void to_json(nlohmann::ordered_json& j, const PreviewWindow& w);
void to_json(nlohmann::ordered_json& j, const ClosePreview& p);

struct RunningNames {
  using R = Running;
  static constexpr auto pane = &R::Pane;
  static constexpr auto command = &R::Command;
  static constexpr auto icon = &R::Icon;
  static constexpr auto agent = &R::Agent;
  static constexpr auto state = &R::State;
};

struct PreviewWindowNames {
  using R = PreviewWindow;
  static constexpr auto id = &R::ID;
  static constexpr auto index = &R::Index;
  static constexpr auto name = &R::Name;
  static constexpr auto panes = &R::Panes;
  static constexpr auto running = &R::Running;
};

struct ClosePreviewNames {
  using R = ClosePreview;
  static constexpr auto session = &R::Session;
  static constexpr auto processes = &R::Processes;
  static constexpr auto clients = &R::Clients;
  static constexpr auto windows = &R::Windows;
};

// The preview of a session's panes; `states` (pane id -> agent) may be null.
ClosePreview Preview(std::string_view session, const std::vector<PaneInfo>& panes, bool processes,
                     const std::map<std::string, AgentState>* states);

// Parser of the tmux close listing (window id, index, pane id, command,
// terminal, dead, window name).
std::vector<PaneInfo> parsePanes(std::string_view output);

// Whether a non-blank line of the output, trimmed, equals the text.
bool containsLine(std::string_view output, std::string_view text);

}  // namespace qv::mux

template <>
struct base::records::Decl<qv::mux::Running> {
  static constexpr auto fields = base::wire::close_running_share_fields<qv::mux::RunningNames>();
};

template <>
struct base::records::Decl<qv::mux::PreviewWindow> {
  static constexpr auto fields =
      base::wire::close_window_share_fields<qv::mux::PreviewWindowNames>();
};

template <>
struct base::records::Decl<qv::mux::ClosePreview> {
  static constexpr auto fields =
      base::wire::close_preview_share_fields<qv::mux::ClosePreviewNames>();
};
