#include "desktop/workspace/view_mode.h"

#include "base/log.h"
#include "base/record.h"
#include "base/wire/windows.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/share/api.h"
#include "desktop/workspace/mux_rows.h"

namespace desktop::workspace {

namespace {

// Lets the lock go once the answer is in, or when the task ends first.
struct SendingHeld {
  core::AsyncMutex* lock;
  explicit SendingHeld(core::AsyncMutex* held) : lock(held) {}
  SendingHeld(const SendingHeld&) = delete;
  SendingHeld& operator=(const SendingHeld&) = delete;
  ~SendingHeld() { release(); }
  void release() {
    if (lock) lock->unlock();
    lock = nullptr;
  }
};

}  // namespace

boost::asio::awaitable<int> view_mode_task(terminal::Connector connector, ViewModeRequest request) {
  auto open = connector(false);
  auto client = co_await std::move(open);
  // A machine that cannot be reached is not told.
  if (!client) co_return 0;
  int sent = 0;
  records::Json body = base::records::write<records::Json>(
      base::wire::ViewAsk{request.session, request.client, request.ui});
  while (sent < request.attempts) {
    if (request.sending) {
      auto locking = request.sending->lock();
      co_await std::move(locking);
    }
    SendingHeld held{request.sending.get()};
    // A newer toggle of this session speaks for the window now.
    if (request.generation && request.generation->load() != request.mine) co_return sent;
    core::HttpRequest r = core::json_request(*client, "POST", "/api/view", body);
    core::HttpClient http = core::http_client();
    auto op = http.send(std::move(r));
    ++sent;
    base::Result<core::HttpResponse> answer = co_await std::move(op);
    held.release();
    // 409: the share has no view of the session yet; asked again shortly.
    bool again = answer && answer->status == 409;
    if (!again) {
      base::Status st =
          answer ? core::check_api_status(*answer) : base::Status(std::unexpected(answer.error()));
      if (!st)
        base::log::debug("quorvel_terminal::workspace", "UI mode on {} there: {}", request.session,
                         st.error().text());
      co_return sent;
    }
    auto pause = core::sleep_for(request.wait);
    co_await std::move(pause);
  }
  co_return sent;
}

std::vector<std::string> view_mode_command(const std::string& view, bool ui) {
  // The options UI mode sets; the title tells the view of each new layout
  // as tmux draws it.
  static constexpr std::pair<const char*, const char*> kOptions[] = {
      {"status", "off"},
      {"mouse", "on"},
      {"set-titles", "on"},
      {"set-titles-string", kLayoutTitle}};
  // One argument each: the view's name is never split or matched loosely.
  std::string t = "=" + view + ":";
  std::vector<std::string> out;
  for (const auto& [option, value] : kOptions) {
    if (!out.empty()) out.push_back(";");
    if (ui)
      out.insert(out.end(), {"set-option", "-t", t, option, value});
    else
      out.insert(out.end(), {"set-option", "-u", "-t", t, option});
  }
  return out;
}

boost::asio::awaitable<std::vector<std::string>> local_view_mode_task(core::MuxTarget mux,
                                                                      LocalViewMode request) {
  std::vector<std::string> done, left = std::move(request.views);
  for (int round = 0; round < request.attempts && !left.empty(); ++round) {
    if (round > 0) {
      auto pause = core::sleep_for(request.wait);
      co_await std::move(pause);
    }
    std::vector<std::string> failed;
    for (auto& view : left) {
      // A newer toggle speaks for the window now.
      if (request.generation && request.generation->load() != request.mine) co_return done;
      auto op = core::run_mux_command(mux, view_mode_command(view, request.ui));
      if (co_await std::move(op))
        done.push_back(std::move(view));
      else
        failed.push_back(std::move(view));
    }
    left = std::move(failed);
  }
  for (const auto& view : left)
    base::log::debug("quorvel_terminal::workspace", "UI mode on {}: not taken", view);
  co_return done;
}

namespace {

std::vector<std::string> view_ui_options_ask(const std::string& view) {
  return {"display-message", "-p", "-t", "=" + view + ":",
          "#{status} #{mouse} #{set-titles} #{set-titles-string}"};
}

// What the ask prints of a view in UI mode.
std::string ui_options_shown() {
  return std::string("off 1 1 ") + kLayoutTitle;
}

// `now` is what the ask printed.
boost::asio::awaitable<bool> put_view_ui_options_back(core::MuxTarget mux, std::string view,
                                                      std::string now, ViewGeneration generation,
                                                      uint64_t mine) {
  // A flag option shows as 1 or 0.
  while (!now.empty() && now.back() == '\n') now.pop_back();
  if (now == ui_options_shown()) co_return false;
  if (generation && generation->load() != mine) co_return false;
  auto setting = core::run_mux_command(mux, view_mode_command(view, true));
  if (!co_await std::move(setting)) co_return false;
  base::log::info("quorvel_terminal::workspace",
                  "UI mode put back on {} (status off, mouse on, the layout title)", view);
  co_return true;
}

}  // namespace

boost::asio::awaitable<bool> keep_view_ui_options(core::MuxTarget mux, std::string view,
                                                  ViewGeneration generation, uint64_t mine) {
  auto asking = core::run_mux_command(mux, view_ui_options_ask(view));
  auto now = co_await std::move(asking);
  if (!now) co_return false;
  auto put = put_view_ui_options_back(std::move(mux), std::move(view), std::move(*now),
                                      std::move(generation), mine);
  co_return co_await std::move(put);
}

boost::asio::awaitable<base::Result<std::string>> keep_view_ui_options_then(
    core::MuxTarget mux, std::string view, ViewGeneration generation, uint64_t mine,
    std::vector<std::string> then) {
  std::vector<std::string> both = view_ui_options_ask(view);
  both.push_back(";");
  both.insert(both.end(), then.begin(), then.end());
  auto asking = core::run_mux_command(mux, std::move(both));
  auto got = co_await std::move(asking);
  if (got) {
    size_t end = got->find('\n');
    std::string line = got->substr(0, end);
    auto put = put_view_ui_options_back(mux, view, std::move(line), generation, mine);
    if (!co_await std::move(put)) co_return end == std::string::npos ? "" : got->substr(end + 1);
  } else {
    // One of them failed: each is asked on its own.
    auto keep = keep_view_ui_options(mux, view, generation, mine);
    co_await std::move(keep);
  }
  auto op = core::run_mux_command(std::move(mux), std::move(then));
  co_return co_await std::move(op);
}

}  // namespace desktop::workspace
