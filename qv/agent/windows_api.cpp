#include "qv/agent/windows_api.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/panes.h"
#include "base/wire/sessions.h"
#include "base/wire/windows.h"
#include "qv/agent/kept_listing.h"
#include "qv/agent/psmux_orch.h"
#include "qv/mux/history.h"
#include "qv/mux/pane_action.h"
#include "qv/mux/panes.h"
#include "qv/mux/tmux.h"
#include "qv/mux/windows.h"
#include "qv/restore/runner.h"
#include "qv/watch/psmux.h"

namespace qv::agent {

using api::PathUnescape;
using api::Request;
using api::ResponseWriter;
using api::text;
using api::writeError;
using api::writeOk;

namespace {

constexpr size_t kLaunchBodyLimit = 64 * 1024;
constexpr size_t kViewBodyLimit = 4 * 1024;
// The action body is bounded too: it carries a few short keys.
constexpr size_t kActionBodyLimit = 64 * 1024;

using ojson = nlohmann::ordered_json;

// Multiplexer calls run without the request's cancellation: a client that
// goes away does not cut off a command already under way.
const mux::Context& callContext() {
  return mux::Background();
}

void writeRecord(ResponseWriter& w, int status, const ojson& value, bool no_store) {
  if (no_store) {
    api::writeOrderedJSON(w, status, value, {"cache-control", "no-store"});
  } else {
    api::writeOrderedJSON(w, status, value);
  }
}

void refuse(ResponseWriter& w, int status, std::string_view message, bool no_store = false) {
  if (no_store)
    writeError(w, status, message, {"cache-control", "no-store"});
  else
    writeError(w, status, message);
}

// The body as a JSON object, or nothing when it is longer than the limit or
// is not one.
std::optional<nlohmann::json> decodeBody(const Request& r, size_t limit) {
  if (r.body.size() > limit) return std::nullopt;
  auto v = api::ParseBody(r.body);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// A body's record: in a strict read, a key of another type fails the body.
template <class R>
base::Result<R> bodyRecord(const std::optional<nlohmann::json>& body, base::records::Rules rules) {
  if (!body) return base::fail("no body");
  return base::records::read<R>(*body, rules);
}

bool isWholeNumber(std::string_view s, long long* out) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string trimSpace(std::string_view s) {
  auto space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = s.size();
  while (b < e && space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && space(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// A window name the multiplexer may be given: 1 to 64 characters, not
// beginning with "-", no control characters.
bool goodWindowName(const std::string& name) {
  if (name.empty() || codePoints(name) > 64 || name[0] == '-') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// A refusal of launchAgent: its status and text.
struct Refusal {
  int status;
  std::string text;
};

// What to start in a new pane: an agent's row (none: no agent) and the prompt.
struct Plan {
  const launch::Agent* agent = nullptr;
  std::string prompt;
};

class WindowsAPI {
 public:
  WindowsAPI(WindowsOptions o, std::string mux_id, std::string default_session)
      : o_(std::move(o)), muxID_(std::move(mux_id)), defaultSession_(std::move(default_session)) {}
  // Agent starts still under way are cancelled and joined.
  ~WindowsAPI() {
    cancelled_->store(true);
    std::vector<AgentStart> starts;
    {
      std::lock_guard lock(startsMu_);
      starts.swap(starts_);
    }
    for (auto& s : starts) s.thread.join();
  }
  WindowsAPI(const WindowsAPI&) = delete;
  WindowsAPI& operator=(const WindowsAPI&) = delete;

  // The session a request names: the default one when empty, always the
  // default one without a multiplexer.
  std::pair<std::string, bool> session(const std::string& name) const {
    if (muxID_ == "none") return {defaultSession_, true};
    std::string s = name.empty() ? defaultSession_ : name;
    return {s, mux::ValidName(s)};
  }

  void sessions(ResponseWriter& w, Request& r) {
    if (r.method == "POST") return newSession(w, r);
    auto list = o_.Mux->ListSessions(callContext());
    auto agent = agentOf();
    mux::AgentSessionIcons(list, agent);
    if (agent) {
      if (auto* by = mux::As<mux::PaneSessionLister>(*o_.Mux)) {
        if (auto panes = by->PanesBySession(callContext())) {
          for (auto& s : list) {
            auto it = panes->find(s.name);
            if (it == panes->end()) continue;
            int n = 0;
            for (const auto& p : it->second)
              if (!agent(p).empty()) ++n;
            s.agents = n;
          }
        }
      }
    }
    api::writeEncodedJSON(w, 200, *sessionsKept_.Body("", std::move(list)));
  }

  void newSession(ResponseWriter& w, Request& r) {
    auto [name, agent, prompt] =
        bodyRecord<base::wire::SessionAsk>(decodeBody(r, kLaunchBodyLimit), base::records::kLoose)
            .value_or(base::wire::SessionAsk{});
    if (!mux::ValidName(name)) return refuse(w, 400, "name must match [A-Za-z0-9_-]{1,64}");
    if ((!agent.empty() && agent != "shell") || !prompt.empty())
      return sessionWithAgent(w, name, agent, prompt);
    if (auto made = o_.Mux->CreateSession(callContext(), name); !made)
      return refuse(w, 500, made.error().text());
    changed();
    writeRecord(w, 200, base::records::write(base::wire::SessionMade{.name = name}), false);
  }

  void sessionWithAgent(ResponseWriter& w, const std::string& name, const std::string& agent,
                        const std::string& prompt) {
    auto plan = launchAgent(agent, prompt);
    if (auto* no = std::get_if<Refusal>(&plan)) return refuse(w, no->status, no->text);
    auto* maker = mux::As<mux::WindowMaker>(*o_.Mux);
    if (!maker) return refuse(w, 400, "this multiplexer cannot start an agent");
    const auto& ctx = callContext();
    if (o_.Mux->HasSession(ctx, name)) return refuse(w, 409, "session exists");
    if (auto made = o_.Mux->CreateSession(ctx, name); !made)
      return refuse(w, 500, made.error().text());
    auto pane = maker->FirstPane(ctx, name);
    if (!pane) return refuse(w, 500, "no pane in the new session");
    const Plan& p = std::get<Plan>(plan);
    startAgent(*pane, p);
    changed();
    base::wire::SessionMade made{.name = name, .pane = *pane};
    if (p.agent) made.agent = p.agent->ID;
    writeRecord(w, 200, base::records::write(made), false);
  }

  std::variant<Plan, Refusal> launchAgent(const std::string& agent, const std::string& prompt) {
    std::string cleaned = launch::CleanPrompt(prompt);
    if (agent.empty() || agent == "shell") {
      if (!cleaned.empty()) return Refusal{400, "a prompt needs an agent"};
      return Plan{};
    }
    const launch::Agent* row = launch::Find(agent);
    if (!row) return Refusal{400, "unknown agent"};
    bool installed = o_.Launch && o_.Launch->Has(row->ID);
    if (!installed) return Refusal{409, "not installed"};
    return Plan{row, cleaned};
  }

  // Starts the agent in its own task, which outlives the request but not
  // this API.
  void startAgent(const std::string& pane, const Plan& plan) {
    if (!plan.agent) return;
    auto* tmux = dynamic_cast<const mux::Tmux*>(o_.Mux.get());
    if (!tmux) return;
    std::lock_guard lock(startsMu_);
    std::erase_if(starts_, [](AgentStart& s) {
      if (!s.done->load()) return false;
      s.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto ctx = mux::Context::WithTimeout(o_.StartLimit);
    ctx.cancelled = cancelled_;
    std::thread t([keep = o_.Mux, tmux, pane, plan, ctx, out = o_.ErrorOut, done] {
      // psmux numbers panes per session: the launch names the pane with its
      // session, and display-message goes through the adapter's stand-in.
      std::unique_ptr<restore::Tmux> runner;
      std::string target;
      if (tmux->ID() == "psmux") {
        auto exec = std::make_shared<watch::ExecPsmux>(tmux->Command(), tmux->Server());
        runner = std::make_unique<PsmuxTmux>(std::make_shared<PsmuxOrch>(
            [exec](const base::Context& c, const std::vector<std::string>& words) {
              return exec->Run(c, words);
            }));
        target = pane;
      } else {
        runner = std::make_unique<restore::Exec>(tmux->Command(), tmux->Server());
        target = tmux->program().paneTarget("", pane);
      }
      auto paste = [tmux, pane](const mux::Context& c, const std::string&,
                                const std::string& text) { return tmux->PasteText(c, pane, text); };
      launch::Started s = launch::Start(ctx, *runner, paste, target, plan.prompt, *plan.agent);
      if (!plan.prompt.empty() && !s.typed && out) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "  new window: %s started in %s, its first prompt not typed (%s)\n",
                      plan.agent->Name.c_str(), pane.c_str(), s.reason.c_str());
        out(line);
      }
      done->store(true);
    });
    starts_.push_back({std::move(t), done});
  }

  void windows(ResponseWriter& w, Request& r) {
    auto [s, ok] = session(r.query.get("session"));
    if (!ok) return refuse(w, 400, "bad session");
    std::string client;
    if (r.query.has("client")) {
      client = r.query.get("client");
      if (!mux::ValidClient(client)) return refuse(w, 400, "bad client id");
    }
    auto list = o_.Mux->ListWindows(callContext(), s, client);
    mux::AgentIcons(list, agentOf());
    api::writeEncodedJSON(w, 200, *windowsKept_.Body(s + "\n" + client, std::move(list)));
  }

  void newWindow(ResponseWriter& w, Request& r) {
    auto body =
        bodyRecord<base::wire::WindowAsk>(decodeBody(r, kLaunchBodyLimit), base::records::kStrict);
    if (!body) return refuse(w, 400, "bad request");
    auto [s, ok] = session(body->session);
    if (!ok) return refuse(w, 400, "bad session");
    if (body->client && !mux::ValidClient(*body->client)) return refuse(w, 400, "bad client id");
    std::string client = body->client.value_or("");
    auto plan = launchAgent(body->agent, body->prompt);
    if (auto* no = std::get_if<Refusal>(&plan)) return refuse(w, no->status, no->text);
    const Plan& p = std::get<Plan>(plan);
    const auto& ctx = callContext();
    if (auto* maker = mux::As<mux::WindowMaker>(*o_.Mux)) {
      if (!o_.Mux->HasSession(ctx, s)) return refuse(w, 404, "no such session");
      auto made = maker->NewWindowPane(ctx, s, client);
      if (!made) return refuse(w, 500, made.error().text());
      startAgent(made->Pane, p);
      changed();
      base::wire::WindowMade out{.pane = made->Pane, .window = made->Window};
      if (p.agent) out.agent = p.agent->ID;
      return writeRecord(w, 200, base::records::write(out), false);
    }
    if (p.agent) return refuse(w, 400, "this multiplexer cannot start an agent");
    // ok only when the window was made.
    if (auto ran = o_.Mux->Run(ctx, s, "new-window", "", client); !ran)
      return refuse(w, 500, ran.error().text());
    changed();
    writeOk(w);
  }

  // The driver can close windows: a Closer and, for the tmux family, a program.
  const mux::Closer* closer() const {
    auto* c = mux::As<mux::Closer>(*o_.Mux);
    if (!c) return nullptr;
    if (dynamic_cast<const mux::Tmux*>(o_.Mux.get()) && o_.Mux->Command().empty()) return nullptr;
    return c;
  }

  void closeWindow(ResponseWriter& w, Request& r) {
    auto [s, ok] = session(r.query.get("session"));
    std::string window = r.query.get("window");
    if (!ok || !mux::ValidWindowTarget(window)) return refuse(w, 400, "bad session or window id");
    auto* c = closer();
    if (!c) return refuse(w, 501, "this multiplexer cannot close windows");
    const auto& ctx = callContext();
    if (auto killed = c->KillWindow(ctx, s, window); !killed) {
      if (killed.error().is(base::ErrorKind::NotFound)) return refuse(w, 404, "no such window");
      return refuse(w, 500, killed.error().text());
    }
    bool session_closed = !o_.Mux->HasSession(ctx, s);
    changed();
    closed();
    writeRecord(w, 200,
                base::records::write(base::wire::WindowClosed{.sessionClosed = session_closed}),
                false);
  }

  void closePreview(ResponseWriter& w, Request& r) {
    auto [s, ok] = session(r.query.get("session"));
    if (!ok) return refuse(w, 400, "bad session");
    std::string window = r.query.get("window");
    if (!window.empty() && !mux::ValidWindowTarget(window)) return refuse(w, 400, "bad window id");
    auto* c = closer();
    if (!c) return refuse(w, 501, "this multiplexer cannot close windows");
    auto panes = c->Panes(callContext(), s);
    if (!panes) return refuse(w, 404, "no such session", true);
    std::optional<std::map<std::string, mux::AgentState>> states;
    if (o_.PaneStates) states = o_.PaneStates();
    auto preview = mux::Preview(s, panes->Panes, panes->Processes, states ? &*states : nullptr);
    if (!window.empty()) {
      std::erase_if(preview.Windows, [&](const mux::PreviewWindow& pw) { return pw.ID != window; });
      if (preview.Windows.empty()) return refuse(w, 404, "no such window", true);
    }
    if (o_.LiveSockets) preview.Clients += o_.LiveSockets(s);
    writeRecord(w, 200, base::records::write(preview), true);
  }

  void killSession(ResponseWriter& w, Request&, const std::string& escaped) {
    auto name = PathUnescape(escaped);
    if (!name || !mux::ValidName(*name)) return refuse(w, 400, "bad name");
    // A session that is not there is no failure; one that is still there is.
    auto killed = o_.Mux->KillSession(callContext(), *name);
    if (muxID_ != "none" && o_.Mux->HasSession(callContext(), *name))
      return refuse(w, 500, killed ? "the session is still there" : killed.error().text());
    changed();
    closed();
    writeOk(w);
  }

  void panes(ResponseWriter& w, Request& r) {
    auto [s, ok] = session(r.query.get("session"));
    if (!ok) return refuse(w, 400, "bad session");
    std::string window = r.query.get("window");
    long long index = -1;
    if (!window.empty() && !isWholeNumber(window, &index)) return refuse(w, 400, "bad window");
    auto* lister = mux::As<mux::PaneLister>(*o_.Mux);
    if (!lister) return refuse(w, 404, "this multiplexer has no panes to list");
    auto rows = lister->ListPanes(callContext(), s).value_or(std::vector<mux::PaneRow>{});
    if (index >= 0)
      std::erase_if(rows, [&](const mux::PaneRow& row) { return row.Window != index; });
    mux::PaneText state;
    if (o_.PaneStates) {
      auto states = std::make_shared<std::map<std::string, mux::AgentState>>(o_.PaneStates());
      state = [states](const std::string& pane) {
        auto it = states->find(pane);
        return it == states->end() ? std::string() : it->second.State;
      };
    }
    mux::PaneAgents(rows, agentOf(), state);
    ojson out = ojson::array();
    for (const auto& row : rows) out.push_back(row);
    writeRecord(w, 200, out, true);
  }

  void paneHistory(ResponseWriter& w, Request& r) {
    auto [s, ok] = session(r.query.get("session"));
    if (!ok) return refuse(w, 400, "bad session");
    auto* viewer = mux::As<mux::Viewer>(*o_.Mux);
    if (!viewer) return refuse(w, 404, "this multiplexer keeps no pane history");
    long long lines = 2000;
    if (r.query.has("lines")) {
      if (!isWholeNumber(r.query.get("lines"), &lines) || lines <= 0)
        return refuse(w, 400, "bad lines");
      lines = std::min(lines, 10000LL);
    }
    std::string pane = r.query.get("pane");
    // A pane id that cannot be one names no pane; it never reaches the multiplexer.
    std::optional<mux::PaneHistory> history;
    if (mux::ValidPaneID(pane))
      history = viewer->PaneHistory(callContext(), s, pane, static_cast<int>(lines));
    if (!history) return refuse(w, 404, "no such pane");
    writeRecord(w, 200, base::records::write(*history), true);
  }

  void view(ResponseWriter& w, Request& r) {
    auto body =
        bodyRecord<base::wire::ViewAsk>(decodeBody(r, kViewBodyLimit), base::records::kStrict);
    if (!body) return refuse(w, 400, "bad body");
    auto [s, ok] = session(body->session);
    if (!ok) return refuse(w, 400, "bad session");
    const std::string& client = body->client;
    bool ui = body->ui;
    if (!mux::ValidClient(client)) return refuse(w, 400, "bad client id");
    auto* viewer = mux::As<mux::Viewer>(*o_.Mux);
    if (!viewer || !o_.Mux->IndependentClientSize())
      return refuse(w, 404, "this multiplexer has no view per client");
    if (!viewer->SetUIMode(callContext(), s, client, ui)) return refuse(w, 409, "no view yet");
    writeOk(w);
  }

  void action(ResponseWriter& w, Request& r) {
    auto json = decodeBody(r, kActionBodyLimit);
    auto body = bodyRecord<base::wire::ActionAsk>(json, base::records::kLoose)
                    .value_or(base::wire::ActionAsk{});
    const std::string &sessionName = body.session, &act = body.action, &target = body.target;
    std::string client = body.client.value_or("");
    bool client_given = body.client.has_value();
    const auto& arg = body.arg;
    auto [s, ok] = session(sessionName);
    if (!ok) return refuse(w, 400, "bad session");
    if (client_given && !mux::ValidClient(client)) return refuse(w, 400, "bad client id");
    auto actions = o_.Mux->Actions();
    if (act.empty() || std::find(actions.begin(), actions.end(), act) == actions.end())
      return refuse(w, 400, "unsupported action");
    const auto& ctx = callContext();
    if (!target.empty()) {
      auto* targeter = mux::As<mux::PaneTargeter>(*o_.Mux);
      if (!targeter || (act != "select-pane" && act != "zoom-pane" && act != "unzoom"))
        return refuse(w, 400, "unsupported target");
      if (!mux::ValidPaneTarget(target)) return refuse(w, 400, "bad target");
      auto result = targeter->RunPane(ctx, s, act, target, client);
      if (!result) {
        if (result.error().is(base::ErrorKind::NotFound)) return refuse(w, 409, "no such pane");
        return refuse(w, 400, result.error().text());
      }
      ojson out = base::records::write(base::wire::OkAnswer{});
      base::records::write_into(out, *result);
      return writeRecord(w, 200, out, false);
    }
    std::string argument;
    if (act == "rename-window") {
      std::string name =
          arg && arg->is_string() ? trimSpace(arg->get<std::string>()) : std::string();
      if (!goodWindowName(name)) return refuse(w, 400, "bad window name");
      argument = name;
    } else if (arg) {
      auto n = jsNumber(*arg);
      if (!n) return refuse(w, 400, "arg must be a number");
      argument = formatNumber(*n);
    }
    if (auto ran = o_.Mux->Run(ctx, s, act, argument, client); !ran)
      return refuse(w, 409, ran.error().text());
    writeOk(w);
  }

 private:
  // The agent name of a pane, from one read of the watcher's map per request;
  // empty (no lookup at all) when the watcher is not wired.
  mux::AgentLookup agentOf() const {
    if (!o_.PaneAgents) return nullptr;
    auto map = std::make_shared<std::map<std::string, std::string>>(o_.PaneAgents());
    return [map](const std::string& pane) {
      auto it = map->find(pane);
      return it == map->end() ? std::string() : it->second;
    };
  }

  void changed() const {
    if (o_.Changed) o_.Changed();
  }
  void closed() const {
    if (o_.Closed) o_.Closed();
  }

  WindowsOptions o_;
  KeptListing<mux::SessionInfo> sessionsKept_;
  KeptListing<mux::WindowInfo> windowsKept_;
  std::string muxID_;
  std::string defaultSession_;

  struct AgentStart {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex startsMu_;
  std::vector<AgentStart> starts_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::optional<double> jsNumber(const nlohmann::json& raw) {
  double v = 0;
  if (raw.is_number()) {
    v = raw.get<double>();
  } else if (raw.is_boolean()) {
    v = raw.get<bool>() ? 1 : 0;
  } else if (raw.is_null()) {
    v = 0;
  } else if (raw.is_string()) {
    std::string t = trimSpace(raw.get<std::string>());
    if (t.empty()) return 0.0;
    static const RE2 decimal(R"([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)");
    if (!RE2::FullMatch(t, decimal)) return std::nullopt;
    auto [p, ec] = std::from_chars(t.data() + (t[0] == '+' ? 1 : 0), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string formatNumber(double v) {
  if (v == 0) return "0";
  char buf[512];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

std::function<int(const std::string&)> SocketsOn(std::shared_ptr<Relay> relay) {
  return [relay](const std::string& session) {
    return static_cast<int>(
        std::ranges::count(relay->Clients(), session, &ConnectedClient::session));
  };
}

void InstallWindowsAPI(ProxyOptions& po, WindowsOptions options) {
  if (!options.ErrorOut)
    options.ErrorOut = [](const std::string& line) {
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    };
  if (!options.Changed) options.Changed = po.Changed;
  if (!options.Closed) options.Closed = po.Closed;
  auto api = std::make_shared<WindowsAPI>(std::move(options), po.MuxID, po.DefaultSession);
  po.Own.Sessions = [api](ResponseWriter& w, Request& r) { api->sessions(w, r); };
  po.Own.KillSession = [api](ResponseWriter& w, Request& r, const std::string& name) {
    api->killSession(w, r, name);
  };
  po.Own.Windows = [api](ResponseWriter& w, Request& r) { api->windows(w, r); };
  po.Own.NewWindow = [api](ResponseWriter& w, Request& r) { api->newWindow(w, r); };
  po.Own.CloseWindow = [api](ResponseWriter& w, Request& r) { api->closeWindow(w, r); };
  po.Own.ClosePreview = [api](ResponseWriter& w, Request& r) { api->closePreview(w, r); };
  po.Own.Panes = [api](ResponseWriter& w, Request& r) { api->panes(w, r); };
  po.Own.PaneHistory = [api](ResponseWriter& w, Request& r) { api->paneHistory(w, r); };
  po.Own.View = [api](ResponseWriter& w, Request& r) { api->view(w, r); };
  po.Own.Action = [api](ResponseWriter& w, Request& r) { api->action(w, r); };
}

}  // namespace qv::agent
