#include "qv/cli/share/join.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/qr/qrencode_loader.h"
#include "qv/account/account.h"
#include "qv/cli/out.h"
#include "qv/home/home.h"
#include "qv/route/route.h"
#include "qv/wordmark/wordmark.h"

namespace qv::cli {

namespace {

// As a URL query component: unreserved characters stay, space becomes "+",
// every other byte %XX.
std::string queryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string dim(const Palette& c, const std::string& s) {
  return c.dim + s + c.reset;
}

std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string localLine(const state::Agent& a, const Palette& c) {
  return "  " + dim(c, "local") + "  http://127.0.0.1:" + std::to_string(a.port);
}
std::string tokenLine(const state::Agent& a, const Palette& c) {
  return "  " + dim(c, "token") + "  " + a.token;
}
std::string linkLine(const state::Agent& a, const std::string& note, const Palette& c) {
  return "  " + dim(c, "link") + "   " + a.link + " " + dim(c, note);
}

}  // namespace

std::string shareLink(const state::Agent& share) {
  if (share.url.empty()) return {};
  return share.url + "/?k=" + queryEscape(share.token);
}

std::string joinAddress(const std::string& link) {
  const char* direct = std::getenv("QUORVEL_QR_DIRECT");
  if ((direct && *direct) || account::ControlIsDefault()) return link;
  std::string control = account::Control();
  while (control.ends_with('/')) control.pop_back();
  return control + "/j#" + link;
}

std::string qr(const std::string& text, const Palette& c) {
  const auto* lib = base::qrencode::api();
  if (text.empty() || !lib) return {};
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      lib->encode_string(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), lib->free);
  if (!code) return {};
  const int n = code->width;
  // The matrix inside two light modules on every side.
  auto dark = [&](int r, int c) {
    r -= 2;
    c -= 2;
    if (r < 0 || c < 0 || r >= n || c >= n) return false;
    return (code->data[r * n + c] & 1) != 0;
  };
  std::string out;
  for (int r = 0; r < n + 4; r += 2) {
    out += c.paper;
    for (int c = 0; c < n + 4; ++c) {
      bool up = dark(r, c), down = r + 1 < n + 4 && dark(r + 1, c);
      out += up && down ? "\u2588" : up ? "\u2580" : down ? "\u2584" : " ";
    }
    out += c.reset;
    out += '\n';
  }
  return out;
}

std::vector<std::string> qrBlock(const std::string& link, const Palette& c) {
  std::string code = qr(joinAddress(link), c);
  while (!code.empty() && code.back() == '\n') code.pop_back();
  std::vector<std::string> lines;
  size_t from = 0;
  for (;;) {
    auto nl = code.find('\n', from);
    lines.push_back("  " +
                    code.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return lines;
}

std::string deviceCodeScreen(const std::string& uri, const std::string& complete,
                             const std::string& code, const Palette& c, bool progress) {
  std::string out =
      fmt::format("\n  {}open this and approve the code:{}\n  {}{}{}\n\n  {}code{}  {}{}{}\n\n",
                  c.dim, c.reset, c.cyan, uri, c.reset, c.dim, c.reset, c.bold, code, c.reset);
  std::string drawn = qr(complete.empty() ? uri : complete, c);
  while (!drawn.empty() && drawn.back() == '\n') drawn.pop_back();
  size_t from = 0;
  for (;;) {
    auto nl = drawn.find('\n', from);
    out +=
        "  " + drawn.substr(from, nl == std::string::npos ? std::string::npos : nl - from) + "\n";
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  if (progress) out += fmt::format("{}  waiting\u2026{}\r", c.dim, c.reset);
  return out;
}

std::vector<std::string> guide(const Palette& c) {
  // Commands at columns 3 and 37, what they do at 14 and 48.
  auto pair = [&](const std::string& cmd, const std::string& what) {
    return dim(c, cmd) + std::string(11 - cmd.size(), ' ') + what;
  };
  auto two = [&](const std::string& c1, const std::string& t1, const std::string& c2,
                 const std::string& t2) { return "  " + pair(c1, pad(t1, 23)) + pair(c2, t2); };
  return {
      two("qv", "this screen again", "qv ls", "sessions, enter attaches"),
      two("qv attach", "this terminal joins", "qv url", "the link and its QR"),
      "  " + pair("qv exit", "stop sharing"),
  };
}

std::string viaLine(const Palette& c) {
  std::string mode = route::Effective(home::Dir()).mode;
  if (mode == "relay") return "  " + dim(c, "via") + "    your relay";
  if (mode == "tailscale")
    return fmt::format("  {}via{}    Tailscale {}\u2014 only devices on this tailnet can open it{}",
                       c.dim, c.reset, c.dim, c.reset);
  return {};
}

std::string renderJoin(const state::Agent& a, const std::string& warning,
                       const std::vector<std::string>& logoLines, const Palette& c) {
  std::vector<std::string> l;
  l.push_back("");
  if (!logoLines.empty()) {
    for (auto& line : logoLines) l.push_back(line);
    // A share without a tunnel is not called one: the body says "no tunnel".
    const char* reach = a.url.empty() ? "session" : "tunnel \u00b7 session";
    l.push_back("  " + dim(c, reach) + " " + c.cyan + a.session + c.reset);
  } else {
    l.push_back(std::string("  ") + c.bold + "quorvel" + c.reset + " " + dim(c, "\u00b7") +
                " session " + c.cyan + a.session + c.reset);
  }
  l.push_back("");
  if (a.url.empty()) {
    l.push_back(std::string("  ") + c.yellow + "no tunnel" + c.reset + " " +
                dim(c, "\u2014 reachable on this machine only"));
    l.push_back(localLine(a, c));
    l.push_back(tokenLine(a, c));
    l.push_back("");
  } else if (!warning.empty()) {
    l.push_back(std::string("  ") + c.yellow + warning + c.reset);
    if (!a.link.empty()) l.push_back(linkLine(a, "(follows the new address once it is up)", c));
    l.push_back(localLine(a, c));
    l.push_back(tokenLine(a, c));
    l.push_back("");
  } else {
    l.push_back(tokenLine(a, c));
    if (auto via = viaLine(c); !via.empty()) l.push_back(via);
    if (!a.link.empty()) l.push_back(linkLine(a, "(stays the same)", c));
    l.push_back("");
    l.push_back("  " + dim(c, "scan, or open this once:"));
    l.push_back("  " + std::string(c.cyan) + joinAddress(shareLink(a)) + c.reset);
    l.push_back("");
    for (auto& q : qrBlock(shareLink(a), c)) l.push_back(q);
    l.push_back("");
  }
  for (auto& g : guide(c)) l.push_back(g);
  l.push_back("");
  std::string out;
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) out += '\n';
    out += l[i];
  }
  return out;
}

std::vector<std::string> logo() {
  if (!::isatty(STDOUT_FILENO)) return {};
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 60) return {};
  return wordmark::Lines(colourOn(stdout));
}

std::string tunnelHeader(const state::Agent& a, const std::string& warning, const Palette& c) {
  if (!warning.empty()) return std::string("\n  ") + c.yellow + warning + c.reset + "\n";
  if (a.url.empty()) return {};
  return "\n  " + dim(c, "tunnel") + " " + a.url + "\n";
}

}  // namespace qv::cli
