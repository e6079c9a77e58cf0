#include "desktop/workspace/view_mode.h"

#include "base/log.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/share/api.h"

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
  records::Json body = {
      {"session", request.session}, {"client", request.client}, {"ui", request.ui}};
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

}  // namespace desktop::workspace
