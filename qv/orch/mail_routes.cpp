// The inbox routes: a pane's owed mail, its acknowledgements, and answers to
// questions from the phone or the desktop.
#include <set>

#include "base/runes.h"
#include "qv/orch/bodies.h"
#include "qv/orch/frame.h"
#include "qv/orch/ids.h"
#include "qv/orch/mail.h"
#include "qv/orch/questions.h"

namespace qv::orch {

struct AckBody {
  std::string Pane;
  std::vector<std::string> IDs;
  bool All = false;
};

struct ReplyBody {
  std::string ID, Text;
};

}  // namespace qv::orch

template <>
struct base::records::Decl<qv::orch::AckBody> {
  using R = qv::orch::AckBody;
  static constexpr auto fields =
      std::tuple{defaulted("pane", &R::Pane), defaulted("ids", &R::IDs), defaulted("all", &R::All)};
};

template <>
struct base::records::Decl<qv::orch::ReplyBody> {
  using R = qv::orch::ReplyBody;
  static constexpr auto fields = std::tuple{defaulted("id", &R::ID), defaulted("text", &R::Text)};
};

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
    nlohmann::ordered_json j;
    j["pane"] = pane;
    j["mail"] = nlohmann::ordered_json::array();
    for (const auto& m : Inbox(pane, own)) j["mail"].push_back(toJSON(m));
    return writeJSON(w, 200, j);
  }
  if (r.method != "POST") return writeFail(w, 405, "method not allowed");
  const std::string usage = "{\"pane\":\"%N\",\"ids\":[…]} or {\"pane\":\"%N\",\"all\":true}";
  auto body = bodyOf<AckBody>(r);
  if (!body) return writeFail(w, 400, usage);
  const std::set<std::string> ids(body->IDs.begin(), body->IDs.end());
  const bool all = body->All;
  const std::string& pane = body->Pane;
  if (!IsPane(pane) || (!all && ids.empty())) return writeFail(w, 400, usage);
  std::vector<OwedMail> chosen;
  for (auto& m : Inbox(pane, own))
    if (all || ids.contains(m.event.ID)) chosen.push_back(std::move(m));
  nlohmann::ordered_json j;
  j["ok"] = true;
  j["acked"] = Ack(pane, chosen);
  writeJSON(w, 200, j);
}

void Mail::serveReply(api::ResponseWriter& w, api::Request& r) {
  if (r.method != "POST") return writeFail(w, 405, "method not allowed");
  auto body = bodyOf<ReplyBody>(r);
  const std::string usage = "{\"id\":\"<question id>\",\"text\":\"<answer>\"}";
  if (!body) return writeFail(w, 400, usage);
  const std::string &id = body->ID, &text = body->Text;
  if (id.empty() || base::runes::trim(text).empty()) return writeFail(w, 400, usage);
  // One answer a question, also when two arrive at once.
  std::lock_guard lock(replyMu_);
  auto q = FindEvent(id);
  if (!q || q->Kind != "ask") return writeFail(w, 404, "no such question");
  if (ReplyTo(*q)) return writeFail(w, 409, "answered");
  auto a = Reply(*q, "", "", "app", text);
  if (!a) return writeFail(w, 500, a.error().text());
  nlohmann::ordered_json j;
  j["ok"] = true;
  j["id"] = a->ID;
  j["to"] = q->From;
  j["waiting"] = IsWaiting(q->From);
  writeJSON(w, 200, j);
}

}  // namespace qv::orch
