#include "qv/cli/join.h"

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <qrencode.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/fs.h"
#include "qv/cli/out.h"
#include "qv/home/home.h"
#include "qv/wordmark/wordmark.h"

namespace qv::cli {

namespace {

// As a URL query component: unreserved characters stay, space becomes "+",
// every other byte %XX.
std::string queryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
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

std::string dim(const std::string& s) { return std::string(kDim) + s + kReset; }

std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string localLine(const state::Agent& a) { return "  " + dim("local") + "  http://127.0.0.1:" + std::to_string(a.port); }
std::string tokenLine(const state::Agent& a) { return "  " + dim("token") + "  " + a.token; }
std::string linkLine(const state::Agent& a, const std::string& note) {
  return "  " + dim("link") + "   " + a.link + " " + dim(note);
}

}  // namespace

std::string shareLink(const state::Agent& share) {
  if (share.url.empty()) return {};
  return share.url + "/?k=" + queryEscape(share.token);
}

std::string joinAddress(const std::string& link) {
  const char* direct = std::getenv("QUORVEL_QR_DIRECT");
  if (direct && *direct) return link;
  return std::string(kDefaultControl) + "/j#" + link;
}

std::string qr(const std::string& text) {
  if (text.empty()) return {};
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), QRcode_free);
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
    out += "\033[47m\033[30m";
    for (int c = 0; c < n + 4; ++c) {
      bool up = dark(r, c), down = r + 1 < n + 4 && dark(r + 1, c);
      out += up && down ? "\u2588" : up ? "\u2580" : down ? "\u2584" : " ";
    }
    out += "\033[0m\n";
  }
  return out;
}

std::vector<std::string> qrBlock(const std::string& link) {
  std::string code = qr(joinAddress(link));
  while (!code.empty() && code.back() == '\n') code.pop_back();
  std::vector<std::string> lines;
  size_t from = 0;
  for (;;) {
    auto nl = code.find('\n', from);
    lines.push_back("  " + code.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return lines;
}

std::string deviceCodeScreen(const std::string& uri, const std::string& complete, const std::string& code) {
  std::string out = fmt::format("\n  {}open this and approve the code:{}\n  {}{}{}\n\n  {}code{}  {}{}{}\n\n", kDim, kReset,
                                kCyan, uri, kReset, kDim, kReset, kBold, code, kReset);
  std::string drawn = qr(complete.empty() ? uri : complete);
  while (!drawn.empty() && drawn.back() == '\n') drawn.pop_back();
  size_t from = 0;
  for (;;) {
    auto nl = drawn.find('\n', from);
    out += "  " + drawn.substr(from, nl == std::string::npos ? std::string::npos : nl - from) + "\n";
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  out += fmt::format("{}  waiting\u2026{}\r", kDim, kReset);
  return out;
}

std::vector<std::string> guide() {
  // Commands at columns 3 and 37, what they do at 14 and 48.
  auto pair = [](const std::string& cmd, const std::string& what) { return dim(cmd) + std::string(11 - cmd.size(), ' ') + what; };
  auto two = [&](const std::string& c1, const std::string& t1, const std::string& c2, const std::string& t2) {
    return "  " + pair(c1, pad(t1, 23)) + pair(c2, t2);
  };
  return {
      two("qv", "this screen again", "qv ls", "sessions, enter attaches"),
      two("qv attach", "this terminal joins", "qv url", "the link and its QR"),
      "  " + pair("qv exit", "stop sharing"),
  };
}

std::string viaLine() {
  auto text = base::read_file(base::join(home::Dir(), "route.json"));
  if (!text) return {};
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("mode") || !j["mode"].is_string()) return {};
  auto mode = j["mode"].get<std::string>();
  if (mode == "relay") return "  " + dim("via") + "    your relay";
  if (mode == "tailscale")
    return fmt::format("  {}via{}    Tailscale {}\u2014 only devices on this tailnet can open it{}", kDim, kReset, kDim,
                       kReset);
  return {};
}

std::string renderJoin(const state::Agent& a, const std::string& warning, const std::vector<std::string>& logoLines) {
  std::vector<std::string> l;
  l.push_back("");
  if (!logoLines.empty()) {
    for (auto& line : logoLines) l.push_back(line);
    l.push_back("  " + dim("tunnel \u00b7 session") + " " + kCyan + a.session + kReset);
  } else {
    l.push_back(std::string("  ") + kBold + "quorvel" + kReset + " " + dim("\u00b7") + " session " + kCyan + a.session +
                kReset);
  }
  l.push_back("");
  if (a.url.empty()) {
    l.push_back(std::string("  ") + kYellow + "no tunnel" + kReset + " " + dim("\u2014 reachable on this machine only"));
    l.push_back(localLine(a));
    l.push_back(tokenLine(a));
    l.push_back("");
  } else if (!warning.empty()) {
    l.push_back(std::string("  ") + kYellow + warning + kReset);
    if (!a.link.empty()) l.push_back(linkLine(a, "(follows the new address once it is up)"));
    l.push_back(localLine(a));
    l.push_back(tokenLine(a));
    l.push_back("");
  } else {
    l.push_back(tokenLine(a));
    if (auto via = viaLine(); !via.empty()) l.push_back(via);
    if (!a.link.empty()) l.push_back(linkLine(a, "(stays the same)"));
    l.push_back("");
    l.push_back("  " + dim("scan, or open this once:"));
    l.push_back("  " + std::string(kCyan) + joinAddress(shareLink(a)) + kReset);
    l.push_back("");
    for (auto& q : qrBlock(shareLink(a))) l.push_back(q);
    l.push_back("");
  }
  for (auto& g : guide()) l.push_back(g);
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
  return wordmark::Lines();
}

std::string tunnelHeader(const state::Agent& a, const std::string& warning) {
  if (!warning.empty()) return std::string("\n  ") + kYellow + warning + kReset + "\n";
  if (a.url.empty()) return {};
  return "\n  " + dim("tunnel") + " " + a.url + "\n";
}

}  // namespace qv::cli
