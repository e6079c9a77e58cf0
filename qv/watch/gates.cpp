// Decision gates in the watcher: opening, answering, cancelling, listing,
// the gates file and the filing of settled gates.
#include <sys/stat.h>

#include <algorithm>

#include "base/fs.h"
#include "base/record.h"
#include "base/runes.h"
#include "base/wire/error.h"
#include "qv/watch/gate_book.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

namespace runes = base::runes;

namespace {

constexpr size_t kMaxOptions = 9;
// This limit and the two below count characters, as `cutChars` does, and the ellipsis is included.
constexpr size_t kOptionChars = 200;
constexpr size_t kTitleChars = 120;
constexpr size_t kQuestionChars = 2000;
// A threshold and not a hard cap: `open` removes at most one gate when it is reached, and none if
// all are open or still unfiled.
constexpr size_t kKeptGates = 200;

ojson failure(const std::string& text) {
  return base::records::write(base::wire::ErrorAnswer{text});
}

}  // namespace

// Takes its options once, as constants, so they can be read without the record lock.
GateBook::GateBook(PaneBook& book)
    : book_(book),
      file_(book.opts().GateFile),
      answered_(book.opts().GateAnswered),
      settled_(book.opts().GateSettled) {}

// ---- the file ----

void GateBook::load() {
  // Reads and decodes before taking the lock, then swaps the result in at once, so the book gets
  // all gates of the file or none. A missing file leaves the book as it was.
  if (file_.empty()) return;
  auto text = base::read_file(file_);
  if (!text) return;
  auto list = nlohmann::json::parse(*text, nullptr, false);
  if (!list.is_array()) return;
  std::map<std::string, Gate> loaded;
  int64_t seq = 0;
  for (const auto& item : list) {
    Gate g;
    if (!fromJSON(item, g)) return;  // a file that does not decode: no gates
    // The counter resumes from the highest number in the file: after gates 3, 7 and 5 the next one
    // gets 8.
    seq = std::max(seq, g.seq);
    loaded[g.id] = std::move(g);
  }
  Hold l(book_.lock());
  gates_(l) = std::move(loaded);
  seq_(l) = seq;
}

// Writes the whole map each time. Because the caller holds the record lock, files are written in
// the order of the changes and an older state cannot land over a newer one.
void GateBook::save(const Locked& l) {
  if (file_.empty()) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [id, g] : gates_(l)) list.push_back(g);
  const std::string dir = base::dirname(file_);
  // The folder and the file are open to their owner alone, as gates hold the questions and answers
  // in full.
  if (!base::make_dirs(dir, 0700)) return;
  // Failures are silent: the gates in memory stay what counts, and the next
  // change writes them again.
  (void)base::write_file_atomic(file_, list.dump(), 0600);
}

// ---- the panes' view ----

void GateBook::attach(const Locked& l, PaneRecord& ps) {
  // Goes by sequence number, not by time, and also clears `ps.gate` when the pane has no open
  // gate.
  const Gate* newest = nullptr;
  for (const auto& [id, g] : gates_(l))
    if (g.open() && g.pane == ps.id && (!newest || g.seq > newest->seq)) newest = &g;
  ps.gate = newest ? newest->id : std::string();
}

ojson GateBook::prompt(const Locked& l, const PaneRecord& ps) const {
  // `ps.gate` is only an id, so it is looked up again here. If that gate is gone or no longer
  // open, the pane shows no prompt.
  if (ps.gate.empty()) return nullptr;
  auto it = gates_(l).find(ps.gate);
  if (it == gates_(l).end() || !it->second.open()) return nullptr;
  const Gate& g = it->second;
  Prompt p;
  p.id = g.id;
  p.kind = "question";
  p.title = g.title;
  p.question = g.question;
  if (g.options)
    for (const auto& label : *g.options) p.options.push_back(Option{.Label = label});
  p.allowText = g.allowText;
  p.createdAt = g.createdAt;
  p.agent = ps.m.agent;
  p.tool = "qv gate";
  return ojson(p);
}

// ---- opening ----

base::Result<Gate> GateBook::Open(const std::string& pane, const std::string& title,
                                  const std::string& question, bool allowText,
                                  std::optional<std::vector<std::string>> options) {
  auto g = open(pane, title, question, allowText, std::move(options));
  // Runs after `open` has returned and so released the record lock. Called from inside it,
  // `Record` would take `recording_` after that lock, against the order it relies on.
  if (g) Record();  // the gate it replaced, if any
  return g;
}

base::Result<Gate> GateBook::open(const std::string& pane, const std::string& title,
                                  const std::string& questionIn, bool allowText,
                                  std::optional<std::vector<std::string>> options) {
  // The text checks need no shared state and are done before the lock. Options are trimmed first,
  // so one of only blanks is refused, and then cut.
  std::string question(runes::trim(questionIn));
  if (question.empty()) return base::fail("a gate needs a question");
  if ((!options || options->empty()) && !allowText)
    return base::fail("a gate needs options, or --text for a free answer");
  if (options && options->size() > kMaxOptions) return base::fail("at most nine options");
  if (options) {
    for (auto& o : *options) {
      o = std::string(runes::trim(o));
      if (o.empty()) return base::fail("an empty option");
      o = cutChars(o, kOptionChars);
    }
  }

  Hold l(book_.lock());
  PaneRecord* found = book_.pane(l, pane);
  // A pane without a known agent is refused like an unknown one, since nobody there could be told
  // the answer.
  if (!found || found->m.agent.empty())
    return base::fail(pane + " is not an agent's pane qv watches");
  PaneRecord& ps = *found;

  // A newer question from the same pane replaces the open one.
  Gate* open = nullptr;
  for (auto& [id, g] : gates_(l))
    if (g.open() && g.pane == pane && (!open || g.seq > open->seq)) open = &g;
  // Settled before the new gate is made, so the sink hears of the old prompt going before the new
  // one comes. The old gate stays in the map for `Record` to file.
  if (open) {
    open->status = "cancelled";
    open->cancelReason = "replaced";
    if (book_.sink())
      book_.sink()->PromptCleared(book_.viewOf(l, ps, book_.now()), open->id, "replaced");
  }

  Gate g;
  g.id = PanePrompts::newID();
  g.pane = pane;
  g.title = cutChars(title.empty() ? std::string("Decision") : title, kTitleChars);
  g.question = cutChars(question, kQuestionChars);
  g.options = std::move(options);
  g.allowText = allowText;
  g.createdAt = book_.ms();
  g.status = "open";
  // Given out under the lock, so sequence numbers order gates strictly even when two carry the
  // same millisecond.
  g.seq = ++seq_(l);
  // Place and agent are copied at opening, so the note can still say where the question was asked
  // after the pane has changed or gone.
  g.session = ps.session;
  g.window = ps.window;
  g.windowName = ps.windowName;
  g.paneIndex = ps.pane;
  g.agent = ps.m.agent;

  // Kept bounded: the oldest settled gate goes, once it is on record (or
  // when nothing files gates).
  if (gates_(l).size() >= kKeptGates) {
    const Gate* oldest = nullptr;
    for (const auto& [id, old] : gates_(l)) {
      if (old.open()) continue;
      // With a filer set, a gate whose filing has failed is kept so that a later run can try it
      // again.
      if (settled_ && old.recorded.empty()) continue;
      if (!oldest || old.seq < oldest->seq) oldest = &old;
    }
    if (oldest) gates_(l).erase(oldest->id);
  }

  // The gate must be in the map and named by `ps.gate` before `prompt` is called below, which
  // finds it through both and would otherwise return null.
  gates_(l)[g.id] = g;
  ps.gate = g.id;
  save(l);
  if (book_.sink()) {
    ojson shown = prompt(l, ps);
    book_.sink()->PromptOpened(book_.viewOf(l, ps, book_.now()), shown);
  }
  book_.publish(l, ps);
  return g;
}

// ---- answering and cancelling ----

AnswerResult GateBook::Answer(const std::string& id, std::optional<int> option,
                              std::optional<std::string> text) {
  const auto refused = [](AnswerOutcome o, std::string reason = {}) {
    return AnswerResult{.outcome = o, .reason = std::move(reason)};
  };
  // Filled under the lock and used after it, so the callback sees a steady gate whatever happens
  // to the map meanwhile.
  Gate copy;
  {
    Hold l(book_.lock());
    auto it = gates_(l).find(id);
    if (it == gates_(l).end()) return refused(AnswerOutcome::unknown);
    Gate& g = it->second;
    // The first answer or cancel wins; a later one learns from the reason how the gate ended.
    if (!g.open()) return refused(AnswerOutcome::ended, g.status);
    std::vector<std::string> parts;
    const int n = g.options ? static_cast<int>(g.options->size()) : 0;
    if (option) {
      // Options count from 0, so three options allow 0 to 2. Without options `n` is 0 and any
      // number is refused.
      if (*option < 0 || *option >= n) return refused(AnswerOutcome::bad);
      parts.push_back((*g.options)[*option]);
    }
    if (text && !runes::trim(*text).empty()) {
      // Text alone needs `allowText`, but text beside a chosen option is taken either way, as a
      // remark on the choice.
      if (!g.allowText && !option) return refused(AnswerOutcome::bad);
      parts.emplace_back(runes::trim(*text));
    }
    // Reached when no option was given and the text is absent or blank.
    if (parts.empty()) return refused(AnswerOutcome::bad);

    g.answer = parts[0];
    // Option "Ship it" with the text "after lunch" gives "Ship it — after lunch".
    if (parts.size() > 1) g.answer += " — " + parts[1];
    g.choice = option;
    g.status = "answered";
    g.answeredAt = book_.ms();
    // The pane's record may have gone since the question was asked; the gate is answered all the
    // same.
    if (PaneRecord* p = book_.pane(l, g.pane)) {
      PaneRecord& ps = *p;
      if (ps.gate == id) ps.gate.clear();
      if (book_.sink())
        book_.sink()->PromptCleared(book_.viewOf(l, ps, book_.now()), id, "answered-phone");
      book_.publish(l, ps);
    }
    save(l);
    copy = g;
  }

  // Called without the lock, so a slow callback does not hold up the watcher. The status is
  // already "answered", so a second answer arriving now is refused.
  std::string told = answered_ ? answered_(copy) : "no agent to tell";
  {
    Hold l(book_.lock());
    // Looked up afresh, because the iterator from the first hold may no longer be valid and the
    // gate may have been removed.
    if (auto it = gates_(l).find(id); it != gates_(l).end()) {
      it->second.told = told;
      save(l);
    }
  }
  GateTold out{.answer = copy.answer, .told = told};
  if (settled_) {
    auto errors = Record();
    // The run reports only its own failures. With no error for this gate, `Get` finds the document
    // name, also when another run filed it first.
    if (auto e = errors.find(id); e != errors.end()) {
      out.recordError = e->second;
    } else if (auto g = Get(id)) {
      out.recorded = g->recorded;
    }
  }
  return {.outcome = AnswerOutcome::done, .id = id, .gate = std::move(out)};
}

std::optional<base::wire::GateCancelled> GateBook::cancel(const std::string& id) {
  Hold l(book_.lock());
  auto it = gates_(l).find(id);
  if (it == gates_(l).end()) return std::nullopt;
  Gate& g = it->second;
  // A gate already settled is left untouched and its status returned, so a cancel that comes after
  // an answer reports "answered".
  if (g.open()) {
    g.status = "cancelled";
    g.cancelReason = "cancelled";
    if (PaneRecord* p = book_.pane(l, g.pane)) {
      PaneRecord& ps = *p;
      if (ps.gate == id) ps.gate.clear();
      if (book_.sink())
        book_.sink()->PromptCleared(book_.viewOf(l, ps, book_.now()), id, "cancelled");
      book_.publish(l, ps);
    }
    save(l);
  }
  return base::wire::GateCancelled{.id = id, .status = g.status};
}

std::pair<int, ojson> GateBook::Cancel(const std::string& id) {
  auto out = cancel(id);
  if (!out) return {404, failure("no such gate")};
  if (settled_) {
    // Also run for a gate that was settled before, so repeating a cancel tries again to file what
    // failed earlier.
    auto errors = Record();
    if (auto e = errors.find(id); e != errors.end()) out->recordError = e->second;
  }
  return {200, base::records::write(*out)};
}

// ---- reading ----

std::vector<Gate> GateBook::List(const std::string& pane) {
  std::vector<Gate> out;
  {
    Hold l(book_.lock());
    for (const auto& [id, g] : gates_(l))
      if (pane.empty() || g.pane == pane) out.push_back(g);
  }
  // Sorting works on copies and is done after the lock is released.
  std::sort(out.begin(), out.end(), [](const Gate& a, const Gate& b) { return a.seq > b.seq; });
  return out;
}

std::optional<Gate> GateBook::Get(const std::string& id) {
  Hold l(book_.lock());
  auto it = gates_(l).find(id);
  if (it == gates_(l).end()) return std::nullopt;
  return it->second;
}

// True for settled gates too, as long as they are kept.
bool GateBook::Is(const std::string& id) {
  Hold l(book_.lock());
  return gates_(l).count(id) > 0;
}

// ---- filing ----

std::map<std::string, std::string> GateBook::Record() {
  std::map<std::string, std::string> errors;
  if (!settled_) return errors;
  // A second caller waits here and collects its list only afterwards, so it no longer sees gates
  // the first run has filed.
  std::lock_guard recording(recording_);
  std::vector<Gate> todo;
  {
    Hold l(book_.lock());
    // An empty `recorded` marks a gate as still to be filed, so failed ones come up again on each
    // later run.
    for (const auto& [id, g] : gates_(l))
      if (!g.open() && g.recorded.empty()) todo.push_back(g);
  }
  std::sort(todo.begin(), todo.end(), [](const Gate& a, const Gate& b) { return a.seq < b.seq; });
  for (const auto& g : todo) {
    auto filed = settled_(g);
    // An empty name must count as a failure: stored in `recorded`, it would look the same as never
    // filed.
    if (filed && filed->empty()) filed = base::fail("no document came back");
    // Taken only after `settled_` has returned, and once per gate, so the watcher can work between
    // two filings.
    Hold l(book_.lock());
    auto it = gates_(l).find(g.id);
    if (it != gates_(l).end()) {
      if (filed) {
        it->second.recorded = *filed;
        it->second.recordError.clear();
      } else {
        it->second.recordError = filed.error().text();
      }
    }
    if (!filed) errors[g.id] = filed.error().text();
  }
  // One save covers the whole run, failures included, as their error text is part of the gate.
  if (!todo.empty()) {
    Hold l(book_.lock());
    save(l);
  }
  if (!errors.empty()) {
    // The log names a single gate, the first by id, while the count covers them all.
    const auto& [id, why] = *errors.begin();
    book_.log("  qv gate: " + std::to_string(errors.size()) +
              " settled gates not kept as documents yet (" + id + ": " + why + ")");
  }
  return errors;
}

}  // namespace qv::watch
