/*
 * Lists and changes the settings of qv set: how long uploads are kept, and the two halves of the
 * relay, its address and its token. setCommand splits the arguments into key, value and --reset,
 * takes the value from standard input when it is "-", and hands over to one setter per kind of
 * key. A relay change is merged with the stored other half first; a complete pair is offered to
 * the running share, and goes to the files when the share does not take it. Failures leave through
 * fail or Exit, so code after them relies on their not returning.
 */
#include "qv/cli/machine/set.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/record.h"
#include "base/runes.h"
#include "base/wire/route.h"
#include "qv/cli/client.h"
#include "qv/cli/help.h"
#include "qv/cli/out.h"
#include "qv/cli/reach/relay.h"
#include "qv/cli/running.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/relay/config.h"
#include "qv/relay/relay.h"
#include "qv/route/route.h"
#include "qv/state/state.h"
#include "qv/upload/upload.h"

namespace qv::cli {

using base::runes::printable;

namespace {

constexpr int kMaxKeepDays = 3650;
// 65536 bytes, counted before trimming, so white space around the value uses it up too.
constexpr size_t kMaxInput = 64 << 10;

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// The help goes to standard output even though the exit code is 1; the tests compare it there.
[[noreturn]] void helpAndFail() {
  out(*verbHelp("set"));
  throw Exit{1};
}

// The text may quote a file or an address, so it passes through printable before it reaches the
// terminal.
[[noreturn]] void failRed(const std::string& text) {
  const Palette& e = colours(stderr);
  fail("  {}{}{}", e.red, printable(text), e.reset);
}

// The value after "-": standard input, trimmed, refused when it does not fit
// rather than cut.
std::string readInput() {
  std::string in;
  char buf[8192];
  // Reading stops at end of input or once the limit is passed. As the size is tested before each
  // read of up to 8192 bytes, `in` never exceeds 65536 + 8192 bytes, and one byte too many is
  // enough for the refusal below.
  while (in.size() <= kMaxInput) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data came; that is no error, so it is tried
      // again.
      if (errno == EINTR) continue;
      const Palette& e = colours(stderr);
      fail("  {}could not read the value from standard input{}", e.red, e.reset);
    }
    in.append(buf, static_cast<size_t>(n));
  }
  const Palette& e = colours(stderr);
  if (in.size() > kMaxInput)
    fail("  {}the value on standard input is longer than 64 KiB{}", e.red, e.reset);
  std::string v(base::runes::trim(in));
  if (v.empty()) fail("  {}nothing came in on standard input{}", e.red, e.reset);
  return v;
}

// A relay file that cannot be read ends the command. Since setRelayField also starts here, such a
// file is reported and not written over.
relay::Config readRelay(const std::string& home) {
  auto r = relay::ReadRaw(home);
  if (!r) failRed(r.error().text());
  return *r;
}

void printSetting(const std::string& name, const std::string& value) {
  const Palette& c = colours(stdout);
  if (value.empty())
    out(fmt::format("  {}{:<13}{} {}\u2014{}\n", c.dim, name, c.reset, c.dim, c.reset));
  else
    out(fmt::format("  {}{:<13}{} {}\n", c.dim, name, c.reset, printable(value)));
}

int settings() {
  const std::optional<state::Agent> share = shareIfAny();
  const std::string home = home::Dir();
  // Read before the first line is printed, so that a broken relay file leaves standard output
  // empty.
  relay::Config r = readRelay(home);
  printSetting("uploads-keep", keepWord(upload::LoadKeep(upload::KeepFile(home))));
  printSetting("relay-url", r.server);
  printSetting("relay-token", mask(r.token));
  const base::wire::RouteState s = readRoute(routeNow(share));
  const std::string &mode = s.mode, &chosen = s.chosen;
  std::string way = describeMode(mode, tailnetOf(s.tailnet));
  if (mode == "relay" && !r.server.empty()) way += ", " + r.server;
  // The two tests differ when exactly one half is set. That matters only if the relay is the
  // chosen route or none is chosen; with another route the missing half changes nothing.
  if (r.server.empty() != r.token.empty() && (chosen.empty() || chosen == "relay"))
    way += " \u2014 the relay needs both halves";
  if (runningWithoutTunnel(share)) way = noTunnelWay(way);
  const Palette& c = colours(stdout);
  out(fmt::format("  {}via{}          {}\n", c.dim, c.reset, printable(way)));
  if (!s.note.empty()) out(fmt::format("  {}{}{}\n", c.yellow, printable(s.note), c.reset));
  return 0;
}

// Changes one half and keeps the other. With both halves present the running share is asked first;
// otherwise, or when it does not take them, the pair is saved for the next start.
int setRelayField(const std::string& key, const std::string& value, bool reset) {
  const std::optional<state::Agent> share = shareIfAny();
  const std::string home = home::Dir();
  relay::Config r = readRelay(home);
  // A reference into `r`, so the assignment below updates the pair that `both`, the request and
  // the save all use.
  std::string& half = key == "relay-url" ? r.server : r.token;
  half = reset ? std::string() : value;
  const std::string shown = reset || value.empty() ? "\u2014"
                            : key == "relay-token" ? mask(value)
                                                   : printable(value);
  const bool both = !r.server.empty() && !r.token.empty();
  if (both) {
    if (share) {
      nlohmann::json body =
          base::records::write<nlohmann::json>(base::wire::RelayAsk{r.server, r.token});
      // Once the share has accepted the pair, this process writes no files itself and returns
      // here.
      if (apiJSON(*share, base::wire::routes::relay_set, &body).ok) {
        out(fmt::format("  {} = {}\n", key, shown));
        out(fmt::format(
            "  this machine is reached through {} now; the share reconnects in a moment\n",
            printable(r.server)));
        return 0;
      }
    }
  }
  if (auto saved = relay::SaveRaw(home, r.server, r.token); !saved) failRed(saved.error().text());
  // A complete pair also selects the relay as the route, even if another was chosen. The pair is
  // saved first, so a failure here leaves it stored with the route unchanged.
  if (both)
    if (auto routed = route::Save(home, "relay"); !routed) failRed(routed.error().text());
  out(fmt::format("  {} = {}\n", key, shown));
  // Read again after the saves, so the messages below describe the route as it now stands.
  const base::wire::RouteState s = readRoute(localRoute());
  const std::string& chosen = s.chosen;
  const std::string way = printable(describeMode(s.mode, tailnetOf(s.tailnet)));
  const Palette& c = colours(stdout);
  if (r.server.empty() != r.token.empty()) {
    if (chosen.empty() || chosen == "relay")
      out(fmt::format("  {}still {} until {} is set{}\n", c.dim, way,
                      r.server.empty() ? "relay-url" : "relay-token", c.reset));
    else
      out(fmt::format("  {}still {} (qv route){}\n", c.dim, way, c.reset));
    return 0;
  }
  // One half alone has returned above, so here both are empty: the relay was cleared.
  if (!both) {
    out(fmt::format("  {}{} from the next start{}\n", c.dim, way, c.reset));
    return 0;
  }
  // The check comes after saving and decides only the wording; a relay that does not answer still
  // counts as set, with exit code 0.
  if (auto checked = relay::Check(r.server, r.token); !checked) {
    out(fmt::format("  {}saved, but the relay did not answer: {}{}\n", c.dim,
                    printable(checked.error().text()), c.reset));
    out(fmt::format("  {}it will be used from the next start (qv restart){}\n", c.dim, c.reset));
  } else {
    out(fmt::format("  {}the relay answered; it is used from the next start (qv restart){}\n",
                    c.dim, c.reset));
  }
  return 0;
}

// --reset and "forever" both store 0, so the file remains with a zero instead of being removed.
int setUploadsKeep(const std::string& value, bool reset) {
  const int days = reset ? 0 : parseKeepDays(value);
  if (days < 0) {
    const Palette& e = colours(stderr);
    fail("  {}uploads-keep is a number of days (1 to {}) or forever{}", e.red, kMaxKeepDays,
         e.reset);
  }
  if (auto s = upload::SaveKeep(upload::KeepFile(home::Dir()), days); !s) failRed(s.error().text());
  const Palette& c = colours(stdout);
  if (days > 0)
    out(fmt::format("  {}uploads-keep{} {} \u2014 older day folders go at the next upload\n", c.dim,
                    c.reset, keepWord(days)));
  else
    out(fmt::format("  {}uploads-keep{} forever \u2014 uploads stay until they are removed\n",
                    c.dim, c.reset));
  return 0;
}

}  // namespace

std::string keepWord(int days) {
  if (days <= 0) return "forever";
  if (days == 1) return "1 day";
  return std::to_string(days) + " days";
}

// The bullets before the tail are always eight, so the length of a long secret does not show:
// "0123456789abcdef" ends in "cdef" after them.
std::string mask(const std::string& text) {
  std::string out;
  if (text.size() > 4)
    return "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022" +
           printable(text.substr(text.size() - 4));
  for (size_t i = 0; i < text.size(); ++i) out += "\u2022";
  return out;
}

// The "d" goes before " days", and both may go: "7 daysd" becomes "7 days", then "7". "1 day"
// matches neither ending and is refused because the parse stops at the space.
int parseKeepDays(const std::string& value) {
  if (value == "forever") return 0;
  std::string v = value;
  if (v.ends_with('d')) v.pop_back();
  if (v.size() >= 5 && v.ends_with(" days")) v.resize(v.size() - 5);
  int days = -1;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), days);
  // An overflowing number such as 99999999999 fails through `ec`, and "7.5" through the leftover
  // text. "-1" does parse, which is why the range is tested next.
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return -1;
  return days >= 0 && days <= kMaxKeepDays ? days : -1;
}

int setCommand(const Args& args) {
  auto at = std::find(args.begin(), args.end(), "set");
  // Words up to and including "set" are dropped, while --reset counts wherever it stands in the
  // arguments.
  Args rest(at == args.end() ? args.end() : at + 1, args.end());
  const bool reset = std::find(args.begin(), args.end(), "--reset") != args.end();
  if (rest.empty()) return settings();
  if (rest[0].starts_with("-")) helpAndFail();
  const std::string& key = rest[0];
  // A negative number is a value (refused as such), not a flag.
  const bool valueGiven =
      rest.size() > 1 &&
      (!rest[1].starts_with("-") ||
       (rest[1].size() > 1 && std::isdigit(static_cast<unsigned char>(rest[1][1]))));
  std::string value = valueGiven ? rest[1] : std::string();
  // A lone "-" fails the valueGiven test, as no digit follows it, so `value` is still empty here
  // and standard input is read.
  const bool fromInput = value.empty() && rest.size() > 1 && rest[1] == "-";
  if (fromInput) value = readInput();
  // An explicitly empty value gets the help too; clearing a setting takes --reset.
  if (value.empty() && !reset) helpAndFail();
  if (key == "relay-url" || key == "relay-token") {
    // Only a hint, on standard error: the token is still set, and standard output keeps the same
    // lines.
    if (key == "relay-token" && !fromInput && !reset) {
      // The argument vector is readable by every user of this machine.
      const Palette& e = colours(stderr);
      std::fprintf(stderr,
                   "  %sqv set relay-token - reads the token from standard input, out of the "
                   "process list and the shell's history%s\n",
                   e.dim, e.reset);
    }
    return setRelayField(key, value, reset);
  }
  if (key == "uploads-keep") return setUploadsKeep(value, reset);
  const Palette& e = colours(stderr);
  std::fprintf(stderr, "  %sno setting called %s%s\n", e.red, printable(key).c_str(), e.reset);
  std::fflush(stderr);
  helpAndFail();
}

}  // namespace qv::cli
