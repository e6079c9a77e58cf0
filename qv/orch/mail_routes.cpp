// The inbox routes: a pane's owed mail, its acknowledgements, and answers to
// questions from the phone or the desktop.
#include <set>

#include "base/runes.h"
#include "base/wire/orch_events.h"
#include "qv/orch/bodies.h"
#include "qv/orch/frame.h"
#include "qv/orch/ids.h"
#include "qv/orch/mail.h"
#include "qv/orch/questions.h"

namespace qv::orch {

namespace {

constexpr size_t kBody = 4096;

// A body past the limit is refused, not cut.
template <class R>
std::optional<R> bodyOf(const api::Request& r) {
  if (r.body.size() > kBody) return std::nullopt;
  return readBody<R>(r.body, base::records::kStrict);
}

}  // namespace

base::Result<MailPanes> Mail::Panes(const base::Context& ctx) {
  auto out = frame_.tmux(ctx, {"list-panes", "-a", "-F", std::string(kMailPaneFormat)});
  if (!out) return base::fail(out.error());
  return parseMailPanes(*out);
}

OwnerFn Mail::Owner(const MailPanes& t) {
  if (!o_.Panes) return mailOwner(t, nullptr);
  return mailOwner(t, [p = o_.Panes](const std::string& pane) { return p->State(pane); });
}

void Mail::Serve(api::ResponseWriter& w, api::Request& r) {
  if (r.path == "/api/orch/reply") return serveReply(w, r);
  auto t = Panes(base::Context{});
  if (!t) return writeFail(w, 500, t.error().text());
  const OwnerFn own = Owner(*t);
  if (r.path == "/api/orch/inbox") {
    if (r.method != "GET") return writeFail(w, 405, "method not allowed");
    const std::string pane = r.query.get("pane");
    if (!IsPane(pane)) return writeFail(w, 400, "pane is %N");
    base::wire::OrchInbox inbox{.pane = pane, .mail = {}};
    for (const auto& m : Inbox(pane, own, &*t)) inbox.mail.push_back(toJSON(m));
    return writeJSON(w, 200, base::records::write(inbox));
  }
  if (r.method != "POST") return writeFail(w, 405, "method not allowed");
  const std::string usage = "{\"pane\":\"%N\",\"ids\":[…]} or {\"pane\":\"%N\",\"all\":true}";
  auto body = bodyOf<base::wire::OrchAck>(r);
  if (!body) return writeFail(w, 400, usage);
  const std::set<std::string> ids(body->ids.begin(), body->ids.end());
  const bool all = body->all;
  const std::string& pane = body->pane;
  if (!IsPane(pane) || (!all && ids.empty())) return writeFail(w, 400, usage);
  std::vector<OwedMail> chosen;
  for (auto& m : Inbox(pane, own, &*t))
    if (all || ids.contains(m.event.ID)) chosen.push_back(std::move(m));
  writeJSON(w, 200,
            base::records::write(base::wire::OrchAcked{.ok = true, .acked = Ack(pane, chosen)}));
}

void Mail::serveReply(api::ResponseWriter& w, api::Request& r) {
  if (r.method != "POST") return writeFail(w, 405, "method not allowed");
  auto body = bodyOf<base::wire::OrchReply>(r);
  const std::string usage = "{\"id\":\"<question id>\",\"text\":\"<answer>\"}";
  if (!body) return writeFail(w, 400, usage);
  const std::string &id = body->id, &text = body->text;
  if (id.empty() || base::runes::trim(text).empty()) return writeFail(w, 400, usage);
  // One answer a question, also when two arrive at once.
  std::lock_guard lock(replyMu_);
  auto q = FindEvent(id);
  if (!q || q->Kind != "ask") return writeFail(w, 404, "no such question");
  if (ReplyTo(*q)) return writeFail(w, 409, "answered");
  // Looked at before the answer is written: a waiting asker takes it at
  // once and is gone by the time a look after the write is made.
  const bool waiting = IsWaiting(q->From);
  auto a = Reply(*q, "", "", "app", text);
  if (!a) return writeFail(w, 500, a.error().text());
  writeJSON(w, 200,
            base::records::write(base::wire::OrchReplied{
                .ok = true, .id = a->ID, .to = q->From, .waiting = waiting}));
}

}  // namespace qv::orch
