// The inbox routes: a pane's owed mail, its acknowledgements, and answers to
// questions from the phone or the desktop.
#include <set>

#include "base/runes.h"
#include "qv/orch/ids.h"
#include "qv/orch/json_read.h"
#include "qv/orch/mail.h"
#include "qv/orch/questions.h"

namespace qv::orch {

namespace {

constexpr size_t kBody = 4096;

std::optional<nlohmann::json> object(const api::Request& r) {
  if (r.body.size() > kBody) return std::nullopt;
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

base::Result<MailPanes> Mail::Panes(const base::Context& ctx) {
  auto out = host_.tmux(ctx, {"list-panes", "-a", "-F", std::string(kMailPaneFormat)});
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
  auto body = object(r);
  if (!body) return writeFail(w, 400, usage);
  std::set<std::string> ids;
  bool all = false, ok = true;
  if (auto it = body->find("ids"); it != body->end() && !it->is_null()) {
    if (!it->is_array()) ok = false;
    for (const auto& id : it->is_array() ? *it : nlohmann::json::array()) {
      if (!id.is_string())
        ok = false;
      else
        ids.insert(id.get<std::string>());
    }
  }
  if (auto it = body->find("all"); it != body->end() && !it->is_null()) {
    if (!it->is_boolean())
      ok = false;
    else
      all = it->get<bool>();
  }
  auto paneIt = body->find("pane");
  if (paneIt != body->end() && !paneIt->is_string() && !paneIt->is_null()) ok = false;
  const std::string pane = jr::str(*body, "pane");
  if (!ok || !IsPane(pane) || (!all && ids.empty())) return writeFail(w, 400, usage);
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
  auto body = object(r);
  const std::string usage = "{\"id\":\"<question id>\",\"text\":\"<answer>\"}";
  if (!body) return writeFail(w, 400, usage);
  for (const char* key : {"id", "text"})
    if (auto it = body->find(key); it != body->end() && !it->is_null() && !it->is_string())
      return writeFail(w, 400, usage);
  const std::string id = jr::str(*body, "id"), text = jr::str(*body, "text");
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
