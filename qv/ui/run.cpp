// Start, the fetch loop and the main loop.
#include <fmt/format.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>

#include "qv/state/state.h"
#include "qv/ui/app.h"
#include "qv/ui/attach.h"
#include "qv/ui/draw.h"
#include "qv/ui/follow.h"
#include "qv/ui/screen.h"
#include "qv/ui/ui.h"
#include "qv/ui/views.h"

namespace qv::ui {

using namespace std::chrono_literals;

namespace {

struct Name {
  const char* name;
  std::shared_ptr<View> (*make)();
};

// Lookup compares whole names from the top, so a short form works only through its own row:
// "nodes", "node", "home" and "no" are four rows for one view.
const Name kNames[] = {
    {"nodes", makeNodesView},  {"node", makeNodesView},        {"home", makeNodesView},
    {"no", makeNodesView},     {"sessions", makeSessionsView}, {"session", makeSessionsView},
    {"se", makeSessionsView},  {"ss", makeSessionsView},       {"agents", makeAgentsView},
    {"agent", makeAgentsView}, {"ag", makeAgentsView},         {"orch", makeOrchView},
    {"tree", makeOrchView},    {"workers", makeOrchView},      {"runs", makeOrchView},
    {"or", makeOrchView},      {"machines", makeMachinesView}, {"machine", makeMachinesView},
    {"ma", makeMachinesView},  {"usage", makeUsageView},       {"us", makeUsageView},
    {"ci", makeCiView},        {"runs-ci", makeCiView},        {"docs", makeDocsView},
    {"doc", makeDocsView},     {"vault", makeDocsView},        {"top", makeTopView},
    {"metrics", makeTopView},  {"pulse", makeTopView},
};

// readlink adds no terminating zero, so the string is built from the n bytes it reports. Run
// passes null, so its fallback is "qv".
std::string selfExe(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0 ? argv0 : "qv";
}

}  // namespace

const std::vector<std::string>& viewNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& n : kNames) v.push_back(n.name);
    return v;
  }();
  return names;
}

// An unknown name gives null, which the caller must handle; Run then opens the nodes view.
std::shared_ptr<View> viewByName(const std::string& name) {
  for (const auto& n : kNames)
    if (name == n.name) return n.make();
  return nullptr;
}

// Each pass draws first and then waits, so whatever an event changed shows on the next pass
// without a redraw call.
void App::loop() {
  if (scr) std::tie(w, h) = scr->size();
  auto nextTick = std::chrono::steady_clock::now() + 250ms;
  while (!quit) {
    Lines frame = render();
    if (scr) scr->draw(frame);
    auto e = box.wait(nextTick);
    switch (e.kind) {
      case Mailbox::Event::tick: {
        nextTick = std::chrono::steady_clock::now() + 250ms;
        if (!flash.empty() && nowMs() - flashAt > 5000) flash.clear();
        if (scr) {
          auto [nw, nh] = scr->size();
          // Screen::draw erases nothing itself, so cells outside the new layout could keep old
          // text after a resize.
          if (nw != w || nh != h) scr->write("\x1b[2J");
          w = nw;
          h = nh;
        }
        break;
      }
      case Mailbox::Event::later:
        e.fn(*this);
        break;
      case Mailbox::Event::snap:
        snap = std::move(*e.s);
        if (top().pg && top().pg->follow && top().pg->reload) reloadPager(top().pg);
        break;
      case Mailbox::Event::key:
        onKey(e.k);
        break;
      case Mailbox::Event::closed:
        return;
    }
    // Other events can keep arriving past the deadline, so the timer and the flash expiry are
    // handled here too. A flash set at 1000 ms goes at the first check after 6000 ms.
    if (std::chrono::steady_clock::now() >= nextTick) {
      nextTick = std::chrono::steady_clock::now() + 250ms;
      if (!flash.empty() && nowMs() - flashAt > 5000) flash.clear();
    }
  }
}

int Run(const state::Agent& share, const std::vector<std::string>& words) {
  App app;
  app.exe = selfExe(nullptr);
  // A share started again (after a crash, say) listens on another port:
  // its record in the home tells where.
  app.c = std::make_shared<Client>(share.port, share.token,
                                   []() -> std::optional<std::pair<int, std::string>> {
                                     auto found = state::Look();
                                     if (found.presence != state::Presence::Answering)
                                       return std::nullopt;
                                     return std::pair{found.agent.port, found.agent.token};
                                   });
  app.shared = share.session;

  Snap first = app.c->fetch(nullptr, true);
  // The first read comes before the screen opens, so this message lands on the normal terminal.
  if (first.err) {
    std::fprintf(stderr, "qv ui: the share on this machine does not answer: %s\n",
                 first.err->text().c_str());
    return 1;
  }
  app.snap = first;

  std::shared_ptr<View> v;
  for (const auto& w : words) {
    // The first word without a leading '-' decides, even if it is unknown: "-x foo agents" stops
    // at "foo" and opens the nodes view.
    if (!w.empty() && w[0] == '-') continue;
    v = viewByName(w);
    break;
  }
  app.setRoot(v ? v : makeNodesView());

  app.inTmux = !app.env("TMUX").empty();
  if (app.inTmux) app.popupOK = popupWorks(tmuxVersion());

  auto scr = Screen::open(KeySink{[&app](std::string k) { return app.box.putKey(std::move(k)); },
                                  [&app] { app.box.endKeys(); }});
  if (!scr) {
    std::fprintf(stderr, "qv ui: %s\n", scr.error().text().c_str());
    return 1;
  }
  app.scr = scr->get();

  // Keeps its own last snapshot and reaches app only through the mailbox. The second argument of
  // fetch is true on rounds 5, 10, 15 and so on.
  std::jthread fetcher([&app, client = app.c, prev = std::move(first)]() mutable {
    for (int n = 1; !app.box.isShut(); ++n) {
      app.box.waitRefresh(2000ms);
      if (app.box.isShut()) break;
      Snap s = client->fetch(&prev, n % 5 == 0);
      // When follow succeeds after a failed read, the read is repeated at once without prev, like
      // the first one in Run.
      if (s.err && client->follow()) s = client->fetch(nullptr, true);
      app.box.putSnap(s);
      prev = std::move(s);
    }
  });

  // A change the share tells of is read at once; the 2 s read stays as the fallback.
  Follower follower([client = app.c] { return client->where(); }, [&app] { app.box.askRefresh(); });

  app.loop();
  app.box.shut();  // first: a reader waiting for room in the key queue lets go
  (*scr)->close();
  app.scr = nullptr;
  // Locals die in reverse order: the follower, the fetcher (joined), the screen, then app. The
  // background lambdas hold app by reference, so app must stay declared before them.
  return 0;
}

}  // namespace qv::ui
