#include "qv/route/serve.h"

// GCC 12 mistakes the coroutine frames' own allocator for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/regex_instances.h"
#include "base/spawn.h"

namespace qv::route {

namespace asio = boost::asio;
using asio::awaitable;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

base::Error serveFailure(std::string cause) {
  return base::Error(base::ErrorKind::Unsupported, kServeFailure, base::Error(std::move(cause)));
}

std::string exitText(int status) {
  if (status > 128) return "signal: " + std::string(strsignal(status - 128));
  return "exit status " + std::to_string(status);
}

std::string trim(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  auto a = s.find_first_not_of(space);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

std::string shortDuration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// Copies one connection to the other both ways; each side's end shuts down
// the sending side of the connection written to.
awaitable<void> pipeBoth(std::shared_ptr<tcp::socket> a, std::shared_ptr<tcp::socket> b) {
  using namespace asio::experimental::awaitable_operators;
  auto copy = [](std::shared_ptr<tcp::socket> from,
                 std::shared_ptr<tcp::socket> to) -> awaitable<void> {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      auto [e, n] = co_await from->async_read_some(asio::buffer(buf), use_tuple);
      if (e) break;
      auto [we, w] = co_await asio::async_write(*to, asio::buffer(buf.data(), n), use_tuple);
      if (we) break;
    }
    boost::system::error_code ignored;
    to->shutdown(tcp::socket::shutdown_send, ignored);
  };
  co_await (copy(a, b) && copy(b, a));
  boost::system::error_code ignored;
  a->close(ignored);
  b->close(ignored);
}

awaitable<void> pipe(std::shared_ptr<tcp::socket> conn, tcp::endpoint local,
                     std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  auto out = std::make_shared<tcp::socket>(ex);
  boost::system::error_code ec;
  out->open(local.protocol(), ec);
  if (ec) co_return;
  base::set_cloexec(out->native_handle());
  asio::steady_timer timer(ex, limit);
  auto r = co_await (out->async_connect(local, use_tuple) || timer.async_wait(use_tuple));
  if (r.index() != 0 || std::get<0>(std::get<0>(r))) {
    conn->close(ec);
    co_return;
  }
  co_await pipeBoth(conn, out);
}

}  // namespace

bool isServeFailure(const base::Error& e) {
  return e.is(base::ErrorKind::Unsupported);
}

base::Error runServe(std::stop_token stop, const Tailnet& t, const std::string& to,
                     const std::function<void(const std::string&)>& out, const ServeOptions& how) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return serveFailure(base::errno_text(errno));
  // The share ends this process by killing its group, which the child does not
  // share: the kernel ends it with us, rather than let it serve on for nobody.
  auto child = base::spawn({.argv = {t.bin, "serve", "--https=443", "http://" + to},
                            .stdout_fd = fds[1],
                            .stderr_fd = fds[1],
                            .die_with_parent = true});
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    return serveFailure(child.error().text());
  }
  int pid = child->pid;

  std::mutex mu;
  std::condition_variable cv;
  bool found = false, eof = false, quit = false;
  std::string last;
  const std::regex address(R"(https://[A-Za-z0-9.-]+(?::[0-9]+)?)");
  std::thread reader([&] {
    std::string pending;
    char buf[4096];
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (quit) break;
      }
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, size_t(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos || pending.size() > 64 * 1024) {
        std::string line = pending.substr(0, nl == std::string::npos ? pending.size() : nl);
        pending.erase(0, nl == std::string::npos ? pending.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out(line);
        std::lock_guard lock(mu);
        if (!trim(line).empty()) last = trim(line);
        std::smatch m;
        if (!found && std::regex_search(line, m, address) && !t.dnsName.empty() &&
            m.str().find(t.dnsName) != std::string::npos) {
          std::string url = m.str();
          if (url.ends_with("/")) url.pop_back();
          out("tailscale url: " + url);
          found = true;
          cv.notify_all();
        }
      }
    }
    std::lock_guard lock(mu);
    eof = true;
    cv.notify_all();
  });
  std::stop_callback onStop(stop, [&] {
    std::lock_guard lock(mu);
    cv.notify_all();
  });

  auto kill = [&] {
    if (pid > 1) ::kill(-pid, SIGKILL);
  };
  // Waits for the child and then for its output, at most the drain time.
  auto finish = [&]() -> int {
    int status = base::wait_child(pid);
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, how.drain, [&] { return eof; })) quit = true;
    lock.unlock();
    reader.join();
    ::close(fds[0]);
    return status;
  };

  std::unique_lock lock(mu);
  bool ready =
      cv.wait_for(lock, how.noAddress, [&] { return found || eof || stop.stop_requested(); });
  if (stop.stop_requested()) {
    lock.unlock();
    kill();
    finish();
    return base::Error("stopped");
  }
  if (found) {
    cv.wait(lock, [&] { return eof || stop.stop_requested(); });
    lock.unlock();
    if (stop.stop_requested()) {
      kill();
      finish();
      return base::Error("stopped");
    }
    int status = finish();
    return base::Error("tailscale serve: " + exitText(status));
  }
  lock.unlock();
  if (!ready) {
    kill();
    finish();
    return serveFailure("no address after " + shortDuration(how.noAddress));
  }
  int status = finish();
  std::string cause;
  {
    std::lock_guard l(mu);
    cause = last;
  }
  return serveFailure(cause.empty() ? exitText(status) : cause);
}

base::Error forward(std::stop_token stop, const std::string& ip, const std::string& to,
                    const std::function<void(const std::string&)>& out, const ServeOptions& how) {
  auto colon = to.rfind(':');
  if (colon == std::string::npos) return base::Error("address " + to + ": missing port in address");
  boost::system::error_code ec;
  std::string host = to.substr(0, colon);
  if (host.starts_with("[")) host = host.substr(1, host.size() - 2);
  auto localAddress = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) return base::Error("address " + to + ": " + ec.message());
  unsigned short port = static_cast<unsigned short>(std::atoi(to.c_str() + colon + 1));
  tcp::endpoint local(localAddress, port);
  auto tailAddress = asio::ip::make_address(ip, ec);
  if (ec) return base::Error("could not listen on " + ip + ": " + ec.message());

  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  auto listen = [&](unsigned short p) {
    boost::system::error_code e;
    acceptor.close(e);
    tcp::endpoint ep(tailAddress, p);
    acceptor.open(ep.protocol(), e);
    if (!e) base::set_cloexec(acceptor.native_handle());
    if (!e) acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) acceptor.bind(ep, e);
    if (!e) acceptor.listen(asio::socket_base::max_listen_connections, e);
    return e;
  };
  if (listen(port) && (ec = listen(0)))
    return base::Error("could not listen on " + ip + ": " + ec.message());
  auto bound = acceptor.local_endpoint();
  std::string hostText = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                                 : bound.address().to_string();
  out("tailscale url: http://" + hostText + ":" + std::to_string(bound.port()));

  std::stop_callback onStop(stop, [&] {
    asio::post(io, [&] {
      boost::system::error_code e;
      acceptor.close(e);
    });
  });
  base::Error result("stopped");
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        for (;;) {
          auto [e, sock] = co_await acceptor.async_accept(use_tuple);
          if (e) {
            if (!stop.stop_requested()) result = base::Error(e.message());
            break;
          }
          base::set_cloexec(sock.native_handle());
          asio::co_spawn(io,
                         pipe(std::make_shared<tcp::socket>(std::move(sock)), local, how.dialLocal),
                         asio::detached);
        }
        io.stop();
      },
      asio::detached);
  io.run();
  return result;
}

base::Error RunTailscale(std::stop_token stop, const std::string& to,
                         const std::function<void(const std::string&)>& out,
                         const ServeOptions& how) {
  Tailnet t = Detect();
  if (!t.joined) return base::Error("this machine is not on a tailnet (tailscale up)");
  if (t.https && !t.bin.empty()) {
    base::Error e = runServe(stop, t, to, out, how);
    if (stop.stop_requested()) return base::Error("stopped");
    if (!isServeFailure(e)) return e;
    out("tailscale serve gave no address (" + std::string(kServeFailure) + "); serving on " + t.ip +
        " directly");
  }
  return forward(stop, t.ip, to, out, how);
}

}  // namespace qv::route
