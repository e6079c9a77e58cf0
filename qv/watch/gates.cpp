// Decision gates in the watcher: opening, answering, cancelling, listing,
// the gates file and the filing of settled gates.
#include <sys/stat.h>

#include <algorithm>

#include "base/fs.h"
#include "base/runes.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

namespace runes = base::runes;

namespace {

constexpr size_t kMaxOptions = 9;
constexpr size_t kOptionChars = 200;
constexpr size_t kTitleChars = 120;
constexpr size_t kQuestionChars = 2000;
constexpr size_t kKeptGates = 200;

ojson failure(const std::string& text) {
  return ojson{{"error", text}};
}

}  // namespace

// ---- the file ----

void Watcher::loadGates() {
  if (opts_.GateFile.empty()) return;
  auto text = base::read_file(opts_.GateFile);
  if (!text) return;
  auto list = nlohmann::json::parse(*text, nullptr, false);
  if (!list.is_array()) return;
  std::map<std::string, Gate> loaded;
  int64_t seq = 0;
  for (const auto& item : list) {
    Gate g;
    if (!fromJSON(item, g)) return;  // a file that does not decode: no gates
    seq = std::max(seq, g.seq);
    loaded[g.id] = std::move(g);
  }
  Hold l(mu_);
  gates_(l) = std::move(loaded);
  gateSeq_(l) = seq;
}

void Watcher::saveGates(const Locked& l) {
  if (opts_.GateFile.empty()) return;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [id, g] : gates_(l)) list.push_back(g);
  const std::string dir = base::dirname(opts_.GateFile);
  if (!base::make_dirs(dir, 0700)) return;
  // Failures are silent: the gates in memory stay what counts, and the next
  // change writes them again.
  (void)base::write_file_atomic(opts_.GateFile, list.dump(), 0600);
}

// ---- the panes' view ----

void Watcher::attachGate(const Locked& l, PaneRecord& ps) {
  const Gate* newest = nullptr;
  for (const auto& [id, g] : gates_(l))
    if (g.open() && g.pane == ps.id && (!newest || g.seq > newest->seq)) newest = &g;
  ps.gate = newest ? newest->id : std::string();
}

ojson Watcher::gatePrompt(const Locked& l, const PaneRecord& ps) const {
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

base::Result<Gate> Watcher::OpenGate(const std::string& pane, const std::string& title,
                                     const std::string& question, bool allowText,
                                     std::optional<std::vector<std::string>> options) {
  auto g = openGate(pane, title, question, allowText, std::move(options));
  if (g) RecordGates();  // the gate it replaced, if any
  return g;
}

base::Result<Gate> Watcher::openGate(const std::string& pane, const std::string& title,
                                     const std::string& questionIn, bool allowText,
                                     std::optional<std::vector<std::string>> options) {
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

  Hold l(mu_);
  auto it = panes_(l).find(pane);
  if (it == panes_(l).end() || it->second->m.agent.empty())
    return base::fail(pane + " is not an agent's pane qv watches");
  PaneRecord& ps = *it->second;

  // A newer question from the same pane replaces the open one.
  Gate* open = nullptr;
  for (auto& [id, g] : gates_(l))
    if (g.open() && g.pane == pane && (!open || g.seq > open->seq)) open = &g;
  if (open) {
    open->status = "cancelled";
    open->cancelReason = "replaced";
    if (opts_.sink) opts_.sink->PromptCleared(viewOf(l, ps, opts_.Now()), open->id, "replaced");
  }

  Gate g;
  g.id = newID();
  g.pane = pane;
  g.title = cutChars(title.empty() ? std::string("Decision") : title, kTitleChars);
  g.question = cutChars(question, kQuestionChars);
  g.options = std::move(options);
  g.allowText = allowText;
  g.createdAt = ms();
  g.status = "open";
  g.seq = ++gateSeq_(l);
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
      if (opts_.GateSettled && old.recorded.empty()) continue;
      if (!oldest || old.seq < oldest->seq) oldest = &old;
    }
    if (oldest) gates_(l).erase(oldest->id);
  }

  gates_(l)[g.id] = g;
  ps.gate = g.id;
  saveGates(l);
  if (opts_.sink) {
    ojson prompt = gatePrompt(l, ps);
    opts_.sink->PromptOpened(viewOf(l, ps, opts_.Now()), prompt);
  }
  publish(l, ps);
  return g;
}

// ---- answering and cancelling ----

AnswerResult Watcher::AnswerGate(const std::string& id, std::optional<int> option,
                                 std::optional<std::string> text) {
  const auto refused = [](AnswerOutcome o, std::string reason = {}) {
    return AnswerResult{.outcome = o, .reason = std::move(reason)};
  };
  Gate copy;
  {
    Hold l(mu_);
    auto it = gates_(l).find(id);
    if (it == gates_(l).end()) return refused(AnswerOutcome::unknown);
    Gate& g = it->second;
    if (!g.open()) return refused(AnswerOutcome::ended, g.status);
    std::vector<std::string> parts;
    const int n = g.options ? static_cast<int>(g.options->size()) : 0;
    if (option) {
      if (*option < 0 || *option >= n) return refused(AnswerOutcome::bad);
      parts.push_back((*g.options)[*option]);
    }
    if (text && !runes::trim(*text).empty()) {
      if (!g.allowText && !option) return refused(AnswerOutcome::bad);
      parts.emplace_back(runes::trim(*text));
    }
    if (parts.empty()) return refused(AnswerOutcome::bad);

    g.answer = parts[0];
    if (parts.size() > 1) g.answer += " — " + parts[1];
    g.choice = option;
    g.status = "answered";
    g.answeredAt = ms();
    if (auto p = panes_(l).find(g.pane); p != panes_(l).end()) {
      PaneRecord& ps = *p->second;
      if (ps.gate == id) ps.gate.clear();
      if (opts_.sink) opts_.sink->PromptCleared(viewOf(l, ps, opts_.Now()), id, "answered-phone");
      publish(l, ps);
    }
    saveGates(l);
    copy = g;
  }

  std::string told = opts_.GateAnswered ? opts_.GateAnswered(copy) : "no agent to tell";
  {
    Hold l(mu_);
    if (auto it = gates_(l).find(id); it != gates_(l).end()) {
      it->second.told = told;
      saveGates(l);
    }
  }
  GateTold out{.answer = copy.answer, .told = told};
  if (opts_.GateSettled) {
    auto errors = RecordGates();
    if (auto e = errors.find(id); e != errors.end()) {
      out.recordError = e->second;
    } else if (auto g = GetGate(id)) {
      out.recorded = g->recorded;
    }
  }
  return {.outcome = AnswerOutcome::done, .id = id, .gate = std::move(out)};
}

std::pair<int, ojson> Watcher::cancelGate(const std::string& id) {
  Hold l(mu_);
  auto it = gates_(l).find(id);
  if (it == gates_(l).end()) return {404, failure("no such gate")};
  Gate& g = it->second;
  if (g.open()) {
    g.status = "cancelled";
    g.cancelReason = "cancelled";
    if (auto p = panes_(l).find(g.pane); p != panes_(l).end()) {
      PaneRecord& ps = *p->second;
      if (ps.gate == id) ps.gate.clear();
      if (opts_.sink) opts_.sink->PromptCleared(viewOf(l, ps, opts_.Now()), id, "cancelled");
      publish(l, ps);
    }
    saveGates(l);
  }
  return {200, ojson{{"ok", true}, {"id", id}, {"status", g.status}}};
}

std::pair<int, ojson> Watcher::CancelGate(const std::string& id) {
  auto [status, out] = cancelGate(id);
  if (status == 200 && opts_.GateSettled) {
    auto errors = RecordGates();
    if (auto e = errors.find(id); e != errors.end()) out["recordError"] = e->second;
  }
  return {status, out};
}

// ---- reading ----

std::vector<Gate> Watcher::Gates(const std::string& pane) {
  std::vector<Gate> out;
  {
    Hold l(mu_);
    for (const auto& [id, g] : gates_(l))
      if (pane.empty() || g.pane == pane) out.push_back(g);
  }
  std::sort(out.begin(), out.end(), [](const Gate& a, const Gate& b) { return a.seq > b.seq; });
  return out;
}

std::optional<Gate> Watcher::GetGate(const std::string& id) {
  Hold l(mu_);
  auto it = gates_(l).find(id);
  if (it == gates_(l).end()) return std::nullopt;
  return it->second;
}

bool Watcher::isGate(const std::string& id) {
  Hold l(mu_);
  return gates_(l).count(id) > 0;
}

// ---- filing ----

std::map<std::string, std::string> Watcher::RecordGates() {
  std::map<std::string, std::string> errors;
  if (!opts_.GateSettled) return errors;
  std::lock_guard recording(recording_);
  std::vector<Gate> todo;
  {
    Hold l(mu_);
    for (const auto& [id, g] : gates_(l))
      if (!g.open() && g.recorded.empty()) todo.push_back(g);
  }
  std::sort(todo.begin(), todo.end(), [](const Gate& a, const Gate& b) { return a.seq < b.seq; });
  for (const auto& g : todo) {
    auto filed = opts_.GateSettled(g);
    if (filed && filed->empty()) filed = base::fail("no document came back");
    Hold l(mu_);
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
  if (!todo.empty()) {
    Hold l(mu_);
    saveGates(l);
  }
  if (!errors.empty() && opts_.Logf) {
    const auto& [id, why] = *errors.begin();
    opts_.Logf("  qv gate: " + std::to_string(errors.size()) +
               " settled gates not kept as documents yet (" + id + ": " + why + ")");
  }
  return errors;
}

}  // namespace qv::watch
