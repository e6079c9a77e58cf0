// A stand-in for Claude Code with a real input box and a transcript
// (bin/fakes/claude). It draws Claude's box ("❯" between two rules, as wide
// as the terminal up to 60 columns, drawn again on a resize) with what is
// typed in it, edits it as Claude does (M-Enter and C-j break the
// line, C-u deletes back to the start of the line and then the line break
// before it, Backspace, Enter submits, Escape interrupts a turn), writes
// Claude-shaped JSON-lines records to
// $CLAUDE_CONFIG_DIR/projects/<cwd with "/" as "-">/<session>.jsonl, and runs
// the real `qv hook claude` ($QV_BIN) with the payloads Claude's hooks get.
//
// A submitted message is a user record (a command record for "/word rest"),
// UserPromptSubmit, an assistant answer "echo: <first line>", the turn's
// duration and Stop. These words do something else:
//   work      a user record and UserPromptSubmit, and no answer: the turn
//             runs until Escape (an interrupted record) or the next message
//   limit     the turn ends at the usage limit: no answer, the limit's line
//             on the screen, Stop
//   fail      the turn ends on an API error: an error answer, StopFailure
//   norecord  UserPromptSubmit and Stop without any record
//   ask       a permission question on screen (no input box), Notification;
//             a digit answers it and the turn ends
//   edit      an Edit tool call, its result with the edit's diff, then an
//             answer: a conversation with a tool card
//   trust     a full-screen trust question (no input box, no hook)
//   /clear    a new conversation: its command record in a new transcript,
//             SessionStart
//   quit      SessionEnd, and the program ends
//   crash     the program ends at once, without SessionEnd
// A Stop hook that answers "decision": "block" keeps the turn going as
// Claude's does: the reason is worked on (its answer recorded) and Stop runs
// again with "stop_hook_active" true, until the hook lets the turn end.
// The session id is the one of "--resume <id>", else FAKE_CLAUDE_SESSION
// when set, else a fresh one. A
// submitted message that begins with "[qv]" is also appended to
// FAKE_CLAUDE_TYPED when set, one a line.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/random.h"
#include "base/run.h"

namespace {

volatile std::sig_atomic_t g_resized = 0;

using json = nlohmann::ordered_json;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string uuid() {
  std::string h = base::random_hex(16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

std::string now() {
  auto t = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&s, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[80];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

void out(std::string_view s) {
  (void)!::write(1, s.data(), s.size());
}

class Claude {
 public:
  // "--resume <id>" goes on with that conversation, as Claude Code does.
  explicit Claude(std::string resume) {
    std::string config = env("CLAUDE_CONFIG_DIR");
    if (config.empty()) config = env("HOME") + "/.claude";
    char buf[4096];
    cwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    std::string project = cwd_;
    for (char& c : project)
      if (c == '/' || c == '.') c = '-';
    session_ = resume.empty() ? env("FAKE_CLAUDE_SESSION") : resume;
    if (session_.empty()) session_ = uuid();
    dir_ = config + "/projects/" + project;
    path_ = dir_ + "/" + session_ + ".jsonl";
  }

  // Runs the hook; what it printed.
  std::string hook(const std::string& event, json extra = json::object()) {
    std::string qv = env("QV_BIN");
    if (qv.empty()) return "";
    json j = {{"session_id", session_},
              {"transcript_path", path_},
              {"cwd", cwd_},
              {"hook_event_name", event}};
    for (auto& [k, v] : extra.items()) j[k] = v;
    auto r = base::run(
        {.argv = {qv, "hook", "claude"}, .timeout = std::chrono::seconds(10), .input = j.dump()});
    return r ? r->out : "";
  }

  // The end of a turn; a Stop hook that blocks it starts the next round.
  // Bounded, so that a test that forgets its goal does not spin for ever.
  void stop() {
    bool active = false;
    for (int round = 0; round < 500; ++round) {
      json a = json::parse(hook("Stop", {{"stop_hook_active", active}}), nullptr, false);
      if (!a.is_object() || a.value("decision", "") != "block") return;
      active = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      answer(a.value("reason", ""));
    }
  }

  void record(json j) {
    j["parentUuid"] = parent_.empty() ? json(nullptr) : json(parent_);
    j["isSidechain"] = false;
    j["sessionId"] = session_;
    j["cwd"] = cwd_;
    j["timestamp"] = now();
    if (!j.contains("uuid")) j["uuid"] = uuid();
    parent_ = j["uuid"];
    (void)base::make_dirs(dir_, 0700);
    FILE* f = std::fopen(path_.c_str(), "a");
    if (!f) return;
    std::string line = j.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }

  void userRecord(const std::string& text) {
    json content = text;
    if (text.starts_with("/") && text.find('\n') == std::string::npos) {
      size_t sp = text.find(' ');
      std::string name = text.substr(0, sp);
      std::string args = sp == std::string::npos ? "" : text.substr(sp + 1);
      content = "<command-name>" + name + "</command-name>\n<command-message>" + name.substr(1) +
                "</command-message>\n<command-args>" + args + "</command-args>";
    }
    record({{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}});
  }

  void answer(const std::string& text) {
    std::string first = text.substr(0, text.find('\n'));
    record({{"type", "assistant"},
            {"message",
             {{"role", "assistant"},
              {"model", "stand-in"},
              {"content", json::array({{{"type", "text"}, {"text", "echo: " + first}}})},
              {"stop_reason", "end_turn"}}}});
    record({{"type", "system"}, {"subtype", "turn_duration"}, {"durationMs", 5}});
  }

  void draw() {
    std::string s = "\033[H\033[2J\r\n\xe2\x97\x8f Ready when you are.\r\n\r\n";
    // The rules span the terminal, up to 60 columns, as Claude draws them
    // again whenever the terminal is resized.
    const std::string rule = [] {
      int width = 60;
      winsize ws{};
      if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = std::min<int>(60, ws.ws_col);
      std::string r;
      for (int i = 0; i < width; ++i) r += "\xe2\x94\x80";
      return r;
    }();
    // While a turn runs, Claude shows that it is busy above its box.
    if (working_) s += "\xe2\x9c\xbb Pondering\xe2\x80\xa6 \xc2\xb7 esc to interrupt\r\n\r\n";
    s += rule + "\r\n";
    size_t start = 0;
    for (bool first = true;; first = false) {
      size_t lf = box_.find('\n', start);
      std::string line =
          box_.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
      s += (first ? "\xe2\x9d\xaf " : "  ") + line + "\r\n";
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
    s += rule + "\r\n  ? for shortcuts\r\n";
    out(s);
  }

  void screen(const char* text) { out(std::string("\033[H\033[2J") + text); }

  void submit() {
    std::string text = box_;
    box_.clear();
    if (screen_ != "box") {
      screen_ = "box";
      draw();
      return;
    }
    if (text.empty()) return draw();
    if (text == "quit") {
      hook("SessionEnd", {{"reason", "prompt_input_exit"}});
      quit_ = true;
      return;
    }
    if (text == "crash") {
      quit_ = true;
      return;
    }
    if (text == "ask") {
      screen_ = "ask";
      screen(
          "\r\n\xe2\x94\x82 Bash command\r\n\xe2\x94\x82   rm -rf build\r\n\r\n"
          "Do you want to proceed?\r\n\xe2\x9d\xaf 1. Yes\r\n  2. No, and tell Claude what to do "
          "differently (esc)\r\n");
      hook("Notification", {{"message", "Claude needs your permission to use Bash"},
                            {"notification_type", "permission_prompt"}});
      return;
    }
    if (text == "trust") {
      screen_ = "trust";
      screen(
          "\r\n Do you trust the files in this folder?\r\n\r\n \xe2\x9d\xaf 1. Yes, proceed\r\n"
          "   2. No, exit\r\n");
      return;
    }
    if (text == "login") {
      // Signing in fills the screen, with neither an input box nor choices.
      screen_ = "login";
      screen(
          "\r\n Opening browser to sign in\xe2\x80\xa6\r\n\r\n Browser didn't open? Use the "
          "url below to sign in:\r\n\r\n https://claude.example/oauth/authorize\r\n");
      return;
    }
    if (text == "/clear") {
      // A new conversation in the same pane, as Claude's /clear starts one.
      session_ = uuid();
      path_ = dir_ + "/" + session_ + ".jsonl";
      parent_.clear();
      userRecord(text);
      hook("SessionStart", {{"source", "clear"}});
      return draw();
    }
    if (text == "norecord") {
      hook("UserPromptSubmit", {{"permission_mode", "default"}, {"prompt", text}});
      hook("Stop", {{"stop_hook_active", false}});
      return draw();
    }
    if (text.starts_with("[qv]") && !env("FAKE_CLAUDE_TYPED").empty()) {
      if (FILE* f = std::fopen(env("FAKE_CLAUDE_TYPED").c_str(), "a")) {
        std::fprintf(f, "%s\n", text.c_str());
        std::fclose(f);
      }
    }
    userRecord(text);
    hook("UserPromptSubmit", {{"permission_mode", "default"}, {"prompt", text}});
    if (text == "work") {
      working_ = true;
      return draw();
    }
    if (text == "edit") {
      std::string id = "toolu_" + base::random_hex(8);
      record({{"type", "assistant"},
              {"message",
               {{"role", "assistant"},
                {"model", "stand-in"},
                {"content", json::array({{{"type", "tool_use"},
                                          {"id", id},
                                          {"name", "Edit"},
                                          {"input",
                                           {{"file_path", cwd_ + "/notes.txt"},
                                            {"old_string", "old line"},
                                            {"new_string", "new line"}}}}})},
                {"stop_reason", "tool_use"}}}});
      record(
          {{"type", "user"},
           {"message",
            {{"role", "user"},
             {"content", json::array({{{"type", "tool_result"},
                                       {"tool_use_id", id},
                                       {"content", "The file notes.txt has been updated."}}})}}},
           {"toolUseResult",
            {{"filePath", cwd_ + "/notes.txt"},
             {"structuredPatch",
              json::array(
                  {{{"oldStart", 10},
                    {"oldLines", 3},
                    {"newStart", 12},
                    {"newLines", 3},
                    {"lines", json::array({" before", "-old line", "+new line", " after"})}}})}}}});
      working_ = false;
      answer(text);
      draw();
      stop();
      return;
    }
    if (text == "limit") {
      working_ = false;
      draw();
      out("\xe2\x8f\xba You've hit your limit \xc2\xb7 resets 3pm (Europe/Berlin)\r\n");
      hook("Stop", {{"stop_hook_active", false}});
      return;
    }
    if (text == "fail") {
      working_ = false;
      record({{"type", "assistant"},
              {"isApiErrorMessage", true},
              {"message",
               {{"role", "assistant"},
                {"model", "<synthetic>"},
                {"content", json::array({{{"type", "text"},
                                          {"text", "API Error: 500 Internal server error"}}})},
                {"stop_reason", "stop_sequence"}}}});
      draw();
      hook("StopFailure", {{"error", "server_error"}});
      return;
    }
    working_ = false;
    answer(text);
    draw();
    stop();
  }

  void interrupt() {
    if (!working_) return;
    working_ = false;
    record({{"type", "user"},
            {"message",
             {{"role", "user"},
              {"content",
               json::array({{{"type", "text"}, {"text", "[Request interrupted by user]"}}})}}}});
    draw();
  }

  // One byte of input; `more` tells whether another byte followed at once.
  void key(unsigned char c, bool escThenCR) {
    // A digit on the permission question chooses that answer, as Claude's
    // list does: the turn goes on and ends.
    if (screen_ == "ask" && c >= '1' && c <= '9') {
      screen_ = "box";
      box_.clear();
      answer(std::string("ask: ") + static_cast<char>(c));
      draw();
      stop();
      return;
    }
    if (escThenCR || c == '\n') {
      box_ += '\n';
    } else if (c == '\r') {
      return submit();
    } else if (c == 0x15) {  // C-u: the line back to its start, then the break before it
      size_t lf = box_.rfind('\n');
      if (lf == std::string::npos) {
        box_.clear();
      } else if (lf + 1 == box_.size()) {
        box_.pop_back();
      } else {
        box_.erase(lf + 1);
      }
    } else if (c == 0x0b) {  // C-k: the caret is at the end already
    } else if (c == 0x7f || c == 0x08) {
      while (!box_.empty() && (static_cast<unsigned char>(box_.back()) & 0xc0) == 0x80)
        box_.pop_back();
      if (!box_.empty()) box_.pop_back();
    } else if (c >= 0x20) {
      box_ += static_cast<char>(c);
    }
    // Redrawn once the input that came together has been read.
    pollfd p{0, POLLIN, 0};
    if (screen_ == "box" && ::poll(&p, 1, 0) != 1) draw();
  }

  void run() {
    termios saved{}, raw{};
    bool tty = ::tcgetattr(0, &saved) == 0;
    if (tty) {
      raw = saved;
      raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
      raw.c_iflag &= ~(ICRNL | INLCR | IXON);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(0, TCSANOW, &raw);
    }
    draw();
    hook("SessionStart", {{"source", "startup"}});
    // A resize interrupts the read (no SA_RESTART) and redraws the box.
    struct sigaction winch {};
    winch.sa_handler = [](int) { g_resized = 1; };
    ::sigemptyset(&winch.sa_mask);
    ::sigaction(SIGWINCH, &winch, nullptr);
    while (!quit_) {
      unsigned char c;
      const ssize_t got = ::read(0, &c, 1);
      if (g_resized) {
        g_resized = 0;
        if (screen_ == "box") draw();
      }
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) break;
      if (c == 0x1b) {
        pollfd p{0, POLLIN, 0};
        unsigned char next = 0;
        if (::poll(&p, 1, 30) == 1 && ::read(0, &next, 1) == 1) {
          if (next == '\r') {
            key(0, true);
            continue;
          }
          if (next == 0x1b) interrupt();
          if (next == '[' || next == 'O') {  // a cursor key: read and drop it
            unsigned char k;
            while (::poll(&p, 1, 5) == 1 && ::read(0, &k, 1) == 1 && !(k >= 0x40 && k <= 0x7e)) {
            }
            continue;
          }
          continue;
        }
        interrupt();
        continue;
      }
      key(c, false);
    }
    if (tty) ::tcsetattr(0, TCSANOW, &saved);
    out("\033[H\033[2J");  // the screen given back to the shell
  }

 private:
  std::string cwd_, session_, dir_, path_, parent_;
  std::string box_;
  std::string screen_ = "box";
  bool working_ = false;
  bool quit_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string resume;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--resume") resume = argv[i + 1];
  Claude c(resume);
  c.run();
  return 0;
}
