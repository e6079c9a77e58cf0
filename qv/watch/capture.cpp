#include "qv/watch/capture.h"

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

}  // namespace qv::watch
