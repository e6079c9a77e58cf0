#include "qv/cli/share/hook_offer.h"

#include <cctype>
#include <cstdlib>

#include "base/clock.h"
#include "base/fs.h"
#include "qv/cli/out.h"
#include "qv/cli/running.h"
#include "qv/home/home.h"
#include "qv/hooks/prefs.h"

namespace qv::cli {

namespace {

constexpr int64_t kDay = 24 * 60 * 60 * 1000;

std::string answerOf(std::FILE* in, bool& any) {
  any = false;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n = in ? ::getline(&line, &cap, in) : -1;
  std::string out;
  if (n > 0) {
    any = true;
    out.assign(line, static_cast<size_t>(n));
  }
  std::free(line);
  size_t b = out.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  out = out.substr(b, out.find_last_not_of(" \t\r\n") - b + 1);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string andList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

bool askHooks(std::FILE* in, std::FILE* out, const std::vector<hooks::Agent>& agents) {
  const Palette& c = colours(out);
  std::vector<std::string> names;
  for (auto& a : agents) names.push_back(a.Name);
  std::fprintf(out, "\n  %sFound %s on this machine.%s\n", c.dim, andList(names).c_str(), c.reset);
  std::fputs("  Let it report to qv, so the phone app can follow what it is doing \u2014\n", out);
  std::fputs("  what it is working on, when it asks a question, when it is done.\n", out);
  std::fprintf(out,
               "  %sIt changes only that agent's own settings file, and %sqv hooks uninstall%s "
               "takes it out.%s\n",
               c.dim, c.reset, c.dim, c.reset);
  std::fprintf(out, "\n  %sInstall hooks?%s %s(recommended)%s %s[Y/n]%s ", c.bold, c.reset, c.green,
               c.reset, c.dim, c.reset);
  std::fflush(out);
  bool any = false;
  std::string answer = answerOf(in, any);
  std::fputs("\n", out);
  std::fflush(out);
  if (answer.empty()) return any;
  return answer == "y" || answer == "yes";
}

std::string hookOfferMarker() {
  return base::join(home::Dir(), "hooks-offered");
}

bool offeredHooks() {
  return base::exists(hookOfferMarker());
}

void markHooksOffered() {
  // <home> holds tokens: it is made private, whoever makes it first.
  if (!home::EnsurePrivate()) return;
  (void)base::write_file(hookOfferMarker(), base::rfc3339_utc(base::now_ms()) + "\n", 0600);
}

void offerHooks() {
  if (offeredHooks() || !isTTY(stdin) || !isTTY(stdout)) return;
  hooks::Env env = hooks::DefaultEnv();
  auto agents = hooks::Hookable(env);
  // Nothing to offer yet: the offer waits for an agent to turn up.
  if (agents.empty()) return;
  markHooksOffered();
  const Palette& c = colours(stdout);
  if (!askHooks(stdin, stdout, agents)) {
    std::printf("  %snot now \u2014 qv hooks install when you want them%s\n\n", c.dim, c.reset);
    std::fflush(stdout);
    return;
  }
  (void)hooks::RecordConsent(env);
  for (auto& a : agents) {
    auto [r, st] = a.Install(env);
    std::string said = !st               ? st.error().text()
                       : !r.Note.empty() ? c.dim + r.Note + c.reset
                       : r.Changed       ? std::string(c.dim) + "reporting to qv" + c.reset
                                         : std::string(c.dim) + "already as it should be" + c.reset;
    std::printf("  %s: %s\n", a.Name.c_str(), said.c_str());
  }
  std::printf(
      "\n  %sSessions started from now on report in; restart running ones to pick them up.%s\n"
      "  %sRemove them any time with %sqv hooks uninstall\n\n",
      c.dim, c.reset, c.dim, c.reset);
  std::fflush(stdout);
}

std::string hooksNotice(int64_t nowMs, const hooks::Env& env) {
  const Palette& c = colours(stdout);
  std::string out;
  auto prefs = hooks::ReadPrefs(env);
  if (prefs.LastAuto && nowMs - prefs.LastAuto->At < kDay) {
    for (auto& ch : prefs.LastAuto->Changes) {
      std::string text = ch.Name + ": agent hooks updated to v" + std::to_string(ch.To) + " (";
      if (!ch.Backup.empty()) text += "backup " + ch.Backup + "; ";
      out += "  " + std::string(c.dim) + text + "qv hooks auto off to stop)" + c.reset + "\n";
    }
  }
  for (auto& a : hooks::Incomplete(env)) {
    const char* what = a.Status(env) == hooks::State::Outdated ? "outdated" : "partly installed";
    out += "  " + std::string(c.yellow) + a.Name + ": agent hooks " + what + " \u2014 run " +
           c.bold + "qv hooks install" + c.reset + "\n";
  }
  return out.empty() ? out : out + "\n";
}

std::string partialHooksNotice() {
  return hooksNotice(base::now_ms(), hooks::DefaultEnv());
}

}  // namespace qv::cli
