/*
 * Builds tmux command lines, runs them as child processes and turns what they print into results.
 * Everything goes through run_mux_command, which folds a failed start, a passed limit and a
 * non-zero exit into one error, so the functions above it only forward that error.
 * read_window_layout hands the captured text to window_layout_from, which does no I/O of its own.
 * Parameters that must survive a suspension are taken by value and live in the coroutine frame.
 */
#include "desktop/core/local/mux.h"

#include <charconv>
#include <limits>

#include "base/utf8_text.h"
#include "desktop/core/net/child.h"

namespace desktop::core {

namespace {

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result views the caller's characters, so the string behind it must outlive it.
std::string_view trim_end(std::string_view s) {
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Unsigned decimal with an optional "+"; anything else, or too large, is 0.
template <class T>
T number(std::string_view s) {
  // from_chars accepts no plus sign itself. Only one is dropped: "+24" gives 24, "++24" gives 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The pointer check refuses trailing text such as "80x". The range check comes before the cast,
  // which would turn 70000 into 4464 for uint16_t.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > std::numeric_limits<T>::max())
    return 0;
  return static_cast<T>(v);
}

// Empty pieces are kept, so a field's index never shifts: "a\t\tb" gives three pieces, and an
// empty input gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    size_t next = s.find(sep, at);
    out.push_back(
        s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return out;
    at = next + 1;
  }
}

}  // namespace

boost::asio::awaitable<base::Result<std::string>> run_mux_command(MuxTarget target,
                                                                  std::vector<std::string> args,
                                                                  std::chrono::milliseconds limit) {
  // -S is an option of tmux itself and has to precede the command name, so the caller's arguments
  // are appended after it.
  Command command{target.program, {"-S", target.socket}, std::nullopt, false, true};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto op = run_command(std::move(command), limit);
  auto ran = co_await std::move(op);
  if (!ran) co_return std::unexpected(ran.error());
  // Two layers: the outer result fails when the command could not be run, the inner one is empty
  // when the limit passed first.
  if (!*ran) co_return std::unexpected(base::Error("deadline has elapsed"));
  const ChildExit& exit = **ran;
  if (exit.code != 0) {
    std::string err = base::utf8_valid(exit.err);
    std::string_view t = trim_end(err);
    while (!t.empty() && space(t.front())) t.remove_prefix(1);
    // Copied out because t views err, which ends with this block. A command that fails silently
    // gives an error with empty text, so callers must test the result and not the text.
    co_return std::unexpected(base::Error(std::string(t)));
  }
  co_return base::utf8_valid(exit.out);
}

boost::asio::awaitable<base::Status> set_mux_option(MuxTarget target, std::string on,
                                                    std::string option,
                                                    std::optional<std::string> value) {
  std::vector<std::string> args{"set-option"};
  // Presence decides, not content: an empty string is still passed on as a value and does not
  // unset the option.
  if (!value) args.push_back("-u");
  args.insert(args.end(), {"-t", on, option});
  if (value) args.push_back(*value);
  auto op = run_mux_command(std::move(target), std::move(args));
  auto ran = co_await std::move(op);
  if (!ran) co_return std::unexpected(ran.error());
  co_return base::Status{};
}

boost::asio::awaitable<base::Status> select_pane(MuxTarget target, std::string pane) {
  std::vector<std::string> args{"select-pane", "-t", pane};
  auto op = run_mux_command(std::move(target), std::move(args));
  auto ran = co_await std::move(op);
  if (!ran) co_return std::unexpected(ran.error());
  co_return base::Status{};
}

base::Result<WindowLayout> window_layout_from(const std::string& window_line,
                                              const std::string& client_lines) {
  auto fields = split(trim_end(window_line), '\t');
  // Further fields are ignored. Because trim_end also strips tabs, a line whose last field is
  // empty counts one field fewer and fails here.
  if (fields.size() < 6) return base::fail("unexpected window line: " + window_line);
  WindowLayout w;
  w.id = std::string(fields[0]);
  w.layout = std::string(fields[1]);
  w.width = number<uint16_t>(fields[2]);
  w.height = number<uint16_t>(fields[3]);
  w.panes = number<uint32_t>(fields[4]);
  w.zoomed = fields[5] == "1";
  std::string_view first = client_lines;
  first = first.substr(0, first.find('\n'));
  std::vector<std::string_view> words;
  // Splitting by space and then by tab, and dropping blanks, accepts either separator: "  90\t33
  // more" gives 90, 33 and "more".
  for (auto piece : split(first, ' '))
    for (auto word : split(piece, '\t'))
      if (!trim_end(word).empty()) words.push_back(trim_end(word));
  if (words.size() > 0) w.client_width = number<uint16_t>(words[0]);
  if (words.size() > 1) w.client_height = number<uint16_t>(words[1]);
  return w;
}

boost::asio::awaitable<base::Result<WindowLayout>> read_window_layout(MuxTarget target,
                                                                      std::string window) {
  // One run of tmux for both: the window's line, then its clients' lines
  // (tmux ends a run at its first failing command).
  std::vector<std::string> args{
      "display-message",
      "-p",
      "-t",
      window,
      "#{window_id}\t#{window_layout}\t#{window_width}\t#{window_height}\t"
      "#{window_panes}\t#{window_zoomed_flag}",
      ";",
      "list-clients",
      "-t",
      window,
      "-F",
      "#{client_width} #{client_height}"};
  auto op = run_mux_command(target, std::move(args));
  auto out = co_await std::move(op);
  if (!out) co_return std::unexpected(out.error());
  // The first newline divides the two answers. With no clients, end + 1 equals the size and substr
  // yields an empty string, which leaves the client size at 0.
  size_t end = out->find('\n');
  if (end == std::string::npos) co_return window_layout_from(*out, "");
  co_return window_layout_from(out->substr(0, end + 1), out->substr(end + 1));
}

}  // namespace desktop::core
