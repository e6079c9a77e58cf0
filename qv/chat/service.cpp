// The chat service's reading routes: dispatch and parameters, resolving a
// pane to its transcript, the window of its latest messages, and one message
// or block in full.
#include "qv/chat/service.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <charconv>

#include "base/wire/chat.h"
#include "qv/api/wire_routes.h"
#include "qv/chat/clip.h"
#include "qv/chat/follow.h"
#include "qv/chat/tail.h"
#include "qv/chat/wire.h"

// A specialisation cannot be declared inside qv::chat, and it must come before to_json below makes
// the writer use it. Names ties each key of the wire's field list to a Snapshot member, so a
// renamed member is changed here while the JSON key stays.
template <>
struct base::records::Decl<qv::chat::Snapshot> {
  using R = qv::chat::Snapshot;
  // Each key's member, by name.
  struct Names {
    static constexpr auto pane = &R::Pane;
    static constexpr auto agent = &R::Agent;
    static constexpr auto sessionId = &R::SessionID;
    static constexpr auto subagent = &R::Subagent;
    static constexpr auto unavailable = &R::Unavailable;
    static constexpr auto movedTo = &R::MovedTo;
    static constexpr auto messages = &R::Messages;
    static constexpr auto hasMore = &R::HasMore;
    static constexpr auto before = &R::Before;
    static constexpr auto turn = &R::Turn;
    static constexpr auto since = &R::Since;
    static constexpr auto cause = &R::Cause;
  };
  static constexpr auto fields = base::wire::chat_snapshot_share_fields<Names>();
};

namespace qv::chat {

namespace {

constexpr int kDefaultTail = 40;
// A larger tail is lowered to this rather than refused: tail=500 reads 200 messages.
constexpr int kMaxTail = 200;
// A send's body, read only up to this.
constexpr size_t kMaxSendBody = 262144;
constexpr size_t kMaxID = 200;
// The longest line, 2 MiB, that an offset id may fetch; findMessage gives up on a longer one.
constexpr int64_t kMaxOffsetLine = 2097152;

// The notice names what the package holds: its own code, and the libraries
// it is built with under their own licences.
constexpr std::string_view kNotice =
    "The chat reading of qv (reading coding agents' transcripts as chat) is qv's own code and "
    "derives from no other project.\n"
    "It is built with these libraries, each under its own licence:\n"
    "- JSON for Modern C++ (nlohmann/json), MIT License, Copyright (c) 2013-2022 Niels Lohmann\n"
    "- RE2, BSD 3-Clause License, Copyright (c) 2009 The RE2 Authors\n";

// Accepts a pane such as %12, or main:%12 with a prefix of up to 64 characters. The static is
// compiled on first use and then shared by all calls.
const RE2& panePattern() {
  static const RE2 re(R"(^(?:[A-Za-z0-9_-]{1,64}:)?%[0-9]{1,9}$)");
  return re;
}

// Neither a dot nor a slash can match, so a value like ../x is refused before it reaches
// LocateSubagent.
const RE2& subPattern() {
  static const RE2 re(R"(^[A-Za-z0-9_-]{1,128}$)");
  return re;
}

void fail(api::ResponseWriter& w, int status, std::string_view message) {
  api::writeError(w, status, message, {"cache-control", "no-store"});
}

void answer(api::ResponseWriter& w, int status, const json& value) {
  api::writeOrderedJSON(w, status, value, {"cache-control", "no-store"}, false);
}

// A decimal integer with an optional sign, as the routes take them.
std::optional<int64_t> integer(std::string_view s) {
  // from_chars reads a minus but not a plus, so the plus is taken off first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: 12a stops at the a and gives nothing, as does a number too
  // large for int64_t.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

Message clipped(const Message& m) {
  return Clip(m, kToolLimit, kTextLimit);
}

// The one message with the id in the transcript, or nothing.
std::optional<Message> findMessage(const std::string& path, const std::string& agent,
                                   const std::string& id) {
  auto f = File::Open(path);
  if (!f) return std::nullopt;
  auto dec = newDecoder(agent);
  if (!dec) return std::nullopt;
  auto info = f->stat();
  if (!info) return std::nullopt;

  // Only an o followed by digits or signs, such as o1024, is read as an offset. Any other id, oabc
  // for one, goes to the search further down.
  if (id.size() > 1 && id[0] == 'o' &&
      id.find_first_not_of("+-0123456789", 1) == std::string::npos) {
    // An offset id names the line that begins there; one that is negative,
    // too large or past the end names nothing.
    auto at = integer(std::string_view(id).substr(1));
    if (!at || *at < 0 || *at >= info->size) return std::nullopt;
    const int64_t c = *at;
    // The byte before the offset must be a line feed: o120 needs one at byte 119. Otherwise the
    // offset points into the middle of a line, and decoding from there would read a fragment.
    // Offset 0 needs no check.
    if (c >= 1) {
      char prev = 0;
      auto got = f->readAt(c - 1, &prev, 1);
      if (!got || *got != 1 || prev != '\n') return std::nullopt;
    }
    std::string line;
    std::vector<char> buf(kBackBlock);
    bool ended = false;
    // Gathers the line block by block until its line feed. A failed or empty read leaves ended
    // false, which gives the same answer as an unfinished line.
    for (int64_t pos = c; !ended && pos < info->size;) {
      auto got = f->readAt(pos, buf.data(), buf.size());
      if (!got || *got == 0) break;
      std::string_view piece(buf.data(), *got);
      if (auto lf = piece.find('\n'); lf != std::string_view::npos) {
        piece = piece.substr(0, lf);
        ended = true;
      }
      line.append(piece);
      if (static_cast<int64_t>(line.size()) > kMaxOffsetLine) return std::nullopt;
      pos += static_cast<int64_t>(*got);
    }
    if (!ended) return std::nullopt;  // a line still being written
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // The decoder must give back exactly the id that was asked for; a line that merely begins at
    // that offset is not enough.
    for (auto& m : dec->decode(line, c).messages)
      if (m.ID == id) return m;
    return std::nullopt;
  }

  // A cheap text filter: only lines that contain the id in quotes are decoded. The id may also
  // stand there as a reference to another message, so the decoded id is compared as well.
  const std::string needle = "\"" + id + "\"";
  auto end = lineEnd(*f, info->size);
  if (!end) return std::nullopt;
  std::optional<Message> found;
  // The walk goes from the newest line to the oldest and stops at the first match, so the latest
  // message wins if an id occurs twice.
  auto walked = readBack(*f, *end, [&](int64_t off, std::string_view line) {
    if (line.find(needle) == std::string_view::npos) return true;
    for (auto& m : dec->decode(line, off).messages) {
      if (m.ID == id) {
        found = std::move(m);
        return false;
      }
    }
    return true;
  });
  if (!walked) return std::nullopt;
  return found;
}

int64_t unixMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

void to_json(json& j, const Snapshot& s) {
  j = base::records::write(s);
}

std::string Resolved::key() const {
  std::string k = agent;
  // The NUL between parts keeps their borders apart: session ab with path c differs from session a
  // with path bc. The submitted and stopped times are left out, so a new prompt alone does not
  // change the key.
  for (const auto* part : {&session, &path, &unavailable, &movedTo}) {
    k += '\0';
    k += *part;
  }
  return k;
}

std::pair<bool, TimePoint> notRecording(const std::string& path, TimePoint submitted,
                                        TimePoint stopped, TimePoint now) {
  using namespace std::chrono_literals;
  // A stop earlier than the prompt means the turn is still running, so nothing can be said yet;
  // the same holds when no prompt was ever taken.
  if (path.empty() || submitted == TimePoint() || stopped < submitted) return {false, {}};
  if (now - stopped <= 5s) return {false, {}};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {false, {}};
  TimePoint mtime(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // For example, with a prompt at 100 s, a stop at 110 s and now at 116 s, a file last written at
  // 97 s is not being recorded, while one written at 98 s is. The modification time is returned in
  // both cases.
  return {mtime < submitted - 2s, mtime};
}

namespace {

// What every chat route but the notice reads of its query: the pane, the
// subagent and, on a reading route, the tail.
struct Asked {
  std::string pane, sub;
  int tail = kDefaultTail;
};

// The checks every chat route but the notice takes, in their order (the
// owner, the pane, the subagent, a reading route's tail): what they read,
// or nothing once a refusal is written.
std::optional<Asked> asked(api::ResponseWriter& w, const api::Request& r, bool typing,
                           const std::function<bool(const api::Request&)>& isOwner) {
  // With no IsOwner callback set, everyone passes this check.
  if (isOwner && !isOwner(r)) {
    fail(w, 403, "read-only");
    return std::nullopt;
  }
  Asked a;
  a.pane = r.query.get("pane");
  if (!RE2::FullMatch(a.pane, panePattern())) {
    fail(w, 400, "bad pane");
    return std::nullopt;
  }
  const bool hasSub = r.query.has("subagent");
  a.sub = r.query.get("subagent");
  // A typing route refuses the parameter even when it is empty, whereas a reading route takes an
  // empty one as no subagent.
  if ((typing && hasSub) || (!a.sub.empty() && !RE2::FullMatch(a.sub, subPattern()))) {
    fail(w, 400, "bad subagent");
    return std::nullopt;
  }
  if (!typing && r.query.has("tail")) {
    auto t = integer(r.query.get("tail"));
    if (!t || *t <= 0) {
      // A long run of digits is still a number above the limit.
      std::string raw = r.query.get("tail");
      // Tells a number too large for int64_t from real mistakes. Twenty nines become the limit,
      // while 0, 000, -5 and 12a are still refused.
      bool digits = !raw.empty() && raw.find_first_not_of("0123456789") == std::string::npos &&
                    raw.find_first_not_of('0') != std::string::npos;
      if (!digits) {
        fail(w, 400, "bad tail");
        return std::nullopt;
      }
      t = kMaxTail;
    }
    // The minimum is taken in 64 bits, so the value fits an int before it is narrowed.
    a.tail = static_cast<int>(std::min<int64_t>(*t, kMaxTail));
  }
  return a;
}

}  // namespace

bool Service::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  // The notice leaves any other method to the share, and the typing routes
  // are not the chat's without the multiplexer, whatever the method.
  if (api::Takes(r.path, routes::chat_notice) && r.method != "GET") return false;
  if (!o_.Tmux && api::Takes(r.path, routes::chat_send, routes::chat_stop)) return false;
  // A typing route's checks come before its body is read.
  Asked typing;
  const api::ServeHow how{
      .miss = [](api::ResponseWriter& w,
                 const api::RouteLookup&) { fail(w, 405, "method not allowed"); },
      .before_ask =
          [&](api::ResponseWriter& w, const api::Request& r) {
            // The pane checked here is kept in typing, which the send and stop handlers below
            // read, so this has to run before them. When asked returns nothing it has already
            // written the refusal.
            auto a = asked(w, r, true, o_.IsOwner);
            if (a) typing = std::move(*a);
            return a.has_value();
          },
      .body =
          [](const api::Request& r) {
            // An oversized body is not parsed; it becomes the discarded value that nlohmann's
            // non-throwing parser also gives for malformed text. The round brackets matter, since
            // braces could wrap the value in an array.
            return r.body.size() > kMaxSendBody ? json(json::value_t::discarded)
                                                : json(api::ParseBody(r.body));
          },
      .refuse =
          [](api::ResponseWriter& w, const api::Request&) {
            answer(w, 400, base::records::write(base::wire::ErrorAnswer{"bad body"}));
          },
  };
  // Wraps a reading handler so that it runs only once the shared checks have passed. The handler
  // is captured by value because the returned lambda outlives this call's parameter.
  auto reading = [&](auto serve) {
    return [this, serve](api::ResponseWriter& w, api::Request& r) {
      if (auto a = asked(w, r, false, o_.IsOwner)) serve(w, r, *a);
    };
  };
  return api::Serve(
      w, r, how,
      api::on(routes::chat_notice,
              [](api::ResponseWriter& w, api::Request&) {
                w.header().set("content-type", "text/plain; charset=utf-8");
                w.WriteHeader(200);
                w.Write(kNotice);
              }),
      api::on(routes::chat, reading([this](auto& w, auto& r, const Asked& a) {
                snapshot(w, r, a.pane, a.sub, a.tail);
              })),
      api::on(routes::chat_stream, reading([this](auto& w, auto& r, const Asked& a) {
                streamRoute(w, r, a.pane, a.sub, a.tail);
              })),
      api::on(routes::chat_block,
              reading([this](auto& w, auto& r, const Asked& a) { block(w, r, a.pane, a.sub); })),
      api::on(routes::chat_send,
              [&](api::ResponseWriter& w, api::Request& r, const base::wire::ChatSend& sent) {
                // The empty replace text means that a send through this route names nothing in the
                // box that may be typed over.
                send(w, r, typing.pane, sent, "", base::Background());
              }),
      // The stop reads no body: whatever is sent stops.
      api::on_loose(routes::chat_stop,
                    [&](api::ResponseWriter& w, api::Request& r, const base::wire::ChatStopAsk&) {
                      stop(w, r, typing.pane);
                    }));
}

bool Service::Blocks(const api::Request& r) const {
  return !api::Takes(r.path, base::wire::routes::chat_notice);
}

Resolved Service::resolve(const std::string& pane) {
  Resolved res;
  if (!o_.Source) {
    res.unavailable = "no-agent";
    return res;
  }
  auto [src, movedTo, found] = o_.Source(pane);
  if (!found || src.Agent.empty()) {
    res.unavailable = "no-agent";
    return res;
  }
  res.agent = src.Agent;
  res.session = src.SessionID;
  res.submitted = src.Submitted;
  res.stopped = src.Stopped;
  // The decoder is made only to see whether the agent is supported and is dropped at once, so
  // newDecoder stays the single list of readable agents. Agent and session are already filled in,
  // and the answer can name them even when the transcript is unavailable.
  if (!newDecoder(res.agent)) {
    res.unavailable = "unsupported-agent";
    return res;
  }
  // The path stays empty here, so the conversation is not read through a pane that no longer owns
  // it.
  if (!movedTo.empty()) {
    res.unavailable = "moved";
    res.movedTo = movedTo;
    return res;
  }
  res.path = Locate(src);
  if (res.path.empty()) res.unavailable = "no-transcript";
  withhold(res);
  return res;
}

void Service::withhold(Resolved& res) const {
  // The file the reads will open, a link followed.
  struct stat st {};
  // Without a path, a callback or a readable file status there is nothing to judge, and the result
  // stays as it was.
  if (res.path.empty() || !o_.Withheld || ::stat(res.path.c_str(), &st) != 0 ||
      !o_.Withheld(res.path, st))
    return;
  // Clearing the path is what prevents the reading: window and block both stop on an empty one.
  res.path.clear();
  res.unavailable = "no-transcript";
}

Resolved Service::resolveRef(const std::string& pane, const std::string& sub) {
  Resolved res = resolve(pane);
  if (sub.empty()) return res;
  // Only Claude's subagents keep transcripts of their own.
  if (!res.agent.empty() && res.agent != "claude") {
    // Starting from a new Resolved leaves the pane's own path behind; otherwise a request for a
    // subagent would be answered with the main conversation.
    Resolved out;
    out.agent = res.agent;
    out.session = res.session;
    out.unavailable = "unsupported-agent";
    return out;
  }
  if (res.path.empty()) return res;
  // The subagent's file is found from its parent's path, so a parent that is moved, missing or
  // withheld has no readable subagents either. The changed agent name selects the sidechain
  // decoder, and the file found is then judged by withhold on its own account.
  res.path = LocateSubagent(res.path, sub);
  res.agent = "claude/subagent";
  if (res.path.empty()) res.unavailable = "no-transcript";
  withhold(res);
  return res;
}

Windowed Service::window(const std::string& pane, const std::string& sub, int64_t end,
                         int64_t before, int tail, const Resolved& res) {
  Windowed out;
  Snapshot& s = out.snap;
  s.Pane = pane;
  // The name claude/subagent is internal for choosing a decoder; clients see claude and find the
  // subagent in its own field.
  s.Agent = res.agent == "claude/subagent" ? "claude" : res.agent;
  s.SessionID = res.session;
  s.Subagent = sub;
  s.Unavailable = res.unavailable;
  s.MovedTo = res.movedTo;
  // The snapshot already carries the reason. The decoder stays null on this path and on a read
  // error, so callers must check before using it.
  if (res.path.empty()) return out;
  auto t = readTail(res.path, res.agent, end, before, tail);
  if (!t) {
    out.err = t.error();
    return out;
  }
  for (const auto& m : t->messages) s.Messages.push_back(clipped(m));
  s.HasMore = t->hasMore;
  s.Before = t->firstOffset;
  s.Turn = t->turn;
  // The prompt and stop times belong to the pane's main agent and say nothing about a subagent's
  // file. The messages already read stay in the snapshot beside the not-recording notice.
  if (sub.empty()) {
    auto [off, mtime] =
        notRecording(res.path, res.submitted, res.stopped, std::chrono::system_clock::now());
    if (off) {
      s.Unavailable = "not-recording";
      s.Since = unixMs(mtime);
      if (o_.NotRecordingCause) s.Cause = o_.NotRecordingCause(pane);
    }
  }
  out.dec = std::move(t->dec);
  return out;
}

void Service::snapshot(api::ResponseWriter& w, api::Request& r, const std::string& pane,
                       const std::string& sub, int tail) {
  int64_t before = 0;
  if (r.query.has("before")) {
    auto b = integer(r.query.get("before"));
    // Zero is accepted and means the same as leaving the parameter out.
    if (!b || *b < 0) return fail(w, 400, "bad before");
    before = *b;
  }
  Resolved res = resolveRef(pane, sub);
  Windowed got = window(pane, sub, -1, before, tail, res);
  // An Invalid error is put down to the caller's offset and answered with 400. Other read errors
  // still give a 200 whose snapshot names the pane and agent but has no messages.
  if (got.err && got.err->is(base::ErrorKind::Invalid)) return fail(w, 400, "bad before");
  if (got.err) got.snap.Unavailable = "no-transcript";
  answer(w, 200, json(got.snap));
}

void Service::block(api::ResponseWriter& w, api::Request& r, const std::string& pane,
                    const std::string& sub) {
  Resolved res = resolveRef(pane, sub);
  if (res.path.empty()) return fail(w, 404, res.unavailable);
  const std::string id = r.query.get("id");
  if (id.empty() || id.size() > kMaxID) return fail(w, 400, "bad id");
  auto m = findMessage(res.path, res.agent, id);
  if (!m) return fail(w, 404, "no such message");
  // Even a message in full has a limit, kFullLimit, applied to tool output and text alike.
  Message full = Clip(*m, kFullLimit, kFullLimit);
  if (!r.query.has("i"))
    return answer(w, 200,
                  base::records::write(base::wire::ChatBlocksOf<Block>{full.ID, full.Blocks}));
  auto i = integer(r.query.get("i"));
  // The range is checked as a signed number before the cast, since -1 would turn into a huge
  // index. Text that is not a number gets the same 404.
  if (!i || *i < 0 || *i >= static_cast<int64_t>(full.Blocks.size()))
    return fail(w, 404, "no such block");
  answer(w, 200,
         base::records::write(base::wire::ChatBlockAnswerOf<Block>{
             full.ID, *i, full.Blocks[static_cast<size_t>(*i)]}));
}

}  // namespace qv::chat
