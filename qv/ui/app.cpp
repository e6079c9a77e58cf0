/*
 * Holds the dashboard's state changes and the traffic between its main loop and its other threads.
 * Keys, snapshots and functions go into the Mailbox, and the loop takes them out one at a time
 * with wait(). Background work runs on threads that Tasks owns and brings its results back as
 * functions through later(); call() is the usual path, with the request off the loop and the
 * message and refresh back on it. At the end the mailbox must be shut before the tasks are joined.
 */
#include "qv/ui/app.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/spawn.h"
#include "base/utf8_text.h"
#include "qv/ui/draw.h"
#include "qv/ui/screen.h"

namespace qv::ui {

using namespace std::chrono_literals;

std::string Target::label() const {
  std::string name = p.orch && !p.orch->name.empty() ? p.orch->name : p.title;
  return fmt::format("{} {} {} ({}, {}:{})", name, p.agent, id,
                     machine.empty() ? "this machine" : machine, p.session, p.window);
}

// Mailbox ---------------------------------------------------------------

bool Mailbox::putKey(std::string k) {
  std::unique_lock l(mu_);
  // A full queue holds the key reader back instead of losing keys. The condition includes shut_ so
  // that shut() ends this wait too.
  roomCv_.wait(l, [&] { return shut_ || keys_.size() < 64; });
  if (shut_) return false;
  keys_.push_back(std::move(k));
  cv_.notify_all();
  return true;
}

void Mailbox::endKeys() {
  std::lock_guard l(mu_);
  keysEnded_ = true;
  cv_.notify_all();
}

bool Mailbox::putLater(LaterFn f) {
  std::unique_lock l(mu_);
  roomCv_.wait(l, [&] { return shut_ || later_.size() < 16; });
  if (shut_) return false;
  later_.push_back(std::move(f));
  cv_.notify_all();
  return true;
}

void Mailbox::putSnap(Snap s) {
  std::lock_guard l(mu_);
  snap_ = std::move(s);
  cv_.notify_all();
}

void Mailbox::askRefresh() {
  std::lock_guard l(mu_);
  refresh_ = true;
  fetchCv_.notify_all();
}

bool Mailbox::waitRefresh(std::chrono::milliseconds d) {
  std::unique_lock l(mu_);
  fetchCv_.wait_for(l, d, [&] { return refresh_ || shut_; });
  // The request is taken and cleared under one lock, so one that arrives during a fetch leads to
  // another fetch. A shut without a request returns false just like a timeout; isShut() tells them
  // apart.
  bool r = refresh_;
  refresh_ = false;
  return r;
}

Mailbox::Event Mailbox::wait(std::chrono::steady_clock::time_point until) {
  std::unique_lock l(mu_);
  cv_.wait_until(l, until,
                 [&] { return !later_.empty() || snap_ || !keys_.empty() || keysEnded_ || shut_; });
  Event e;
  // One event a call, by rank: finished work, then the snapshot, then keys. Closed comes last, so
  // what is already queued is still delivered after the keys end. When the time runs out the kind
  // stays tick.
  if (!later_.empty()) {
    e.kind = Event::later;
    e.fn = std::move(later_.front());
    later_.pop_front();
    roomCv_.notify_all();
  } else if (snap_) {
    e.kind = Event::snap;
    e.s = std::move(snap_);
    // Moving from an optional leaves it engaged; without the reset the next wait would return the
    // emptied snapshot at once.
    snap_.reset();
  } else if (!keys_.empty()) {
    e.kind = Event::key;
    e.k = std::move(keys_.front());
    keys_.pop_front();
    roomCv_.notify_all();
  } else if (keysEnded_ || shut_) {
    e.kind = Event::closed;
  }
  return e;
}

void Mailbox::shut() {
  std::lock_guard l(mu_);
  shut_ = true;
  // Each of the three conditions has waiters that check shut_, so all must be woken.
  cv_.notify_all();
  fetchCv_.notify_all();
  roomCv_.notify_all();
}

bool Mailbox::isShut() const {
  std::lock_guard l(mu_);
  return shut_;
}

// Tasks -----------------------------------------------------------------

void Tasks::run(std::function<void()> f) {
  std::lock_guard l(mu_);
  list_.remove_if([](Task& t) { return t.done->load(); });  // finished ones are joined here
  // Shared by the thread and the list entry. It is set as the thread's last step, so joining a
  // finished task under the lock takes hardly any time.
  auto done = std::make_shared<std::atomic<bool>>(false);
  list_.push_back({std::jthread([f = std::move(f), done] {
                     f();
                     *done = true;
                   }),
                   done});
}

void Tasks::joinAll() {
  // Set before joining, so that work which polls it, such as runCaptured, ends early.
  stopping = true;
  // The threads are joined after the lock is released; a task that calls run() meanwhile would
  // otherwise block the join for good.
  std::list<Task> all;
  {
    std::lock_guard l(mu_);
    all.swap(list_);
  }
  all.clear();  // jthreads join
}

// Running `qv` in the background, ended by its limit or when the dashboard ends.
QvRun runCaptured(const std::string& exe, const std::vector<std::string>& words,
                  std::chrono::milliseconds limit, const std::atomic<bool>& stopping) {
  // One pipe takes both output streams. O_CLOEXEC keeps other children from inheriting its ends,
  // since a stray write end would hold off the end of the output.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {"", base::errno_text(errno)};
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), words.begin(), words.end());
  auto child =
      base::spawn({.argv = argv, .env_set = {"QV_UI=1"}, .stdout_fd = fds[1], .stderr_fd = fds[1]});
  ::close(fds[1]);
  // Our own write end is closed by now, or the read below would not see the end of the output.
  if (!child) {
    ::close(fds[0]);
    return {"", child.error().text()};
  }
  QvRun r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false, timedOut = false;
  char buf[4096];
  for (;;) {
    // Checked at least about every 100 ms, because poll waits no longer than that. The kill goes
    // to the whole process group and so reaches what the verb started in it.
    if (stopping || std::chrono::steady_clock::now() >= deadline) {
      timedOut = !stopping;
      ::kill(-child->pgid, SIGKILL);
      killed = true;
      break;
    }
    struct pollfd p {
      fds[0], POLLIN, 0
    };
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Beyond 16 MiB the output is still read but dropped, so the child does not block on a full
    // pipe.
    if (r.out.size() < (16u << 20)) r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // A status above 128 is reported as a signal: 137 gives "ended by signal 9".
  int status = base::wait_child(child->pid);
  if (timedOut)
    r.failure = "it ran over 120s and was ended";
  else if (killed)
    r.failure = "ended";
  else if (status != 0)
    r.failure = status > 128 ? fmt::format("ended by signal {}", status - 128)
                             : fmt::format("exit status {}", status);
  return r;
}

// App -------------------------------------------------------------------

App::App() {
  env = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  runQv = [this](const std::vector<std::string>& words) {
    return runCaptured(exe, words, 120s, tasks.stopping);
  };
}

App::~App() {
  // Shut first: a task that waits in putLater for room would otherwise never return, and the join
  // would hang.
  box.shut();
  tasks.joinAll();
}

void App::push(std::shared_ptr<View> v) {
  stack.push_back(Page{std::move(v), nullptr});
}

void App::pushPager(std::shared_ptr<Pager> p) {
  stack.push_back(Page{nullptr, std::move(p)});
}

void App::setRoot(std::shared_ptr<View> v) {
  stack.clear();
  push(std::move(v));
}

void App::pop() {
  // The last page stays, because top() needs one.
  if (stack.size() > 1) stack.pop_back();
}

std::vector<Row> App::visibleRows(Page& p) {
  if (!p.v) return {};
  auto rows = p.v->rows(*this);
  if (p.filter.empty()) return rows;
  // The filter ignores ASCII case and sees the cells joined by spaces, so it can match across
  // columns: "main %3" finds the cells "Main" and "%3".
  std::string f = base::ascii_lower(p.filter);
  std::vector<Row> out;
  for (auto& r : rows) {
    std::string joined;
    for (size_t i = 0; i < r.cells.size(); ++i) {
      if (i) joined += ' ';
      joined += r.cells[i];
    }
    if (base::ascii_lower(joined).find(f) != std::string::npos) out.push_back(std::move(r));
  }
  return out;
}

// Looks only at rows the filter lets through; if the id is not among them, cursor and selection
// stay as they are.
void App::cursorTo(const std::string& id) {
  auto rows = visibleRows(top());
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].id == id) {
      top().cursor = static_cast<int>(i);
      top().sel = id;
      return;
    }
}

// The map holds only rows that were folded or unfolded by key; the others take the caller's
// default.
bool App::isOpen(const std::string& id, bool dflt) const {
  auto it = folded.find(id);
  return it == folded.end() ? dflt : !it->second;
}

void App::say(std::string text, bool isBad) {
  flash = std::move(text);
  bad = isBad;
  flashAt = nowMs();
}

void App::confirm(std::string question, std::function<void()> yes) {
  mode = modeConfirm;
  label = std::move(question);
  submit = [yes = std::move(yes)](const std::string&) { yes(); };
}

void App::ask(std::string question, std::function<void(const std::string&)> f) {
  mode = modePrompt;
  label = std::move(question);
  input.clear();
  submit = std::move(f);
}

void App::later(LaterFn f) {
  box.putLater(std::move(f));
}

void App::background(std::function<void()> f) {
  tasks.run(std::move(f));
}

void App::call(std::string method, std::string path, std::optional<nlohmann::json> body,
               std::string success) {
  // A copy of the shared pointer, so the client lives as long as the request.
  auto client = c;
  background([this, client, method = std::move(method), path = std::move(path),
              body = std::move(body), success = std::move(success)] {
    auto st = client->request(method, path, body ? &*body : nullptr);
    std::string err = st ? std::string() : st.error().text();
    // Runs on the main loop. A refresh is asked for only after success; a failure leaves just its
    // message.
    later([err, success](App& a) {
      if (!err.empty()) {
        a.say(err, true);
        return;
      }
      a.say(success, false);
      a.refreshNow();
    });
  });
}

void App::refreshNow() {
  box.askRefresh();
}

}  // namespace qv::ui
