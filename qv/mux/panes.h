// Pane rows, pane ids and where a pane is.
//
// Ids: tmux hands out "%N"; the psmux driver qualifies every id it hands out
// as "<session>:%N" and targets a pane as "<session>:.%N". A qualified id is
// never given to tmux as a target as it is (tmux 3.3a does not take
// "<session>:%N" everywhere); paneTarget turns it into the form it takes.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::mux {

struct PaneGeometry {
  int left = 0, top = 0, width = 0, height = 0, windowWidth = 0, windowHeight = 0;
  bool operator==(const PaneGeometry&) const = default;
};

struct PaneRow {
  int Window = 0;
  std::string WindowID;
  std::string WindowName;
  int Index = 0;
  std::string ID;
  bool Active = false;
  std::string Command;  // empty for a shell
  std::string Icon;
  std::string Agent;
  std::string State;
  std::string Title;
  std::optional<PaneGeometry> Geometry;
  bool Zoomed = false;
  std::string proc;  // not serialised
};

struct PaneLocation {
  std::string Session;
  int Window = 0;
  std::string WindowName;
  int Pane = 0;
  std::string ID;
  bool operator==(const PaneLocation&) const = default;
};

void to_json(nlohmann::ordered_json& j, const PaneGeometry& g);
void to_json(nlohmann::ordered_json& j, const PaneRow& r);
void to_json(nlohmann::ordered_json& j, const PaneLocation& l);

// Splits at the last ":" into (session, pane); no ":" gives an empty session.
std::pair<std::string, std::string> SplitPaneID(std::string_view id);
// "<session>:<pane>" when the session is not empty and the pane begins with "%".
std::string QualifyPane(std::string_view session, std::string_view pane);
// "<session>:%N" -> "<session>:.%N"; every other target unchanged.
std::string PsmuxTarget(std::string_view target);

// Whether a pane's current command is a shell (rows leave its program empty).
bool IsShell(std::string_view command);

using PaneText = std::function<std::string(const std::string& pane)>;
// Fills agents (with their icons) and states of the rows; either may be absent.
void PaneAgents(std::vector<PaneRow>& rows, const PaneText& agent, const PaneText& state);

// The geometry of a pane from its window layout or, when the window is not
// zoomed, from its own fields; nothing when the rectangle is not valid.
std::optional<PaneGeometry> parseGeometry(long long left, long long top, long long width,
                                          long long height, long long windowWidth,
                                          long long windowHeight);

}  // namespace qv::mux
