// The inbox routes: a pane's owed mail, its acknowledgements, and answers to
// questions from the phone or the desktop.
#include <set>

#include "base/runes.h"
#include "base/wire/orch_events.h"
#include "qv/api/wire_routes.h"
#include "qv/orch/bodies.h"
#include "qv/orch/frame.h"
#include "qv/orch/ids.h"
#include "qv/orch/mail.h"
#include "qv/orch/questions.h"

namespace qv::orch {

namespace {

constexpr size_t kBody = 4096;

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
  namespace routes = base::wire::routes;
  static const std::string kAckUsage =
      "{\"pane\":\"%N\",\"ids\":[…]} or {\"pane\":\"%N\",\"all\":true}";
  static const std::string kReplyUsage = "{\"id\":\"<question id>\",\"text\":\"<answer>\"}";
  // The inbox and its acknowledgement read the panes first, whatever the
  // method; a reply does not.
  std::optional<MailPanes> t;
  const api::ServeHow how{
      .admit =
          [&](api::ResponseWriter& w, const api::Request& r) {
            if (api::Takes(r.path, routes::orch_reply)) return true;
            auto got = Panes(base::Context{});
            if (!got) return writeFail(w, 500, got.error().text()), false;
            t = std::move(*got);
            return true;
          },
      .miss = [](api::ResponseWriter& w,
                 const api::RouteLookup&) { writeFail(w, 405, "method not allowed"); },
      // A body past the limit is refused, not cut.
      .body =
          [](const api::Request& r) {
            return r.body.size() > kBody ? nlohmann::json(nlohmann::json::value_t::discarded)
                                         : parseBody(r.body);
          },
      .refuse =
          [](api::ResponseWriter& w, const api::Request& r) {
            writeFail(w, 400, api::Takes(r.path, routes::orch_reply) ? kReplyUsage : kAckUsage);
          },
  };
  api::Serve(w, r, how,
             api::on(routes::orch_inbox,
                     [&](api::ResponseWriter& w, api::Request& r) {
                       const std::string pane = r.query.get("pane");
                       if (!IsPane(pane)) return writeFail(w, 400, "pane is %N");
                       base::wire::OrchInbox inbox{.pane = pane, .mail = {}};
                       for (const auto& m : Inbox(pane, Owner(*t), &*t))
                         inbox.mail.push_back(toJSON(m));
                       writeJSON(w, 200, base::records::write(inbox));
                     }),
             api::on(routes::orch_inbox_ack,
                     [&](api::ResponseWriter& w, api::Request&, const base::wire::OrchAck& body) {
                       const std::set<std::string> ids(body.ids.begin(), body.ids.end());
                       const bool all = body.all;
                       const std::string& pane = body.pane;
                       if (!IsPane(pane) || (!all && ids.empty()))
                         return writeFail(w, 400, kAckUsage);
                       std::vector<OwedMail> chosen;
                       for (auto& m : Inbox(pane, Owner(*t), &*t))
                         if (all || ids.contains(m.event.ID)) chosen.push_back(std::move(m));
                       writeJSON(w, 200,
                                 base::records::write(base::wire::OrchAcked{
                                     .ok = true, .acked = Ack(pane, chosen)}));
                     }),
             api::on(routes::orch_reply,
                     [&](api::ResponseWriter& w, api::Request&, const base::wire::OrchReply& body) {
                       if (body.id.empty() || base::runes::trim(body.text).empty())
                         return writeFail(w, 400, kReplyUsage);
                       serveReply(w, body);
                     }));
}

void Mail::serveReply(api::ResponseWriter& w, const base::wire::OrchReply& body) {
  const std::string &id = body.id, &text = body.text;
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
