// Sign-in, the account's machines, this machine's name and how it is reached.
#include "qv/account/account.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "base/runes.h"
#include "qv/account/auth.h"
#include "qv/account/control.h"
#include "qv/account/revoked.h"
#include "qv/account/signin.h"
#include "qv/cli/account/machines.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/cli/share/join.h"
#include "qv/cli/share/tunnel_lines.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

// The span points into a static table, built on the first call, so it stays valid after the
// return. The false beside --force and --reset goes with flags that has() reads by presence alone,
// without a value.
std::span<const Verb> accountVerbs() {
  static const std::vector<Verb> t = {
      {.name = "login", .run = loginCommand, .flags = {{"--force", false}}},
      {.name = "logout", .run = logoutCommand},
      {.name = "whoami", .run = whoamiCommand},
      {.name = "machines", .run = machinesCommand},
      {.name = "rename", .run = renameCommand, .flags = {{"--reset", false}}},
  };
  return t;
}

namespace {

using base::runes::printable;

// Compares whole arguments at any position, so "--force=1" would not count as --force.
bool has(const Args& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// Standard output is flushed first so that an error appears after the text already printed when
// both streams share a terminal.
void err(const std::string& s) {
  std::fflush(stdout);
  std::fwrite(s.data(), 1, s.size(), stderr);
}

// Who is signed in: the e-mail address, else the subject.
std::string user(const account::Auth& a) {
  // The result has been through printable already, so callers put it straight into their output.
  return printable(a.email.empty() ? a.subject : a.email);
}

// How this machine stands on the account after a sign-in.
std::string claimed(std::optional<state::Agent> share, const Palette& c) {
  // Takes the share by value because a new link is stored in this copy for the link line further
  // down. Without a share, or with one that has no tunnel address, it returns early and announces
  // nothing.
  std::string name = account::MachineName();
  if (!share)
    return fmt::format(
        "  {}this machine joins your account as{} {} {}when qv runs{}\n  {}qv machines{} lists it "
        "then\n",
        c.dim, c.reset, name, c.dim, c.reset, c.dim, c.reset);
  std::string warning = liveTunnel(*share);
  if (warning.empty() && share->url.empty())
    return fmt::format(
        "  {}this machine joins your account as{} {} {}when it shares with a tunnel{}\n  {}qv "
        "machines{} lists it then\n",
        c.dim, c.reset, name, c.dim, c.reset, c.dim, c.reset);
  std::string s =
      fmt::format("  {}this machine is on your account now, as{} {}\n", c.dim, c.reset, name);
  // With a warning the announce is skipped, and the link line below then shows whatever link the
  // record already had.
  if (warning.empty()) {
    // A failed announce leaves the record's link as it was.
    if (std::string link = account::Announce(share->url); !link.empty() && link != share->link) {
      // The link is changed in two places: the local copy feeds the text below, and the record is
      // what later commands such as hereSlug read. The result of the update is dropped, so a
      // record that cannot be written does not turn a completed sign-in into a failure.
      share->link = link;
      (void)state::Update(share->pid, [&](state::Agent& a) { a.link = link; });
    }
  }
  if (!share->link.empty())
    s += fmt::format("  {}link{}   {} {}(stays the same){}\n", c.dim, c.reset, share->link, c.dim,
                     c.reset);
  s += fmt::format("  {}qv machines{} lists it\n", c.dim, c.reset);
  return s;
}

std::string notSignedIn(const Palette& c, const char* after = "") {
  return fmt::format("  {}not signed in{} \u2014 {}qv login{}{}\n", c.dim, c.reset, c.dim, c.reset,
                     after);
}

}  // namespace

int loginCommand(const Args& args) {
  // Runs before the account is read, so the early return for someone already signed in passes
  // through it too.
  account::ClearSignedOut();
  const Palette& c = colours(stdout);
  if (auto a = account::Read(); a && !has(args, "--force")) {
    out(fmt::format(
        "  already signed in as {}{}{}\n  {}qv login --force{} to sign in as someone else\n",
        c.bold, user(*a), c.reset, c.dim, c.reset));
    return 0;
  }
  // The user must see the code before the sign-in can finish, so the screen is printed from a
  // callback while Login is still running, not after it returns.
  auto signedIn = account::Login([&](const account::DeviceStart& d) {
    out(deviceCodeScreen(printable(d.verification_uri), printable(d.verification_uri_complete),
                         printable(d.user_code), c, onTerminal(stdout)));
  });
  // Erases the line the cursor is on. A pipe would receive the escape sequence as text, hence the
  // terminal check.
  if (onTerminal(stdout)) out("\033[2K");
  if (!signedIn) {
    // Asked separately for stderr, because one stream may be redirected while the other is a
    // terminal.
    const Palette& ce = colours(stderr);
    err(fmt::format("  {}{}{}\n", ce.red, printable(signedIn.error().text()), ce.reset));
    return 1;
  }
  out(fmt::format("  signed in as {}{}{}\n", c.bold, user(*signedIn), c.reset));
  // A share that does not answer cannot be announced: that is its one sentence.
  const state::Found found = state::Look();
  if (found.presence == state::Presence::NotAnswering)
    sayNotAnswering(found.agent);
  else
    out(claimed(found.presence == state::Presence::Answering
                    ? std::optional<state::Agent>(found.agent)
                    : std::nullopt,
                c));
  // The sign-in itself succeeded, so the status is 0 even when the share does not answer or could
  // not be announced.
  return 0;
}

// Logout's result has three outcomes: an error ends with status 1, false means nobody was signed
// in, and true means an account was removed. The second still returns 0, so logging out twice is
// no failure; only the third goes on to clear the link.
int logoutCommand(const Args&) {
  auto removed = account::Logout();
  const Palette& c = colours(stdout);
  if (!removed) {
    const Palette& ce = colours(stderr);
    err(fmt::format("  {}{}{}\n", ce.red, removed.error().text(), ce.reset));
    return 1;
  }
  if (!*removed) {
    out(fmt::format("  {}not signed in{}\n", c.dim, c.reset));
    return 0;
  }
  out("  signed out\n");
  // The join link belongs to the account that is gone, whether the share
  // answers or not.
  if (auto share = state::Read(); share && !share->link.empty())
    (void)state::Update(share->pid, [](state::Agent& a) { a.link.clear(); });
  return 0;
}

// Not being signed in gives status 1, so a script can test for it, though the sentence goes to
// standard output.
int whoamiCommand(const Args&) {
  const Palette& c = colours(stdout);
  auto a = account::Read();
  if (!a) {
    out(notSignedIn(c));
    return 1;
  }
  out(fmt::format("  {}{}{}\n  {}machine{}  {}\n", c.bold, user(*a), c.reset, c.dim, c.reset,
                  account::MachineName()));
  return 0;
}

int machinesCommand(const Args&) {
  const Palette& c = colours(stdout);
  auto machines = account::Machines();
  if (!machines) {
    // The account is read only after the list has failed, to tell a missing sign-in from a control
    // plane that could not be reached.
    if (!account::Read()) {
      out(notSignedIn(c));
      return 1;
    }
    out(fmt::format("  {}could not reach {}{}\n", c.red, printable(account::Control()), c.reset));
    out(fmt::format("  {}{}{}\n", c.dim, printable(machines.error().text()), c.reset));
    return 1;
  }
  out(renderMachines(machines->machines, hereSlug(), account::MachineName(), account::Control(),
                     base::now_ms(), c));
  // beyond counts the machines left out of the list. With 200 received and beyond at 5, the line
  // says 205 machines, the first 200 shown.
  if (machines->beyond > 0)
    out(fmt::format("  {}The account lists {} machines; the first {} are shown.{}\n", c.yellow,
                    machines->machines.size() + machines->beyond, machines->machines.size(),
                    c.reset));
  return 0;
}

int renameCommand(const Args& args) {
  std::vector<std::string> words;
  // Words count only from behind the verb. If "rename" is not found, the loop starts at the end
  // and words stays empty. "rename --reset pi" gives the one word "pi" with reset set.
  auto verb = std::find(args.begin(), args.end(), "rename");
  for (auto it = verb == args.end() ? verb : verb + 1; it != args.end(); ++it)
    if (*it != "--reset") words.push_back(*it);
  bool reset = has(args, "--reset");
  const Palette& ce = colours(stderr);
  // Checked before the request, unlike in machinesCommand, so nobody waits on the network just to
  // learn that they are not signed in.
  if (!account::Read()) {
    err(fmt::format("  {}not signed in{} \u2014 {}qv login{} first\n", ce.red, ce.reset, ce.dim,
                    ce.reset));
    return 1;
  }
  auto machines = account::Machines();
  if (!machines) {
    err(fmt::format("  {}could not reach {}{}\n  {}{}{}\n", ce.red, printable(account::Control()),
                    ce.reset, ce.dim, printable(machines.error().text()), ce.reset));
    return 1;
  }
  // The choice is made on the list just fetched. The string alternative is a finished sentence,
  // and nothing has been changed on the account when it comes back.
  auto target = renameTarget(machines->machines, hereSlug(), account::MachineName(), words, reset);
  if (auto* e = std::get_if<std::string>(&target)) {
    err(fmt::format("  {}{}{}\n", ce.red, *e, ce.reset));
    return 1;
  }
  auto& t = std::get<RenameTarget>(target);
  auto answer = account::Rename(t.machine.slug, t.name);
  if (!answer) {
    err(fmt::format("  {}could not rename {}: {}{}\n", ce.red, printable(t.machine.name),
                    printable(answer.error().text()), ce.reset));
    return 1;
  }
  const Palette& c = colours(stdout);
  // The control plane's answer, not the request, decides which sentence is printed, and the name
  // shown is the one it returned. An empty t.name is how a reset was asked for.
  if (!answer->renamed)
    out(fmt::format("  {}{}{} {}goes by its hostname again{}\n", c.bold, printable(answer->name),
                    c.reset, c.dim, c.reset));
  else
    out(fmt::format("  {}{}{} {}now shows as{} {}{}{}\n", c.bold, printable(hostOf(t.machine)),
                    c.reset, c.dim, c.reset, c.bold, printable(answer->name), c.reset));
  return 0;
}

}  // namespace qv::cli
