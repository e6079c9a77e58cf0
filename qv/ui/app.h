// The dashboard's state and the contracts every view and page keeps. One App
// a run; only the main loop changes it. Work on other threads comes back as
// functions through `later`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/ui/client.h"
#include "qv/ui/records.h"

namespace qv::ui {

class App;
class Screen;

struct Row {
  std::string id;
  std::vector<std::string> cells;
  int color = 0;  // a colour of our palette; 0 for none (never a sequence from outside)
  std::string parent;
  bool kids = false, open = false;
};

struct Hint {
  std::string key, desc;
};

// The pane that a row stands for (adopt and release).
struct Target {
  std::string id;       // pane id, or slug "/" pane id on another machine
  std::string machine;  // empty for this machine
  AgentPane p;
  std::string label() const;
  bool worker() const { return p.orch && !p.orch->parent.empty(); }
};

class View {
 public:
  virtual ~View() = default;
  virtual std::vector<std::string> header() const = 0;
  virtual std::vector<Hint> hints() const = 0;
  // A key of the normal mode that the dashboard did not take; true when handled.
  virtual bool key(App& app, const std::string& k, const Row* row) = 0;
  virtual std::vector<Row> rows(App& app) = 0;
  virtual std::string scope() const = 0;
  virtual std::string title() const = 0;
  // The usage view takes "g" for itself (guard on and off).
  virtual bool takesG() const { return false; }
  // Views that can name a pane (adopt and release keys).
  virtual bool targetsPanes() const { return false; }
  virtual std::optional<Target> paneTarget(App&, const Row&) const { return std::nullopt; }
};

using Lines = std::vector<std::string>;

struct Pager {
  std::string title, scope;
  Lines lines;
  int top = 0;
  bool follow = false, wrap = false;
  std::function<base::Result<Lines>()> reload;  // none for fixed text
  bool reloading = false;                       // one reload in flight at most
};

struct Page {
  std::shared_ptr<View> v;
  std::shared_ptr<Pager> pg;
  int cursor = 0, top = 0;
  std::string sel, filter;
};

enum Mode { modeNormal = 0, modeCommand = 1, modeFilter = 2, modePrompt = 3, modeConfirm = 4 };

struct VaultState {
  std::vector<VaultEntry> entries;
  std::string note;
  bool loading = false, loaded = false;
};

using LaterFn = std::function<void(App&)>;

// A `qv` verb run in the background: its output (standard output and error
// together) and, when it failed, why.
struct QvRun {
  std::string out;
  std::string failure;  // empty when it ended with 0
};

// The queues between the other threads and the main loop, under one lock so
// that the loop waits on all of them at once.
class Mailbox {
 public:
  struct Event {
    enum Kind { tick, later, snap, key, closed } kind = tick;
    LaterFn fn;
    std::optional<Snap> s;
    std::string k;
  };
  bool putKey(std::string k);  // waits while 64 keys wait; false once shut
  void endKeys();
  bool putLater(LaterFn f);  // waits while 16 functions wait; false once shut
  void putSnap(Snap s);      // replaces a snapshot not taken yet
  void askRefresh();         // merged with one already waiting
  // The fetch loop's wait: true on a refresh request, false after the time.
  bool waitRefresh(std::chrono::milliseconds d);
  Event wait(std::chrono::steady_clock::time_point until);
  void shut();
  bool isShut() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_, fetchCv_, roomCv_;
  std::deque<std::string> keys_;
  bool keysEnded_ = false;
  std::deque<LaterFn> later_;
  std::optional<Snap> snap_;
  bool refresh_ = false;
  bool shut_ = false;
};

// Threads of short work (requests, commands, reloads), joined by their owner.
class Tasks {
 public:
  ~Tasks() { joinAll(); }
  void run(std::function<void()> f);
  void joinAll();
  std::atomic<bool> stopping{false};

 private:
  struct Task {
    std::jthread t;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> list_;
};

class App {
 public:
  Screen* scr = nullptr;  // none in unit tests
  std::shared_ptr<Client> c;
  std::string shared, exe;
  Snap snap;
  std::vector<Page> stack;
  std::map<std::string, bool> folded;
  bool inTmux = false, popupOK = false;
  VaultState vault;
  int w = 80, h = 24;
  Mode mode = modeNormal;
  std::string input, label;
  std::function<void(const std::string&)> submit;
  std::string flash;
  bool bad = false;
  int64_t flashAt = 0;
  Mailbox box;
  Tasks tasks;
  bool quit = false;
  // Keys taken so far: work a key started acts only while no other key
  // came after it (a share that answers late does not act over what the
  // person does by then).
  uint64_t keysTaken = 0;
  // Environment reader (tests put their own).
  std::function<std::string(const char*)> env;
  // How a `qv` verb runs in the background (tests may stand in).
  std::function<QvRun(const std::vector<std::string>&)> runQv;

  App();
  ~App();

  // Pages.
  Page& top() { return stack.back(); }
  void push(std::shared_ptr<View> v);
  void pushPager(std::shared_ptr<Pager> p);
  void setRoot(std::shared_ptr<View> v);
  void pop();
  void cursorTo(const std::string& id);
  std::vector<Row> visibleRows(Page& p);
  bool isOpen(const std::string& id, bool dflt) const;

  // Messages and questions.
  void say(std::string text, bool isBad);
  void confirm(std::string question, std::function<void()> yes);
  void ask(std::string question, std::function<void(const std::string&)> f);

  // Work off the main loop.
  void call(std::string method, std::string path, std::optional<nlohmann::json> body,
            std::string success);
  void refreshNow();
  void later(LaterFn f);  // from any thread
  void background(std::function<void()> f);

  // Keys, commands (keys.cpp).
  void onKey(const std::string& k);
  void normalKey(const std::string& k);
  void pagerKey(Pager& pg, const std::string& k);
  void editKey(const std::string& k);
  void runCommand(const std::string& line);
  void runQuiet(std::string success, std::vector<std::string> words);
  void output(std::string scope, std::vector<std::string> words);
  void showHelp();

  // Attach and pagers (attach.cpp).
  void handOverWith(bool wait, const std::string& banner, const std::vector<std::string>& words);
  void attach(const std::string& target, const std::vector<std::string>& extra);
  void attachWindow(const std::string& slug, const std::string& session, int64_t window);
  void attachPane(const std::string& session, const std::string& paneId);
  void reloadPager(const std::shared_ptr<Pager>& p);
  void showPane(const std::string& session, const std::string& paneId);
  base::Status popup(const std::string& banner, const std::vector<std::string>& words);
  void openURL(const std::string& address);

  // Adopt and release (adopt.cpp).
  void adoptKey(const std::optional<Target>& t);
  void releaseKey(const std::optional<Target>& t);

  // Docs view's listing (docs.cpp).
  void loadVault();
  void showSource(const std::string& path);

  // Frame (frame.cpp).
  Lines render();
  int headerRows() const;
  int bodyRows() const;

  // The running loop (run.cpp).
  void loop();
};

// The views by name (":agents", digits); none for a name not in the table.
std::shared_ptr<View> viewByName(const std::string& name);
const std::vector<std::string>& viewNames();
// The digit keys, in order: digit and view name.
inline constexpr std::pair<const char*, const char*> kViewKeys[] = {
    {"0", "nodes"}, {"1", "sessions"}, {"2", "agents"}, {"3", "orch"}, {"4", "machines"},
    {"5", "usage"}, {"6", "top"},      {"7", "docs"},   {"8", "ci"},
};

}  // namespace qv::ui
