#include "qv/agent/launch.h"

#include <thread>

#include "qv/mux/exec.h"
#include "qv/mux/panes.h"
#include "qv/mux/tmux.h"

namespace qv::agent {

const std::vector<AgentRow>& LaunchTable() {
  static const std::vector<AgentRow> rows = {
      {"claude", "Claude Code", "claude"},
      {"codex", "Codex", "codex"},
      {"gemini", "Gemini CLI", "gemini"},
  };
  return rows;
}

const AgentRow* FindAgent(std::string_view id) {
  for (const auto& row : LaunchTable())
    if (row.id == id) return &row;
  return nullptr;
}

namespace {

// The length of the UTF-8 sequence that begins with this byte (1 for a stray
// continuation byte, so that a cut never loops).
size_t sequence_length(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string CleanPrompt(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      s.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '\n' || c == '\t') {
      s.push_back(static_cast<char>(c));
      continue;
    }
    if (c < 0x20 || c == 0x7f) continue;
    // C1 controls (U+0080..U+009F) are two bytes: C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        ++i;
        continue;
      }
    }
    s.push_back(static_cast<char>(c));
  }
  size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
  s = s.substr(b, e - b);
  size_t at = 0, chars = 0;
  while (at < s.size() && chars < 4000) {
    at += sequence_length(static_cast<unsigned char>(s[at]));
    ++chars;
  }
  if (at < s.size()) s.resize(at);
  return s;
}

std::vector<std::string> PathFinder::Installed() {
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  if (!at_ || now - *at_ >= every_) {
    found_.clear();
    for (const auto& row : LaunchTable())
      if (!mux::lookPath(row.command).empty()) found_.push_back(row.id);
    at_ = now;
  }
  return found_;
}

namespace {

// The pane's foreground command, or nothing when the pane is gone.
std::optional<std::string> foreground(const mux::Context& ctx, const mux::Tmux& t,
                                      const std::string& pane) {
  auto answer = t.ask(ctx, t.paneTarget("", pane), "#{pane_id} #{pane_current_command}");
  if (!answer) return std::nullopt;
  size_t space = answer->find(' ');
  return space == std::string::npos ? std::string() : answer->substr(space + 1);
}

bool pressEnter(const mux::Context& ctx, const mux::Tmux& t, const std::string& pane) {
  return t.Exec(ctx, {"send-keys", "-t", t.paneTarget("", pane), "Enter"}).ok;
}

// Waits until `ready` answers true (then true), the pane goes (`gone`) or the
// context ends.
template <class F>
bool waitFor(const mux::Context& ctx, const StartTiming& timing, F ready) {
  while (!ctx.done()) {
    if (ready()) return true;
    std::this_thread::sleep_for(timing.poll);
  }
  return false;
}

}  // namespace

Started Start(const mux::Context& ctx, const mux::Tmux& t, const std::string& pane,
              const std::string& prompt, const AgentRow& agent, const StartTiming& timing) {
  bool gone = false;
  auto shell_in_front = [&] {
    auto fg = foreground(ctx, t, pane);
    if (!fg) gone = true;
    return gone || mux::IsShell(*fg);
  };
  if (!waitFor(ctx, timing, shell_in_front)) return {false, "no shell"};
  if (gone) return {false, "gone"};
  if (!t.PasteText(ctx, pane, agent.command) || !pressEnter(ctx, t, pane)) return {false, "gone"};
  if (prompt.empty()) return {false, ""};

  // The agent runs once something other than the shell is in front, and is
  // ready once its screen has kept still for a while.
  std::string last;
  auto still_since = std::chrono::steady_clock::now();
  auto settled = [&] {
    auto fg = foreground(ctx, t, pane);
    if (!fg) {
      gone = true;
      return true;
    }
    if (mux::IsShell(*fg)) {
      last.clear();
      return false;
    }
    auto look = t.ask(ctx, t.paneTarget("", pane),
                      "#{cursor_x} #{cursor_y} #{history_size} #{pane_current_command}");
    std::string now_look = look.value_or("");
    auto now = std::chrono::steady_clock::now();
    if (now_look != last) {
      last = now_look;
      still_since = now;
      return false;
    }
    return now - still_since >= timing.settle;
  };
  if (!waitFor(ctx, timing, settled)) return {false, "not running"};
  if (gone) return {false, "gone"};
  if (!t.PasteText(ctx, pane, prompt)) return {false, "gone"};
  if (!pressEnter(ctx, t, pane)) return {false, "gone"};
  return {true, ""};
}

}  // namespace qv::agent
