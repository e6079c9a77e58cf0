// How a pane's screen is captured for reading its question: the same text
// whatever width the window has now.
//
// The terminal wraps a line wider than its window onto further rows, and a
// window narrowed under a question pushes the rows above the cursor into its
// history to make room: the top of the question leaves the screen while the
// question is still asked. So the capture joins the rows the terminal wrapped
// (-J), reaches into the history, and keeps as many whole lines as the window
// has rows: what the window shows at a width that wraps nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::watch {

class PaneBook;

// The multiplexer command that captures a pane `rows` high, with enough of
// its history for a window narrowed to a third of the width its lines were
// drawn at; with rows unknown (0) the screen alone.
std::vector<std::string> CaptureCommand(const std::string& pane, int rows);

// The last `rows` lines of such a capture (all of it when rows is 0).
std::string ScreenRows(std::string_view captured, int rows);

// The pane's screen now, captured so at the rows its record knows; none when
// the multiplexer gave no answer within 2 s. The record lock is held for the
// rows alone, the command runs without it.
std::optional<std::string> CaptureScreen(PaneBook& book, const std::string& pane);

}  // namespace qv::watch
