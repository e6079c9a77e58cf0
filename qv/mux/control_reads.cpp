#include "qv/mux/control_reads.h"

#include <unistd.h>

#include <algorithm>

#include "base/fs.h"
#include "base/random.h"
#include "qv/mux/read_cache.h"

namespace qv::mux {

namespace {

using namespace std::chrono_literals;

// A client answers a listing within milliseconds; one that has not within
// this long (tmux busy, a client on its way out) leaves what is left of the
// caller's time to a tmux process of its own.
constexpr auto kInBand = 1s;

}  // namespace

ControlReads& ControlReads::Shared() {
  // Never destroyed, as the read cache: a listing may end while the process
  // exits.
  static ControlReads* reads = new ControlReads;
  return *reads;
}

namespace {

bool has(const std::vector<std::string>& args, std::string_view word) {
  return std::find(args.begin() + 1, args.end(), word) != args.end();
}

// Words that single quotes carry unchanged: tmux ends a command at a word
// that ends in ";" unless it is quoted, and such a word means otherwise on a
// command line of its own.
bool quotable(std::string_view a) {
  return a.find_first_of("'\n\r") == std::string_view::npos && !a.ends_with(';');
}

std::string singleQuoted(std::string_view a) {
  return "'" + std::string(a) + "'";
}

// A format of figures and flags only: a reply block carries what a format
// gives as it is, and a folder's name or a title may hold a line of the
// client's own protocol. The server's process id is one, the same from any
// client.
bool figure(std::string_view name) {
  static constexpr std::string_view kEnds[] = {"_flag",  "_in_mode", "_position", "_size",
                                               "_width", "_height",  "_id",       "_index"};
  return name == "pid" ||
         (!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == name.npos &&
          std::any_of(std::begin(kEnds), std::end(kEnds),
                      [&](std::string_view e) { return name.ends_with(e); }));
}

bool figures(std::string_view format) {
  for (size_t at = format.find("#{"); at != std::string_view::npos; at = format.find("#{", at)) {
    const size_t end = format.find('}', at);
    if (end == std::string_view::npos || !figure(format.substr(at + 2, end - at - 2))) return false;
    at = end;
  }
  return true;
}

// A listing's format as asked in band: every text field (a folder's name may
// hold a line feed and what follows it, which a reply block carries as it
// is) asked as tmux quotes it for a shell, with a backslash before each
// blank, '%' and backslash, so no row of it reads as a block's end; the
// answer is unquoted when it comes (`Unquoted`). None for a format whose
// text tmux would shape otherwise (a width, a substitution), or that holds a
// backslash of its own.
std::optional<std::string> quotedFields(std::string_view format) {
  // Forms that show only figures, or fields nested in them.
  static constexpr std::string_view kFigureForms[] = {"?", "m:", "==:", "!=:"};
  if (format.find('\\') != std::string_view::npos) return std::nullopt;
  std::string out;
  size_t from = 0;
  for (size_t at = format.find("#{"); at != std::string_view::npos; at = format.find("#{", at)) {
    const std::string_view rest = format.substr(at + 2);
    const size_t end = rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_@-");
    if (end != std::string_view::npos && end > 0 && rest[end] == '}') {
      const std::string_view name = rest.substr(0, end);
      out.append(format.substr(from, at - from));
      out += figure(name) ? "#{" : "#{q:";
      out.append(name).push_back('}');
      at += 2 + end + 1;
      from = at;
      continue;
    }
    if (std::none_of(std::begin(kFigureForms), std::end(kFigureForms),
                     [&](std::string_view f) { return rest.starts_with(f); }))
      return std::nullopt;
    at += 2;
  }
  out.append(format.substr(from));
  return out;
}

// Commands besides the listings that answer alike from any client when they
// name their target: figures shown of it, and copy mode's steps on it.
bool targetedStep(const std::vector<std::string>& args) {
  if (!has(args, "-t")) return false;
  const std::string& c = args[0];
  if (c == "display-message")
    return has(args, "-p") && args.back().starts_with("#{") && figures(args.back());
  if (c == "copy-mode") return true;
  if (c == "send-keys")
    return std::any_of(args.begin() + 1, args.end(),
                       [](const std::string& a) { return a.starts_with("-X"); });
  return false;
}

}  // namespace

std::optional<std::string> ControlReads::LineFor(const std::vector<std::string>& asked) {
  if (asked.empty()) return std::nullopt;
  const bool step = targetedStep(asked);
  if (!step && !ReadCache::Keepable(asked)) return std::nullopt;
  const std::vector<std::string> args = WithoutViews(asked);
  // Without a scope a command takes the client's session as its target,
  // where a command of its own takes the last one used.
  const bool global = args[0] == "list-sessions" || args[0] == "list-clients";
  bool scoped = global || step;
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (i > 0 && (a == "-a" || a == "-t")) scoped = true;
    if (!quotable(a)) return std::nullopt;
    if (a.find("client_") != std::string::npos && args[0] != "list-clients") return std::nullopt;
    if (!step && i > 0 && args[i - 1] == "-F") {
      auto quoted = quotedFields(a);
      if (!quoted) return std::nullopt;
      a = std::move(*quoted);
    }
    if (i > 0) line += ' ';
    line += i == 0 ? a : singleQuoted(a);
  }
  if (!scoped) return std::nullopt;
  return line + "\n";
}

std::string ControlReads::Unquoted(std::string_view reply) {
  std::string out;
  out.reserve(reply.size());
  for (size_t i = 0; i < reply.size(); ++i) {
    if (reply[i] == '\\' && i + 1 < reply.size()) ++i;
    out.push_back(reply[i]);
  }
  return out;
}

std::optional<ControlReads::Plan> ControlReads::PlanFor(const std::vector<std::string>& args,
                                                        const std::string& folder) {
  if (auto line = LineFor(args)) return Plan{std::move(*line), {}};
  // A capture printed on standard output: the client saves it to a buffer
  // of its own, the buffer to a file of the folder, and drops the buffer.
  if (args.empty() || args[0] != "capture-pane" || !has(args, "-p") || !has(args, "-t") ||
      folder.empty() || !quotable(folder))
    return std::nullopt;
  const std::string buffer = "qv-read-" + base::random_hex(12);
  std::string capture = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!quotable(a)) return std::nullopt;
    capture +=
        ' ' + (a == "-p" ? singleQuoted("-b") + ' ' + singleQuoted(buffer) : singleQuoted(a));
  }
  Plan plan;
  plan.file = folder + "/" + buffer;
  plan.lines = capture + "\n" + "save-buffer '-b' " + singleQuoted(buffer) + ' ' +
               singleQuoted(plan.file) + "\n" + "delete-buffer '-b' " + singleQuoted(buffer) + "\n";
  return plan;
}

void ControlReads::Offer(const std::vector<std::string>& server, Asker asker, std::string folder) {
  std::lock_guard l(mu_);
  std::erase_if(askers_, [&](const Offered& a) { return a.server == server; });
  if (asker)
    askers_.push_back({server, std::make_shared<const Asker>(std::move(asker)), std::move(folder)});
}

std::optional<Output> ControlReads::Ask(const std::vector<std::string>& server,
                                        const std::vector<std::string>& args, const Context& ctx) {
  std::shared_ptr<const Asker> asker;
  std::string folder;
  {
    std::lock_guard l(mu_);
    auto it = std::find_if(askers_.begin(), askers_.end(),
                           [&](const Offered& a) { return a.server == server; });
    if (it == askers_.end()) return std::nullopt;
    asker = it->asker;
    folder = it->folder;
  }
  auto plan = PlanFor(args, folder);
  if (!plan) return std::nullopt;
  auto answer = (*asker)(plan->lines, ctx.within(kInBand));
  if (plan->file.empty()) {
    if (answer && answer->ok) answer->out = Unquoted(answer->out);
    return answer;
  }
  // The saved text is read once and removed, whatever the answer.
  auto text = base::read_file(plan->file);
  ::unlink(plan->file.c_str());
  if (!answer || !answer->ok) return answer;
  if (!text) return std::nullopt;  // a process of its own tells what went wrong
  return Output{std::move(*text), {}, true};
}

}  // namespace qv::mux
