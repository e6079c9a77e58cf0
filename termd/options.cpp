#include "termd/options.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>

namespace termd {

namespace {

base::Result<int> number(const std::string& flag, const std::string& text, int max) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > max)
    return base::fail(fmt::format("{} takes a number from 0 to {}, not \"{}\"", flag, max, text));
  return value;
}

}  // namespace

std::string usage() {
  return "usage: ttyd [options] <command> [<argument>...]\n"
         "\n"
         "  -i, --interface <addr>    loopback address to listen on (default: 127.0.0.1)\n"
         "  -p, --port <n>            port to listen on, 0 for any (default: 7681)\n"
         "      --listen-fd <n>       serve on this inherited listening socket (on a\n"
         "                            loopback address) instead of binding a port\n"
         "  -W, --writable            let clients type into the terminal\n"
         "  -O, --check-origin        refuse websockets whose Origin is not this server\n"
         "  -P, --ping-interval <s>   seconds between websocket pings, 0 for none (default: 10)\n"
         "  -a, --url-arg             append the arg values of the socket's address to the "
         "command\n"
         "  -h, --help                print this and exit\n"
         "\n"
         "The environment variable QUORVEL_TTYD_SECRET must hold the secret that every\n"
         "request to /token and /ws carries in the header X-Quorvel-Ttyd-Secret.\n";
}

base::Result<std::string> loopback_address(const std::string& value) {
  if (value == "localhost" || value == "lo") return std::string("127.0.0.1");
  std::string text = value;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) == 127) return text;
  } else {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6))
      return std::string("::1");
  }
  return base::fail(fmt::format(
      "the interface must be a loopback address (127.0.0.1, ::1 or localhost), not \"{}\": "
      "this server gives a shell to whoever reaches it",
      value));
}

base::Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  size_t i = 0;
  auto value = [&](const std::string& flag) -> base::Result<std::string> {
    if (i + 1 >= args.size()) return base::fail(flag + " needs a value");
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "-i" || a == "--interface") {
      auto v = value(a);
      if (!v) return base::fail(v.error());
      auto addr = loopback_address(*v);
      if (!addr) return base::fail(addr.error());
      o.interface = *addr;
    } else if (a == "-p" || a == "--port") {
      auto v = value(a);
      if (!v) return base::fail(v.error());
      auto n = number(a, *v, 65535);
      if (!n) return base::fail(n.error());
      o.port = *n;
    } else if (a == "--listen-fd") {
      auto v = value(a);
      if (!v) return base::fail(v.error());
      auto n = number(a, *v, 1 << 20);
      if (!n) return base::fail(n.error());
      o.listen_fd = *n;
    } else if (a == "-P" || a == "--ping-interval") {
      auto v = value(a);
      if (!v) return base::fail(v.error());
      auto n = number(a, *v, 86400);
      if (!n) return base::fail(n.error());
      o.ping_interval = *n;
    } else if (a == "-W" || a == "--writable") {
      o.writable = true;
    } else if (a == "-O" || a == "--check-origin") {
      o.check_origin = true;
    } else if (a == "-a" || a == "--url-arg") {
      o.url_arg = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
      return o;
    } else {
      return base::fail(fmt::format("unknown option {}", a));
    }
  }
  o.command.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())),
                   args.end());
  if (o.command.empty()) return base::fail("no command to run");
  return o;
}

}  // namespace termd
