#include "qv/watch/capture.h"

#include "qv/mux/context.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

std::vector<std::string> CaptureCommand(const std::string& pane, int rows) {
  std::vector<std::string> cmd{"capture-pane", "-p", "-J", "-t", pane};
  if (rows > 0) {
    cmd.push_back("-S");
    cmd.push_back("-" + std::to_string(2 * rows));
  }
  return cmd;
}

std::string ScreenRows(std::string_view captured, int rows) {
  if (rows <= 0) return std::string(captured);
  // Every line ends with a line feed; the last one may not.
  size_t end = captured.size();
  if (end > 0 && captured[end - 1] == '\n') --end;
  size_t start = end;
  for (int n = 0; n < rows; ++n) {
    size_t nl = captured.rfind('\n', start == 0 ? 0 : start - 1);
    if (start == 0 || nl == std::string_view::npos) return std::string(captured);
    start = nl;
  }
  return std::string(captured.substr(start + 1));
}

std::optional<std::string> CaptureScreen(PaneBook& book, const std::string& pane) {
  int rows = 0;
  {
    Hold l(book.lock());
    if (const PaneRecord* ps = book.pane(l, pane)) rows = ps->rows;
  }
  auto ctx = mux::Context::WithTimeout(std::chrono::seconds(2));
  // A question reads the same in a window narrowed to a phone's width as in
  // a wide one, though the narrowing pushed its top off the screen.
  auto out = book.tmux()->Run(ctx, CaptureCommand(pane, rows));
  if (!out) return std::nullopt;
  return ScreenRows(*out, rows);
}

}  // namespace qv::watch
