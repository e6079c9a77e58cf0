#include "qv/launch/launch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "base/runes.h"
#include "qv/mux/exec.h"
#include "qv/restore/typing.h"
#include "qv/watch/prompts.h"

namespace qv::launch {

namespace {

using namespace std::chrono_literals;

constexpr size_t kPromptMax = 4000;
constexpr auto kCacheAge = std::chrono::minutes(5);
constexpr auto kTypeLimit = 25s;
constexpr auto kPasteLimit = 10s;

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

const std::vector<Agent>& Agents() {
  static const std::vector<Agent> table = [] {
    std::vector<Agent> out;
    for (const auto* k : base::agents::kinds())
      if (k->launch) out.push_back({std::string(k->id), std::string(k->name), std::string(k->id)});
    return out;
  }();
  return table;
}

const Agent* Find(std::string_view id) {
  for (const auto& a : Agents())
    if (a.ID == id) return &a;
  return nullptr;
}

std::string CleanPrompt(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lf.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lf.push_back(text[i]);
    }
  }
  std::string kept;
  std::string_view rest = lf;
  while (!rest.empty()) {
    auto r = base::runes::decode(rest);
    rest.remove_prefix(r.len);
    char32_t c = r.cp;
    bool control = c <= 31 || (c >= 127 && c <= 159);
    if (control && c != '\n' && c != '\t') continue;
    base::runes::append(kept, c);
  }
  std::string trimmed(base::runes::trim(kept));
  return std::string(base::runes::prefix(trimmed, kPromptMax));
}

bool isShell(std::string_view command) {
  static const char* const names[] = {"sh",    "bash", "zsh",        "fish",   "dash",  "ksh",
                                      "tcsh",  "csh",  "nu",         "elvish", "xonsh", "env",
                                      "login", "pwsh", "powershell", "cmd"};
  std::string c = mux::trim(command);
  std::replace(c.begin(), c.end(), '\\', '/');
  if (auto slash = c.rfind('/'); slash != std::string::npos) c = c.substr(slash + 1);
  if (c.starts_with("-")) c.erase(0, 1);
  std::transform(c.begin(), c.end(), c.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (c.size() > 3 && c.ends_with(".exe")) c.resize(c.size() - 4);
  if (c.empty()) return false;
  return std::find(std::begin(names), std::end(names), c) != std::end(names);
}

std::shared_ptr<Finder> NewFinder() {
  auto f = std::make_shared<Finder>();
  if (const char* h = std::getenv("HOME")) f->Home = h;
  if (const char* s = std::getenv("SHELL")) f->Shell = s;
  return f;
}

std::vector<std::string> Finder::installDirs() const {
  std::vector<std::string> out;
  if (!Home.empty())
    for (const char* sub :
         {".local/bin", ".claude/local", ".npm-global/bin", ".bun/bin", ".volta/bin", ".cargo/bin"})
      out.push_back(base::join(Home, sub));
  if (system.empty()) {
    for (const char* s : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) out.push_back(s);
  } else {
    out.insert(out.end(), system.begin(), system.end());
  }
  return out;
}

bool Finder::onDisk(const std::string& command) const {
  if (!mux::lookPath(command).empty()) return true;
  for (const auto& folder : installDirs()) {
    struct stat st {};
    if (::stat(base::join(folder, command).c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && (st.st_mode & 0111)) return true;
  }
  return false;
}

std::vector<std::string> Finder::find() const {
  std::vector<std::string> out;
  for (const auto& a : Agents()) {
    bool there = look ? look(a.Command) : onDisk(a.Command);
    if (there) out.push_back(a.ID);
  }
  return out;
}

std::vector<std::string> Finder::Installed() {
  std::lock_guard lock(mu_);
  auto now = clock ? clock() : std::chrono::steady_clock::now();
  if (found_ && now - at_ < kCacheAge) return *found_;
  found_ = find();
  at_ = now;
  return *found_;
}

bool Finder::Has(std::string_view id) {
  auto ids = Installed();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void sleep(const Context& ctx, std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  while (!ctx.done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= 0ms) return;
    // The context's cancellation is a flag with no notice: look at it often.
    std::this_thread::sleep_for(std::min(left, 50ms));
  }
}

std::pair<std::string, std::string> waitReady(const Context& ctx, const restore::Tmux& tmux,
                                              const std::string& pane, const std::string& agentID,
                                              const Timing& timing) {
  (void)agentID;
  auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  std::optional<std::string> last;
  auto lastAt = std::chrono::steady_clock::now();
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) return {"", "timeout"};
    if (ctx.done()) return {"", "gone"};
    auto info = tmux.Run(ctx, {"display-message", "-p", "-t", pane,
                               "#{pane_current_command}\t#{pane_dead}\t#{pane_tty}"});
    if (!info) return {"", "gone"};
    std::string text = *info;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto f = mux::splitN(text, "\t", 3, true);
    if (f[1] == "1") return {"", "gone"};
    auto [editing, known] = restore::Editing(f[2]);
    bool up = !isShell(f[0]) && (editing || !known);
    if (up) {
      auto screen = tmux.Run(ctx, {"capture-pane", "-p", "-t", pane});
      if (!screen) return {"", "gone"};
      auto now = std::chrono::steady_clock::now();
      if (!last || *last != *screen) {
        last = *screen;
        lastAt = now;
      } else if (blank(*screen)) {
        lastAt = now;
      } else if (now - lastAt >= timing.still) {
        return {*screen, ""};
      }
    } else {
      last.reset();
    }
    sleep(ctx, timing.poll);
  }
}

Started Start(const Context& ctx, const restore::Tmux& tmux, const Paste& paste,
              const std::string& pane, const std::string& prompt, const Agent& agent,
              const Timing& timing) {
  restore::TypeWhenReady(ctx.within(kTypeLimit), tmux, pane, agent.Command);
  if (prompt.empty()) return {};
  auto [screen, reason] = waitReady(ctx, tmux, pane, agent.ID, timing);
  if (!reason.empty()) return {false, reason};
  if (watch::ParseScreen(screen, agent.ID)) return {false, "asking"};
  auto limited = ctx.within(kPasteLimit);
  if (!paste(limited, pane, prompt)) return {false, "gone"};
  sleep(ctx, timing.beforeEnter);
  (void)tmux.Run(limited, {"send-keys", "-t", pane, "Enter"});
  return {true, ""};
}

}  // namespace qv::launch
