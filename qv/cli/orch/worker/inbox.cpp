#include "qv/cli/orch/worker/inbox.h"

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "base/runes.h"
#include "base/utf8_text.h"
#include "qv/cli/orch/ops.h"
#include "qv/cli/orch/panes.h"
#include "qv/cli/orch/worker/wait.h"
#include "qv/cli/orch/worker/waiting_mark.h"
#include "qv/cli/out.h"
#include "qv/orch/notices.h"
#include "qv/orch/questions.h"

namespace qv::cli {

using json = nlohmann::json;
using namespace std::chrono;

namespace {

constexpr auto kPoll = seconds(1);

std::string senderOf(const orch::Event& e, bool byToo) {
  if (!e.FromName.empty()) return e.FromName;
  if (!e.From.empty()) return e.From;
  if (byToo && !e.By.empty()) return e.By;
  return "?";
}

// Who owns each mail now, from one listing of the panes and one read of the
// share's agent states, each member at the pane of its key; nothing is owed
// when the listing fails.
std::vector<orch::OwedMail> inboxNow(const Here& h) {
  auto listing = tx({"list-panes", "-a", "-F", std::string(orch::kMailPaneFormat)});
  if (!listing.ok()) return {};
  const orch::MailPanes live = orch::parseMailPanes(listing.out);
  auto agents = agentPanes(h.share);
  auto state = [agents = std::move(agents)](const std::string& pane) {
    auto it = agents.find(pane);
    if (it == agents.end()) return std::pair<std::string, int64_t>{"", 0};
    return std::pair<std::string, int64_t>{it->second.State, it->second.Since};
  };
  return orch::Inbox(h.pane, orch::mailOwner(live, state), &live);
}

}  // namespace

std::string hourMinute(int64_t ms) {
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  ::localtime_r(&secs, &tm);
  return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

base::wire::WorkerMail mailRow(const orch::OwedMail& m) {
  const orch::Event& e = m.event;
  base::wire::WorkerMail row;
  row.id = e.ID;
  row.run = e.Run;
  row.kind = e.Kind;
  row.ts = e.TS;
  row.from = e.From;
  row.fromName = e.FromName;
  row.title = e.Title;
  row.pointed = m.Pointed;
  row.file = e.File;
  row.doc = e.Doc;
  // Who answered when no pane did: "app" for the phone or the desktop.
  row.by = e.By;
  if (e.Kind == "idle") {
    row.stopReason = e.StopReason;
    row.why = e.Why;
  }
  return row;
}

std::string mailText(const orch::OwedMail& m, const std::string& pane) {
  const orch::Event& e = m.event;
  const std::string at = hourMinute(e.TS);
  if (e.Kind == "send") {
    std::string body = !e.File.empty()   ? fmt::format("{} is in {} . Read it and do it.",
                                                       base::quoted(e.Title), e.File)
                       : !e.Text.empty() ? e.Text
                                         : e.Title;
    return fmt::format("{}  from {} ({}): {}", at, senderOf(e, false), e.From, body);
  }
  if (e.Kind == "ask")
    return fmt::format("{}  {} ({}) asks ({}):\n{}\n  answer: qv worker reply {} \"<answer>\"", at,
                       senderOf(e, false), e.From, e.ID, orch::FullText(e), e.ID);
  // An answer from the app names no pane; its "by" says who gave it.
  if (e.Kind == "reply")
    return fmt::format("{}  {} answered your question {}:\n{}", at, senderOf(e, true), e.Ref,
                       orch::FullText(e));
  std::string line = orch::MailLine(pane, e);
  if (line.starts_with("[qv] ")) line.erase(0, 5);
  return at + "  " + line;
}

int workerInbox(const std::vector<std::string>& args, bool asJSON) {
  const Here h = here(asJSON);
  std::vector<orch::OwedMail> mail = inboxNow(h);

  // While it waits, and until what came is taken, the pane is marked as
  // waiting: the mail loop types none of this mail into it meanwhile.
  std::optional<WaitingMark> mark;
  if (hasFlag(args, "--wait") && mail.empty()) {
    nanoseconds limit = minutes(10);
    if (auto t = flagValue(args, "--timeout")) {
      auto d = parseDuration(*t);
      if (!d || d->count() <= 0)
        die(asJSON, json::object(), "--timeout takes a duration, like 10m");
      limit = *d;
    }
    const auto deadline = system_clock::now() + duration_cast<system_clock::duration>(limit);
    mark.emplace(h.pane);
    // The panes and the agents' states are read again each time: a pane
    // that changed run or state meanwhile is judged as it is now.
    for (;;) {
      mail = inboxNow(h);
      if (!mail.empty() || system_clock::now() >= deadline) break;
      // Mail is judged from the run logs and the share's states together.
      std::this_thread::sleep_for(
          std::min<system_clock::duration>(kPoll, deadline - system_clock::now()));
    }
    if (mail.empty()) {
      mark.reset();
      if (asJSON)
        printJSON(base::records::write<json>(base::wire::WorkerInboxTimedOut{}));
      else
        std::printf("  nothing came: a checkpoint, not a failure. qv worker inbox --wait again\n");
      return 2;
    }
  }

  const bool peek = hasFlag(args, "--peek");
  base::wire::WorkerInbox answer;
  if (!peek) {
    if (!hasFlag(args, "--ack-all"))
      if (auto id = flagValue(args, "--ack")) {
        std::erase_if(mail, [&](const orch::OwedMail& m) { return m.event.ID != *id; });
        if (mail.empty())
          die(asJSON, json::object(),
              fmt::format("no mail {} for {} (qv worker inbox --peek lists it)", *id, h.pane));
      }
    // Null, not an empty list, when nothing was taken.
    if (auto ids = orch::Ack(h.pane, mail); !ids.empty()) answer.acked = std::move(ids);
  }
  mark.reset();

  if (asJSON) {
    for (const auto& m : mail) answer.mail.push_back(mailRow(m));
    printJSON(base::records::write<json>(answer));
    return 0;
  }
  std::string out;
  for (const auto& m : mail) out += "  " + mailText(m, h.pane) + "\n";
  if (mail.empty()) out = "  nothing for you\n";
  if (peek && !mail.empty()) out += "  (not taken: qv worker inbox takes them)\n";
  // Names, titles and texts come from agents and other panes.
  out = base::runes::printable(out, true);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace qv::cli
