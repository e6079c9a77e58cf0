#include "qv/history/service.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/record.h"
#include "base/wire/history.h"
#include "qv/api/wire_routes.h"
#include "qv/mux/tmux.h"

namespace qv::history {

namespace {

using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

void answer(api::ResponseWriter& w, int status, const ojson& value) {
  api::writeOrderedJSON(w, status, value, {"cache-control", "no-store"});
}

void refuse(api::ResponseWriter& w, int status, std::string_view message) {
  api::writeError(w, status, message, {"cache-control", "no-store"});
}

std::string userHome() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// A whole number above 0; none otherwise.
std::optional<long long> positive(const std::string& s) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v <= 0) return std::nullopt;
  return v;
}

bool absolute(const std::string& p) {
  return p.starts_with("/") || (p.size() > 2 && p[1] == ':');
}

}  // namespace

Service::~Service() {
  std::vector<Typing> typing;
  {
    std::lock_guard lock(typingMu_);
    typing.swap(typing_);
  }
  for (auto& t : typing) t.thread.request_stop();
}

bool Service::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      .admit =
          api::OwnerAdmits(o_.IsOwner, [](api::ResponseWriter& w) { refuse(w, 403, "read-only"); }),
      .miss = [](api::ResponseWriter& w,
                 const api::RouteLookup& miss) { refuse(w, 405, miss.message()); },
      .before_ask =
          [this](api::ResponseWriter& w, const api::Request&) {
            if (o_.Tmux) return true;
            refuse(w, 404, "resuming needs tmux");
            return false;
          },
      // Each field a text or null (none); anything else refuses the body.
      .body =
          [](const api::Request& r) {
            return r.body.size() <= 4096 ? api::ParseBody(r.body)
                                         : nlohmann::json(nlohmann::json::value_t::discarded);
          },
      .refuse = [](api::ResponseWriter& w, const api::Request&) { refuse(w, 400, "bad request"); },
  };
  return api::Serve(
      w, r, how,
      api::on(routes::history, [this](api::ResponseWriter& w, api::Request& r) { list(w, r); }),
      api::on(routes::history_resume,
              [this](api::ResponseWriter& w, api::Request&,
                     const base::wire::HistoryResumeAsk& ask) { resume(w, ask); }));
}

void Service::list(api::ResponseWriter& w, api::Request& r) {
  std::string agent = r.query.get("agent");
  if (!agent.empty() && agent != "claude" && agent != "codex")
    return refuse(w, 400, "agent is claude or codex");
  long long limit = 50;
  if (std::string l = r.query.get("limit"); !l.empty()) {
    auto v = positive(l);
    if (!v) return refuse(w, 400, "bad limit");
    limit = std::min<long long>(*v, 200);
  }
  std::string cwd = r.query.get("cwd");
  if (!cwd.empty() && !absolute(cwd)) return refuse(w, 400, "cwd is an absolute path");
  base::wire::HistoryList out;
  if (o_.lister) out.sessions = o_.lister->List(agent, cwd, static_cast<int>(limit));
  out.resume = Resumable();
  answer(w, 200, base::records::write(out));
}

void Service::resume(api::ResponseWriter& w, const base::wire::HistoryResumeAsk& ask) {
  const auto& [agent, id, session, client] = ask;
  std::string line;
  if (agent == "claude") line = "claude --resume " + id;
  if (agent == "codex") line = "codex resume " + id;
  if (line.empty() || !validID(id))
    return refuse(w, 400, "agent is claude or codex, with the session's id");
  if (!o_.ValidSession || !o_.ValidSession(session)) return refuse(w, 400, "bad session");
  if (!client.empty() && (!o_.ValidClient || !o_.ValidClient(client)))
    return refuse(w, 400, "bad client id");
  auto conversation = o_.lister ? o_.lister->Find(agent, id) : std::nullopt;
  if (!conversation) return refuse(w, 404, "no such session");

  // The multiplexer's commands share one limit, whatever becomes of the request.
  const base::Context ctx = base::Context::WithTimeout(5s);
  auto exists = [&](const std::string& name) {
    return static_cast<bool>(o_.Tmux(ctx, {"has-session", "-t", "=" + name}));
  };
  if (!exists(session)) return refuse(w, 404, "no such tmux session");
  std::string target = session;
  bool background = true;
  if (!client.empty() && o_.ViewName) {
    std::string view = o_.ViewName(session, client);
    if (!view.empty() && exists(view)) {
      target = view;
      background = false;
    }
  }
  std::string folder = conversation->cwd;
  if (folder.empty() || !base::is_dir(folder)) folder = o_.Home.empty() ? userHome() : o_.Home;

  // tmux expands "-c" as a format: a folder's "#" is doubled so that it is
  // taken as it is written.
  std::vector<std::string> args = {"new-window"};
  if (background) args.push_back("-d");
  args.insert(args.end(), {"-t", "=" + target + ":", "-c", mux::escapeFormat(folder), "-n", agent,
                           "-P", "-F", "#{window_index}|#{pane_id}"});
  auto made = o_.Tmux(ctx, args);
  if (!made) return refuse(w, 500, made.error().text());
  std::string out = mux::trim(*made);
  size_t bar = out.find('|');
  std::string index = out.substr(0, bar);
  std::string pane = bar == std::string::npos ? "" : out.substr(bar + 1);
  auto window = index == "0" ? std::optional<long long>(0) : positive(index);
  if (!window || !pane.starts_with("%"))
    return refuse(w, 500, "tmux did not say which window it made");
  if (o_.PaneID) pane = o_.PaneID(target, pane);
  if (o_.Type) typeLater(pane, line);
  if (o_.Changed) o_.Changed();
  answer(w, 200,
         base::records::write(base::wire::HistoryResumed{
             .session = session, .window = *window, .paneId = pane, .line = line, .cwd = folder}));
}

void Service::typeLater(const std::string& pane, const std::string& line) {
  std::lock_guard lock(typingMu_);
  // Typing that has finished is joined here; what runs on is stopped and
  // joined with the service.
  std::erase_if(typing_, [](const Typing& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  typing_.push_back({std::jthread([this, pane, line, done](std::stop_token stop) {
                       auto cancel = std::make_shared<std::atomic<bool>>(false);
                       std::stop_callback cb(stop, [cancel] { *cancel = true; });
                       base::Context ctx;
                       ctx.cancelled = cancel;
                       o_.Type(ctx, pane, line);
                       *done = true;
                     }),
                     done});
}

}  // namespace qv::history
