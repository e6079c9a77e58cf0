// The chat service: a pane's coding agent as a conversation read from its
// own transcript, served on the share's /api/chat routes (the latest
// messages, older pages, one message or block in full, a live stream), and
// the typing of messages into the pane's agent (send, stop, deliver). It
// keeps no copy of any conversation: every read resolves the pane through
// the watcher's callbacks and reads the file anew; the only state it keeps is
// the live streams' hubs and the panes being typed into.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/dir_watch.h"
#include "base/error.h"
#include "base/wire/chat.h"
#include "qv/api/http.h"
#include "qv/chat/locate.h"
#include "qv/chat/records.h"
#include "qv/stream/queue.h"

namespace qv::chat {

// The callbacks into the watcher and the multiplexer; each may be unset.
struct Options {
  // Why a pane's agent is not writing its transcript, or empty.
  std::function<std::string(const std::string& pane)> NotRecordingCause;
  // Which agent runs in the pane and where its conversation lives, the pane
  // that now owns that conversation (empty when none), and whether the pane
  // is known at all.
  std::function<std::tuple<chat::Source, std::string, bool>(const std::string& pane)> Source;
  // Whether the caller may use the chat routes at all.
  std::function<bool(const api::Request&)> IsOwner;
  // Runs one multiplexer command, its standard input `input` when given;
  // its standard output. Unset: the share cannot type into panes.
  std::function<base::Result<std::string>(const base::Context&, const std::vector<std::string>&,
                                          const std::string* input)>
      Tmux;
  // The agent asks something (a prompt is open).
  std::function<bool(const std::string& pane)> Pending;
  // When the agent last took a prompt (zero when never).
  std::function<TimePoint(const std::string& pane)> Submitted;
  // The agent is busy with a turn.
  std::function<bool(const std::string& pane)> Working;
  // Whether a transcript found on disk (its path and status) may hold a
  // secret, as the share's file routes judge it: such a file is no
  // transcript. Absent: none is refused.
  std::function<bool(const std::string& path, const struct stat& st)> Withheld;
};

// A window of a conversation: the answer of GET /api/chat and the data of
// the stream's "snapshot" event.
struct Snapshot {
  std::string Pane, Agent, SessionID, Subagent, Unavailable, MovedTo;
  std::vector<Message> Messages;  // oldest first, clipped
  bool HasMore = false;
  int64_t Before = 0;
  std::optional<chat::Turn> Turn;
  int64_t Since = 0;  // with "not-recording": when the transcript was last written
  std::string Cause;
};
void to_json(json& j, const Snapshot& s);

// A pane (and maybe one of its subagents) resolved to a transcript.
struct Resolved {
  std::string agent;    // "claude/subagent" for a subagent's transcript
  std::string session;  // the agent's conversation id
  std::string path;     // empty when none is usable
  std::string unavailable;
  std::string movedTo;
  TimePoint submitted, stopped;

  // Changes when the pane means another conversation or transcript.
  std::string key() const;
};

// A window and the decoder its reading left, ready to go on from its end.
struct Windowed {
  Snapshot snap;
  std::unique_ptr<Decoder> dec;
  std::optional<base::Error> err;  // the tail reading's error
};

// How an agent's last turn ended (never sent as JSON).
struct TurnEnd {
  bool Known = false;  // false only when the transcript could not be read
  std::string Answer;
  std::string Error;
  bool Interrupted = false;
};

// The agents that may be typed into, in order; orchestration checks its
// workers against the same list.
inline constexpr std::string_view kTypedAgents[] = {"claude", "codex", "opencode", "pi"};

// One multiplexer command of typing: the send-keys arguments after the
// target, and the pause after it.
struct Step {
  std::vector<std::string> args;
  std::chrono::milliseconds pause{0};
  bool operator==(const Step&) const = default;
};

// The message as it is typed: CR LF and CR as LF, tabs as four spaces, other
// control characters dropped, line feeds stripped from both ends.
std::string cleanMessage(std::string_view text);
// The steps that type a cleaned message into the agent's box.
std::vector<Step> typingSteps(std::string_view agent, std::string_view text);
// Equal once all white space is removed; an empty text is equal to nothing.
bool SameText(std::string_view a, std::string_view b);
// A refused or failed delivery in words.
std::string RefusalWords(int status, const json& answer);
// How the turn ended, from the messages oldest first.
TurnEnd lastTurn(const std::vector<Message>& messages);
// Whether a transcript is not being recorded: the agent took a prompt and
// finished the turn more than 5 s ago, and the file was last written more
// than 2 s before the prompt. The file's modification time comes with it.
std::pair<bool, TimePoint> notRecording(const std::string& path, TimePoint submitted,
                                        TimePoint stopped, TimePoint now);

class Hub;

class Service : public api::Routes {
 public:
  explicit Service(Options o);
  // Ends the hubs' ticker.
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  // Every chat route reads files or runs multiplexer commands, but the notice.
  bool Blocks(const api::Request& r) const override;

  // 2 when messages can be typed into panes, else 1.
  int Level() const { return o_.Tmux ? 2 : 1; }

  // Joins a client to the conversation's hub: its queue (the snapshot first)
  // and the function that lets it go, which must be called when it goes.
  std::pair<std::shared_ptr<stream::Queue>, std::function<void()>> Listen(const std::string& pane,
                                                                          const std::string& sub,
                                                                          int tail);
  // The number of live hubs (one per conversation being streamed).
  size_t Hubs();

  // Types a message from inside the share, as POST /api/chat/send with only
  // "text" would; `replace` names text in the box that may be typed over.
  std::pair<int, json> deliver(const base::Context& ctx, const std::string& pane,
                               const std::string& text, const std::string& replace);
  std::pair<int, json> Deliver(const base::Context& ctx, const std::string& pane,
                               const std::string& text) {
    return deliver(ctx, pane, text, "");
  }
  std::pair<int, json> DeliverOver(const base::Context& ctx, const std::string& pane,
                                   const std::string& text, const std::string& replace) {
    return deliver(ctx, pane, text, replace);
  }

  TurnEnd LastTurn(const std::string& pane);
  std::string LastAsked(const std::string& pane);

  Resolved resolve(const std::string& pane);
  Resolved resolveRef(const std::string& pane, const std::string& sub);
  // A resolved transcript that may hold a secret becomes "no-transcript".
  void withhold(Resolved& res) const;
  // end: −1 for the end of the last complete line; before: 0 for none.
  Windowed window(const std::string& pane, const std::string& sub, int64_t end, int64_t before,
                  int tail, const Resolved& res);

 private:
  friend class Hub;

  void snapshot(api::ResponseWriter& w, api::Request& r, const std::string& pane,
                const std::string& sub, int tail);
  void block(api::ResponseWriter& w, api::Request& r, const std::string& pane,
             const std::string& sub);
  void streamRoute(api::ResponseWriter& w, api::Request& r, const std::string& pane,
                   const std::string& sub, int tail);

  // Typing (typing.cpp).
  struct SendCall;
  void send(api::ResponseWriter& w, api::Request& r, const std::string& pane,
            const base::wire::ChatSend& sent, const std::string& replace, const base::Context& ctx);
  void stop(api::ResponseWriter& w, api::Request& r, const std::string& pane);
  bool lockPane(const std::string& pane);
  void unlockPane(const std::string& pane);
  base::Status typeStep(const base::Context& ctx, const std::string& pane, const Step& s);
  bool leaveCopyMode(const base::Context& ctx, const std::string& pane);
  base::wire::ChatSent confirm(const base::Context& ctx,
                               const std::shared_ptr<const api::Signal>& done,
                               const std::string& pane, const std::string& agent,
                               const std::pair<std::string, int64_t>& mark, TimePoint began,
                               const std::string& sent);

  // The hubs' ticker: one task for every hub, idle while there is none.
  void ticker(std::stop_token stop);

  Options o_;
  std::mutex mu_;  // guards hubs_ and writing_; taken before any hub's lock
  std::map<std::string, std::shared_ptr<Hub>> hubs_;
  std::set<std::string> writing_;
  std::condition_variable_any tick_;
  // Wakes the ticker when a followed transcript's folder changes; the tick
  // stays as the pace where no such notice comes.
  base::DirWatch changes_;
  std::jthread ticker_;
};

}  // namespace qv::chat
