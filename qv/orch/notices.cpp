#include "qv/orch/notices.h"

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "qv/orch/ids.h"
#include "qv/orch/questions.h"
#include "qv/orch/text.h"

namespace qv::orch {

namespace {

constexpr size_t kLine = 120;

// "worker <name> (<id>", with ", under <addressee>" when the notice went
// past its addressee, and ")".
std::string whoOf(const std::string& recipient, const Event& e) {
  std::string who =
      "worker " + (e.FromName.empty() ? std::string("?") : e.FromName) + " (" + e.From;
  if (!e.To.empty() && e.To != recipient) who += ", under " + (e.ToName.empty() ? e.To : e.ToName);
  return who + ")";
}

}  // namespace

std::string mailLine(const std::string& recipient, const NowIn& now, const Event& e) {
  if (e.Kind == "ask") return askLine(e);
  if (e.Kind == "reply") return replyLine(e);
  const std::string who = whoOf(recipient, e);
  if (e.Kind == "done") {
    const char* verb = e.Outcome == "failed" ? "is done and failed" : "is done";
    if (!e.Title.empty())
      return fmt::format("[qv] {} {}: {} -- qv worker read {}", who, verb, clip(e.Title, kLine),
                         e.From);
    return fmt::format("[qv] {} {} -- qv worker read {}", who, verb, e.From);
  }
  if (e.StopReason == "_limit") {
    std::string line = fmt::format("[qv] {} stopped at its usage limit", who);
    if (!e.Why.empty()) line += ": " + base::quoted(clip(e.Why, kLine));
    const std::string when = ResetsLine(e.ResetsAt, now);
    return line + (when.empty() ? " -- nothing to read; it takes work again once the limit resets"
                                : " -- nothing to read; it takes work again after " + when);
  }
  if (e.StopReason == "cancelled")
    return fmt::format(
        "[qv] {} was interrupted at its pane, without qv worker done -- qv worker read {}", who,
        e.From);
  if (e.StopReason == "error") {
    if (!e.Why.empty())
      return fmt::format("[qv] {} stopped on an error: {} -- qv worker read {}", who,
                         base::quoted(clip(e.Why, kLine)), e.From);
    return fmt::format("[qv] {} stopped on an error -- qv worker read {}", who, e.From);
  }
  return fmt::format("[qv] {} ended its turn without qv worker done -- qv worker read {}", who,
                     e.From);
}

std::string MailLine(const std::string& recipient, const Event& e) {
  return mailLine(recipient, NowIn{Now(), Zone::Local()}, e);
}

}  // namespace qv::orch
