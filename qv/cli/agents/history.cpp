#include "qv/cli/agents/history.h"

#include <unistd.h>

#include <ctime>

#include "base/agents/kinds.h"
#include "base/fs.h"
#include "qv/cli/flags.h"
#include "qv/cli/out.h"
#include "qv/cli/verbs.h"

namespace qv::cli {

namespace {

// "Jan 02 15:04" in local time.
std::string when(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%b %d %H:%M", &tm);
  return buf;
}

}  // namespace

std::string resumeCommand(const std::string& agent, const std::string& id) {
  const base::agents::Kind* k = base::agents::byId(agent);
  return k && k->resumable() ? std::string(k->resumeById) + id : std::string();
}

std::string historyText(const std::vector<history::Session>& sessions, std::FILE* out) {
  const Palette& c = colours(out);
  if (sessions.empty()) return fmt::format("  {}no past sessions{}\n", c.dim, c.reset);
  std::string text;
  for (const auto& s : sessions) {
    text += fmt::format("  {}  {:<6} {}\n", when(s.lastActivity), s.agent,
                        s.title.empty() ? "(no prompt)" : s.title);
    text += fmt::format("  {}{}  {} · {} messages{}\n", c.dim, std::string(19, ' '),
                        resumeCommand(s.agent, s.id), s.messages, c.reset);
  }
  return text;
}

int historyCommand(const Args& args) {
  std::string agent = flagValue(args, "--agent").value_or("");
  std::string folder = flagValue(args, "--cwd").value_or("");
  if (folder == ".") {
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) folder = buf;
  }
  history::Lister lister(history::DefaultEnv());
  std::string text = historyText(lister.List(agent, folder, 30), stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace qv::cli
