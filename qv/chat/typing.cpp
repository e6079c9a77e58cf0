// Typing into a pane's agent: POST /api/chat/send and /api/chat/stop, and
// deliver from inside the share. The pane is a live terminal the user may be
// using too, so a message is refused rather than typed over anything, and
// its arrival is proved from the transcript or the watcher.
//
// Message text never sits on a command line (every local user can read
// /proc/*/cmdline): each literal piece reaches tmux on standard input
// (load-buffer -) and is pasted from there without bracketing, so the agent
// receives the same bytes send-keys -l would type.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <thread>

#include "base/random.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/chat.h"
#include "base/wire/error.h"
#include "qv/chat/follow.h"
#include "qv/chat/inputbox.h"
#include "qv/chat/service.h"

namespace qv::chat {

namespace {

using namespace std::chrono_literals;

using base::wire::ChatSent;

// Counted in characters after cleanMessage, so a tab counts as four. 16000 passes and 16001 is
// answered with 413.
constexpr int64_t kMaxChars = 16000;

// A message entered that the transcript did not show in time. Made on first
// use: a json object at namespace scope would be built before main at every
// start of qv, an agent's hook among them.
const json& unknown() {
  static const json k = "unknown";
  return k;
}

// How an agent's terminal is driven. newline breaks the line in the input box without sending it,
// and the stop keys are pressed in the order given.
struct AgentKeys {
  std::string_view agent;
  bool typed;
  std::string_view newline;
  std::vector<std::string_view> stop;
};

const std::vector<AgentKeys>& keyTable() {
  static const std::vector<AgentKeys> t = {
      {"claude", true, "M-Enter", {"Escape"}},
      {"codex", true, "C-j", {"Escape"}},
      {"opencode", true, "M-Enter", {"Escape", "Escape"}},
      {"pi", true, "C-j", {"Escape"}},
      {"gemini", false, "", {"Escape"}},
  };
  return t;
}

const AgentKeys* keysOf(std::string_view agent) {
  for (const auto& k : keyTable())
    if (k.agent == agent) return &k;
  return nullptr;
}

// Sending is decided by kTypedAgents and stopping by keyTable, so a new agent needs both. With the
// first alone, typingSteps falls back to M-Enter and stop refuses the agent.
bool mayType(std::string_view agent) {
  return std::find(std::begin(kTypedAgents), std::end(kTypedAgents), agent) !=
         std::end(kTypedAgents);
}

// A refusal for `reason`, with what it names in `more`.
json refused(std::string_view reason, base::wire::ChatRefusal more = {}) {
  more.error = "refused";
  more.reason = reason;
  return base::records::write(more);
}

void reply(api::ResponseWriter& w, int status, const json& value) {
  api::writeOrderedJSON(w, status, value, {"cache-control", "no-store"}, false);
}

// Waits, ending early when the request ends.
void pause(const std::shared_ptr<const api::Signal>& done, std::chrono::milliseconds d) {
  if (d <= 0ms) return;
  if (done) {
    done->wait_for(d);
  } else {
    // A pace between keys, not a wait for anything.
    std::this_thread::sleep_for(d);
  }
}

bool ended(const std::shared_ptr<const api::Signal>& done) {
  return done && done->fired();
}

// The text a user or command message carries, to compare with what was sent.
std::string messageText(const Message& m) {
  std::string out;
  for (const auto& b : m.Blocks) {
    if (m.Role == "user" && b.Type == "text") out += b.Text + "\n";
    if (m.Role == "system" && b.Type == "command") out += b.Name + " " + b.Text + "\n";
  }
  return out;
}

// A user message can also be a mere tool result, which says nothing about what was typed.
bool proves(const Message& m) {
  for (const auto& b : m.Blocks)
    if ((m.Role == "user" && b.Type == "text") || (m.Role == "system" && b.Type == "command"))
      return true;
  return false;
}

// Looks for the sent message in the transcript from the mark on.
struct SentWatcher {
  std::string agent;
  std::pair<std::string, int64_t> mark;
  std::string sent;
  std::optional<Follower> fol;
  std::string folPath;
  std::unique_ptr<Decoder> dec;

  // Gives the ID of the message that proves the arrival, or an empty string if there is none yet.
  // The follower and the decoder stay between calls, so a round reads only the lines added since
  // the last. A path other than the mark's is a different transcript and is read from 0.
  std::string look(const std::string& path) {
    if (path.empty()) return {};
    if (!fol || folPath != path) {
      auto f = NewFollower(path, path == mark.first ? mark.second : 0);
      if (!f) return {};
      fol = std::move(*f);
      folPath = path;
      dec = newDecoder(agent);
    }
    std::vector<Line> lines;
    if (!fol->Read(lines)) {
      // The next call opens the transcript again with a fresh decoder, from the mark or from 0.
      fol.reset();
      return {};
    }
    if (!dec) return {};
    for (const auto& line : lines)
      for (const auto& m : dec->decode(line.Data, line.Off).messages)
        if (proves(m) && SameText(messageText(m), sent)) return m.ID;
    return {};
  }
};

// The path and the offset just past the last complete line of the transcript.
std::pair<std::string, int64_t> markOf(const std::string& path) {
  // Every failure gives an empty path, which equals no real one, so look then reads from offset 0.
  if (path.empty()) return {};
  auto f = File::Open(path);
  if (!f) return {};
  auto info = f->stat();
  if (!info) return {};
  auto end = lineEnd(*f, info->size);
  if (!end) return {};
  return {path, *end};
}

}  // namespace

// Prepares the text for typing into a terminal. Line ends become a single newline, a tab becomes
// four spaces, and other control characters go, since an agent would take them for keys: ESC [ A,
// the up arrow, leaves just the two characters [A. An empty result means nothing is left to send.
std::string cleanMessage(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      s += '\n';
    } else {
      s += c;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = s[i];
    if (b == '\n') {
      out += '\n';
      ++i;
    } else if (b == '\t') {
      out += "    ";
      ++i;
    } else if (b < 0x20 || b == 0x7f) {
      ++i;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else {
      auto r = base::runes::decode(std::string_view(s).substr(i));
      // At least one byte is passed each time, so the loop ends whatever length decode gives for
      // broken UTF-8.
      const size_t len = std::max<size_t>(r.len, 1);
      if (!(r.cp >= 0x80 && r.cp <= 0x9f)) out.append(s, i, len);
      i += len;
    }
  }
  const size_t a = out.find_first_not_of('\n');
  if (a == std::string::npos) return {};
  // Newlines at either end go, or they would be typed as empty lines. For "\n\nhi\n", a is 2 and
  // the last kept index is 3, so 2 characters are taken.
  return out.substr(a, out.find_last_not_of('\n') - a + 1);
}

// Splits a cleaned message into the steps that typeStep carries out. A step that starts with -l
// and -- is literal text, and the others are key names. A single line starting with / has its
// first word typed character by character, 16 ms apart: "/model opus" gives six steps for /model
// and a seventh for the space and opus.
std::vector<Step> typingSteps(std::string_view agent, std::string_view text) {
  std::vector<Step> out;
  if (text.find('\n') == std::string_view::npos && text.starts_with("/")) {
    const size_t sp = text.find(' ');
    std::string_view word = text.substr(0, sp);
    for (size_t i = 0; i < word.size();) {
      auto r = base::runes::decode(word.substr(i));
      const size_t len = std::max<size_t>(r.len, 1);
      out.push_back({{"-l", "--", std::string(word.substr(i, len))}, 16ms});
      i += len;
    }
    if (sp != std::string_view::npos)
      out.push_back({{"-l", "--", " " + std::string(text.substr(sp + 1))}, 16ms});
    return out;
  }
  const AgentKeys* keys = keysOf(agent);
  const std::string newline(keys ? keys->newline : "M-Enter");
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t lf = text.find('\n', start);
    std::string_view line =
        text.substr(start, lf == std::string_view::npos ? text.npos : lf - start);
    // "a\n\nb" gives a, newline, newline, b: an empty line adds its key but no text step.
    if (!first) out.push_back({{newline}, 0ms});
    if (!line.empty()) out.push_back({{"-l", "--", std::string(line)}, 0ms});
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

// Compares with all white space left out, as an input box or a transcript may wrap or indent the
// text its own way. Two blank texts are not equal, so an empty box or message never counts as a
// match.
bool SameText(std::string_view a, std::string_view b) {
  auto squeeze = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
      auto r = base::runes::decode(s.substr(i));
      const size_t len = std::max<size_t>(r.len, 1);
      if (!base::runes::is_space(r.cp)) out.append(s.substr(i, len));
      i += len;
    }
    return out;
  };
  std::string x = squeeze(a);
  return !x.empty() && x == squeeze(b);
}

// Turns an answer of send into words for a person, by reason first. Reasons without words of their
// own fall to the end: status 409 with error refused and reason moved gives "409 refused (moved)".
std::string RefusalWords(int status, const json& answer) {
  const std::string &reason = base::records::text_at(answer, "reason"),
                    &error = base::records::text_at(answer, "error");
  static const std::pair<std::string_view, std::string_view> kWords[] = {
      {"gone", "its pane is gone"},
      {"sending", "another message is being typed into it"},
      {"no-agent", "no agent runs in that pane"},
      {"no-input", "no input box on its screen: a trust, login or other full-screen prompt there?"},
      {"prompt-pending", "it is asking something first"},
  };
  for (auto [r, words] : kWords)
    if (reason == r) return std::string(words);
  if (reason == "busy-input") {
    std::string typed = base::records::text_at(answer, "typed");
    std::replace(typed.begin(), typed.end(), '\n', ' ');
    if (base::runes::count(typed) > 60) typed = std::string(base::runes::prefix(typed, 60)) + "…";
    std::string quoted = "\"";
    for (size_t i = 0; i < typed.size();) {
      auto r = base::runes::decode(std::string_view(typed).substr(i));
      const size_t len = std::max<size_t>(r.len, 1);
      if (r.cp == '"' || r.cp == '\\') {
        quoted += '\\';
        quoted += static_cast<char>(r.cp);
      } else if (!r.valid) {
        quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(typed[i]));
      } else if (r.cp < 0x20 || r.cp == 0x7f || (r.cp >= 0x80 && r.cp <= 0x9f)) {
        quoted += r.cp == '\t'   ? std::string("\\t")
                  : r.cp == '\r' ? std::string("\\r")
                                 : fmt::format("\\u{:04x}", static_cast<uint32_t>(r.cp));
      } else {
        quoted.append(typed, i, len);
      }
      i += len;
    }
    quoted += "\"";
    return "its input box has text in it (" + quoted + "), which qv does not type over";
  }
  if (error.empty()) return std::to_string(status);
  if (!reason.empty()) return fmt::format("{} {} ({})", status, error, reason);
  return fmt::format("{} {}", status, error);
}

bool Service::lockPane(const std::string& pane) {
  std::lock_guard lock(mu_);
  // insert tells whether the pane was free, so the test and the taking are one step under mu_. A
  // second writer is turned away and does not wait.
  return writing_.insert(pane).second;
}

void Service::unlockPane(const std::string& pane) {
  std::lock_guard lock(mu_);
  writing_.erase(pane);
}

// In copy mode keys go to tmux and not to the program in the pane. A failed query gives false,
// which the callers answer as gone.
bool Service::leaveCopyMode(const base::Context& ctx, const std::string& pane) {
  auto mode = o_.Tmux(ctx, {"display-message", "-p", "-t", pane, "#{pane_in_mode}"}, nullptr);
  if (!mode) return false;
  std::string_view m = base::runes::trim(*mode);
  if (m == "1") o_.Tmux(ctx, {"send-keys", "-t", pane, "-X", "cancel"}, nullptr);
  return true;
}

base::Status Service::typeStep(const base::Context& ctx, const std::string& pane, const Step& s) {
  if (s.args.size() == 3 && s.args[0] == "-l" && s.args[1] == "--") {
    // Buffers belong to the whole tmux server, so a random name keeps sends to different panes
    // from pasting each other's text.
    const std::string buffer = "qv-chat-" + base::random_hex(6);
    auto loaded = o_.Tmux(ctx, {"load-buffer", "-b", buffer, "-"}, &s.args[2]);
    if (!loaded) return base::fail(loaded.error());
    // -d drops the buffer once pasted. paste-buffer turns a line feed into a carriage return,
    // which would act as Enter, so the text must hold none; typingSteps has split them off.
    auto pasted = o_.Tmux(ctx, {"paste-buffer", "-d", "-b", buffer, "-t", pane}, nullptr);
    if (!pasted) {
      // After a failed paste the buffer, with the message in it, would stay on the server.
      o_.Tmux(ctx, {"delete-buffer", "-b", buffer}, nullptr);
      return base::fail(pasted.error());
    }
    return {};
  }
  std::vector<std::string> args = {"send-keys", "-t", pane};
  args.insert(args.end(), s.args.begin(), s.args.end());
  auto got = o_.Tmux(ctx, args, nullptr);
  if (!got) return base::fail(got.error());
  return {};
}

// Goes from checks that touch nothing, through the pane's lock and a look at its screen, to
// clearing, typing, Enter and proof. Problems up to the clearing get a 4xx answer. A failure while
// typing or at Enter gets 200 with delivered unknown, since part of the message may already stand
// in the box. replace names text that may be overwritten without force.
void Service::send(api::ResponseWriter& w, api::Request& r, const std::string& pane,
                   const base::wire::ChatSend& sent, const std::string& replace,
                   const base::Context& outer) {
  auto bad = [&](int status, std::string_view error) {
    reply(w, status, base::records::write(base::wire::ErrorAnswer{std::string(error)}));
  };
  // 1-4. The body, read by the route.
  const std::string mode = sent.mode.empty() ? "send" : sent.mode;
  const bool force = sent.force;
  if (mode != "send" && mode != "type_only") return bad(400, "bad mode");
  const std::string message = cleanMessage(sent.text);
  if (base::runes::trim(message).empty()) return bad(400, "empty");
  if (static_cast<int64_t>(base::runes::count(message)) > kMaxChars)
    return reply(w, 413, base::records::write(base::wire::ChatTooLong{"too long", kMaxChars}));

  // 5. The agent.
  std::string agent, movedTo;
  if (o_.Source) {
    auto [src, moved, found] = o_.Source(pane);
    if (found) agent = src.Agent, movedTo = moved;
  }
  if (agent.empty()) return reply(w, 409, refused("no-agent"));
  if (!mayType(agent)) return reply(w, 409, refused("unsupported-agent", {.agent = agent}));
  if (!movedTo.empty()) return reply(w, 409, refused("moved", {.movedTo = movedTo}));

  // 6. One writer a pane, given back on every way out.
  if (!lockPane(pane)) return reply(w, 409, refused("sending"));
  bool held = true;
  struct GiveBack {
    Service* s;
    const std::string& pane;
    bool& held;
    ~GiveBack() {
      if (held) s->unlockPane(pane);
    }
  } guard{this, pane, held};

  if (o_.Pending && o_.Pending(pane)) return reply(w, 409, refused("prompt-pending"));
  // 8. Every command from here within 30 s, and none once the request ended.
  base::Context ctx = outer.within(30s);
  // Shared with ctx unless outer brought a flag of its own. The end of the request is copied into
  // it by live, so each command must ask live for its context rather than use ctx directly.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (r.done && !ctx.cancelled) {
    ctx.cancelled = cancelled;
  }
  auto live = [&]() -> const base::Context& {
    if (ended(r.done)) cancelled->store(true);
    return ctx;
  };
  if (!leaveCopyMode(live(), pane)) return reply(w, 409, refused("gone"));
  auto screen = o_.Tmux(live(), {"capture-pane", "-p", "-e", "-t", pane}, nullptr);
  if (!screen) return reply(w, 409, refused("gone"));
  InputBox box = ReadInput(*screen, agent);
  if (!box.found) return reply(w, 409, refused("no-input"));
  if (!box.text.empty() && !force && !(!replace.empty() && SameText(box.text, replace)))
    return reply(w, 409, refused("busy-input", {.typed = box.text}));
  // Asked again, as a prompt may have opened during the commands above, and typed keys could
  // answer it.
  if (o_.Pending && o_.Pending(pane)) return reply(w, 409, refused("prompt-pending"));

  // 14. The mark, before anything is typed.
  const bool busy = o_.Working && o_.Working(pane);
  // A mark taken after typing could already lie past the message, and look would then miss it.
  const auto mark = markOf(resolve(pane).path);
  // Wall clock time, to compare with what o_.Submitted gives. The 5 s of confirm run from here, so
  // slow typing uses them up.
  const TimePoint began = std::chrono::system_clock::now();

  // 15. Clear the box.
  const int lines = box.text.empty()
                        ? 1
                        : static_cast<int>(std::count(box.text.begin(), box.text.end(), '\n')) + 1;
  // An empty box counts as one line, and 2 * 9 - 1 gives 17 presses of each key. Three lines give
  // 21, and from 32 lines on it stays at 79. C-u erases back from the cursor and C-k forward, so
  // the cursor may stand anywhere.
  const int n = 2 * std::min(lines + 8, 40) - 1;
  std::vector<std::string> clear = {"send-keys", "-t", pane};
  clear.insert(clear.end(), static_cast<size_t>(n), "C-u");
  clear.insert(clear.end(), static_cast<size_t>(n), "C-k");
  if (!o_.Tmux(live(), clear, nullptr)) return reply(w, 409, refused("gone"));
  pause(r.done, 40ms);

  // 16. Type.
  for (const auto& s : typingSteps(agent, message)) {
    if (!typeStep(live(), pane, s))
      return reply(
          w, 200, base::records::write(ChatSent{.delivered = unknown(), .error = "typing failed"}));
    pause(r.done, s.pause);
  }
  if (mode == "type_only") return reply(w, 200, base::records::write(base::wire::ChatTyped{}));
  pause(r.done, 120ms);
  if (!o_.Tmux(live(), {"send-keys", "-t", pane, "Enter"}, nullptr))
    return reply(w, 200,
                 base::records::write(ChatSent{.delivered = unknown(), .error = "enter failed"}));
  // Enter is sent, so others may type while confirm waits. held must be false from here on, or the
  // guard would later free a lock that another sender may hold by then.
  held = false;
  unlockPane(pane);

  // 18. Proof.
  ChatSent got = confirm(outer, r.done, pane, agent, mark, began, message);
  if (got.delivered == unknown() && busy) got.working = true;
  reply(w, 200, base::records::write(got));
}

// Polls every 100 ms for two kinds of proof. A matching transcript message answers at once with
// its ID. A submission later than began proves arrival too, but has no ID, so the transcript gets
// another 1.5 s: seen 1 s after began, it is answered at about 2.5 s; seen at 4 s, the deadline at
// 5 s comes first.
ChatSent Service::confirm(const base::Context& ctx, const std::shared_ptr<const api::Signal>& done,
                          const std::string& pane, const std::string& agent,
                          const std::pair<std::string, int64_t>& mark, TimePoint began,
                          const std::string& sent) {
  SentWatcher watcher{agent, mark, sent, std::nullopt, "", nullptr};
  const TimePoint deadline = began + 5s;
  std::optional<std::chrono::steady_clock::time_point> taken;
  for (;;) {
    // Asked each round, because the transcript may appear or change while waiting.
    const std::string path = resolve(pane).path;
    if (std::string id = watcher.look(path); !id.empty())
      return {.delivered = true, .messageId = id};
    if (!taken && o_.Submitted && o_.Submitted(pane) > began)
      taken = std::chrono::steady_clock::now();
    if (taken && (path.empty() || std::chrono::steady_clock::now() - *taken >= 1500ms))
      return {.delivered = true};
    if (std::chrono::system_clock::now() >= deadline) {
      if (taken) return {.delivered = true};
      return {.delivered = unknown()};
    }
    pause(done, 100ms);
    if (ended(done) || ctx.done()) return {.delivered = unknown()};
  }
}

// Presses the agent's stop keys without looking at its screen or input box. The 10 s limit is not
// tied to the request, so a client that leaves does not cut a double Escape in half.
void Service::stop(api::ResponseWriter& w, api::Request& r, const std::string& pane) {
  std::string agent;
  if (o_.Source) {
    auto [src, moved, found] = o_.Source(pane);
    if (found) agent = src.Agent;
  }
  if (agent.empty()) return reply(w, 409, refused("no-agent"));
  const AgentKeys* keys = keysOf(agent);
  if (!keys || keys->stop.empty())
    return reply(w, 409, refused("unsupported-agent", {.agent = agent}));
  if (!lockPane(pane)) return reply(w, 409, refused("sending"));
  struct GiveBack {
    Service* s;
    const std::string& pane;
    ~GiveBack() { s->unlockPane(pane); }
  } guard{this, pane};
  const base::Context ctx = base::Context::WithTimeout(10s);
  // Read before the keys, which may end the very work it reports.
  const bool busy = o_.Working && o_.Working(pane);
  if (!leaveCopyMode(ctx, pane)) return reply(w, 409, refused("gone"));
  base::wire::ChatStopped stopped{.working = busy};
  for (size_t i = 0; i < keys->stop.size(); ++i) {
    if (i > 0) pause(r.done, 150ms);
    if (!o_.Tmux(ctx, {"send-keys", "-t", pane, std::string(keys->stop[i])}, nullptr))
      return reply(w, 409, refused("gone"));
    stopped.keys.emplace_back(keys->stop[i]);
  }
  reply(w, 200, base::records::write(stopped));
}

// Runs send without a network request: it builds the request, collects the answer in a buffer and
// gives back the status and the parsed body. As send is called directly, the Tmux and pane checks
// are made here.
std::pair<int, json> Service::deliver(const base::Context& ctx, const std::string& pane,
                                      const std::string& text, const std::string& replace) {
  if (!o_.Tmux)
    return {501,
            base::records::write<json>(base::wire::ErrorAnswer{"qv cannot type into panes here"})};
  // "%12" and "box:%12" match; "12" and a % with ten digits do not.
  static const RE2 panePattern(R"(^(?:[A-Za-z0-9_-]{1,64}:)?%[0-9]{1,9}$)");
  if (!RE2::FullMatch(pane, panePattern))
    return {400, base::records::write<json>(base::wire::ErrorAnswer{"bad pane"})};
  api::Request r;
  r.method = base::wire::routes::chat_send.method;
  r.path = base::wire::routes::chat_send.path;
  // The % must be escaped: "%1" becomes "pane=%251", which Parse turns back into "%1".
  r.raw_query = "pane=" + api::QueryEscape(pane);
  r.query = api::Query::Parse(r.raw_query);
  r.target = r.path + "?" + r.raw_query;
  api::BufferedWriter w;
  // The text alone: the route's defaults for the rest.
  send(w, r, pane, base::wire::ChatSend{.text = text}, replace, ctx);
  // Parsing does not throw, and anything but an object becomes an empty one, so callers can look
  // up fields.
  json got = json::parse(w.body(), nullptr, false);
  if (!got.is_object()) got = json::object();
  return {w.status(), got};
}

}  // namespace qv::chat
