/*
 * Turns the watcher's reports into JSON batches with sealed bodies and posts them to /api/events.
 * A report becomes a Pending in queue_, or in the single slot state_ for a state change, and
 * poke() wakes the loop in Run(). There flush() repeats take(), refreshKeys(), build() and send()
 * until nothing is due. mu_ guards what the reporting threads share with the loop, and keysMu_
 * guards keys_, which keys() hands out. keysAt_ and quietUntil_ have no lock, so Run() must not
 * run on two threads at once.
 */
#include "qv/watch/sender.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

#include "base/random.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/events.h"

namespace qv::watch {

namespace {

using json = nlohmann::json;
using Fields = std::map<std::string, ojson>;

// A report that finds the queue this long is dropped; those already queued stay.
constexpr size_t kQueueMax = 500;
// Counts queued events only: a state change that is due comes on top, so a request holds up to 51.
constexpr size_t kBatchMax = 50;
constexpr size_t kKeysMax = 1 << 20;
// Bytes of the encoded plain text before sealing, escapes included.
constexpr size_t kPromptMax = 2150;
constexpr const char* kEllipsis = "\u2026";

// An object whose keys are written in byte order (std::map's order).
ojson object(const Fields& fields) {
  // ojson keeps insertion order, so filling it from the map fixes the order in which the keys are
  // written.
  ojson j = ojson::object();
  for (const auto& [k, v] : fields) j[k] = v;
  return j;
}

std::string encode(const ojson& j) {
  // Invalid UTF-8 becomes U+FFFD; with the default handler dump() would throw on the loop's
  // thread. Escaping can lengthen the text, so a size limit has to be checked on this result.
  return escapeJSON(j.dump(-1, ' ', false, ojson::error_handler_t::replace));
}

std::string text(const ojson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A pane's title in a turn report: at most 120 characters.
std::string turnTitle(const std::string& title) {
  // Counts characters, not bytes: 120 two-byte letters pass whole, while 121 become the first 119
  // and the ellipsis, 120 again.
  if (base::runes::count(title) <= 120) return title;
  return std::string(base::runes::prefix(title, 119)) + kEllipsis;
}

// A text cut to `max` bytes with "…" in its last three.
std::string cutWithEllipsis(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  // The ellipsis takes three bytes in UTF-8, so a max of 400 leaves at most 397 for the text.
  return cutBytes(s, max >= 3 ? max - 3 : 0) + kEllipsis;
}

// Higher is more urgent. A state missing from the table gives 0, below "unknown", so MostUrgent()
// never returns it.
int rank(const std::string& state) {
  static const std::map<std::string, int> ranks = {{"waiting", 6}, {"error", 5}, {"working", 4},
                                                   {"done", 3},    {"idle", 2},  {"unknown", 1}};
  auto it = ranks.find(state);
  return it == ranks.end() ? 0 : it->second;
}

// A prompt as a sealed body carries it, read loosely from the served
// prompt record (a field of another type reads as its default).
struct SealedPrompt {
  struct Opt {
    std::string label, description;
    bool input = false;
  };
  std::string id, kind, title, question, detail;
  std::vector<Opt> options;
  bool allowText = false;
  int64_t createdAt = 0;
  int steps = 0;  // the ask tool's questions
  bool multi = false;

  static SealedPrompt from(const ojson& p);
};

// A batch of events as the push service takes it.
struct Batch {
  std::string machine, id;
  ojson events = ojson::array();
};

struct SubagentsDone {
  int done = 0, lost = 0;
};

// One event; the members that only some events carry hold no value on the
// others.
struct Event {
  std::string type, eventId;
  int64_t at = 0;
  std::string session, paneId;
  ojson attached = ojson::array();
  std::optional<ojson> sessions;
  std::optional<std::string> machineState, promptId, kind, agent;
  std::optional<bool> gate;
  std::optional<std::string> reason;
  std::optional<int64_t> durationMs;
  std::optional<std::string> result;
  std::optional<SubagentsDone> subagents;
  std::optional<int64_t> turnMs;
  std::optional<int> running;
  std::optional<std::string> docId;
  std::optional<int64_t> size, level;
  // Device id to sealed body. An empty object means no device to seal for; no value means a kind
  // that is not sealed.
  std::optional<ojson> sealed;
};

// The sealed body's words and parts beside the fields every one carries.
struct SealedMore {
  std::optional<std::string> title, body, docId, docTitle;
  std::optional<ojson> prompt;
};

struct SealedCommon {
  int v = 1;
  std::string type, machine, session, paneId;
};

}  // namespace

}  // namespace qv::watch

namespace base::records {

// The specialisations stand between two halves of qv::watch because a template must be specialised
// in a namespace that encloses it, and before the first read or write that uses it.
template <>
struct Decl<qv::watch::SealedPrompt::Opt> {
  using R = qv::watch::SealedPrompt::Opt;
  static constexpr auto fields =
      std::tuple{defaulted("label", &R::label), omit_empty("description", &R::description),
                 omit_empty("input", &R::input)};
};

template <>
struct Decl<qv::watch::SealedPrompt> {
  using R = qv::watch::SealedPrompt;
  // This order is the order of the prompt's keys in the sealed body, since sorted() leaves nested
  // objects alone.
  static constexpr auto fields = std::tuple{defaulted("id", &R::id),
                                            defaulted("kind", &R::kind),
                                            defaulted("title", &R::title),
                                            defaulted("question", &R::question),
                                            defaulted("detail", &R::detail),
                                            defaulted("options", &R::options),
                                            defaulted("allowText", &R::allowText),
                                            defaulted("createdAt", &R::createdAt),
                                            omit_empty("steps", &R::steps),
                                            omit_empty("multi", &R::multi)};
};

template <>
struct Decl<qv::watch::Batch> {
  using R = qv::watch::Batch;
  static constexpr auto fields = base::wire::event_batch_fields<base::wire::EventBatchNamesOf<R>>();
};

template <>
struct Decl<qv::watch::SubagentsDone> {
  using R = qv::watch::SubagentsDone;
  static constexpr auto fields =
      base::wire::turn_subagents_fields<base::wire::TurnSubagentsNamesOf<R>>();
};

template <>
struct Decl<qv::watch::Event> {
  using R = qv::watch::Event;
  // The order of this tuple does not reach the request: build() sorts each event's top keys
  // afterwards.
  static constexpr auto fields =
      std::tuple_cat(base::wire::event_fields<base::wire::EventNamesOf<R>>(),
                     base::wire::event_kind_fields<base::wire::EventKindNamesOf<R>>());
};

template <>
struct Decl<qv::watch::SealedMore> {
  using R = qv::watch::SealedMore;
  static constexpr auto fields = base::wire::sealed_more_fields<base::wire::SealedMoreNamesOf<R>>();
};

template <>
struct Decl<qv::watch::SealedCommon> {
  using R = qv::watch::SealedCommon;
  static constexpr auto fields = base::wire::sealed_fields<base::wire::SealedNamesOf<R>>();
};

}  // namespace base::records

namespace qv::watch {

namespace {

// The object with its top keys in byte order, as the push service's bodies
// have them; the values inside keep their own order.
ojson sorted(const ojson& j) {
  Fields fields;
  for (const auto& [k, v] : j.items()) fields[k] = v;
  return object(fields);
}

SealedPrompt SealedPrompt::from(const ojson& p) {
  SealedPrompt sp = base::records::read<SealedPrompt>(p).value_or(SealedPrompt{});
  // Counted from the questions, never taken from the record.
  sp.steps = 0;
  sp.multi = false;
  // Three questions, one of them with multiSelect true, give steps 3 and multi true. Without an
  // array both keep their zero values and are omitted when written.
  if (auto it = p.find("questions"); it != p.end() && it->is_array()) {
    sp.steps = static_cast<int>(it->size());
    for (const auto& q : *it)
      if (q.is_object() && q.value("multiSelect", false)) sp.multi = true;
  }
  return sp;
}

}  // namespace

std::string cutBytes(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  // s[n] is the first byte left out; it exists because s is longer than max. For "aé" (61 C3 A9)
  // and max 2 it is A9, a continuation byte, so n drops to 1, where C3 starts a character, and "a"
  // is returned.
  size_t n = max;
  // Back to the start of a character: never inside a UTF-8 sequence.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::string MostUrgent(const std::vector<SessionSummary>& sessions) {
  std::string state = "unknown";
  for (const auto& s : sessions)
    if (rank(s.state) > rank(state)) state = s.state;
  return state;
}

std::string docSealed(nlohmann::json common, const DocReadyInfo& doc, const std::string& session,
                      const std::string& agent) {
  std::string title = cutWithEllipsis(doc.Title, 200);
  std::string from;
  // An empty part is skipped together with its separator: "work" and "claude" give "from work ·
  // claude", "claude" alone gives "from claude", and neither gives an empty body.
  for (const auto* part : {&session, &agent}) {
    if (part->empty()) continue;
    if (!from.empty()) from += " \u00b7 ";
    from += *part;
  }
  base::records::write_into(common,
                            SealedMore{.title = "\U0001F4C4 " + title,
                                       .body = from.empty() ? std::string() : "from " + from,
                                       .docId = doc.ID,
                                       .docTitle = title});
  // Needs no sorted(): nlohmann::json holds its keys in a std::map, so they come out in byte order
  // already.
  return escapeJSON(common.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string promptSealed(nlohmann::json common, const ojson& prompt) {
  SealedPrompt sp = SealedPrompt::from(prompt);
  const std::string title = sp.title;
  // Encodes sp as it stands now, on a fresh copy of common. The question is in the text twice once
  // detail is empty: in the prompt and as the body.
  auto encoded = [&] {
    ojson j = ojson(common);
    base::records::write_into(
        j, SealedMore{.title = title,
                      .body = sp.detail.empty() ? sp.question : cutWithEllipsis(sp.detail, 400),
                      .prompt = base::records::write(sp)});
    return encode(sorted(j));
  };
  // Each round shortens one thing and measures again: first detail, then option descriptions,
  // question and labels. A later step is reached only when the earlier ones have nothing left to
  // give, and every round that continues has removed something, so the loop ends.
  for (;;) {
    std::string out = encoded();
    if (out.size() <= kPromptMax) return out;
    // Aims 8 bytes under the limit: a text of 2200 bytes has an excess of 58. It is at least 9
    // here, so each cut makes progress.
    size_t excess = out.size() - (kPromptMax - 8);
    if (!sp.detail.empty()) {
      // With an excess of 58, a detail of 1000 bytes keeps 942: up to 939 of text and the
      // ellipsis. When 3 or fewer would remain it is emptied, and the body becomes the question.
      size_t keep = sp.detail.size() > excess ? sp.detail.size() - excess : 0;
      sp.detail = keep <= 3 ? std::string() : cutBytes(sp.detail, keep - 3) + kEllipsis;
      continue;
    }
    bool described = false;
    for (auto& o : sp.options) {
      described = described || !o.description.empty();
      o.description.clear();
    }
    if (described) continue;
    if (sp.question.size() > 60) {
      // With an excess of 58, a question of 300 bytes is cut to 242; with an excess of 280 it
      // stops at 60, ellipsis included. At 60 the condition above no longer holds, so this step
      // cannot repeat for ever.
      size_t target =
          std::max<size_t>(60, sp.question.size() > excess ? sp.question.size() - excess : 0);
      sp.question = cutBytes(sp.question, target - 3) + kEllipsis;
      continue;
    }
    for (auto& o : sp.options)
      if (o.label.size() > 40) o.label = cutBytes(o.label, 37) + kEllipsis;
    return encoded();
  }
}

// Fills in Logf, Attached and Now so they can be called unchecked. Enabled and Machine may stay
// empty, as their callers test them; Call gets no default and must be set.
Sender::Sender(SenderOptions o) : o_(std::move(o)) {
  if (!o_.Logf)
    o_.Logf = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
  if (!o_.Attached) o_.Attached = [](const std::string&) { return std::vector<std::string>{}; };
  if (!o_.Now)
    o_.Now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
}

int64_t Sender::now() const {
  return o_.Now();
}

void Sender::poke() {
  {
    // Set under the mutex Run() waits with. Otherwise a poke between its look at poked_ and its
    // sleep could be missed for up to an hour.
    std::lock_guard lock(mu_);
    poked_ = true;
  }
  wake_.notify_all();
}

void Sender::push(Pending p) {
  p.at = now();
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= kQueueMax) return;
    queue_.push_back(std::move(p));
  }
  // Must come after the block above: poke() locks mu_ itself, and one thread cannot lock a
  // std::mutex twice.
  poke();
}

void Sender::PromptCleared(const Pane& pane, const std::string& promptID,
                           const std::string& reason) {
  Pending p{.typ = "prompt-cleared", .pane = pane};
  p.id = promptID;
  p.reason = reason;
  push(std::move(p));
}

void Sender::PromptOpened(const Pane& pane, const ojson& prompt) {
  push({.typ = "prompt-opened", .pane = pane, .prompt = prompt});
}

void Sender::StateChanged(const std::vector<SessionSummary>& sessions, const Pane& pane) {
  Pending p{.typ = "state-changed", .pane = pane};
  p.at = now();
  p.sessions = sessions;
  {
    std::lock_guard lock(mu_);
    // Overwrites a state change still waiting, so the last one's sessions, pane and time go out.
    // The slot does not count toward kQueueMax.
    state_ = std::move(p);
  }
  poke();
}

void Sender::TurnDelegated(const Pane& pane, int running, int64_t turnMs) {
  Pending p{.typ = "turn-delegated", .pane = pane};
  // Shares durMs with TurnDone(); build() writes it as turnMs for this kind and as durationMs for
  // the other.
  p.durMs = turnMs;
  p.running = running;
  push(std::move(p));
}

void Sender::TurnDone(const Pane& pane, int64_t durMs, const std::string& result,
                      TurnSubagents sub) {
  Pending p{.typ = "turn-done", .pane = pane};
  p.durMs = durMs;
  p.result = result;
  p.sub = sub;
  push(std::move(p));
}

void Sender::DocReady(const std::string& id, const std::string& title, int64_t size,
                      const std::string& paneID, const std::string& session,
                      const std::string& agent) {
  Pending p{.typ = "doc-ready"};
  p.pane.id = paneID;
  p.pane.session = session;
  p.pane.agent = agent;
  p.doc = {id, title, size};
  push(std::move(p));
}

void Sender::UsageHigh(const UsageHighInfo& u) {
  // Its body could not say the percentage.
  if (!std::isfinite(u.UsedPercent)) return;
  Pending p{.typ = "usage-high"};
  p.usage = u;
  push(std::move(p));
}

std::vector<Sender::Pending> Sender::take() {
  std::lock_guard lock(mu_);
  std::vector<Pending> batch;
  while (!queue_.empty() && batch.size() < kBatchMax) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  int64_t t = now();
  // lastState_ starts at 0, so on a Unix clock the first state change is due at once. With one
  // taken at 10000 and StateEvery at 2000, the next leaves at 12000 or later.
  if (state_ && t >= lastState_ + o_.StateEvery.count()) {
    batch.push_back(std::move(*state_));
    // A moved-from optional still holds a value; without the reset the slot would look full.
    state_.reset();
    lastState_ = t;
  }
  return batch;
}

void Sender::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // Called without mu_, which take() and logOnce() lock, so reports can keep arriving during the
    // network calls.
    flush(stop);
    std::unique_lock lock(mu_);
    std::chrono::milliseconds wait = std::chrono::hours(1);
    if (state_) {
      // With the last one taken at 10000, an interval of 2000 and the clock at 10400, the loop
      // sleeps 1600 ms. A time already past gives 0, not a negative wait.
      int64_t due = lastState_ + o_.StateEvery.count() - now();
      wait = std::chrono::milliseconds(std::max<int64_t>(due, 0));
    }
    // poked_ may be true already, from a report that came during flush(); the wait then returns at
    // once.
    wake_.wait_for(lock, stop, wait, [&] { return poked_; });
    poked_ = false;
  }
}

void Sender::flush(std::stop_token stop) {
  for (;;) {
    std::vector<Pending> batch = take();
    if (batch.empty()) return;
    // The batch has left the queue by now, so its events are dropped while sending is disabled or
    // quiet. Going on instead of returning empties the queue, and no backlog goes out later.
    if (o_.Enabled && !o_.Enabled()) continue;
    if (now() < quietUntil_) continue;
    // Has to precede build(), which seals with the keys held at that moment.
    refreshKeys();
    send(stop, build(batch));
  }
}

void Sender::logOnce(const std::string& key, const std::string& line) {
  {
    std::lock_guard lock(mu_);
    if (!logged_.insert(key).second) return;
  }
  // Runs after mu_ is released, so a slow Logf does not hold up the reporting threads.
  o_.Logf(line);
}

void Sender::send(std::stop_token stop, const std::string& body) {
  // The stop callback sets this flag, and each attempt's context carries it, so Call can notice a
  // stop during a request.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::stop_callback onStop(stop, [cancelled] { *cancelled = true; });
  // The body is the same on every attempt, event ids included. Three RetryWaits allow four
  // attempts.
  for (size_t attempt = 0;; ++attempt) {
    base::Context ctx{std::chrono::steady_clock::now() + std::chrono::seconds(10), cancelled};
    auto answer = o_.Call(ctx, "POST", "/api/events", &body);
    // 0 stands for no answer at all and is retried like a 503.
    int status = answer ? answer->status : 0;
    if (status >= 200 && status <= 299) return;
    if (status == 404 || status == 405) {
      quietUntil_ = now() + o_.QuietFor.count();
      logOnce("404",
              "  agent watch: the control plane has no /api/events yet; notifications wait for it");
      return;
    }
    // These answers give up the batch without a retry, but later batches are still sent. Each
    // status has its own log key.
    if (status == 400 || status == 401 || status == 403 || status == 413 || status == 429) {
      logOnce(std::to_string(status),
              fmt::format("  agent watch: the control plane refused events (HTTP {})", status));
      return;
    }
    if (attempt >= o_.RetryWaits.size() || stop.stop_requested()) {
      logOnce("down", fmt::format("  agent watch: could not send events to the control plane: {} "
                                  "(HTTP {})",
                                  answer ? "an unexpected answer" : answer.error().text(), status));
      return;
    }
    // Nothing else uses this mutex or condition: together they make a sleep that the stop token
    // can interrupt.
    std::mutex m;
    std::unique_lock lock(m);
    std::condition_variable_any pause;
    pause.wait_for(lock, stop, o_.RetryWaits[attempt], [] { return false; });
    if (stop.stop_requested()) return;
  }
}

void Sender::refreshKeys() {
  int64_t t = now();
  if (keysAt_ && t - *keysAt_ < o_.KeysEvery.count()) return;
  // Noted before the call, so a failed fetch also waits out KeysEvery before the next one.
  keysAt_ = t;
  auto answer = o_.Call(base::Context::WithTimeout(std::chrono::seconds(10)), "GET",
                        "/api/devices/keys", nullptr);
  if (!answer) return;
  std::vector<DeviceKey> kept;
  // Of the unsuccessful answers only 404 clears the keys; the others return with keys_ as it was.
  if (answer->status == 404) {
    std::lock_guard lock(keysMu_);
    keys_.clear();
    return;
  }
  if (answer->status != 200 || answer->body.size() > kKeysMax) return;
  auto list = json::parse(answer->body, nullptr, false);
  if (!list.is_array()) return;
  for (const auto& e : list) {
    if (!e.is_object()) return;
    DeviceKey k;
    for (auto [key, field] :
         {std::pair{"deviceId", &k.deviceId}, std::pair{"platform", &k.platform},
          std::pair{"publicKey", &k.publicKey}, std::pair{"keyId", &k.keyId}}) {
      auto it = e.find(key);
      if (it == e.end() || it->is_null()) continue;
      if (!it->is_string()) return;  // the list does not decode: the old keys stay
      *field = it->get<std::string>();
    }
    // An entry without an id, or whose key does not parse, is skipped alone, unlike a field of the
    // wrong type, which gives up the whole list.
    if (k.deviceId.empty()) continue;
    auto parsed = ParsePublicKey(k.publicKey);
    if (!parsed) continue;
    k.key = *parsed;
    kept.push_back(std::move(k));
  }
  std::lock_guard lock(keysMu_);
  keys_ = std::move(kept);
}

std::vector<DeviceKey> Sender::keys() {
  std::lock_guard lock(keysMu_);
  return keys_;
}

ojson Sender::seal(const std::string& body) {
  Fields byDevice;
  for (const auto& k : keys()) {
    auto s = Seal(k.key, body);
    // A device whose sealing fails is left out. Of two entries with one deviceId the later wins.
    if (s) byDevice[k.deviceId] = *s;
  }
  return object(byDevice);
}

std::optional<std::string> Sender::sealedBody(const std::string& machine, const Pending& p) {
  json common = base::records::write<json>(SealedCommon{
      .type = p.typ, .machine = machine, .session = p.pane.session, .paneId = p.pane.id});
  if (p.typ == "turn-done" || p.typ == "turn-delegated") {
    base::records::write_into(common, SealedMore{.title = turnTitle(p.pane.title), .body = ""});
    return escapeJSON(common.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  if (p.typ == "doc-ready") return docSealed(common, p.doc, p.pane.session, p.pane.agent);
  if (p.typ == "usage-high") return usageSealed(common, p.usage);
  if (p.typ == "prompt-opened") return promptSealed(common, p.prompt);
  return std::nullopt;
}

std::string Sender::build(const std::vector<Pending>& batch) {
  auto [machine, id] =
      o_.Machine ? o_.Machine() : std::pair<std::string, std::string>{std::string(), std::string()};
  Batch out{.machine = machine, .id = id};
  for (const auto& p : batch) {
    bool usage = p.typ == "usage-high";
    Event e{.type = p.typ,
            .eventId = base::random_hex(12),
            .at = p.at,
            .session = usage ? std::string() : p.pane.session,
            .paneId = usage ? std::string() : p.pane.id};
    // Asked when the batch is built, not when the event was reported, so the list shows who is
    // attached at sending time.
    if (p.typ != "doc-ready" && !usage)
      for (const auto& d : o_.Attached(p.pane.session)) e.attached.push_back(d);
    if (p.typ == "state-changed") {
      ojson sessions = ojson::array();
      for (const auto& s : p.sessions) sessions.push_back(s);
      e.sessions = std::move(sessions);
      e.machineState = MostUrgent(p.sessions);
    } else if (p.typ == "prompt-opened") {
      // The id, kind, agent and gate flag travel in the open; the title, question, detail and
      // options go into the sealed body.
      e.promptId = text(p.prompt, "id");
      e.kind = text(p.prompt, "kind");
      e.agent = text(p.prompt, "agent");
      e.gate = text(p.prompt, "tool") == "qv gate";
    } else if (p.typ == "prompt-cleared") {
      e.promptId = p.id;
      e.reason = p.reason;
    } else if (p.typ == "turn-done") {
      e.durationMs = p.durMs;
      e.agent = p.pane.agent;
      e.result = p.result;
      e.subagents = SubagentsDone{p.sub.Done, p.sub.Lost};
    } else if (p.typ == "turn-delegated") {
      e.turnMs = p.durMs;
      e.agent = p.pane.agent;
      e.running = p.running;
    } else if (p.typ == "doc-ready") {
      e.docId = p.doc.ID;
      e.agent = p.pane.agent;
      e.size = p.doc.Size;
    } else if (usage) {
      e.agent = p.usage.Agent;
      e.level = p.usage.Level;
    }
    if (p.typ != "state-changed" && p.typ != "prompt-cleared") {
      auto body = sealedBody(machine, p);
      e.sealed = body ? seal(*body) : ojson::object();
    }
    out.events.push_back(sorted(base::records::write(e)));
  }
  return encode(sorted(base::records::write(out)));
}

}  // namespace qv::watch
